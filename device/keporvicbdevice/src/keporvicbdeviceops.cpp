// Device parameter and control operations: each one a thin call into the shared set and get shapes.
#include "keporvicbdevice.h"

#include "kepnetworkutils.h"
#include "keppool.h"
#include "keprebarparser.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Pause in milliseconds after each of the first three sends in SetNetwork, so the device handles
// one address change before the next arrives.
constexpr uint32_t KEP_NETWORK_PAUSE_MS = 100;
// Upper bound on sends in _SetRetry: one first try plus at most two resends, and only while the
// device answers eKepDeviceRetry.
constexpr int32_t KEP_RETRY_SENDS = 3;

// "%d.%d.%d.%d" of the 4 bytes in a zero-filled 16-byte field.
void AddressField(const uint8_t* pbyIP, char (&szField)[16])
{
    std::memset(szField, 0, sizeof(szField));
    std::snprintf(szField, sizeof(szField), "%d.%d.%d.%d", pbyIP[0], pbyIP[1], pbyIP[2], pbyIP[3]);
}

// Writes the four bytes in reverse order, so an address given as {192,168,1,10} goes out as
// {10,1,168,192}; pbyIn and pbyOut must not overlap.
void Reversed4(const uint8_t* pbyIn, uint8_t* pbyOut)
{
    for (int32_t i = 0; i < 4; ++i) {
        pbyOut[i] = pbyIn[3 - i];
    }
}

// Copies a terminated text of the reply buffer into a 32-byte host field, cut at 31 characters.
void CopyText32(const uint8_t* pField64, char* szOut)
{
    // strnlen stops at 31, so szOut must hold 32 bytes: a 40-character text comes out as its first
    // 31 characters plus a terminator.
    const size_t nLen = strnlen(reinterpret_cast<const char*>(pField64), 31);
    std::memcpy(szOut, pField64, nLen);
    szOut[nLen] = '\0';
}

// Appends little-endian words and raw items to a payload.
class CKepPayload {
public:
    // Appends the four bytes of nValue as they lie in host memory, with no byte swapping.
    void Word(int32_t nValue)
    {
        const auto* p = reinterpret_cast<const uint8_t*>(&nValue);
        m_vetBytes.insert(m_vetBytes.end(), p, p + sizeof(nValue));
    }
    void Bytes(const void* pData, size_t nSize)
    {
        // A zero size skips the insert, so a list with count 0 and a null pointer is never read.
        if (nSize > 0) {
            const auto* p = static_cast<const uint8_t*>(pData);
            m_vetBytes.insert(m_vetBytes.end(), p, p + nSize);
        }
    }
    const uint8_t* Data() const { return m_vetBytes.data(); }
    // The int32 cast stays in range only because SetDetectParamRegions bounds the total size
    // before it builds anything.
    int32_t Size() const { return static_cast<int32_t>(m_vetBytes.size()); }

private:
    // Grows on every append; allocation failure throws, which SetDetectParamRegions catches.
    std::vector<uint8_t> m_vetBytes;
};

// A list of nCount items of nItemSize bytes is usable when the count is not negative and items exist for it.
bool ItemsUsable(const void* pItems, int32_t nCount)
{
    // A count of 0 is usable even with a null pointer. A count of 5 needs a pointer, and a count
    // of -1 is never usable.
    return nCount >= 0 && (nCount == 0 || pItems != nullptr);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------------
// Shared shapes
// ---------------------------------------------------------------------------------------------------------------------

int32_t CKepOrviCBDevice::_Set(EKepOrviCBDeviceCmd eCmd, const void* pData, int32_t nLength, bool bGuarded)
{
    // Guarded sets are turned away while _Refused() holds, before any bytes are sent; unguarded
    // callers pass false to send anyway.
    if (bGuarded && _Refused()) {
        return eKepRefusedWhileDetecting;
    }
    return ExecuteCommand(eCmd, pData, nLength, true, -1);
}

int32_t CKepOrviCBDevice::_SetWord(EKepOrviCBDeviceCmd eCmd, int32_t nValue, bool bGuarded)
{
    // The payload is always the four bytes of nValue, whatever the width of the caller's original
    // value.
    return _Set(eCmd, &nValue, sizeof(nValue), bGuarded);
}

// There is no _Refused() check here, so callers that need the guard (Set_4_16, SetROI) check it
// before calling.
int32_t CKepOrviCBDevice::_SetRetry(EKepOrviCBDeviceCmd eCmd, const void* pData, int32_t nLength)
{
    int32_t nStatus = eKepOK;
    int32_t nRetries = 0;
    for (int32_t nSend = 0; nSend < KEP_RETRY_SENDS; ++nSend) {
        nStatus = ExecuteCommand(eCmd, pData, nLength, true, -1);
        // Only eKepDeviceRetry triggers a resend; any other status, success or failure, ends the
        // loop at once.
        if (nStatus != eKepDeviceRetry) {
            break;
        }
        // Counts resends that actually happen. For example, retry then OK gives nRetries 1 and a
        // level-2 log. Three retries in a row give nRetries 2 and a level-1 failure log carrying
        // the retry status.
        if (nSend + 1 < KEP_RETRY_SENDS) {
            ++nRetries;
        }
    }
    if (nStatus != eKepOK) {
        KepLogUtils::PrintLog(1, "Device %p: Execute Failed: %d", static_cast<void*>(this), nStatus);
    } else if (nRetries > 0) {
        KepLogUtils::PrintLog(2, "Device %p: Failed Times %d", static_cast<void*>(this), nRetries);
    }
    return nStatus;
}

// Copies nSize bytes starting nOffset bytes into the reply data. pOut is written only on eKepOK,
// so on failure the caller's value stays as it was.
int32_t CKepOrviCBDevice::_Get(EKepOrviCBDeviceCmd eCmd, bool bGuarded, int32_t nOffset, void* pOut, int32_t nSize)
{
    // The output is checked before the guard, so a null pOut gives eKepInvalidArgument even while
    // detecting.
    if (pOut == nullptr) {
        return eKepInvalidArgument;
    }
    if (bGuarded && _Refused()) {
        return eKepRefusedWhileDetecting;
    }
    SKepOrviCBNotifyData sReply;
    const int32_t nStatus = ExecuteCommandEx(eCmd, nullptr, 0, &sReply);
    if (nStatus == eKepOK) {
        std::memcpy(pOut, sReply.byData + nOffset, static_cast<size_t>(nSize));
    }
    return nStatus;
}

int32_t CKepOrviCBDevice::_GetWord(EKepOrviCBDeviceCmd eCmd, bool bGuarded, int32_t* pnOut)
{
    return _Get(eCmd, bGuarded, 0, pnOut, sizeof(*pnOut));
}

// Returns the first reply word rather than a status, and 0 when refused or on failure. When
// refused, *pnStatus is left untouched, so it only tells the two zero cases apart if the caller
// set it beforehand.
int32_t CKepOrviCBDevice::_GetFlag(EKepOrviCBDeviceCmd eCmd, bool bGuarded, int32_t* pnStatus)
{
    if (bGuarded && _Refused()) {
        return 0;
    }
    SKepOrviCBNotifyData sReply;
    const int32_t nStatus = ExecuteCommandEx(eCmd, nullptr, 0, &sReply);
    if (pnStatus != nullptr) {
        *pnStatus = nStatus;
    }
    int32_t nWord = 0;
    if (nStatus == eKepOK) {
        std::memcpy(&nWord, sReply.byData, sizeof(nWord));
    }
    return nWord;
}

// ---------------------------------------------------------------------------------------------------------------------
// Plain sets and gets
// ---------------------------------------------------------------------------------------------------------------------

int32_t CKepOrviCBDevice::Set_4_15(bool bValue) { return _SetWord(eCmdSet_4_15, bValue ? 1 : 0, true); }
// Boolean sets send the word 1 or 0; whether _Refused() is checked varies per command and is given
// by the last argument.
int32_t CKepOrviCBDevice::Set_4_13(bool bValue) { return _SetWord(eCmdSet_4_13, bValue ? 1 : 0, true); }
int32_t CKepOrviCBDevice::Exec_1_11(bool bValue) { return _SetWord(eCmdExec_1_11, bValue ? 1 : 0, true); }
// The same command as Exec_1_11 but unguarded, so it is sent even while _Refused() holds.
int32_t CKepOrviCBDevice::Exec_1_11Direct(bool bValue) { return _SetWord(eCmdExec_1_11, bValue ? 1 : 0, false); }
int32_t CKepOrviCBDevice::Exec_6_33(bool bValue) { return _SetWord(eCmdExec_6_33, bValue ? 1 : 0, true); }
int32_t CKepOrviCBDevice::Set_7_19(bool bValue) { return _SetWord(eCmdSet_7_19, bValue ? 1 : 0, false); }
int32_t CKepOrviCBDevice::Set_4_17(bool bValue) { return _SetWord(eCmdSet_4_17, bValue ? 1 : 0, false); }
int32_t CKepOrviCBDevice::Set_6_22(bool bValue) { return _SetWord(eCmdSet_6_22, bValue ? 1 : 0, false); }
int32_t CKepOrviCBDevice::Set_6_23(bool bValue) { return _SetWord(eCmdSet_6_23, bValue ? 1 : 0, false); }

// The first argument is ignored; the 16-bit gain is widened to a 32-bit word, so a gain of 300 is
// sent as the word 300.
int32_t CKepOrviCBDevice::SetCameraGain(int32_t, uint16_t nGain) { return _SetWord(eCmdSetCameraGain, nGain, true); }
int32_t CKepOrviCBDevice::SetFrameRate(uint16_t nRate) { return _SetWord(eCmdSetFrameRate, nRate, true); }
int32_t CKepOrviCBDevice::Set_8_18(int32_t nValue) { return _SetWord(eCmdSet_8_18, nValue, true); }
int32_t CKepOrviCBDevice::SetTriggerMode(int32_t nMode) { return _SetWord(eCmdSetTriggerMode, nMode, true); }
int32_t CKepOrviCBDevice::Set_8_22(int32_t nValue) { return _SetWord(eCmdSet_8_22, nValue, true); }
int32_t CKepOrviCBDevice::Set_6_21(int32_t nValue) { return _SetWord(eCmdSet_6_21, nValue, false); }
int32_t CKepOrviCBDevice::Set_3_14(int32_t nValue) { return _SetWord(eCmdSet_3_14, nValue, false); }

// The payload is exactly one byte, not a widened word.
int32_t CKepOrviCBDevice::Set_6_19(uint8_t byValue) { return _Set(eCmdSet_6_19, &byValue, 1, true); }
int32_t CKepOrviCBDevice::Set_6_18(uint8_t byValue) { return _Set(eCmdSet_6_18, &byValue, 1, true); }
// Sends the eight bytes of the double as they lie in host memory.
int32_t CKepOrviCBDevice::Set_8_8(double dValue) { return _Set(eCmdSet_8_8, &dValue, sizeof(dValue), true); }

// Sends exactly 128 bytes from the caller's block, so the block must hold at least that many.
int32_t CKepOrviCBDevice::Set_6_32(const uint8_t* pbyBlock128)
{
    if (pbyBlock128 == nullptr) {
        return eKepInvalidArgument;
    }
    return _Set(eCmdSet_6_32, pbyBlock128, 128, true);
}

int32_t CKepOrviCBDevice::Set_2_2(int32_t nFirst, int32_t nSecond)
{
    const int32_t arrWords[2] = {nFirst, nSecond};
    // The payload is the two words in order: 8 bytes, unguarded.
    return _Set(eCmdSet_2_2, arrWords, sizeof(arrWords), false);
}

int32_t CKepOrviCBDevice::Set_4_16(int32_t nFirst, int32_t nSecond)
{
    // The guard is checked here because _SetRetry does not check it.
    if (_Refused()) {
        return eKepRefusedWhileDetecting;
    }
    const int32_t arrWords[2] = {nFirst, nSecond};
    return _SetRetry(eCmdSet_4_16, arrWords, sizeof(arrWords));
}

int32_t CKepOrviCBDevice::SetDetectParamValue(int32_t nValue)
{
    // A fixed leading word 3 precedes the value, making an 8-byte payload.
    const int32_t arrWords[2] = {3, nValue};
    return _Set(eCmdDetectParamValue, arrWords, sizeof(arrWords), true);
}

int32_t CKepOrviCBDevice::SetDetectParamTriple(double d1, double d2, double d3)
{
    // 28 bytes hold a 4-byte word followed by three 8-byte doubles. memcpy places the doubles at
    // offset 4 without needing aligned storage.
    uint8_t byPayload[28];
    const int32_t nWord = 2;
    const double arrValues[3] = {d1, d2, d3};
    std::memcpy(byPayload, &nWord, sizeof(nWord));
    std::memcpy(byPayload + 4, arrValues, sizeof(arrValues));
    return _Set(eCmdDetectParamTriple, byPayload, sizeof(byPayload), true);
}

int32_t CKepOrviCBDevice::Set_1_128(const char* szText)
{
    if (szText == nullptr) {
        return eKepInvalidArgument;
    }
    // The length includes the terminator, so "abc" sends 4 bytes.
    const size_t nLen = std::strlen(szText) + 1;
    // Rejects texts whose length would not fit the int32 length parameter.
    if (nLen > static_cast<size_t>(INT32_MAX)) {
        return eKepInvalidArgument;
    }
    return _Set(eCmdSet_1_128, szText, static_cast<int32_t>(nLen), false);
}

int32_t CKepOrviCBDevice::Get_4_18(int32_t* pnFirst, int32_t* pnSecond)
{
    if (pnFirst == nullptr || pnSecond == nullptr) {
        return eKepInvalidArgument;
    }
    int32_t arrWords[2];
    // Reads eight bytes from the reply start into two words; the outputs are written only on
    // success.
    const int32_t nStatus = _Get(eCmdGet_4_18, true, 0, arrWords, sizeof(arrWords));
    if (nStatus == eKepOK) {
        *pnFirst = arrWords[0];
        *pnSecond = arrWords[1];
    }
    return nStatus;
}

int32_t CKepOrviCBDevice::Get_2_2(int32_t* pnFirst, int32_t* pnSecond)
{
    if (pnFirst == nullptr || pnSecond == nullptr) {
        return eKepInvalidArgument;
    }
    int32_t arrWords[2];
    const int32_t nStatus = _Get(eCmdGet_2_2, false, 0, arrWords, sizeof(arrWords));
    if (nStatus == eKepOK) {
        *pnFirst = arrWords[0];
        *pnSecond = arrWords[1];
    }
    return nStatus;
}

// The first argument is ignored; only the first two reply bytes are copied into the 16-bit output.
int32_t CKepOrviCBDevice::GetCameraGain(int32_t, uint16_t* pnGain) { return _Get(eCmdGetCameraGain, false, 0, pnGain, 2); }
int32_t CKepOrviCBDevice::GetFrameRate(uint16_t* pnRate) { return _Get(eCmdGetFrameRate, true, 0, pnRate, 2); }
int32_t CKepOrviCBDevice::Get_4_13(uint8_t* pbyValue) { return _Get(eCmdGet_4_13, true, 0, pbyValue, 1); }
int32_t CKepOrviCBDevice::Get_7_18(uint8_t* pbyValue) { return _Get(eCmdGet_7_18, false, 0, pbyValue, 1); }
int32_t CKepOrviCBDevice::Get_4_17(uint8_t* pbyValue) { return _Get(eCmdGet_4_17, false, 0, pbyValue, 1); }
int32_t CKepOrviCBDevice::Get_6_37(uint8_t* pbyValue4) { return _Get(eCmdGet_6_37, true, 0, pbyValue4, 4); }
int32_t CKepOrviCBDevice::Get_6_32(uint8_t* pbyBlock128) { return _Get(eCmdGet_6_32, true, 0, pbyBlock128, 128); }
// The first argument is ignored; the four reply bytes are copied as received, with no reversal.
int32_t CKepOrviCBDevice::Get_7_32(int32_t, uint8_t* pbyIP) { return _Get(eCmdGet_7_32, false, 0, pbyIP, 4); }

// Only the low byte of the reply word decides the result, so a word of 0x100 reads as false.
// Refusal and failure also give false; *pnStatus tells them apart only as described at _GetFlag.
bool CKepOrviCBDevice::Get_1_11(int32_t* pnStatus) { return _GetFlag(eCmdGet_1_11, true, pnStatus) & 0xFF; }
bool CKepOrviCBDevice::Get_6_22(int32_t* pnStatus) { return _GetFlag(eCmdGet_6_22, false, pnStatus) & 0xFF; }
bool CKepOrviCBDevice::Get_6_23(int32_t* pnStatus) { return _GetFlag(eCmdGet_6_23, false, pnStatus) & 0xFF; }
// Returns the full reply word; 0 may also mean refusal or failure.
int32_t CKepOrviCBDevice::Get_3_14(int32_t* pnStatus) { return _GetFlag(eCmdGet_3_14, false, pnStatus); }

int32_t CKepOrviCBDevice::Reserved43()
{
    // Fires a debug assertion on any call, then reports success without sending anything.
    KEP_DEBUG_ASSERT(false, "keporvicbdevice", "Reserved43");
    return eKepOK;
}

int32_t CKepOrviCBDevice::Reserved100(bool)
{
    // Fires a debug assertion and reports eKepNotSupported without sending anything.
    KEP_DEBUG_ASSERT(false, "keporvicbdevice", "Reserved100");
    return eKepNotSupported;
}

bool CKepOrviCBDevice::CheckSystemStatus()
{
    // Any status other than eKepOK, including a refusal or a transport failure, reads as false.
    return ExecuteCommand(eCmdGetSystemStatus, nullptr, 0, true, -1) == eKepOK;
}

int32_t CKepOrviCBDevice::GetQMatrix(double* pdQMatrix)
{
    if (pdQMatrix == nullptr) {
        return eKepInvalidArgument;
    }
    // Copies sizeof(m_byQMatrix) bytes under the geometry lock, so pdQMatrix must have room for
    // that many bytes.
    std::lock_guard<std::mutex> oGuard(m_oGeometryLock);
    std::memcpy(pdQMatrix, m_byQMatrix, sizeof(m_byQMatrix));
    return eKepOK;
}

// ---------------------------------------------------------------------------------------------------------------------
// Operations with a shape of their own
// ---------------------------------------------------------------------------------------------------------------------

int32_t CKepOrviCBDevice::GetVersion(SKepVersionDesc* pVersion)
{
    if (pVersion == nullptr) {
        return eKepInvalidArgument;
    }
    // The recursive command lock is held across both the query and the copy, so the copy is taken
    // after the query ends and no other command runs in between.
    std::lock_guard<std::recursive_mutex> oCommand(m_oCommandLock);
    // The device is queried only when the cached mask is non-zero; with a zero mask the cached
    // description is returned as it stands, with no guard check.
    if (m_sVersionDesc.nMask != 0) {
        if (_Refused()) {
            return eKepRefusedWhileDetecting;
        }
        const int32_t nStatus = ExecuteCommand(eCmdGetVersion, nullptr, 0, true, -1);
        if (nStatus != eKepOK) {
            KepLogUtils::PrintLog(1, "Get Version Failed");
            return nStatus;
        }
    }
    std::memcpy(pVersion, &m_sVersionDesc, sizeof(m_sVersionDesc));
    return eKepOK;
}

int32_t CKepOrviCBDevice::SetROI(const SKepROI* pLeft, const SKepROI* pRight)
{
    if (pLeft == nullptr || pRight == nullptr) {
        return eKepInvalidArgument;
    }
    if (_Refused()) {
        return eKepRefusedWhileDetecting;
    }
    {
        std::lock_guard<std::mutex> oGuard(m_oGeometryLock);
        // An unchanged pair, compared byte for byte, is not sent again. The lock is released
        // before sending, so it is not held during the network exchange.
        if (std::memcmp(pLeft, &m_sLeftROI, sizeof(SKepROI)) == 0 &&
            std::memcmp(pRight, &m_sRightROI, sizeof(SKepROI)) == 0) {
            return eKepOK;
        }
    }
    // The payload is the left region followed by the right one, each sizeof(SKepROI) bytes.
    uint8_t byPayload[2 * sizeof(SKepROI)];
    std::memcpy(byPayload, pLeft, sizeof(SKepROI));
    std::memcpy(byPayload + sizeof(SKepROI), pRight, sizeof(SKepROI));
    const int32_t nStatus = _SetRetry(eCmdSetROI, byPayload, sizeof(byPayload));
    if (nStatus == eKepOK) {
        // The cache is refreshed only after a successful set; UpdateROI's own status is not
        // returned.
        UpdateROI();
    }
    return nStatus;
}

int32_t CKepOrviCBDevice::GetROI(SKepROI* pLeft, SKepROI* pRight)
{
    if (pLeft == nullptr || pRight == nullptr) {
        return eKepInvalidArgument;
    }
    // The cache is refreshed from the device first, and on failure the outputs stay untouched.
    const int32_t nStatus = UpdateROI();
    if (nStatus != eKepOK) {
        return nStatus;
    }
    std::lock_guard<std::mutex> oGuard(m_oGeometryLock);
    *pLeft = m_sLeftROI;
    *pRight = m_sRightROI;
    return eKepOK;
}

void CKepOrviCBDevice::GetRebarResult(SKepRebarResult* pResult)
{
    if (pResult == nullptr) {
        return;
    }
    // Copying the vectors can throw; the catch logs it, and pResult may then be partly filled.
    try {
        std::lock_guard<std::mutex> oGuard(m_oRebarLock);
        pResult->nLeading = m_sRebarResult.nLeading;
        pResult->vetRebar = m_sRebarResult.vetRebar;
        pResult->vetPoint = m_sRebarResult.vetPoint;
        std::memcpy(pResult->byExtra, m_sRebarResult.byExtra, sizeof(pResult->byExtra));
        pResult->pISurface = m_sRebarResult.pISurface;
    } catch (...) {
        KepLogUtils::PrintLog(1, "Device %p: rebar result copy failed", static_cast<void*>(this));
    }
}

int32_t CKepOrviCBDevice::SetDetectType(uint32_t nType, const void* pAddition, int32_t nAdditionLength)
{
    // Type 0 sends -1, 17 sends 0, 18 and 19 send the caller's word, and 20 sends 3. Any other
    // type sends nothing but is still stored as accepted.
    bool bHasMode = true;
    int32_t nMode = 0;
    switch (nType) {
    case 0: nMode = -1; break;
    case 17: nMode = 0; break;
    case 18:
    case 19:
        // These types take their mode word from the addition; without exactly one word there is no mode to send.
        if (pAddition == nullptr || nAdditionLength != static_cast<int32_t>(sizeof(int32_t))) {
            return eKepInvalidArgument;
        }
        // For example, type 19 with an addition holding the word 5 sends mode 5.
        std::memcpy(&nMode, pAddition, sizeof(nMode));
        break;
    case 20: nMode = 3; break;
    default: bHasMode = false; break;
    }
    int32_t nStatus = eKepOK;
    if (bHasMode) {
        nStatus = ExecuteCommand(eCmdSet_6_16, &nMode, sizeof(nMode), true, -1);
    }
    if (nStatus == eKepOK) {
        // The type is stored only when the send succeeded or no send was needed.
        m_nDetectType = static_cast<int32_t>(nType);
    }
    return nStatus;
}

int32_t CKepOrviCBDevice::SetDetectParamRange(int32_t nLower, int32_t nUpper)
{
    if (_Refused()) {
        return eKepRefusedWhileDetecting;
    }
    // Empty or inverted ranges are rejected: 10..10 and 20..10 both fail.
    if (nLower >= nUpper) {
        return eKepInvalidArgument;
    }
    // A range equal to the last one accepted returns at once, without stopping anything.
    if (m_bRangeSet && m_nRangeLower == nLower && m_nRangeUpper == nUpper) {
        return eKepOK;
    }
    // Detection is stopped before the new range is sent. If the stop succeeds but the set fails,
    // the cached range keeps its old value.
    int32_t nStatus = ExecuteCommand(eCmdStop, nullptr, 0, true, -1);
    if (nStatus != eKepOK) {
        return nStatus;
    }
    // The leading 0 word precedes the bounds, making 12 bytes.
    const int32_t arrWords[3] = {0, nLower, nUpper};
    nStatus = ExecuteCommand(eCmdDetectParamRange, arrWords, sizeof(arrWords), true, -1);
    if (nStatus == eKepOK) {
        m_bRangeSet = true;
        m_nRangeLower = nLower;
        m_nRangeUpper = nUpper;
    }
    return nStatus;
}

int32_t CKepOrviCBDevice::SetDetectParamRegions(const SKepDetectParamRegion* pRegions, int32_t nCount)
{
    if (_Refused()) {
        return eKepRefusedWhileDetecting;
    }
    if (pRegions == nullptr || nCount <= 0) {
        KEP_DEBUG_ASSERT(false, "keporvicbdevice", "pRegions != nullptr && nCount > 0");
        return eKepInvalidArgument;
    }
    try {
        // Every list is checked, and the total size bounded, before anything is built.
        int64_t llTotal = 8;
        for (int32_t i = 0; i < nCount; ++i) {
            const SKepDetectParamRegion& sRegion = pRegions[i];
            if (!ItemsUsable(sRegion.pItemsA, sRegion.nCountA) || !ItemsUsable(sRegion.pItemsB, sRegion.nCountB) ||
                !ItemsUsable(sRegion.pItemsC, sRegion.nCountC) ||
                !ItemsUsable(sRegion.pSubLists, sRegion.nSubListCount)) {
                return eKepInvalidArgument;
            }
            llTotal += 24 + static_cast<int64_t>(sRegion.nCountA) * 24 + static_cast<int64_t>(sRegion.nCountB) * 24 +
                       static_cast<int64_t>(sRegion.nCountC) * 8;
            for (int32_t j = 0; j < sRegion.nSubListCount; ++j) {
                const SKepDetectParamSubList& sSub = sRegion.pSubLists[j];
                if (!ItemsUsable(sSub.pItems, sSub.nCount)) {
                    return eKepInvalidArgument;
                }
                llTotal += 4 + static_cast<int64_t>(sSub.nCount) * 4;
            }
            // Checked after each region, so the int32 payload size and the per-region size words
            // built below stay in range.
            if (llTotal > INT32_MAX) {
                return eKepInvalidArgument;
            }
        }

        CKepPayload oPayload;
        oPayload.Word(1);
        oPayload.Word(nCount);
        for (int32_t i = 0; i < nCount; ++i) {
            const SKepDetectParamRegion& sRegion = pRegions[i];
            // The size word covers the id and the three counts (16 bytes) with their items, but
            // not itself or the sublist part. For example, 1 A item, 0 B items and 2 C items give
            // 24 + 0 + 16 + 16 = 56.
            oPayload.Word(sRegion.nCountA * 24 + sRegion.nCountB * 24 + sRegion.nCountC * 8 + 16);
            oPayload.Word(sRegion.nID);
            oPayload.Word(sRegion.nCountA);
            oPayload.Bytes(sRegion.pItemsA, static_cast<size_t>(sRegion.nCountA) * 24);
            oPayload.Word(sRegion.nCountB);
            oPayload.Bytes(sRegion.pItemsB, static_cast<size_t>(sRegion.nCountB) * 24);
            oPayload.Word(sRegion.nCountC);
            oPayload.Bytes(sRegion.pItemsC, static_cast<size_t>(sRegion.nCountC) * 8);
            oPayload.Word(sRegion.nSubListCount);
            for (int32_t j = 0; j < sRegion.nSubListCount; ++j) {
                oPayload.Word(sRegion.pSubLists[j].nCount);
                oPayload.Bytes(sRegion.pSubLists[j].pItems, static_cast<size_t>(sRegion.pSubLists[j].nCount) * 4);
            }
        }
        return ExecuteCommand(eCmdDetectParamRegions, oPayload.Data(), oPayload.Size(), true, -1);
    } catch (...) {
        return eKepInvalidArgument;
    }
}

int32_t CKepOrviCBDevice::Set_7_21(int32_t nValue, int32_t nSecond)
{
    const int32_t nStatus = ExecuteCommand(eCmdSet_7_21, &nValue, sizeof(nValue), true, -1);
    // The second command is sent only when the first succeeded and nValue is 0. With nValue 1,
    // only eCmdSet_7_21 is sent.
    if (nStatus != eKepOK || nValue != 0) {
        return nStatus;
    }
    return ExecuteCommand(eCmdSet_7_23, &nSecond, sizeof(nSecond), true, -1);
}

int32_t CKepOrviCBDevice::Get_7_20(int32_t* pnValue, int32_t* pnSecond)
{
    if (pnValue == nullptr || pnSecond == nullptr) {
        return eKepInvalidArgument;
    }
    // The second read happens only after the first succeeds; on a second failure *pnValue has
    // already been written.
    const int32_t nStatus = _GetWord(eCmdGet_7_20, false, pnValue);
    if (nStatus != eKepOK) {
        return nStatus;
    }
    return _GetWord(eCmdGet_7_22, false, pnSecond);
}

int32_t CKepOrviCBDevice::SetNetwork(const uint8_t* pbyHeadIP, const uint8_t* pbyHeadMAC, const uint8_t* pbyBoxIP)
{
    if (pbyHeadIP == nullptr || pbyHeadMAC == nullptr || pbyBoxIP == nullptr) {
        return eKepInvalidArgument;
    }
    uint8_t byReversed[4];
    // Both IPs are sent with their bytes reversed; the MAC goes out as its six bytes unchanged.
    Reversed4(pbyHeadIP, byReversed);
    ExecuteCommand(eCmdSetOrviIP, byReversed, sizeof(byReversed), true, -1);
    KepKernel::SleepMs(KEP_NETWORK_PAUSE_MS);
    ExecuteCommand(eCmdSetOrviMAC, pbyHeadMAC, 6, true, -1);
    KepKernel::SleepMs(KEP_NETWORK_PAUSE_MS);
    Reversed4(pbyBoxIP, byReversed);
    ExecuteCommand(eCmdSetOrviCBIP, byReversed, sizeof(byReversed), true, -1);
    KepKernel::SleepMs(KEP_NETWORK_PAUSE_MS);
    // The box moves to its new address at once, so nobody waits for its answer.
    char szField[16];
    // Unlike the other sends, the new box address is sent as text in a 16-byte field.
    AddressField(pbyBoxIP, szField);
    ExecuteCommand(eCmdChangeOrviCBIP, szField, sizeof(szField), true, 0);
    // Its late reports carry its unique id, the millisecond clock: the next command must not share that
    // millisecond, or those reports would end it early.
    KepKernel::SleepMs(2);
    return eKepOK;
}

int32_t CKepOrviCBDevice::GetNetwork(uint8_t* pbyHeadIP, uint8_t* pbyHeadMAC, uint8_t* pbyBoxIP)
{
    if (pbyHeadIP == nullptr || pbyHeadMAC == nullptr || pbyBoxIP == nullptr) {
        return eKepInvalidArgument;
    }
    SKepOrviCBNotifyData sReply;
    const int32_t nStatus = ExecuteCommandEx(eCmdGet_1_124, nullptr, 0, &sReply);
    if (nStatus == eKepOK) {
        // Reply layout: head IP at bytes 0..3, MAC at 4..9, box IP at 20..23; bytes 10..19 are not
        // read. The IPs are copied without reversal.
        std::memcpy(pbyHeadIP, sReply.byData, 4);
        std::memcpy(pbyHeadMAC, sReply.byData + 4, 6);
        std::memcpy(pbyBoxIP, sReply.byData + 20, 4);
    }
    return nStatus;
}

int32_t CKepOrviCBDevice::Set_7_32(int32_t, const uint8_t* pbyIP)
{
    if (pbyIP == nullptr) {
        return eKepInvalidArgument;
    }
    char szField[16];
    // The first argument is ignored; the address goes out as zero-padded text, unguarded.
    AddressField(pbyIP, szField);
    return _Set(eCmdSet_7_32, szField, sizeof(szField), false);
}

int32_t CKepOrviCBDevice::SetPicTrans(const uint8_t* pbyIP, int32_t nValue, bool bEnable)
{
    if (pbyIP == nullptr) {
        return eKepInvalidArgument;
    }
    // The IP is sent as given, without reversal. The three sends go in the fixed order address,
    // value, enable, with the flag as a 1 or 0 word.
    ExecuteCommand(eCmdSetPicTransIP, pbyIP, 4, true, -1);
    ExecuteCommand(eCmdExec_7_10, &nValue, sizeof(nValue), true, -1);
    const int32_t nEnable = bEnable ? 1 : 0;
    ExecuteCommand(eCmdEnablePicTrans, &nEnable, sizeof(nEnable), true, -1);
    return eKepOK;
}

int32_t CKepOrviCBDevice::GetPicTrans(uint8_t* pbyIP, int32_t* pnValue, uint8_t* pbyEnable)
{
    if (pbyIP == nullptr || pnValue == nullptr || pbyEnable == nullptr) {
        return eKepInvalidArgument;
    }
    // Each output is filled only when its own read succeeds; the returned status is that of the
    // enable read.
    _Get(eCmdGetPicTransIP, false, 0, pbyIP, 4);
    _GetWord(eCmdGet_7_10, false, pnValue);
    return _Get(eCmdGetPicTransEnable, false, 0, pbyEnable, 1);
}

int32_t CKepOrviCBDevice::SetWifiInfo(const char* szSSID, const char* szPassword, const char* szMAC,
                                      const char* szCipher)
{
    if (szSSID == nullptr || szPassword == nullptr || szMAC == nullptr || szCipher == nullptr) {
        return eKepInvalidArgument;
    }
    char szField[128] = {};
    // Each of the four fields is followed by a tab. For example, a 4-character SSID, a 7-character
    // password, a 17-character MAC and a 3-character cipher give 35 bytes.
    const int nLen = std::snprintf(szField, sizeof(szField), "%s\t%s\t%s\t%s\t", szSSID, szPassword, szMAC, szCipher);
    // snprintf returns the length it would have written, so any value above 127 means the text was
    // cut and is rejected. The terminator is not sent.
    if (nLen < 0 || nLen > 127) {
        return eKepInvalidArgument;
    }
    return ExecuteCommand(eCmdSetWifiInfo, szField, nLen, true, -1);
}

int32_t CKepOrviCBDevice::GetWifiInfo(char* szSSID, char* szPassword, uint8_t* pbyMAC, char* szCipher)
{
    if (szSSID == nullptr || szPassword == nullptr || pbyMAC == nullptr || szCipher == nullptr) {
        return eKepInvalidArgument;
    }
    SKepOrviCBNotifyData sReply;
    const int32_t nStatus = ExecuteCommandEx(eCmdGetWifiInfo, nullptr, 0, &sReply);
    if (nStatus != eKepOK) {
        return nStatus;
    }
    // The handler wrote terminated texts into 64-byte fields; a buffer never written by it still ends in time.
    sReply.byData[63] = sReply.byData[127] = sReply.byData[159] = sReply.byData[223] = 0;
    CopyText32(sReply.byData, szSSID);
    CopyText32(sReply.byData + 64, szPassword);
    KepNetworkUtils::StringToMAC(reinterpret_cast<const char*>(sReply.byData + 128), pbyMAC);
    CopyText32(sReply.byData + 160, szCipher);
    return eKepOK;
}
