// One IPv4 UDP endpoint tied to one network card: broadcast, send, and a receive thread feeding one listener.
#pragma once

#include "KepKernel.h"
#include "kepnetworkutils.h"

#include <cstdint>

// The sender of a datagram.
struct SKepHostInfo {
    char szIP[16];  // dotted text
    int32_t nPort;  // the port exactly as carried in the socket address: network byte order, widened
};

// Handed to the listener with each datagram, cleared first; the transfer never reads it back.
struct SKepReplyMsg {
    bool bReply;
    const char* pData;
    int32_t nLength;
};

// Receives every datagram of a transfer, on that transfer's receive thread.
class IKepUDPTransferNotify {
public:
    virtual void OnRecvData(const char* pData, int nLength, const SKepHostInfo* pHost, const SKepNetCardInfo* pCard,
                            SKepReplyMsg* pReply) = 0;

protected:
    ~IKepUDPTransferNotify() = default;
};

class IKepUDPTransfer : public IKepUnknown {
public:
    // Returns once any notification in progress has finished; the loop then runs again.
    virtual void WaitRecvIdle() = 0;                                                     // slot 3
    // Only while closed. nBindPort -1: no bind and no receive thread; 0: an ephemeral port.
    virtual bool SetNetCard(const SKepNetCardInfo* pCard, int nPort, int nBindPort) = 0;  // slot 4
    virtual bool Start(IKepUDPTransferNotify* pNotify) = 0;                               // slot 5
    virtual bool SendTo(const char* szIP, const char* pData, int nLength) = 0;            // slot 6
    // To the directed broadcast address of the card's subnet.
    virtual bool Broadcast(const char* pData, int nLength) = 0;                           // slot 7
    virtual bool Stop() = 0;                                                              // slot 8
    virtual bool IsBound() = 0;                                                           // slot 9
};

class CKepUDPTransfer : public IKepUDPTransfer {
public:
    CKepUDPTransfer() = default;
    ~CKepUDPTransfer() override;

    bool Init(int nType, bool bFlag);

    void WaitRecvIdle() override;
    bool SetNetCard(const SKepNetCardInfo* pCard, int nPort, int nBindPort) override;
    bool Start(IKepUDPTransferNotify* pNotify) override;
    bool SendTo(const char* szIP, const char* pData, int nLength) override;
    bool Broadcast(const char* pData, int nLength) override;
    bool Stop() override;
    bool IsBound() override;
    virtual bool IsOpen(); // slot 10

private:
    unsigned _OnRecvLoop(void* pParam, IKepEvent* pIExitEvent);
    bool SendBytes(const char* szIP, const char* pData, int nLength);

    IKepUDPTransferNotify* m_pNotify = nullptr;
    int m_nBroadcastMode = 0;
    int m_nModeFlags = 0;
    int m_nPort = 0;
    int m_nBindPort = -1;
    intptr_t m_hSocket = -1;
    IKepThread* m_pIRecvThread = nullptr;
    IKepEvent* m_pIRunEvent = nullptr;
    IKepEvent* m_pIIdleEvent = nullptr;
    SKepNetCardInfo m_sCard;
    bool m_bBound = false;
    bool m_bStarted = false; // the platform's socket layer is up
};

bool KepCreateUDPTransfer(int nType, IKepUDPTransfer** ppTransfer, bool bFlag);

// The socket layer under the transfer (kepudptransfer_posix.cpp, later _win32).
namespace KepUDPSocket {
constexpr intptr_t kInvalid = -1;
constexpr int kRecvBufferSize = 1500;

enum class ERecv { eData, eNothing, eDropped, eFatal };

bool Startup();
void Cleanup();
// A non-blocking datagram socket, broadcast permitted when asked, bound when pbyBindIP is given (the address
// 255.255.255.255 binds to all). On a bind failure *pnBindErr holds the system's code.
intptr_t Open(bool bBroadcast, const uint8_t* pbyBindIP, int nBindPort, int* pnBindErr);
void Close(intptr_t hSocket);
// Negative on error, 0 when nothing arrived within the time, positive when a datagram waits.
int WaitReadable(intptr_t hSocket, int nMicroseconds);
// One datagram into pBuffer (nCapacity bytes). eDropped: a datagram was consumed but not delivered (it did not
// fit the buffer); eNothing: nothing to read or a passing error; eFatal: the socket is unusable.
ERecv RecvFrom(intptr_t hSocket, char* pBuffer, int nCapacity, int* pnLength, SKepHostInfo* pHost);
// Sends one datagram to the dotted IPv4 text; false for a text that is not an address.
bool SendTo(intptr_t hSocket, const char* szIP, int nPort, const char* pData, int nLength);
} // namespace KepUDPSocket
