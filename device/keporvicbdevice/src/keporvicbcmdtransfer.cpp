// Command transfer: sending under the command lock, receive-side tracking of acknowledgement and execution
// reports, status notifications, exception reports, dispatch and reconnection.
#include "keporvicbcmdtransfer.h"

#include "kepdumppath.h"

#include "kepobject.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// Status-group items 2 and 3 carry the begin and end execution reports; group 1 items 16 and 17
// are the status and exception notifications.
constexpr int32_t KEP_CMD_STATUS_GROUP = 9;
constexpr int32_t KEP_CMD_BEGIN_ITEM = 2;
constexpr int32_t KEP_CMD_END_ITEM = 3;
constexpr int32_t KEP_NOTIFY_GROUP = 1;
constexpr int32_t KEP_NOTIFY_STATUS_ITEM = 16;
constexpr int32_t KEP_NOTIFY_EXCEPTION_ITEM = 17;
constexpr int32_t KEP_STATUS_DISCONNECTED = 4;

// Assembled byte by byte as little-endian, so the result does not depend on host byte order or
// alignment.
int32_t ReadI32(const uint8_t* p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Fields as they are cut on the wire, so a received header and the packed acknowledgement compare directly.
uint64_t PackHeader(int32_t nCmd, int32_t nItem, int32_t nAction, uint32_t nUniqueID)
{
    // Layout: command byte in bits 56..63, action byte in 48..55, item in 32..47, unique id in
    // 0..31. Command 9, action 2, item 3 and id 5 pack to 0x0902000300000005; wider command,
    // action or item values lose their upper bits.
    return (static_cast<uint64_t>(static_cast<uint32_t>(nCmd) & 0xFF) << 56) |
           (static_cast<uint64_t>(static_cast<uint32_t>(nAction) & 0xFF) << 48) |
           (static_cast<uint64_t>(static_cast<uint32_t>(nItem) & 0xFFFF) << 32) | nUniqueID;
}

uint64_t PackHeader(const SKepCommand& s)
{
    return PackHeader(s.nCmd, s.nItem, s.nAction, s.nUniqueID);
}

// Everything but the unique id.
constexpr uint64_t KEP_HEADER_NO_ID_MASK = 0xFFFFFFFF00000000ull;

} // namespace

bool KepCreateOrviCBCmdTransfer(IKepMemBlockPool* pIMemBlockPool, const char* szIP, int32_t nPort,
                                int32_t nProtocolVersion, CKepOrviCBCmdTransfer** ppTransfer, int32_t* pnStatus)
{
    // Preset so that a failure which writes no status of its own still reports one.
    if (pnStatus != nullptr) {
        *pnStatus = eKepNoTCPClient;
    }
    return KepCreateObject<CKepOrviCBCmdTransfer>(ppTransfer, pIMemBlockPool, szIP, nPort, nProtocolVersion,
                                                  pnStatus);
}

const char* CKepOrviCBCmdTransfer::GetParseFailedDumpPath()
{
    // Built once on first use under the language's thread-safe static initialisation; the returned
    // pointer stays valid for the rest of the program.
    static const std::string s_szPath = KepMakeParseFailedDumpPath();
    return s_szPath.c_str();
}

CKepOrviCBCmdTransfer::CKepOrviCBCmdTransfer() = default;

CKepOrviCBCmdTransfer::~CKepOrviCBCmdTransfer()
{
    // The receive thread must be gone before anything it uses is released.
    if (m_pITCPClient != nullptr) {
        m_pITCPClient->Close();
    }
    SafeRelease(m_pITCPClient);
    SafeRelease(m_pIPackageParser);
    SafeRelease(m_pIMemBlockPool);
    SafeRelease(m_pIAlarmClock);
}

bool CKepOrviCBCmdTransfer::Init(IKepMemBlockPool* pIMemBlockPool, const char* szIP, int32_t nPort,
                                 int32_t nProtocolVersion, int32_t* pnStatus)
{
    const auto fnFail = [pnStatus](int32_t nStatus) {
        if (pnStatus != nullptr) {
            *pnStatus = nStatus;
        }
        return false;
    };
    if (pIMemBlockPool == nullptr || szIP == nullptr) {
        KepLogUtils::PrintLog(1, "Create TCP Client Failed");
        return fnFail(eKepNoTCPClient);
    }
    // A clock or parser that cannot be made leaves nothing to send with.
    if (!KepCreateAlarmClock(&m_pIAlarmClock) || !KepCreatePackageParser(&m_pIPackageParser)) {
        KepLogUtils::PrintLog(1, "Create TCP Client Failed");
        return fnFail(eKepNoTCPClient);
    }
    m_pIMemBlockPool = pIMemBlockPool;
    // The pool reference taken here is dropped in the destructor.
    m_pIMemBlockPool->AddRef();
    // A longer address is cut to the buffer size minus one and always terminated.
    std::strncpy(m_szIP, szIP, sizeof(m_szIP) - 1);
    m_szIP[sizeof(m_szIP) - 1] = '\0';
    m_nPort = nPort;
    m_nProtocolVersion.store(nProtocolVersion);

    if (!KepCreateTCPClient(m_pIMemBlockPool, &m_pITCPClient)) {
        KepLogUtils::PrintLog(1, "Create TCP Client Failed");
        return fnFail(eKepNoTCPClient);
    }
    // From a successful Connect on, this object receives the client's callbacks, so clock, parser,
    // pool and address are all set before the call.
    if (!m_pITCPClient->Connect(szIP, nPort, this)) {
        KepLogUtils::PrintLog(1, "Device %p: TCP Connect %s:%d Failed", _Tag(), szIP, nPort);
        return fnFail(eKepConnectFailed);
    }
    if (pnStatus != nullptr) {
        *pnStatus = eKepOK;
    }
    return true;
}

void CKepOrviCBCmdTransfer::SetCallBack(IKepCmdTransferCallBack* pCallBack)
{
    m_pCallBack.store(pCallBack);
}

void CKepOrviCBCmdTransfer::SetDispatchAll(bool bDispatchAll)
{
    m_bDispatchAll.store(bDispatchAll);
}

void CKepOrviCBCmdTransfer::SetProtocolVersion(int32_t nProtocolVersion)
{
    m_nProtocolVersion.store(nProtocolVersion);
}

bool CKepOrviCBCmdTransfer::IsConnected()
{
    // Only m_bClosed is consulted: OnDisconnect sets it, and a successful _Reconnect clears it.
    return !m_bClosed.load();
}

SKepCommand CKepOrviCBCmdTransfer::GetAwaitedAck() const
{
    const uint64_t n = m_nAwaitedAck.load();
    // Unpacks the PackHeader layout of the awaited acknowledgement, in the constructor's order of
    // command, item, action and id.
    return SKepCommand(static_cast<int32_t>(n >> 56), static_cast<int32_t>((n >> 32) & 0xFFFF),
                       static_cast<int32_t>((n >> 48) & 0xFF), static_cast<uint32_t>(n));
}

int32_t CKepOrviCBCmdTransfer::SendCommand(EKepOrviCBDeviceCmd eCmd, const void* pData, int32_t nDataLength,
                                           uint32_t nTimeout)
{
    try {
        // Commands are serialised to one exchange at a time, as the single awaited-ack slot and
        // the one alarm clock require.
        std::lock_guard<std::mutex> oGuard(m_oCmdLock);
        if (m_bClosed.load() || m_pITCPClient == nullptr) {
            return eKepNotConnected;
        }
        SKepCommand sSend;
        SKepCommand sAck;
        // GetCommand also stamps a fresh unique id on both headers; the ack copy carries the
        // acknowledge action.
        if (!m_pIPackageParser->GetCommand(eCmd, &sSend, &sAck)) {
            return eKepUnknownCommand;
        }
        // A payload the parser cannot take is a package that cannot be built.
        if (nDataLength < 0 || (nDataLength > 0 && pData == nullptr) ||
            nDataLength > KEP_MAX_PAYLOAD_LENGTH) {
            return eKepUnknownCommand;
        }
        int32_t nPackageLength = 0;
        // The first pass, with a null buffer, only measures; the second writes into a block of
        // exactly that size.
        if (!m_pIPackageParser->BuildPackage(&sSend, pData, nDataLength, nullptr, &nPackageLength)) {
            return eKepUnknownCommand;
        }
        KepPtr<IKepMemBlock> pIBlock;
        if (!m_pIMemBlockPool->CreateMemBlock(nPackageLength, pIBlock.Out()) || !pIBlock) {
            return eKepNoMemBlock;
        }
        SKepMemBlockData sBlock;
        if (!pIBlock->Lock(&sBlock)) {
            return eKepNoMemBlock;
        }
        if (sBlock.nSize != nPackageLength) {
            pIBlock->Unlock();
            return eKepNoMemBlock;
        }
        if (!m_pIPackageParser->BuildPackage(&sSend, pData, nDataLength, sBlock.pData, &nPackageLength)) {
            pIBlock->Unlock();
            return eKepUnknownCommand;
        }

        {
            std::lock_guard<std::mutex> oExchange(m_oExchangeLock);
            // The awaited header, a cleared result and the Sent state are published together under
            // the exchange lock, which the receive thread's matching also takes.
            m_nAwaitedAck.store(PackHeader(sAck));
            m_nResultCode.store(eKepOK);
            m_nExchangeState.store(eKepExchangeSent);
            // Armed before sending: the end report may come back before this thread reaches the wait, and a
            // stop is only remembered after the arm.
            m_pIAlarmClock->Arm(nTimeout);
        }
        // A disconnection between the check above and the arm would have stopped a clock that the arm reset.
        if (m_bClosed.load() || !m_pITCPClient->Send(sBlock.pData, static_cast<uint32_t>(nPackageLength))) {
            pIBlock->Unlock();
            _EndExchange();
            return eKepNotConnected;
        }
        pIBlock->Unlock();
        KepLogUtils::PrintLog(3, "Device: %p Send Cmd Group %d Item %d Action %d %u", _Tag(), sSend.nCmd,
                              sSend.nItem, sSend.nAction, sSend.nUniqueID);

        // When Wait answers false the clock ran out. Otherwise the result is whatever an end
        // report or OnDisconnect stored, or eKepOK when neither stored anything.
        const int32_t nResult = m_pIAlarmClock->Wait() ? m_nResultCode.load() : eKepTimeout;
        if (nResult != eKepOK) {
            KepLogUtils::PrintLog(1, "Device %p: OrviCB Device Return ErrorCode %d", _Tag(), nResult);
        }
        // Returns to idle under the exchange lock, so a report arriving late for this command
        // finds nothing to end.
        _EndExchange();
        return nResult;
    } catch (...) {
        // Any exception, including a lock that cannot be taken, ends the exchange and answers
        // eKepNoMemBlock.
        _EndExchange();
        return eKepNoMemBlock;
    }
}

void CKepOrviCBCmdTransfer::_EndExchange()
{
    std::lock_guard<std::mutex> oExchange(m_oExchangeLock);
    m_pIAlarmClock->Stop();
    m_nExchangeState.store(eKepExchangeIdle);
}

void CKepOrviCBCmdTransfer::OnRecvIdle()
{
    if (IKepCmdTransferCallBack* pCallBack = m_pCallBack.load()) {
        pCallBack->OnRecvIdle();
    }
}

void CKepOrviCBCmdTransfer::OnRecvData(IKepMemBlock* pIMemBlock)
{
    try {
        SKepCommand sHeader;
        void* pStruct = nullptr;
        int32_t nStructLength = 0;
        // A package the parser rejects is written to the dump file and goes no further.
        if (!m_pIPackageParser->ParsePackage(pIMemBlock, &sHeader, &pStruct, &nStructLength)) {
            KepLogUtils::PrintLog(3, "Device %p:Parse Data Failed", _Tag());
            _DumpUnparsable(pIMemBlock);
            return;
        }
        KepLogUtils::PrintLog(3, "Device %p:cmd:%3d-item:%3d-action:%3d UniqueID:%u", _Tag(), sHeader.nCmd,
                              sHeader.nItem, sHeader.nAction, sHeader.nUniqueID);

        const uint8_t* pPayload = static_cast<const uint8_t*>(pStruct);
        // Status and exception notifications are handled whether or not a command is waiting.
        if (sHeader.nCmd == KEP_NOTIFY_GROUP && sHeader.nAction == eKepActionReport) {
            if (sHeader.nItem == KEP_NOTIFY_STATUS_ITEM) {
                _OnStatusNotify(pPayload, nStructLength);
            } else if (sHeader.nItem == KEP_NOTIFY_EXCEPTION_ITEM) {
                _OnExceptionReport(pPayload, nStructLength);
            }
        }

        // Tracking and dispatch happen only while a command is in flight, or for every package
        // when dispatch-all is set.
        if (m_bDispatchAll.load() || m_nExchangeState.load() != eKepExchangeIdle) {
            SKepProcFunParam sParam;
            sParam.pIMemBlock = pIMemBlock;
            sParam.pData = static_cast<uint8_t*>(pStruct);
            sParam.nLength = nStructLength;
            // Protocol 3 and later match acknowledgements on the full header, unique id included;
            // earlier versions compare without the id.
            if (static_cast<uint32_t>(m_nProtocolVersion.load()) >= 3u) {
                _TrackNewer(sHeader, sParam);
            } else {
                _TrackOlder(sHeader, sParam);
            }
        }
        // Any package shows the device is alive: the countdown of a waiting command starts over, after the
        // handling so that slow handlers do not eat into it. Without a waiter there is nothing to restart.
        const int32_t nState = m_nExchangeState.load();
        if (nState != eKepExchangeIdle && nState != eKepExchangeEnded) {
            m_pIAlarmClock->Restart();
        }
    } catch (...) {
        // The exception does not leave OnRecvData; only this package is lost.
        KepLogUtils::PrintLog(1, "Device %p: received package dropped", _Tag());
    }
}

void CKepOrviCBCmdTransfer::_Dispatch(const SKepCommand& sHeader, SKepProcFunParam& sParam)
{
    IKepCmdTransferCallBack* pCallBack = m_pCallBack.load();
    if (pCallBack != nullptr) {
        pCallBack->OnCommand(&sHeader, &sParam);
    }
}

void CKepOrviCBCmdTransfer::_OnEndReport(const uint8_t* pData, int32_t nLength, uint64_t nMatched, uint64_t nMask)
{
    // The report was matched against the awaited command before this lock: a host thread may have timed out
    // and armed the next command since, which a late report of the old one must not end. A late report of a
    // command that already ended is just another package.
    std::lock_guard<std::mutex> oExchange(m_oExchangeLock);
    // With a mask of ~0 the whole header must match; with the id-free mask of the older protocol,
    // any command with the same command, action and item does.
    if (m_nExchangeState.load() == eKepExchangeIdle || (m_nAwaitedAck.load() & nMask) != (nMatched & nMask)) {
        return;
    }
    // A report too short to carry a status counts as success.
    const int32_t nStatus = (pData != nullptr && nLength >= 4) ? ReadI32(pData) : 0;
    int32_t nExpected = eKepOK;
    if (nStatus != eKepOK) {
        // Only the first non-OK code sticks: a result already set, such as eKepNotConnected from
        // OnDisconnect, is not overwritten.
        m_nResultCode.compare_exchange_strong(nExpected, nStatus);
    }
    m_nExchangeState.store(eKepExchangeEnded);
    // The Ended state also keeps OnRecvData from restarting the clock for any further packages.
    m_pIAlarmClock->Stop();
    KepLogUtils::PrintLog(3, "Device %p: ==> End Execute Command || Status Code %d\r\n", _Tag(), nStatus);
}

// For protocol 3 and later, Sent becomes Acked on an exact header match, Acked becomes Executing
// on a status-group begin ack with the same id, and the end ack ends the exchange. Dispatch is
// checked before the begin transition, so the ack and begin packages are not dispatched, while the
// end package is dispatched before the exchange ends (unless dispatch-all is set).
void CKepOrviCBCmdTransfer::_TrackNewer(const SKepCommand& sHeader, SKepProcFunParam& sParam)
{
    const uint64_t nAwaited = m_nAwaitedAck.load();
    // Compared first without the lock and again under it, because a host thread that timed out may
    // have armed the next command in between.
    if (PackHeader(sHeader) == nAwaited) {
        std::lock_guard<std::mutex> oExchange(m_oExchangeLock);
        if (m_nAwaitedAck.load() == nAwaited && m_nExchangeState.load() != eKepExchangeIdle) {
            m_nExchangeState.store(eKepExchangeAcked);
        }
    }
    if (m_nExchangeState.load() == eKepExchangeExecuting || m_bDispatchAll.load()) {
        _Dispatch(sHeader, sParam);
    }
    // Matched against the id snapshot taken on entry, not the current slot; _OnEndReport rechecks
    // it under the lock.
    if (sHeader.nCmd == KEP_CMD_STATUS_GROUP && sHeader.nAction == eKepActionAck &&
        sHeader.nUniqueID == static_cast<uint32_t>(nAwaited)) {
        if (sHeader.nItem == KEP_CMD_BEGIN_ITEM) {
            std::lock_guard<std::mutex> oExchange(m_oExchangeLock);
            int32_t nExpected = eKepExchangeAcked;
            if (m_nAwaitedAck.load() == nAwaited &&
                m_nExchangeState.compare_exchange_strong(nExpected, eKepExchangeExecuting)) {
                KepLogUtils::PrintLog(3, "Device %p: ==> Begin Execute Command", _Tag());
            }
        } else if (sHeader.nItem == KEP_CMD_END_ITEM) {
            _OnEndReport(sParam.pData, sParam.nLength, nAwaited, ~0ull);
        }
    }
}

void CKepOrviCBCmdTransfer::_TrackOlder(const SKepCommand& sHeader, SKepProcFunParam& sParam)
{
    const uint64_t nAwaited = m_nAwaitedAck.load();
    // For the older protocol, any package whose command, action and item equal the awaited ack's,
    // whatever its id, moves the state straight to Executing, with no lock and no Acked stage; the
    // end report is then matched with the id masked out.
    if ((PackHeader(sHeader) & KEP_HEADER_NO_ID_MASK) == (nAwaited & KEP_HEADER_NO_ID_MASK)) {
        m_nExchangeState.store(eKepExchangeExecuting);
    }
    if (m_nExchangeState.load() == eKepExchangeExecuting || m_bDispatchAll.load()) {
        _Dispatch(sHeader, sParam);
    }
    if (sHeader.nCmd == KEP_CMD_STATUS_GROUP && sHeader.nAction == eKepActionAck &&
        m_nExchangeState.load() == eKepExchangeExecuting) {
        // The begin report is only logged here; the state is already Executing from the header
        // match.
        if (sHeader.nItem == KEP_CMD_BEGIN_ITEM) {
            KepLogUtils::PrintLog(3, "Device %p: ==> Begin Execute Command", _Tag());
        } else if (sHeader.nItem == KEP_CMD_END_ITEM) {
            _OnEndReport(sParam.pData, sParam.nLength, nAwaited, KEP_HEADER_NO_ID_MASK);
        }
    }
}

void CKepOrviCBCmdTransfer::_OnStatusNotify(const uint8_t* pData, int32_t nLength)
{
    // Only a payload of exactly 12 bytes is read, as type, subtype and value words.
    if (pData == nullptr || nLength != 12) {
        return;
    }
    const int32_t nType = ReadI32(pData);
    const int32_t nSubType = ReadI32(pData + 4);
    const int32_t nValue = ReadI32(pData + 8);
    void* pTag = _Tag();
    int32_t nStatus = -1; // none
    // Only type 1 with subtype 0 and values 1..4, and type 4 with subtypes 1..4, reach the
    // callback; for example, type 4 with subtype 2 reports status 12. Types 2, 3 and 5 are only
    // logged.
    switch (nType) {
    case 1:
        if (nSubType != 0) {
            return;
        }
        switch (nValue) {
        case 1: KepLogUtils::PrintLog(2, "Device %p: Comming", pTag); nStatus = 1; break;
        case 2: KepLogUtils::PrintLog(2, "Device %p: Reconnect", pTag); nStatus = 2; break;
        case 3: KepLogUtils::PrintLog(2, "Device %p: Orvi Unstability", pTag); nStatus = 6; break;
        case 4: KepLogUtils::PrintLog(2, "Device %p: Orvi TimeOut", pTag); nStatus = 5; break;
        default: return;
        }
        break;
    case 2:
        if (nSubType == 1) {
            KepLogUtils::PrintLog(2, "Device %p: Memory %d", pTag, nValue);
        } else if (nSubType == 2) {
            KepLogUtils::PrintLog(2, "Device %p: Temperature %d", pTag, nValue);
        }
        return;
    case 3:
        KepLogUtils::PrintLog(2, "Device %p: Status %d, Value %d", pTag, nSubType, nValue);
        return;
    case 4:
        switch (nSubType) {
        case 1:
            KepLogUtils::PrintLog(2, "Device %p: Memory Full %u", pTag, static_cast<uint32_t>(nValue));
            nStatus = 7;
            break;
        case 2: KepLogUtils::PrintLog(2, "Device %p: Get Image Error %d", pTag, nValue); nStatus = 12; break;
        case 3:
            KepLogUtils::PrintLog(2, "Device %p: Task Full %u", pTag, static_cast<uint32_t>(nValue));
            nStatus = 11;
            break;
        case 4:
            KepLogUtils::PrintLog(2, "Device %p: Error TimeStamp %u", pTag, static_cast<uint32_t>(nValue));
            nStatus = 8;
            break;
        default: return;
        }
        break;
    case 5:
        KepLogUtils::PrintLog(2, "Device %p: Record Error PreTimeStamp %u, Current TimeStamp %u", pTag,
                              static_cast<uint32_t>(nSubType), static_cast<uint32_t>(nValue));
        return;
    default:
        return;
    }
    IKepCmdTransferCallBack* pCallBack = m_pCallBack.load();
    if (pCallBack != nullptr) {
        pCallBack->OnStatus(nStatus);
    }
}

void CKepOrviCBCmdTransfer::_OnExceptionReport(const uint8_t* pData, int32_t nLength)
{
    if (pData == nullptr || nLength <= 8) {
        // Exactly 8 bytes is an empty report; fewer cannot even hold type and length.
        return;
    }
    const int32_t nType = ReadI32(pData);
    const int32_t nDeclared = ReadI32(pData + 4);
    if (nDeclared < 1) {
        KepLogUtils::PrintLog(2, "Device %p: ExceptionData Type %d Length %d", _Tag(), nType, nDeclared);
        return;
    }
    // Only what is present is shown, however long the report claims to be.
    const int32_t nPresent = nLength - 8 < nDeclared ? nLength - 8 : nDeclared;
    std::string szData;
    // Three characters per byte: a space and two lowercase hex digits.
    szData.reserve(static_cast<size_t>(nPresent) * 3);
    static const char s_szHex[] = "0123456789abcdef";
    for (int32_t i = 0; i < nPresent; ++i) {
        const uint8_t by = pData[8 + i];
        szData.push_back(' ');
        szData.push_back(s_szHex[by >> 4]);
        szData.push_back(s_szHex[by & 0x0F]);
    }
    KepLogUtils::PrintLog(2, "Device %p: ExceptionData Type %d Length %d Data %s", _Tag(), nType, nDeclared,
                          szData.c_str());
}

void CKepOrviCBCmdTransfer::_DumpUnparsable(IKepMemBlock* pIMemBlock)
{
    SKepMemBlockData sData;
    if (pIMemBlock == nullptr || !pIMemBlock->Lock(&sData)) {
        return;
    }
    // The whole block is written while it is locked.
    KepFilesUtils::WriteFile(GetParseFailedDumpPath(), sData.pData, sData.nSize, false);
    pIMemBlock->Unlock();
}

void CKepOrviCBCmdTransfer::OnDisconnect(int32_t /*nReason*/)
{
    const bool bWasClosed = m_bClosed.exchange(true);
    // A waiting SendCommand that reads m_nResultCode now finds eKepNotConnected, and a later end
    // report cannot replace it.
    m_nResultCode.store(eKepNotConnected);
    m_pIAlarmClock->Stop();
    // A failed send and the receive thread can both report the same loss; the device hears of it once.
    IKepCmdTransferCallBack* pCallBack = m_pCallBack.load();
    if (pCallBack != nullptr && !bWasClosed) {
        pCallBack->OnStatus(KEP_STATUS_DISCONNECTED);
    }
}

int32_t CKepOrviCBCmdTransfer::Reconnect()
{
    try {
        // Under the command lock: the client is not swapped under a command being sent.
        std::lock_guard<std::mutex> oGuard(m_oCmdLock);
        // A live connection is left alone and answers eKepOK.
        if (!m_bClosed.load()) {
            return eKepOK;
        }
        return _Reconnect();
    } catch (...) {
        return eKepNoTCPClient;
    }
}

int32_t CKepOrviCBCmdTransfer::_Reconnect()
{
    // The old client is closed before it is released, as in the destructor.
    if (m_pITCPClient != nullptr) {
        m_pITCPClient->Close();
        SafeRelease(m_pITCPClient);
    }
    if (!KepCreateTCPClient(m_pIMemBlockPool, &m_pITCPClient)) {
        KepLogUtils::PrintLog(1, "Create TCP Client Failed");
        return eKepNoTCPClient;
    }
    if (!m_pITCPClient->Connect(m_szIP, m_nPort, this)) {
        // m_bClosed stays set, so SendCommand answers eKepNotConnected until a later Reconnect
        // succeeds.
        SafeRelease(m_pITCPClient);
        KepLogUtils::PrintLog(1, "Device %p: ReConnect %s:%d Failed", _Tag(), m_szIP, m_nPort);
        return eKepConnectFailed;
    }
    // Cleared only once the new connection is established.
    m_bClosed.store(false);
    KepLogUtils::PrintLog(3, "Device %p: ReConnect %s:%d Success", _Tag(), m_szIP, m_nPort);
    return eKepOK;
}
