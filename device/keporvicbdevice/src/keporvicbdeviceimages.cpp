// Images, the QMatrix cache and extended data of the device: custom, key, kernel, private, named and
// multi-head data, and the record list.
#include "keporvicbdevice.h"

#include "kepimagepair.h"
#include "kepscramble.h"

#include <algorithm>
#include <cstring>

namespace {
// Moves images and extended data between the host and the device over the command channel. A read
// sends a command with ExecuteCommand, then takes the reply block left in a member (image, custom,
// key, kernel or named data), checks it with KepWithPayload, and copies or decodes its payload.
// Taking a block clears the member, so each reply is used at most once. Private and multi-head
// data travel as NamedPayload packages and are kept in vectors; once a vector's flag is set, later
// reads come from the vector. Indexed data passes through KepScrambleData in both directions,
// keyed by the device ID and the index.
constexpr int32_t kNameFieldSize = 64;
// Indexed gets wait this long for their reply; the set commands pass -1 instead.
constexpr int32_t kDataExTimeoutMs = 2000;
// The largest block the host may send in one piece (the receiving side refuses longer packages).
constexpr uint32_t kMaxSendLength = 64u * 1024u * 1024u - 64u;

// Kinds accepted by GetDataEx and SetDataEx; any other value returns eKepOK with nothing read or
// sent.
enum EKepDataExKind : int32_t {
    eKepDataExMatrix = 1,
    eKepDataExKey = 2,
    eKepDataExKernel = 3,
};

// Builds a zero-filled 64-byte name field followed by the data. Name "KepMatrixData" with 10 bytes
// gives a 74-byte vector with the data at offset 64. strncpy copies at most 63 characters, so the
// field always ends in a zero byte and a longer name is cut. With nLength 0, pData is not read.
std::vector<uint8_t> NamedPayload(const char* szName, const void* pData, uint32_t nLength)
{
    std::vector<uint8_t> vetPayload(kNameFieldSize + static_cast<size_t>(nLength), 0);
    std::strncpy(reinterpret_cast<char*>(vetPayload.data()), szName, kNameFieldSize - 1);
    if (nLength > 0) {
        std::memcpy(vetPayload.data() + kNameFieldSize, pData, nLength);
    }
    return vetPayload;
}

// Body of an indexed get: the index and the exact byte count expected back. The static_assert pins
// it to the 8 bytes handed to ExecuteCommand.
struct SKepIndexedRequest {
    int32_t nIndex;
    int32_t nLength;
};
static_assert(sizeof(SKepIndexedRequest) == 8, "indexed request layout");
} // namespace

// The payload of a kept package block, bounded by the bytes the block holds, read under the block's lock.
template <class Fn>
static int32_t KepWithPayload(const CKepPackageParser* pIParser, IKepMemBlock* pIMemBlock, Fn&& fnRead)
{
    if (pIParser == nullptr || pIMemBlock == nullptr) {
        return eKepInvalidArgument;
    }
    SKepMemBlockData sData;
    // After Lock is tried, Unlock is called on each return path, the failed-Lock path included.
    if (!pIMemBlock->Lock(&sData)) {
        pIMemBlock->Unlock();
        return eKepBlockUnparsable;
    }
    int32_t nStatus = eKepBlockUnparsable;
    SKepCommand sCommand;
    void* pStruct = nullptr;
    int32_t nLength = 0;
    // The payload is accepted only if the block is at least one package overhead long, the parser
    // accepts it, and the stated length fits in the bytes left after the overhead. Otherwise
    // fnRead is not called and eKepBlockUnparsable is returned. fnRead runs while the block is
    // still locked, so it must not keep the pointer.
    if (sData.pData != nullptr && sData.nSize >= KEP_PACKAGE_OVERHEAD &&
        pIParser->ParsePackage(sData.pData, sData.nSize, &sCommand, &pStruct, &nLength) && nLength >= 0 &&
        nLength <= sData.nSize - KEP_PACKAGE_OVERHEAD) {
        nStatus = fnRead(static_cast<const uint8_t*>(pStruct), nLength);
    }
    pIMemBlock->Unlock();
    return nStatus;
}

// Copies both ROIs under the geometry lock and decodes without holding it, so the pair used comes
// from one moment. KepDecodeImagePair gets each ROI's origin and the surface pool. Its status is
// returned, or eKepBlockUnparsable for a block that does not parse.
int32_t CKepOrviCBDevice::BuildImages(IKepMemBlock* pIMemBlock, IKepSurface** ppILeft, IKepSurface** ppIRight)
{
    if (pIMemBlock == nullptr || ppILeft == nullptr || ppIRight == nullptr) {
        return eKepInvalidArgument;
    }
    SKepROI sLeft;
    SKepROI sRight;
    {
        std::lock_guard<std::mutex> oGuard(m_oGeometryLock);
        sLeft = m_sLeftROI;
        sRight = m_sRightROI;
    }
    return KepWithPayload(m_pIPackageParser, pIMemBlock, [&](const uint8_t* pPayload, int32_t nLength) {
        return KepDecodeImagePair(pPayload, nLength, KepRoiOrigin(&sLeft), KepRoiOrigin(&sRight), m_pISurfacePool,
                                  ppILeft, ppIRight);
    });
}

int32_t CKepOrviCBDevice::GetImage(IKepSurface** ppILeft, IKepSurface** ppIRight, int32_t nTimeout)
{
    if (_Refused()) {
        return eKepRefusedWhileDetecting;
    }
    if (ppILeft == nullptr || ppIRight == nullptr) {
        return eKepInvalidArgument;
    }
    // The compression setting is read once and sent as the capture command's 4-byte body.
    const int32_t nCompress = m_eImageCompress.load();
    const int32_t nStatus = ExecuteCommand(eCmdCaptureImage, &nCompress, sizeof(nCompress), true, nTimeout);
    if (nStatus != eKepOK) {
        return nStatus;
    }
    // The reply block is moved out of m_pIImageMemBlock, so the same image is never decoded twice.
    // If no block arrived, BuildImages gets null and returns eKepInvalidArgument.
    KepPtr<IKepMemBlock> pIBlock;
    {
        std::lock_guard<std::mutex> oGuard(m_oImageLock);
        pIBlock = KepPtr<IKepMemBlock>::Adopt(std::exchange(m_pIImageMemBlock, nullptr));
    }
    return BuildImages(pIBlock.Get(), ppILeft, ppIRight);
}

int32_t CKepOrviCBDevice::GetDetectImage(IKepSurface** ppILeft, IKepSurface** ppIRight, uint32_t nTimeout)
{
    // Unlike GetImage it sends nothing: it waits for an image block pushed during detection, and
    // refuses once detection has stopped.
    if (m_bDetectStopped.load()) {
        return eKepNeedsDetection;
    }
    if (ppILeft == nullptr || ppIRight == nullptr || m_pIImageEvent == nullptr) {
        return eKepInvalidArgument;
    }
    if (!m_pIImageEvent->Wait(nTimeout)) {
        return eKepTimeout;
    }
    KepPtr<IKepMemBlock> pIBlock;
    {
        std::lock_guard<std::mutex> oGuard(m_oImageLock);
        pIBlock = KepPtr<IKepMemBlock>::Adopt(std::exchange(m_pIImageMemBlock, nullptr));
        // Taking the block and resetting the event under the same lock keeps them in step for the
        // next Wait.
        m_pIImageEvent->Reset();
    }
    return BuildImages(pIBlock.Get(), ppILeft, ppIRight);
}

// Moves the block out of the member under m_oDataExLock and leaves the member null; a second call
// with no new reply returns eKepDataBlockMissing.
int32_t CKepOrviCBDevice::_TakeDataBlock(IKepMemBlock*& pIMember, KepPtr<IKepMemBlock>* pIBlock)
{
    std::lock_guard<std::mutex> oGuard(m_oDataExLock);
    *pIBlock = KepPtr<IKepMemBlock>::Adopt(std::exchange(pIMember, nullptr));
    return *pIBlock ? eKepOK : eKepDataBlockMissing;
}

int32_t CKepOrviCBDevice::_GetIndexedData(EKepOrviCBDeviceCmd eCmd, IKepMemBlock*& pIMember, int32_t nIndex,
                                          void* pBuffer, int32_t nLength, int32_t* pnOutLength)
{
    if (nLength < 0) {
        return eKepInvalidArgument;
    }
    // The device is asked for exactly nLength bytes at nIndex, and the reply must match that
    // length.
    const SKepIndexedRequest sRequest{nIndex, nLength};
    int32_t nStatus = ExecuteCommand(eCmd, &sRequest, sizeof(sRequest), true, kDataExTimeoutMs);
    if (nStatus != eKepOK) {
        return nStatus;
    }
    KepPtr<IKepMemBlock> pIBlock;
    nStatus = _TakeDataBlock(pIMember, &pIBlock);
    if (nStatus != eKepOK) {
        return nStatus;
    }
    const int32_t nRead =
        KepWithPayload(m_pIPackageParser, pIBlock.Get(), [&](const uint8_t* pPayload, int32_t nPayloadLength) {
            if (pnOutLength != nullptr) {
                *pnOutLength = nPayloadLength;
            }
            // Asking for 32 bytes when the block holds 28 sets *pnOutLength to 28, leaves pBuffer
            // untouched and returns eKepDataBlockMissing. A null buffer likewise only reports the
            // length.
            if (pBuffer == nullptr || nPayloadLength != nLength) {
                return static_cast<int32_t>(eKepDataBlockMissing);
            }
            // The payload is written through KepScrambleData with the device ID and the index, the
            // same call _SetIndexedData applies before sending.
            KepScrambleData(m_sDeviceInfo.szDevID, static_cast<uint32_t>(nIndex), pPayload,
                            static_cast<uint8_t*>(pBuffer), static_cast<size_t>(nLength));
            return static_cast<int32_t>(eKepOK);
        });
    // A block that no longer parses is reported as missing rather than as an empty success.
    return nRead == eKepBlockUnparsable ? eKepDataBlockMissing : nRead;
}

int32_t CKepOrviCBDevice::_SetIndexedData(EKepOrviCBDeviceCmd eCmd, int32_t nIndex, const void* pData, uint32_t nLength)
{
    if (nLength > kMaxSendLength || (nLength > 0 && pData == nullptr)) {
        return eKepInvalidArgument;
    }
    try {
        // Layout is a 4-byte index, a 4-byte count, then the data passed through KepScrambleData;
        // index 2 with 16 bytes gives a 24-byte body. The count fits in int32_t because nLength is
        // at most kMaxSendLength.
        std::vector<uint8_t> vetPayload(8 + static_cast<size_t>(nLength));
        const int32_t nCount = static_cast<int32_t>(nLength);
        std::memcpy(vetPayload.data(), &nIndex, 4);
        std::memcpy(vetPayload.data() + 4, &nCount, 4);
        KepScrambleData(m_sDeviceInfo.szDevID, static_cast<uint32_t>(nIndex), static_cast<const uint8_t*>(pData),
                        vetPayload.data() + 8, nLength);
        return ExecuteCommand(eCmd, vetPayload.data(), static_cast<int32_t>(vetPayload.size()), true, -1);
    } catch (...) {
        // Any exception thrown in the block, such as the vector's allocation failing, is returned
        // as eKepNoMemBlock.
        return eKepNoMemBlock;
    }
}

// pBuffer must take exactly nLength bytes as the device returns them; the length found is not
// reported back.
int32_t CKepOrviCBDevice::GetCustomData(int32_t nIndex, void* pBuffer, int32_t nLength)
{
    return _GetIndexedData(eCmdGetCustomData, m_pICustomData, nIndex, pBuffer, nLength, nullptr);
}

int32_t CKepOrviCBDevice::SetCustomData(int32_t nIndex, const void* pData, uint32_t nLength)
{
    return _SetIndexedData(eCmdSetCustomData, nIndex, pData, nLength);
}

int32_t CKepOrviCBDevice::_GetPrivateData(const char* szName, std::vector<uint8_t>& vetStore, bool& bFetched,
                                          void* pBuffer, int32_t nLength, int32_t* pnOutLength)
{
    // The get command is sent only until one succeeds. Its reply is not read here: the copy comes
    // from vetStore. A failed command leaves bFetched false, so the next call asks again.
    if (!bFetched) {
        try {
            const std::vector<uint8_t> vetPayload = NamedPayload(szName, nullptr, 0);
            const int32_t nStatus =
                ExecuteCommand(eCmdGetPrivateData, vetPayload.data(), static_cast<int32_t>(vetPayload.size()), true, -1);
            if (nStatus != eKepOK) {
                return nStatus;
            }
        } catch (...) {
            return eKepNoMemBlock;
        }
        bFetched = true;
    }
    // Copies the smaller of nLength and the stored size: nLength 100 over 40 stored bytes copies
    // 40 and reports 40. An nLength of 0 or less copies nothing and only reports the size.
    const size_t nCopy = nLength > 0 ? std::min(static_cast<size_t>(nLength), vetStore.size()) : 0;
    if (nCopy > 0 && pBuffer != nullptr) {
        std::memcpy(pBuffer, vetStore.data(), nCopy);
    }
    if (pnOutLength != nullptr) {
        *pnOutLength = static_cast<int32_t>(vetStore.size());
    }
    return eKepOK;
}

int32_t CKepOrviCBDevice::_SetPrivateData(const char* szName, std::vector<uint8_t>& vetStore, const void* pData,
                                          uint32_t nLength)
{
    // kMaxSendLength is 67108800 bytes, so with the 64-byte name field a package comes to at most
    // 67108864 bytes.
    if (nLength > kMaxSendLength || (nLength > 0 && pData == nullptr)) {
        return eKepInvalidArgument;
    }
    try {
        const std::vector<uint8_t> vetPayload = NamedPayload(szName, pData, nLength);
        const int32_t nStatus =
            ExecuteCommand(eCmdSetPrivateData, vetPayload.data(), static_cast<int32_t>(vetPayload.size()), true, -1);
        if (nStatus == eKepOK) {
            // The data is kept only after the device accepts it, taken from the payload past the
            // name field, so a failed set leaves the previous copy.
            vetStore.assign(vetPayload.begin() + kNameFieldSize, vetPayload.end());
        }
        return nStatus;
    } catch (...) {
        return eKepNoMemBlock;
    }
}

int32_t CKepOrviCBDevice::GetDataEx(int32_t nKind, void* pBuffer, int32_t nLength, int32_t* pnOutLength)
{
    switch (nKind) {
    case eKepDataExMatrix:
        // Matrix data goes through the named private path with its own fetched flag; key and
        // kernel data use index 0 of the indexed path.
        return _GetPrivateData("KepMatrixData", m_vetMatrixData, m_bMatrixDataFetched, pBuffer, nLength, pnOutLength);
    case eKepDataExKey:
        return _GetIndexedData(eCmdGetKeyData, m_pIKeyData, 0, pBuffer, nLength, pnOutLength);
    case eKepDataExKernel:
        return _GetIndexedData(eCmdGetKernelData, m_pIKernelData, 0, pBuffer, nLength, pnOutLength);
    // Unknown kinds succeed without touching pBuffer or pnOutLength.
    default:
        return eKepOK;
    }
}

int32_t CKepOrviCBDevice::SetDataEx(int32_t nKind, const void* pData, uint32_t nLength)
{
    switch (nKind) {
    case eKepDataExMatrix:
        return _SetPrivateData("KepMatrixData", m_vetMatrixData, pData, nLength);
    case eKepDataExKey:
        return _SetIndexedData(eCmdSetKeyData, 0, pData, nLength);
    case eKepDataExKernel:
        return _SetIndexedData(eCmdSetKernelData, 0, pData, nLength);
    default:
        return eKepOK;
    }
}

int32_t CKepOrviCBDevice::SetMultiOrviData(const void* pData, uint32_t nLength)
{
    return _SetPrivateData("KepMultiOrviData", m_vetMultiOrviData, pData, nLength);
}

// *pnLength is the buffer's capacity on entry and the stored size on return.
int32_t CKepOrviCBDevice::GetMultiOrviData(void* pBuffer, int32_t* pnLength)
{
    if (pnLength == nullptr) {
        return eKepInvalidArgument;
    }
    return _GetPrivateData("KepMultiOrviData", m_vetMultiOrviData, m_bMultiOrviDataFetched, pBuffer, *pnLength,
                           pnLength);
}

int32_t CKepOrviCBDevice::GetRecordList(void* pBuffer, uint32_t* pnCount)
{
    if (_Refused()) {
        return eKepRefusedWhileDetecting;
    }
    if (pnCount == nullptr) {
        return eKepInvalidArgument;
    }
    // The list is requested once. The reply in sReply is not read here: the copy comes from
    // m_vetRecordList, and a failed command leaves the flag clear for a retry.
    if (!m_bRecordListFetched) {
        SKepOrviCBNotifyData sReply;
        const int32_t nStatus = ExecuteCommandEx(eCmdGet_6_38, nullptr, 0, &sReply);
        if (nStatus != eKepOK) {
            return nStatus;
        }
        m_bRecordListFetched = true;
    }
    // Items are copied only when the list holds at least *pnCount. A count of 3 over 4 items
    // copies 3, while a count of 10 copies none; either way *pnCount returns 4.
    if (*pnCount != 0 && pBuffer != nullptr && m_vetRecordList.size() >= *pnCount) {
        std::memcpy(pBuffer, m_vetRecordList.data(), static_cast<size_t>(*pnCount) * sizeof(SKepRecordItem));
    }
    *pnCount = static_cast<uint32_t>(m_vetRecordList.size());
    return eKepOK;
}

int32_t CKepOrviCBDevice::GetNamedData(const char* szName, void* pBuffer, int32_t* pnLength)
{
    if (_Refused()) {
        return eKepRefusedWhileDetecting;
    }
    if (szName == nullptr || pnLength == nullptr) {
        return eKepInvalidArgument;
    }
    // strnlen stops at the field size, so a name that fills the field is refused and the copy
    // below always keeps its terminator.
    const size_t nNameLength = strnlen(szName, sizeof(m_szDataName));
    if (nNameLength >= sizeof(m_szDataName)) {
        return eKepInvalidArgument; // the name would not fit its field
    }
    if (std::strncmp(szName, m_szDataName, sizeof(m_szDataName)) != 0) {
        // A block kept for another name must not be handed out under this one if the device sends none.
        SafeRelease(m_pIDataMemBlock);
        std::memset(m_szDataName, 0, sizeof(m_szDataName));
        SKepOrviCBNotifyData sReply;
        // The name is sent with its terminator. m_szDataName stays cleared until a block is found
        // below, so if the device returns none, the next call asks again.
        const int32_t nStatus =
            ExecuteCommandEx(eCmdGet_6_39, szName, static_cast<int32_t>(nNameLength + 1), &sReply);
        if (nStatus != eKepOK) {
            return nStatus;
        }
    }
    // With no block, the call succeeds with a length of 0.
    if (m_pIDataMemBlock == nullptr) {
        *pnLength = 0;
        return eKepOK;
    }
    // The name is remembered only together with a block, so a repeat call for the same name reads
    // the kept block without a new command.
    std::memcpy(m_szDataName, szName, nNameLength + 1);
    // The capacity is read before the lambda overwrites *pnLength with the payload size.
    const int32_t nCapacity = *pnLength;
    return KepWithPayload(m_pIPackageParser, m_pIDataMemBlock, [&](const uint8_t* pPayload, int32_t nPayloadLength) {
        *pnLength = nPayloadLength;
        if (pBuffer == nullptr) {
            return static_cast<int32_t>(eKepOK);
        }
        // With a buffer, *pnLength says how much it holds: a block that does not fit is not copied.
        if (nCapacity < nPayloadLength) {
            return static_cast<int32_t>(eKepInvalidArgument);
        }
        std::memcpy(pBuffer, pPayload, static_cast<size_t>(nPayloadLength));
        return static_cast<int32_t>(eKepOK);
    });
}
