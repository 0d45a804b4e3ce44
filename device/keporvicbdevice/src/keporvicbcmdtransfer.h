// Command transfer: the device's channel to one OrviCB device, one command at a time with acknowledgement,
// execution reports, status notifications and reconnection.
#pragma once

#include "KepKernel.h"
#include "KepOrviCBCommands.h"
#include "KepOrviCBStatus.h"
#include "keppackageparser.h"
#include "keptcpclient.h"

#include <atomic>
#include <cstdint>
#include <mutex>

// One received package handed to the handler registry.
struct SKepProcFunParam {
    IKepMemBlock* pIMemBlock = nullptr; // the whole package; AddRef to keep it beyond the call
    uint8_t* pData = nullptr;           // payload inside the block
    int32_t nLength = 0;                // payload length in bytes
};

// Implemented by the device object. Both operations run on the TCP receive thread and must not wait for a
// command to end (the reports that end it arrive on that same thread).
class IKepCmdTransferCallBack {
public:
    // One received package; the result is ignored by the transfer.
    virtual int32_t OnCommand(const SKepCommand* pCommand, SKepProcFunParam* pParam) = 0;
    // A device status code: 1, 2, 5, 6, 7, 8, 11, 12 from status notifications, 4 on disconnection.
    virtual void OnStatus(int32_t nStatus) = 0;
    // Every package received so far has been handed over; the receive thread is about to wait.
    virtual void OnRecvIdle() {}

protected:
    ~IKepCmdTransferCallBack() = default;
};

// Exchange states of the command in flight.
enum EKepExchangeState : int32_t {
    eKepExchangeIdle = 0,
    eKepExchangeSent = 1,
    eKepExchangeAcked = 2,
    eKepExchangeExecuting = 3,
    eKepExchangeEnded = 4,
};

class CKepOrviCBCmdTransfer : public IKepTCPClientNotify, public IKepUnknown {
public:
    CKepOrviCBCmdTransfer();
    ~CKepOrviCBCmdTransfer() override;

    // Creates the alarm clock, parser and TCP client and connects. The status (0, -69998, -69999) goes to
    // *pnStatus when given.
    bool Init(IKepMemBlockPool* pIMemBlockPool, const char* szIP, int32_t nPort, int32_t nProtocolVersion,
              int32_t* pnStatus);

    // IKepTCPClientNotify, on the receive thread.
    void OnRecvData(IKepMemBlock* pIMemBlock) override;
    void OnDisconnect(int32_t nReason) override;
    void OnRecvIdle() override;

    // Sends one command and blocks until the device ends it. nTimeout in ms (KEP_INFINITE: no limit) counts
    // from the last package received. Returns the device's status, or -79996, -79997, -79967, -79950.
    // Any thread except the receive thread; callers are serialised.
    virtual int32_t SendCommand(EKepOrviCBDeviceCmd eCmd, const void* pData, int32_t nDataLength, uint32_t nTimeout);
    // Also the log tag. Not referenced; clear it before the callback goes away.
    virtual void SetCallBack(IKepCmdTransferCallBack* pCallBack);
    // After a disconnection: a new TCP client to the same address. 0, -69998 or -69999; 0 at once when connected.
    virtual int32_t Reconnect();
    virtual bool IsConnected();

    // While set, every received package goes to OnCommand whatever the exchange state.
    void SetDispatchAll(bool bDispatchAll);
    // Selects the acknowledgement rule: unique id matched from version 3 on (unsigned, so -1 too).
    void SetProtocolVersion(int32_t nProtocolVersion);
    int32_t GetProtocolVersion() const { return m_nProtocolVersion.load(); }

    EKepExchangeState GetExchangeState() const { return static_cast<EKepExchangeState>(m_nExchangeState.load()); }
    // The acknowledgement awaited for the command last sent (kept after it ends).
    SKepCommand GetAwaitedAck() const;

    // Where a package that failed to parse is written.
    static const char* GetParseFailedDumpPath();

private:
    int32_t _Reconnect();
    void _TrackNewer(const SKepCommand& sHeader, SKepProcFunParam& sParam);
    void _TrackOlder(const SKepCommand& sHeader, SKepProcFunParam& sParam);
    void _OnStatusNotify(const uint8_t* pData, int32_t nLength);
    void _OnExceptionReport(const uint8_t* pData, int32_t nLength);
    // nMatched: the awaited header the report was matched against; nMask: the bits that matched.
    void _OnEndReport(const uint8_t* pData, int32_t nLength, uint64_t nMatched, uint64_t nMask);
    void _EndExchange();
    void _Dispatch(const SKepCommand& sHeader, SKepProcFunParam& sParam);
    void _DumpUnparsable(IKepMemBlock* pIMemBlock);
    void* _Tag() const { return m_pCallBack.load(); }

    IKepTCPClient* m_pITCPClient = nullptr;
    CKepPackageParser* m_pIPackageParser = nullptr;
    IKepMemBlockPool* m_pIMemBlockPool = nullptr;
    std::mutex m_oCmdLock;
    // Orders the receive thread's moves of the exchange against a host thread arming or ending one.
    std::mutex m_oExchangeLock;
    IKepAlarmClock* m_pIAlarmClock = nullptr;
    std::atomic<int32_t> m_nExchangeState{eKepExchangeIdle};
    // The awaited acknowledgement packed as group << 56 | action << 48 | item << 32 | unique id, so the
    // receive side reads it whole without a lock.
    std::atomic<uint64_t> m_nAwaitedAck{0};
    std::atomic<int32_t> m_nResultCode{0};
    std::atomic<IKepCmdTransferCallBack*> m_pCallBack{nullptr};
    std::atomic<bool> m_bDispatchAll{false};
    std::atomic<int32_t> m_nProtocolVersion{0};
    std::atomic<bool> m_bClosed{false};
    char m_szIP[16] = {};
    int32_t m_nPort = 0;
};

// Creates and connects a transfer. pnStatus, when given, receives the initialisation status.
bool KepCreateOrviCBCmdTransfer(IKepMemBlockPool* pIMemBlockPool, const char* szIP, int32_t nPort,
                                int32_t nProtocolVersion, CKepOrviCBCmdTransfer** ppTransfer,
                                int32_t* pnStatus = nullptr);
