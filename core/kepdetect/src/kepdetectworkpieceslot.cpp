// Work-piece slot detection configuration object.
#include "kepdetectworkpieceslot.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {
// JSON configuration text for the distance pair. Its first %d fills the Max Distance item and its
// second the Min Distance item, which is why SetDetectDistance passes nMax before nMin.
constexpr const char* kDistanceTemplate =
    "{\"configList\":[{\"id\":\"0\",\"itemList\":[{\"id\":\"0\",\"isOpen\":1,\"itemList\":[{\"id\":\"0300\",\"name\":"
    "\"Max Distance\",\"value\":\"%d\"},{\"id\":\"1\",\"name\":\"Min Distance\",\"value\":\"%d\"}],\"name\":"
    "\"Detect Distance\",\"value\":\"0\"}],\"name\":\"Detect Distance\",\"value\":\"0\"}]}";
} // namespace

// The query is sent only after a successful attach. Its answer is not used, and the attach status
// is returned unchanged.
int32_t CKepDetectWorkpieceSlot::Attach(IKepDevice* pDevice)
{
    const int32_t nStatus = CKepDetectConfigBase::Attach(pDevice);
    if (nStatus == 0) {
        Send(eCmdGet_7_16);
    }
    return nStatus;
}

int32_t CKepDetectWorkpieceSlot::ApplyDetect()
{
    if (m_pIDevice == nullptr) {
        return -1;
    }
    return Send(eCmdDetectModeWorkpieceSlot);
}

int32_t CKepDetectWorkpieceSlot::SetDetectDistance(int32_t nMin, int32_t nMax)
{
    // Returns -1 when detached, for an unchanged pair, or when min >= max. In those cases nothing
    // is stored.
    if (m_pIDevice == nullptr || (nMin == m_nMinDistance && nMax == m_nMaxDistance) || nMin >= nMax) {
        return -1;
    }
    m_nMinDistance = nMin;
    m_nMaxDistance = nMax;
    // The template is about 250 characters and each %d adds at most 11, so the text fits in 512
    // bytes.
    char szText[512];
    std::snprintf(szText, sizeof(szText), kDistanceTemplate, nMax, nMin);
    // The length includes the terminating NUL, so the device receives a complete C string.
    return Send(eCmdSetWorkpieceSlotConfig, szText, static_cast<int32_t>(std::strlen(szText)) + 1);
}

void CKepDetectWorkpieceSlot::GetDetectDistance(int32_t* pnMin, int32_t* pnMax)
{
    if (pnMin != nullptr) {
        *pnMin = m_nMinDistance;
    }
    if (pnMax != nullptr) {
        *pnMax = m_nMaxDistance;
    }
}

// An unchanged switch answers 1 or 0 at once without a device, so even a detached object reports
// its state. Only a change needs the device, and that change sends a single byte.
int32_t CKepDetectWorkpieceSlot::SetSwitch(bool bOn)
{
    if (bOn == m_bSwitch) {
        return m_bSwitch ? 1 : 0;
    }
    if (m_pIDevice == nullptr) {
        return -1;
    }
    // Stored before the send, so a failed send still flips the state, and the same request then
    // returns early without sending.
    m_bSwitch = bOn;
    const uint8_t bySwitch = bOn ? 1 : 0;
    return Send(eCmdSet_7_16, &bySwitch, 1, false);
}

// Sends the whole file at szPath as the command eCmdSet_8_17.
void CKepDetectWorkpieceSlot::SendFileA(const char* szPath)
{
    SendFile(eCmdSet_8_17, szPath);
}

// Sends the whole file at szPath as the command eCmdSet_7_13.
void CKepDetectWorkpieceSlot::SendFileB(const char* szPath)
{
    SendFile(eCmdSet_7_13, szPath);
}

// The whole file is read into memory and sent as one payload. Nothing is sent when the object is
// detached, the path is null, the file cannot be opened, is empty, exceeds kMaxFileSize, or a seek
// or read falls short.
void CKepDetectWorkpieceSlot::SendFile(EKepOrviCBDeviceCmd eCmd, const char* szPath)
{
    if (m_pIDevice == nullptr || szPath == nullptr) {
        return;
    }
    std::FILE* pFile = std::fopen(szPath, "rb");
    if (pFile == nullptr) {
        return;
    }
    std::vector<uint8_t> vetData;
    bool bRead = false;
    if (std::fseek(pFile, 0, SEEK_END) == 0) {
        // After seeking to the end, ftell gives the byte size. A failure yields -1, which the
        // nSize > 0 check rejects.
        const long nSize = std::ftell(pFile);
        if (nSize > 0 && nSize <= kMaxFileSize && std::fseek(pFile, 0, SEEK_SET) == 0) {
            try {
                vetData.resize(static_cast<size_t>(nSize));
                bRead = std::fread(vetData.data(), 1, vetData.size(), pFile) == vetData.size();
            } catch (...) {
                bRead = false;
            }
        }
    }
    // Closed on every path once opened, and before the send, so the file is never held during
    // device traffic.
    std::fclose(pFile);
    if (bRead) {
        // The send status is dropped, since the method returns void.
        Send(eCmd, vetData.data(), static_cast<int32_t>(vetData.size()));
    }
}
