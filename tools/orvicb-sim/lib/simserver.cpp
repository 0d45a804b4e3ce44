// Simulator server, portable part: reading the host's packages out of the byte stream.
#include "simserver.h"

#include <cstring>

namespace orvicbsim {

namespace {

constexpr uint8_t SIM_HEAD[4] = {'c', 'm', 'd', 's'};
constexpr uint8_t SIM_TAIL[4] = {'c', 'm', 'd', 'e'};
constexpr int64_t SIM_MAX_PAYLOAD = 64 * 1024 * 1024;

} // namespace

SimStreamReader::EResult SimStreamReader::Feed(const uint8_t* pData, size_t nLength, std::vector<SimPackage>* pvetOut)
{
    if (pData != nullptr && nLength > 0) {
        m_byBuffer.insert(m_byBuffer.end(), pData, pData + nLength);
    }
    size_t nPos = 0;
    EResult eResult = EResult::eOK;
    while (m_byBuffer.size() - nPos >= 4) {
        const uint8_t* p = m_byBuffer.data() + nPos;
        const size_t nAvail = m_byBuffer.size() - nPos;
        if (std::memcmp(p, SIM_HEAD, 4) != 0) {
            ++nPos; // resynchronise on the next head marker
            continue;
        }
        if (nAvail < 20) {
            break;
        }
        const int32_t nPayload = SimGetI32(p + 16);
        if (nPayload < 0 || nPayload > SIM_MAX_PAYLOAD) {
            eResult = EResult::eBroken;
            break;
        }
        const size_t nTotal = static_cast<size_t>(nPayload) + 24;
        if (nAvail < nTotal) {
            break;
        }
        if (std::memcmp(p + nTotal - 4, SIM_TAIL, 4) != 0) {
            ++nPos;
            continue;
        }
        SimPackage sPackage;
        sPackage.nUniqueID = static_cast<uint32_t>(SimGetI32(p + 4));
        const uint32_t nCmdData = static_cast<uint32_t>(SimGetI32(p + 8));
        sPackage.nCmd = static_cast<int32_t>(nCmdData >> 24);
        sPackage.nAction = static_cast<int32_t>((nCmdData >> 16) & 0xFF);
        sPackage.nItem = static_cast<int32_t>(nCmdData & 0xFFFF);
        sPackage.byPayload.assign(p + 20, p + 20 + nPayload);
        if (pvetOut != nullptr) {
            pvetOut->push_back(std::move(sPackage));
        }
        nPos += nTotal;
    }
    m_byBuffer.erase(m_byBuffer.begin(), m_byBuffer.begin() + static_cast<std::ptrdiff_t>(nPos));
    if (eResult == EResult::eBroken) {
        m_byBuffer.clear();
    }
    return eResult;
}

} // namespace orvicbsim
