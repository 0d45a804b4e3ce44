// Handler registry: the reply and push messages the device understands, their length rules and effects.
#include "keporvicbdevice.h"

#include "kepnetworkutils.h"
#include "keprebarparser.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// How a handler's payload length is checked before its effect runs.
enum class EKepLengthRule {
    eNone,     // not checked, and no null check either
    eAny,      // not checked
    eExact,    // == n
    eAtLeast,  // >= n
    ePositive, // > 0
    eMultiple, // multiple of n (0 included)
};

// What a handler does once the rule is met.
enum class EKepEffect {
    eNothing, // returns 0
    eCopy,    // buffer[0, n) <- payload[0, n)
    eBool,    // buffer byte 0 <- payload word != 0
    eMember,  // a handler of its own
};

using KepHandlerMember = int32_t (CKepOrviCBDevice::*)(SKepProcFunParam*);

// One row per message: the command, item and action that form its key, the length rule with its
// number n, and the effect. pfnMember is set only for eMember rows, and for eCopy rows n is also
// the number of bytes copied.
struct SKepHandlerRow {
    int32_t nCmd;
    int32_t nItem;
    int32_t nAction;
    EKepLengthRule eRule;
    int32_t nRuleLength;
    EKepEffect eEffect;
    KepHandlerMember pfnMember;
};

// For eMultiple with 100, lengths 0, 100 and 200 pass while 150 and -100 fail; the rule number is
// the divisor there, so it must not be 0. A value outside the enumeration falls through to false.
bool LengthAccepted(EKepLengthRule eRule, int32_t nRule, int32_t nLength)
{
    switch (eRule) {
    case EKepLengthRule::eNone:
    case EKepLengthRule::eAny: return true;
    case EKepLengthRule::eExact: return nLength == nRule;
    case EKepLengthRule::eAtLeast: return nLength >= nRule;
    case EKepLengthRule::ePositive: return nLength > 0;
    case EKepLengthRule::eMultiple: return nLength >= 0 && nLength % nRule == 0;
    }
    return false;
}

// For command 7, item 11, action 4 this writes "cmd:7-item:11-action:4". Three 32-bit values fit
// easily in 64 bytes, and snprintf would cut and terminate the text if they did not.
void FormatKey(char (&szKey)[64], int32_t nCmd, int32_t nItem, int32_t nAction)
{
    std::snprintf(szKey, sizeof(szKey), "cmd:%d-item:%d-action:%d", nCmd, nItem, nAction);
}

// A terminated text inside a fixed field, or null when the field holds no terminator.
const char* TerminatedIn(const uint8_t* pField, size_t nField)
{
    // memchr checks the whole field first, so a later strcmp or address parse cannot run past its
    // end.
    return std::memchr(pField, 0, nField) != nullptr ? reinterpret_cast<const char*>(pField) : nullptr;
}

// Copies a text, cut to fit, and its terminator into a field of the reply buffer.
void PutText(uint8_t* pField, size_t nField, const std::string& szText)
{
    // Leaves one byte for the terminator: a 70-character text in a 64-byte field copies 63
    // characters, and the memset has already zeroed byte 63 and any padding. nField must be at
    // least 1.
    const size_t nLen = szText.size() < nField - 1 ? szText.size() : nField - 1;
    std::memset(pField, 0, nField);
    std::memcpy(pField, szText.data(), nLen);
}

using R = EKepLengthRule;
using E = EKepEffect;
using D = CKepOrviCBDevice;

} // namespace

// Each map entry runs the shared argument check, then the row's length rule, then its effect. A
// member handler can therefore rely on its rule, for example exactly 30 bytes for _OnNetwork or at
// least 4 for _OnRecordList. Calling this again adds nothing, because emplace keeps existing keys.
void CKepOrviCBDevice::_RegisterHandlers()
{
    // clang-format off
    static const SKepHandlerRow s_arrRows[] = {
        {1, 12, 4,    R::eExact, 4,      E::eMember,  &D::_OnSystemStatus},
        {1, 124, 4,   R::eExact, 30,     E::eMember,  &D::_OnNetwork},
        {1, 1, 4,     R::eNone, 0,       E::eNothing, nullptr},
        {1, 10, 4,    R::eNone, 0,       E::eMember,  &D::_OnKeepImage},
        {1, 11, 4,    R::eExact, 4,      E::eBool,    nullptr},
        {1, 129, 4,   R::eNone, 0,       E::eNothing, nullptr},
        {4, 17, 4,    R::eExact, 4,      E::eBool,    nullptr},
        {4, 15, 4,    R::eExact, 4,      E::eBool,    nullptr},
        {4, 18, 4,    R::eExact, 8,      E::eCopy,    nullptr},
        {4, 13, 4,    R::eExact, 4,      E::eBool,    nullptr},
        {2, 7, 4,     R::eExact, 32,     E::eCopy,    nullptr},
        {2, 6, 4,     R::eExact, 128,    E::eCopy,    nullptr},
        {5, 3, 4,     R::eAny, 0,        E::eMember,  &D::_OnDetectResult},
        {5, 6, 4,     R::eAny, 0,        E::eMember,  &D::_OnDetectData},
        {5, 7, 4,     R::ePositive, 0,   E::eMember,  &D::_OnRebar},
        {125, 125, 4, R::eNone, 0,       E::eNothing, nullptr},
        {2, 2, 4,     R::eExact, 8,      E::eCopy,    nullptr},
        {6, 2, 4,     R::eNone, 0,       E::eMember,  &D::_OnPushedImage},
        {8, 10, 4,    R::eNone, 0,       E::eMember,  &D::_OnKeepImage},
        {8, 3, 4,     R::eExact, 128,    E::eCopy,    nullptr},
        {7, 11, 4,    R::eMultiple, 100, E::eMember,  &D::_OnVersion},
        {7, 18, 2,    R::eExact, 4,      E::eBool,    nullptr},
        {7, 20, 2,    R::eExact, 4,      E::eCopy,    nullptr},
        {7, 22, 2,    R::eExact, 4,      E::eCopy,    nullptr},
        {7, 1, 4,     R::eAtLeast, 16,   E::eMember,  &D::_OnAddressText16},
        {7, 10, 4,    R::eExact, 4,      E::eCopy,    nullptr},
        {7, 3, 4,     R::eExact, 1,      E::eCopy,    nullptr},
        {7, 5, 4,     R::ePositive, 0,   E::eMember,  &D::_OnWifiList},
        {7, 31, 4,    R::eAtLeast, 64,   E::eMember,  &D::_OnNamedData},
        {7, 32, 4,    R::eExact, 64,     E::eMember,  &D::_OnAddressText64},
        {2, 5, 4,     R::eExact, 4,      E::eCopy,    nullptr},
        {6, 22, 4,    R::eExact, 4,      E::eBool,    nullptr},
        {6, 23, 4,    R::eExact, 4,      E::eBool,    nullptr},
        {3, 14, 4,    R::eExact, 4,      E::eCopy,    nullptr},
        {6, 1, 4,     R::ePositive, 0,   E::eMember,  &D::_OnData6_1},
        {6, 24, 4,    R::eExact, 12,     E::eCopy,    nullptr},
        {6, 25, 4,    R::ePositive, 0,   E::eMember,  &D::_OnData6_25},
        {6, 32, 4,    R::eExact, 128,    E::eCopy,    nullptr},
        {6, 37, 4,    R::eExact, 4,      E::eCopy,    nullptr},
        {6, 38, 4,    R::eAtLeast, 4,    E::eMember,  &D::_OnRecordList},
        {6, 39, 4,    R::eAny, 0,        E::eMember,  &D::_OnDataBlock},
        {7, 33, 4,    R::eExact, 24,     E::eCopy,    nullptr},
        {6, 11, 4,    R::eExact, 4,      E::eBool,    nullptr},
        {6, 34, 4,    R::eExact, 4,      E::eCopy,    nullptr},
        {6, 17, 4,    R::eExact, 4,      E::eCopy,    nullptr},
        {5, 18, 4,    R::eAny, 0,        E::eMember,  &D::_OnEvent18},
        {5, 19, 4,    R::eAny, 0,        E::eMember,  &D::_OnEvent19},
        {3, 15, 4,    R::eExact, 4,      E::eCopy,    nullptr},
        {6, 35, 4,    R::eExact, 4,      E::eBool,    nullptr},
        {6, 48, 4,    R::eNone, 0,       E::eMember,  &D::_OnCustomData},
        {6, 50, 4,    R::eNone, 0,       E::eMember,  &D::_OnKeyData},
        {6, 52, 4,    R::eNone, 0,       E::eMember,  &D::_OnKernelData},
        {3, 16, 4,    R::eExact, 4,      E::eMember,  &D::_OnRightOffsetX},
    };
    // clang-format on
    static_assert(sizeof(s_arrRows) / sizeof(s_arrRows[0]) == 53, "one row per handler");

    for (const SKepHandlerRow& sRow : s_arrRows) {
        char szKey[64];
        FormatKey(szKey, sRow.nCmd, sRow.nItem, sRow.nAction);
        // The row is captured by reference, which stays valid because the table is static.
        m_mapProcFun.emplace(szKey, [this, &sRow](SKepProcFunParam* pParam) -> int32_t {
            // Every row refuses a missing argument: the ones that keep blocks would otherwise crash.
            if (pParam == nullptr || pParam->nLength < 0 || (pParam->pData == nullptr && pParam->nLength > 0)) {
                KepLogUtils::PrintLog(1, "Invalid ParseData");
                return eKepHandlerNoArgument;
            }
            if (!LengthAccepted(sRow.eRule, sRow.nRuleLength, pParam->nLength)) {
                KepLogUtils::PrintLog(1, "ParseData Length Error");
                return eKepReplyLength;
            }
            switch (sRow.eEffect) {
            case EKepEffect::eNothing: return eKepOK;
            case EKepEffect::eCopy:
                // Every eCopy row uses eExact, so the payload holds exactly the nRuleLength bytes
                // copied here.
                std::memcpy(m_sNotifyData.byData, pParam->pData, static_cast<size_t>(sRow.nRuleLength));
                return eKepOK;
            case EKepEffect::eBool: {
                int32_t nWord = 0;
                // Every eBool row requires exactly 4 bytes. The word is copied out, so an
                // unaligned payload is fine, and any nonzero word, such as 0x100, becomes 1.
                std::memcpy(&nWord, pParam->pData, sizeof(nWord));
                m_sNotifyData.byData[0] = nWord != 0 ? 1 : 0;
                return eKepOK;
            }
            case EKepEffect::eMember: return (this->*sRow.pfnMember)(pParam);
            }
            return eKepOK;
        });
    }
}

// A null command or an unregistered triple returns eKepOK, so unhandled messages are dropped
// quietly. Any exception from a handler, for example an allocation failure while storing named
// data or a record list, is logged with the triple and turned into eKepBlockUnparsable, so it
// never leaves OnCommand.
int32_t CKepOrviCBDevice::OnCommand(const SKepCommand* pCommand, SKepProcFunParam* pParam)
{
    if (pCommand == nullptr) {
        return eKepOK;
    }
    try {
        char szKey[64];
        FormatKey(szKey, pCommand->nCmd, pCommand->nItem, pCommand->nAction);
        const auto it = m_mapProcFun.find(szKey);
        if (it == m_mapProcFun.end()) {
            return eKepOK;
        }
        KepProcFun fnHandler = it->second;
        return fnHandler(pParam);
    } catch (...) {
        KepLogUtils::PrintLog(1, "Device %p: handler failed for cmd:%d-item:%d-action:%d", static_cast<void*>(this),
                              pCommand->nCmd, pCommand->nItem, pCommand->nAction);
        return eKepBlockUnparsable;
    }
}

int32_t CKepOrviCBDevice::_OnSystemStatus(SKepProcFunParam* pParam)
{
    int32_t nStatus = 0;
    // Copying the word avoids an unaligned read, and the atomic store lets a host thread read it
    // through GetSystemStatus.
    std::memcpy(&nStatus, pParam->pData, sizeof(nStatus));
    m_nSystemStatus.store(nStatus);
    return eKepOK;
}

// Payload bytes 4 to 7 go to offset 10 and bytes 8 to 13 go to offset 4, so the buffer ends up
// with the head address at 0, the head hardware address at 4 and the box address at 10. Bytes 14
// to 29 stay where they are, and the last move ends exactly at the 30 bytes the rule guarantees.
int32_t CKepOrviCBDevice::_OnNetwork(SKepProcFunParam* pParam)
{
    // Head address, box address, head hardware address, then the rest in place.
    struct SMove {
        int32_t nFrom;
        int32_t nTo;
        int32_t nSize;
    };
    static constexpr SMove s_arrMoves[] = {{0, 0, 4}, {4, 10, 4}, {8, 4, 6}, {14, 14, 6}, {20, 20, 4}, {24, 24, 6}};
    for (const SMove& sMove : s_arrMoves) {
        std::memcpy(m_sNotifyData.byData + sMove.nTo, pParam->pData + sMove.nFrom, static_cast<size_t>(sMove.nSize));
    }
    return eKepOK;
}

// The new reference is taken before the lock and the previous block is released under it, so a
// reader under m_oImageLock never sees a released block. With no block the call fails and the kept
// image stays.
int32_t CKepOrviCBDevice::_OnKeepImage(SKepProcFunParam* pParam)
{
    if (pParam->pIMemBlock == nullptr) {
        return eKepHandlerNoArgument;
    }
    pParam->pIMemBlock->AddRef();
    std::lock_guard<std::mutex> oGuard(m_oImageLock);
    SafeRelease(m_pIImageMemBlock);
    m_pIImageMemBlock = pParam->pIMemBlock;
    return eKepOK;
}

int32_t CKepOrviCBDevice::_OnPushedImage(SKepProcFunParam* pParam)
{
    // The event is set only when a block was actually stored and an event exists.
    const int32_t nStatus = _OnKeepImage(pParam);
    if (nStatus == eKepOK && m_pIImageEvent != nullptr) {
        m_pIImageEvent->Set();
    }
    return nStatus;
}

int32_t CKepOrviCBDevice::_OnRebar(SKepProcFunParam* pParam)
{
    // Clearing first stops fields of an earlier message from surviving into the new record.
    std::lock_guard<std::mutex> oGuard(m_oRebarLock);
    KepClearRebarResult(&m_sRebarResult);
    KepParseRebarResult(static_cast<uint32_t>(m_sDeviceInfo.nProtocolVersion), pParam->pData, pParam->nLength,
                        m_pISurfacePool, &m_sRebarResult);
    return eKepOK;
}

// Each record is 100 bytes. A 1000-byte payload gives ten records: records 0 to 6 and 8 copy 64
// bytes into their version field and set its mask bit, record 7 is skipped, and record 9 becomes
// the device information text, terminated at its last byte. A 300-byte payload fills only the
// first three fields.
int32_t CKepOrviCBDevice::_OnVersion(SKepProcFunParam* pParam)
{
    // Record i fills field kTarget[i]; the eighth record is not kept; the tenth goes to the information record.
    static constexpr int32_t s_arrTargets[] = {eKepVersionApp,     eKepVersionCamera, eKepVersionAlgo,
                                               eKepVersionPackage, eKepVersionDevID,  eKepVersionWifi,
                                               eKepVersionDisplay, -1,                eKepVersionHead};
    constexpr int32_t nRecordSize = 100;
    const int32_t nRecords = pParam->nLength / nRecordSize;
    for (int32_t i = 0; i < nRecords && i < 10; ++i) {
        const uint8_t* pRecord = pParam->pData + static_cast<ptrdiff_t>(i) * nRecordSize;
        // Tested before the table lookup, since the table has only nine entries.
        if (i == 9) {
            std::memcpy(m_sDeviceInfo.szVersion, pRecord, sizeof(m_sDeviceInfo.szVersion));
            m_sDeviceInfo.szVersion[sizeof(m_sDeviceInfo.szVersion) - 1] = '\0';
            continue;
        }
        const int32_t nField = s_arrTargets[i];
        if (nField < 0) {
            continue;
        }
        std::memcpy(m_sVersionDesc.szVersion[nField], pRecord, 64);
        m_sVersionDesc.nMask |= 1u << nField;
    }
    return eKepOK;
}

namespace {

// A dotted address text terminated inside its field, converted into the first 4 bytes of the reply buffer.
int32_t StoreAddressText(const uint8_t* pField, size_t nField, uint8_t* pOut)
{
    // The address is parsed into a local array first, so a missing terminator or unparsable text
    // leaves the reply buffer untouched.
    const char* szIP = TerminatedIn(pField, nField);
    uint8_t byIP[4];
    if (szIP == nullptr || !KepNetworkUtils::StringToIP(szIP, byIP)) {
        KepLogUtils::PrintLog(1, "ParseData Length Error");
        return eKepReplyLength;
    }
    std::memcpy(pOut, byIP, sizeof(byIP));
    return eKepOK;
}

} // namespace

int32_t CKepOrviCBDevice::_OnAddressText16(SKepProcFunParam* pParam)
{
    return StoreAddressText(pParam->pData, 16, m_sNotifyData.byData);
}

int32_t CKepOrviCBDevice::_OnAddressText64(SKepProcFunParam* pParam)
{
    return StoreAddressText(pParam->pData, 64, m_sNotifyData.byData);
}

// Lines are split on '\n' and fields on '\t', and a line with fewer than five fields is skipped.
// The first usable line whose first field differs from s_szHidden wins. If every usable line
// carries that name, the last one is kept; if none is usable, the buffer is unchanged. For
// "a\tb\tc\td\te" the stored fields are a, b, c and d.
int32_t CKepOrviCBDevice::_OnWifiList(SKepProcFunParam* pParam)
{
    static const char* const s_szHidden = "cvdmbhmmlll";
    // Empty pieces are kept: "a\t\tb" yields "a", "" and "b", a trailing separator yields an empty
    // last piece, and an empty text yields one empty piece.
    auto split = [](const std::string& szText, char chSep) {
        std::vector<std::string> vetPieces;
        size_t nStart = 0;
        for (;;) {
            const size_t nPos = szText.find(chSep, nStart);
            vetPieces.push_back(szText.substr(nStart, nPos == std::string::npos ? std::string::npos : nPos - nStart));
            if (nPos == std::string::npos) {
                return vetPieces;
            }
            nStart = nPos + 1;
        }
    };
    // Built from an explicit length, so the payload needs no terminator and inner zero bytes
    // survive for the per-field cut below.
    const std::string szList(reinterpret_cast<const char*>(pParam->pData), static_cast<size_t>(pParam->nLength));
    bool bFound = false;
    std::string szFields[4];
    for (const std::string& szLine : split(szList, '\n')) {
        const std::vector<std::string> vetPieces = split(szLine, '\t');
        if (vetPieces.size() <= 4) {
            continue;
        }
        for (int32_t i = 0; i < 4; ++i) {
            // A text ends at its first terminator, as the device's C strings do.
            szFields[i] = vetPieces[static_cast<size_t>(i)].c_str();
        }
        bFound = true;
        if (szFields[0] != s_szHidden) {
            break;
        }
    }
    if (bFound) {
        // SSID, password, hardware address text and cipher; the address field ends where the cipher begins.
        static constexpr size_t s_arrOffsets[] = {0, 64, 128, 160};
        static constexpr size_t s_arrWidths[] = {64, 64, 32, 64};
        for (size_t i = 0; i < 4; ++i) {
            PutText(m_sNotifyData.byData + s_arrOffsets[i], s_arrWidths[i], szFields[i]);
        }
    }
    return eKepOK;
}

// The first 64 bytes hold a name and the rest is the data. A name with no terminator, or one that
// is neither of the two known names, is ignored with eKepOK. A payload of exactly 64 bytes empties
// the matching store.
int32_t CKepOrviCBDevice::_OnNamedData(SKepProcFunParam* pParam)
{
    const char* szName = TerminatedIn(pParam->pData, 64);
    if (szName == nullptr) {
        return eKepOK;
    }
    std::vector<uint8_t>* pvetTarget = nullptr;
    if (std::strcmp(szName, "KepMatrixData") == 0) {
        pvetTarget = &m_vetMatrixData;
    } else if (std::strcmp(szName, "KepMultiOrviData") == 0) {
        pvetTarget = &m_vetMultiOrviData;
    }
    if (pvetTarget != nullptr) {
        pvetTarget->assign(pParam->pData + 64, pParam->pData + pParam->nLength);
    }
    return eKepOK;
}

int32_t CKepOrviCBDevice::_OnData6_1(SKepProcFunParam* pParam)
{
    // Only an 8-byte payload reaches the reply buffer, but a payload of any positive length is
    // forwarded to the data callback.
    if (pParam->nLength == 8) {
        std::memcpy(m_sNotifyData.byData, pParam->pData, 8);
    }
    if (IKepOrviCBDataCallBack* pICallBack = m_pIDataCallBack.load()) {
        pICallBack->OnData(131, pParam->pData, pParam->nLength);
    }
    return eKepOK;
}

int32_t CKepOrviCBDevice::_OnData6_25(SKepProcFunParam* pParam)
{
    if (IKepOrviCBDataCallBack* pICallBack = m_pIDataCallBack.load()) {
        pICallBack->OnData(135, pParam->pData, pParam->nLength);
    }
    return eKepOK;
}

// The payload is a 4-byte count followed by that many 108-byte records, and the product is formed
// in 64 bits so a large count cannot wrap. With 220 bytes, a count of 2 needs 216 and is accepted;
// 3 and any negative count are rejected. nLength is at least 4 by the row, and extra trailing
// bytes are ignored.
int32_t CKepOrviCBDevice::_OnRecordList(SKepProcFunParam* pParam)
{
    int32_t nCount = 0;
    std::memcpy(&nCount, pParam->pData, sizeof(nCount));
    const int64_t llNeeded = static_cast<int64_t>(nCount) * static_cast<int64_t>(sizeof(SKepRecordItem));
    if (nCount < 0 || llNeeded > pParam->nLength - 4) {
        KepLogUtils::PrintLog(1, "ParseData Length Error");
        return eKepReplyLength;
    }
    m_vetRecordList.resize(static_cast<size_t>(nCount));
    if (nCount > 0) {
        std::memcpy(m_vetRecordList.data(), pParam->pData + 4, static_cast<size_t>(llNeeded));
    }
    return eKepOK;
}

// The new reference is taken before the old one is released, so the same block arriving twice is
// not freed in between.
int32_t CKepOrviCBDevice::_OnDataBlock(SKepProcFunParam* pParam)
{
    if (pParam->pIMemBlock == nullptr) {
        KepLogUtils::PrintLog(1, "Invalid ParseData");
        return eKepHandlerNoArgument;
    }
    pParam->pIMemBlock->AddRef();
    SafeRelease(m_pIDataMemBlock);
    m_pIDataMemBlock = pParam->pIMemBlock;
    return eKepOK;
}

// The raw payload goes to the data callback first, if one is set, and the host notification
// follows.
void CKepOrviCBDevice::_OnDeviceEvent(SKepProcFunParam* pParam, int32_t nDataType, int32_t nNotify)
{
    if (IKepOrviCBDataCallBack* pICallBack = m_pIDataCallBack.load()) {
        pICallBack->OnData(nDataType, pParam->pData, pParam->nLength);
    }
    _Notify(nNotify);
}

int32_t CKepOrviCBDevice::_OnEvent18(SKepProcFunParam* pParam)
{
    _OnDeviceEvent(pParam, 136, eKepNotifyEvent18);
    return eKepOK;
}

int32_t CKepOrviCBDevice::_OnEvent19(SKepProcFunParam* pParam)
{
    _OnDeviceEvent(pParam, 137, eKepNotifyEvent19);
    return eKepOK;
}

namespace {

// A null block is ignored and the previously kept block stays, unlike _OnKeepImage, which reports
// an error. The new reference is taken before the lock, and the old one is released under it.
void KeepBlock(std::mutex& oLock, IKepMemBlock*& pIMember, IKepMemBlock* pIBlock)
{
    if (pIBlock == nullptr) {
        return;
    }
    pIBlock->AddRef();
    std::lock_guard<std::mutex> oGuard(oLock);
    SafeRelease(pIMember);
    pIMember = pIBlock;
}

} // namespace

int32_t CKepOrviCBDevice::_OnCustomData(SKepProcFunParam* pParam)
{
    KeepBlock(m_oDataExLock, m_pICustomData, pParam->pIMemBlock);
    return eKepOK;
}

int32_t CKepOrviCBDevice::_OnKeyData(SKepProcFunParam* pParam)
{
    KeepBlock(m_oDataExLock, m_pIKeyData, pParam->pIMemBlock);
    return eKepOK;
}

int32_t CKepOrviCBDevice::_OnKernelData(SKepProcFunParam* pParam)
{
    KeepBlock(m_oDataExLock, m_pIKernelData, pParam->pIMemBlock);
    return eKepOK;
}

int32_t CKepOrviCBDevice::_OnRightOffsetX(SKepProcFunParam* pParam)
{
    int32_t nOffset = 0;
    std::memcpy(&nOffset, pParam->pData, sizeof(nOffset));
    m_nRightOffsetX.store(nOffset);
    return eKepOK;
}
