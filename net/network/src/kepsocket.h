// Platform seam of the TCP client: the few socket operations it needs, without any system header.
#pragma once

#include <cstdint>

using KepSocketHandle = intptr_t;
constexpr KepSocketHandle KEP_INVALID_SOCKET = -1;

namespace KepSocket {

// Results of a read.
constexpr int32_t KEP_SOCK_WOULDBLOCK = -2;
constexpr int32_t KEP_SOCK_ERROR = -1;

// Starts the socket library where the platform has one; true when sockets can be used.
bool Startup();
void Cleanup();

// An IPv4 stream socket, or KEP_INVALID_SOCKET.
KepSocketHandle CreateTCP();
void CloseSocket(KepSocketHandle hSocket);
// Ends both directions so the peer sees the connection go, while the handle stays valid.
void Shutdown(KepSocketHandle hSocket);
bool SetRecvBufferSize(KepSocketHandle hSocket, int32_t nBytes);

// Non-blocking connect with a writable-wait of at most nTimeoutMs; the socket is left blocking again.
// Returns 0 when connected, -1 otherwise with the system error in *pnError.
int32_t ConnectTimeout(KepSocketHandle hSocket, const char* szIP, int32_t nPort, int32_t nTimeoutMs,
                       int32_t* pnError);

// Reads at most nLength bytes without blocking: the count read (> 0), 0 when the peer closed,
// KEP_SOCK_WOULDBLOCK when nothing is there, KEP_SOCK_ERROR on failure.
int32_t RecvNow(KepSocketHandle hSocket, void* pBuffer, int32_t nLength);

// Sends all bytes, waiting at most nWaitMs for the socket to become writable before each piece.
// *pnDetail receives the failing call's result for the log.
enum class ESendFailure : int32_t { eNone, eWaitFailed, eWaitTimeout, eSendFailed };
ESendFailure SendAll(KepSocketHandle hSocket, const uint8_t* pData, uint32_t nLength, int32_t nWaitMs,
                     int32_t* pnDetail);

// Local address of a connected socket as dotted text.
bool GetLocalAddress(KepSocketHandle hSocket, char* szOut, int32_t nOutSize);

int32_t LastError();

} // namespace KepSocket

// Lets one thread wait for a socket to become readable and be woken from another thread.
class CKepSocketWaker {
public:
    CKepSocketWaker() = default;
    ~CKepSocketWaker();
    CKepSocketWaker(const CKepSocketWaker&) = delete;
    CKepSocketWaker& operator=(const CKepSocketWaker&) = delete;

    bool Open();
    void Close();
    // Makes the current or next Wait return at once until Clear.
    void Wake();
    void Clear();

    enum class EWait : int32_t { eReadable, eWoken, eTimeout, eFailed };
    // Waits until hSocket is readable (or closed or in error), Wake is called, or nTimeoutMs pass (-1: no limit).
    EWait Wait(KepSocketHandle hSocket, int32_t nTimeoutMs);

private:
    intptr_t m_hWakeRead = -1;
    intptr_t m_hWakeWrite = -1;
    KepSocketHandle m_hSelected = KEP_INVALID_SOCKET; // where the platform ties its wait to one socket
};
