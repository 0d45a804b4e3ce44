// Device finder: the discovery request, the search with its quiet period, announce decoding and the GUID table.
#include "kepudpdevicefinder.h"

#include "kepobject.h"

#include <cstdio>
#include <cstring>

namespace {

// Announce record: payload offsets and widths.
constexpr int32_t kOffDevID = 4;
// The numbers are byte offsets into the announce payload. Each text is copied up to its
// destination field's width in SDaxOrviCBDeviceInfoEx, and the integers are read with GetI32.
// Every offset is below KEP_ANNOUNCE_SIZE, which DecodeAnnounce checks first.
constexpr int32_t kOffInfo1 = 68;
constexpr int32_t kOffInfo2 = 132;
constexpr int32_t kOffProtocolVersion = 460;
constexpr int32_t kOffIP = 464;
constexpr int32_t kOffMAC = 480;
constexpr int32_t kOffDeviceType = 500;
constexpr int32_t kOffInfo3 = 504;
constexpr int32_t kOffIP2 = 568;
constexpr int32_t kOffMAC2 = 584;

const char kRequestText[] = "{\"Request\":\"ServerIP\"}"; // sent with its terminator: 23 bytes

// Little-endian whatever the host order: bytes 01 00 00 00 give 1, and 00 01 00 00 give 256.
int32_t GetI32(const uint8_t* p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// True when a zero byte lies within the first nWidth bytes.
bool IsTerminated(const uint8_t* pText, size_t nWidth)
{
    return std::memchr(pText, 0, nWidth) != nullptr;
}

// At most nWidth - 1 characters and a terminator: a text that fills its width is cut, never read past.
template <size_t N>
void CopyText(char (&szField)[N], const uint8_t* pText)
{
    // Only N - 1 bytes are searched. Example: N = 16 with no zero in the first 15 copies 15 bytes
    // and writes the terminator at index 15.
    const void* pEnd = std::memchr(pText, 0, N - 1);
    const size_t nLength = pEnd != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(pEnd) - pText) : N - 1;
    std::memcpy(szField, pText, nLength);
    szField[nLength] = '\0';
}

} // namespace

bool KepCreateUDPDeviceFinder(CKepUDPDeviceFinder** ppFinder)
{
    return KepCreateObject<CKepUDPDeviceFinder>(ppFinder);
}

bool CKepUDPDeviceFinder::Init()
{
    // Without a parser the finder can neither build its request nor decode replies, so Init fails.
    if (!KepCreatePackageParser(&m_pIPackageParser)) {
        return false;
    }
    SKepCommand sSendCmd;
    SKepCommand sAckCmd;
    int32_t nLength = 0;
    const int32_t nPayload = static_cast<int32_t>(sizeof kRequestText);
    // Two passes: a null output buffer asks only for the length, and the second call fills the
    // sized vector. If either fails, Init still returns true with an empty request, and each
    // Broadcast then counts as sent without sending.
    if (m_pIPackageParser->GetCommand(eCmdRequestServerIP, &sSendCmd, &sAckCmd) &&
        m_pIPackageParser->BuildPackage(&sSendCmd, kRequestText, nPayload, nullptr, &nLength) && nLength > 0) {
        m_vetRequest.resize(static_cast<size_t>(nLength));
        if (!m_pIPackageParser->BuildPackage(&sSendCmd, kRequestText, nPayload, m_vetRequest.data(), &nLength)) {
            m_vetRequest.clear();
        }
    }
    return true;
}

CKepUDPDeviceFinder::~CKepUDPDeviceFinder()
{
    SafeRelease(m_pIPackageParser);
}

int32_t CKepUDPDeviceFinder::GetState()
{
    return m_nState;
}

void CKepUDPDeviceFinder::Search(IKepDeviceFinderNotify* pNotify)
{
    if (pNotify == nullptr) {
        return;
    }
    {
        // Set under the lock because OnRecvData reads m_pNotify on the transfers' receive threads.
        std::lock_guard<std::mutex> oGuard(m_oLock);
        m_pNotify = pNotify;
    }
    std::vector<SKepNetCardInfo> vetCards;
    KepNetworkUtils::GetNetCardInfo(vetCards);

    std::vector<KepPtr<IKepUDPTransfer>> vetTransfers;
    for (const SKepNetCardInfo& sCard : vetCards) {
        KepPtr<IKepUDPTransfer> pITransfer;
        // Type 1 opens the socket in broadcast mode (see CKepUDPTransfer::Init and Start).
        if (!KepCreateUDPTransfer(1, pITransfer.Out(), true)) {
            continue;
        }
        // Bind port 0 is not -1, so Start binds to the card's address and runs a receive thread
        // that calls OnRecvData.
        pITransfer->SetNetCard(&sCard, KEP_DISCOVERY_PORT, 0);
        // A card whose socket cannot be opened simply sends and hears nothing.
        pITransfer->Start(this);
        // Sent to the card's subnet broadcast address on KEP_DISCOVERY_PORT.
        pITransfer->Broadcast(reinterpret_cast<const char*>(m_vetRequest.data()),
                              static_cast<int>(m_vetRequest.size()));
        vetTransfers.push_back(std::move(pITransfer));
    }

    const uint64_t llStart = KepKernel::GetTickCount64Ms();
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        // The quiet period counts from the start, so a search with no replies ends after just over
        // 800 ms.
        m_llLastRecvTime = llStart;
    }
    for (;;) {
        const uint64_t llNow = KepKernel::GetTickCount64Ms();
        uint64_t llQuiet = 0;
        {
            std::lock_guard<std::mutex> oGuard(m_oLock);
            llQuiet = llNow - m_llLastRecvTime;
        }
        // Example: the last reply came 1000 ms after the start, so the loop ends once 1800 ms have
        // passed.
        if (llQuiet > static_cast<uint64_t>(KEP_DISCOVERY_QUIET_MS)) {
            break;
        }
        if (llNow - llStart > static_cast<uint64_t>(KEP_DISCOVERY_MAX_SEARCH_MS)) {
            KepLogUtils::PrintLog(2, "Discovery: replies never fell quiet; search ended after %d ms",
                                  KEP_DISCOVERY_MAX_SEARCH_MS);
            break;
        }
        // Polls every 5 ms; the replies themselves are handled on the receive threads.
        KepKernel::SleepMs(5);
    }

    // Each transfer is stopped, waiting for its receive thread, before the listener is cleared
    // under the lock.
    for (auto& pITransfer : vetTransfers) {
        pITransfer->Stop();
    }
    vetTransfers.clear();
    std::lock_guard<std::mutex> oGuard(m_oLock);
    m_pNotify = nullptr;
}

bool CKepUDPDeviceFinder::DecodeAnnounce(const uint8_t* pData, int32_t nLength, SDaxOrviCBDeviceInfoEx* pInfo) const
{
    SKepCommand sCmd;
    void* pStruct = nullptr;
    int32_t nStructLength = 0;
    // ParsePackage checks the datagram and yields the payload pointer and its length.
    if (pInfo == nullptr || m_pIPackageParser == nullptr ||
        !m_pIPackageParser->ParsePackage(pData, nLength, &sCmd, &pStruct, &nStructLength)) {
        return false;
    }
    // A short announce would leave half a record of zeros: it is refused whole.
    if (nStructLength < KEP_ANNOUNCE_SIZE) {
        KepLogUtils::PrintLog(4, "Discovery: announce of %d bytes refused (needs %d)", nStructLength,
                              KEP_ANNOUNCE_SIZE);
        return false;
    }
    const uint8_t* p = static_cast<const uint8_t*>(pStruct);
    // The address texts are the record's keys; one that fills its width is no address at all.
    if (!IsTerminated(p + kOffIP, sizeof pInfo->szIP) || !IsTerminated(p + kOffMAC, sizeof pInfo->szMAC)) {
        KepLogUtils::PrintLog(4, "Discovery: announce with an unterminated address refused");
        return false;
    }
    // Zeroed first, so fields that are not filled below, such as szGUID, start empty.
    std::memset(pInfo, 0, sizeof *pInfo);
    pInfo->nSize = static_cast<int32_t>(sizeof *pInfo);
    pInfo->nInfoType = 1;
    pInfo->nProtocolVersion = GetI32(p + kOffProtocolVersion);
    pInfo->nDeviceType = GetI32(p + kOffDeviceType);
    CopyText(pInfo->szDevID, p + kOffDevID);
    CopyText(pInfo->szInfo1, p + kOffInfo1);
    CopyText(pInfo->szInfo2, p + kOffInfo2);
    CopyText(pInfo->szIP, p + kOffIP);
    CopyText(pInfo->szMAC, p + kOffMAC);
    CopyText(pInfo->szInfo3, p + kOffInfo3);
    CopyText(pInfo->szIP2, p + kOffIP2);
    CopyText(pInfo->szMAC2, p + kOffMAC2);
    // The image size follows from the device type alone.
    KepOrviCBImageSizeFromType(pInfo->nDeviceType, &pInfo->nImageWidth, &pInfo->nImageHeight);
    return true;
}

void CKepUDPDeviceFinder::OnRecvData(const char* pData, int nLength, const SKepHostInfo* /*pHost*/,
                                     const SKepNetCardInfo* /*pCard*/, SKepReplyMsg* /*pReply*/)
{
    try {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        // Any datagram restarts the quiet period, even one refused just below.
        m_llLastRecvTime = KepKernel::GetTickCount64Ms();
        SDaxOrviCBDeviceInfoEx sInfo;
        if (!DecodeAnnounce(reinterpret_cast<const uint8_t*>(pData), nLength, &sInfo)) {
            return;
        }
        // GUIDs are keyed by MAC and the map is never cleared, so a device keeps its GUID in every
        // search this finder runs.
        const std::string strMAC(sInfo.szMAC);
        auto it = m_mapGUID.find(strMAC);
        if (it == m_mapGUID.end()) {
            char szGUID[sizeof sInfo.szGUID] = {};
            KepStringUtils::CreateGUID(szGUID);
            // Terminated here whatever CreateGUID wrote into the buffer.
            szGUID[sizeof szGUID - 1] = '\0';
            it = m_mapGUID.emplace(strMAC, szGUID).first;
        }
        // Copied with truncation into the record's own GUID field.
        std::snprintf(sInfo.szGUID, sizeof sInfo.szGUID, "%s", it->second.c_str());
        if (m_pNotify != nullptr) {
            // The listener runs with m_oLock held, so replies from different cards reach it one at
            // a time.
            m_pNotify->OnFindDevice(&sInfo);
        }
    } catch (...) {
        // Catching everything keeps any exception from leaving the receive thread's callback.
        KepLogUtils::PrintLog(1, "Discovery: reply dropped, out of memory");
    }
}
