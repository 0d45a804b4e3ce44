// TCP client: one connection to a device's command port, a receive thread that cuts the stream into packages.
#pragma once

#include "KepKernel.h"
#include "kepsocket.h"
#include "kepstreamframer.h"
#include "keppackageparser.h"

#include <atomic>
#include <cstdint>

// Receiver of the client's packages. Both operations run on the receive thread, except OnDisconnect after a
// failed Send, which runs on the sending thread.
class IKepTCPClientNotify {
public:
    // One whole package, head marker to tail marker. The block is valid for the call; keep it with AddRef.
    virtual void OnRecvData(IKepMemBlock* pIMemBlock) = 0;
    // The connection is unusable; the reason is always 1.
    virtual void OnDisconnect(int32_t nReason) = 0;
    // The receive thread has taken every byte that was waiting and is about to wait for more (or to end).
    virtual void OnRecvIdle() {}

protected:
    ~IKepTCPClientNotify() = default;
};

class IKepTCPClient : public IKepUnknown {
public:
    virtual void SetProtocolInfo(const SKepProtocolInfo* pInfo) = 0;
    // Connects (500 ms time-out) and starts the receive thread. True without change when already connected.
    virtual bool Connect(const char* szIP, int32_t nPort, IKepTCPClientNotify* pNotify) = 0;
    virtual bool SendMemBlock(IKepMemBlock* pIMemBlock) = 0;
    // Sends every byte on the caller's thread, waiting at most 1 s for the socket to take more.
    virtual bool Send(const void* pData, uint32_t nLength) = 0;
    // Stops the receive thread (at most 2000 ms) and closes the socket. Never from inside a notify call.
    virtual void Close() = 0;
    virtual bool IsConnected() = 0;
    virtual void SetDiscardReceive(int32_t bDiscard) = 0;
    virtual const char* GetLocalIP() = 0;
};

// Packages are received straight into pool blocks of exactly their size.
class CKepTCPClient final : public IKepTCPClient {
public:
    CKepTCPClient();
    ~CKepTCPClient() override;

    bool Init(IKepMemBlockPool* pIMemBlockPool);

    void SetProtocolInfo(const SKepProtocolInfo* pInfo) override;
    bool Connect(const char* szIP, int32_t nPort, IKepTCPClientNotify* pNotify) override;
    bool SendMemBlock(IKepMemBlock* pIMemBlock) override;
    bool Send(const void* pData, uint32_t nLength) override;
    void Close() override;
    bool IsConnected() override;
    void SetDiscardReceive(int32_t bDiscard) override;
    const char* GetLocalIP() override;

private:
    unsigned _OnRecvProcLoop(void* pParam, IKepEvent* pIStopEvent);

    KepSocketHandle m_hSocket = KEP_INVALID_SOCKET;
    IKepThread* m_pIRecvThread = nullptr;
    IKepTCPClientNotify* m_pNotify = nullptr;
    IKepMemBlockPool* m_pIMemBlockPool = nullptr;
    SKepProtocolInfo m_sProtocolInfo;
    std::atomic<int32_t> m_bDiscard{0};
    char m_szLocalIP[64] = {};
    // Wakes the receive thread out of its wait when Close asks it to stop.
    CKepSocketWaker m_oWaker;
    // Set by Close with the thread's stop event: checked on every pass, where asking the event would cost a
    // trip through the scheduler.
    std::atomic<bool> m_bStopping{false};
};

bool KepCreateTCPClient(IKepMemBlockPool* pIMemBlockPool, IKepTCPClient** ppClient);
