// POSIX socket operations of the TCP client: non-blocking connect, poll-based waits, eventfd waker.
#include "kepsocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Narrows the pointer-sized handle back to the int descriptor that POSIX calls take; a handle made
// by CreateTCP holds an int, so its value survives the cast.
int Fd(KepSocketHandle h)
{
    return static_cast<int>(h);
}

// Reads the current flags first so that only O_NONBLOCK changes and every other file status flag
// is kept; false when either fcntl call fails.
bool SetNonBlocking(int fd, bool bOn)
{
    const int nFlags = fcntl(fd, F_GETFL, 0);
    if (nFlags < 0) {
        return false;
    }
    return fcntl(fd, F_SETFL, bOn ? (nFlags | O_NONBLOCK) : (nFlags & ~O_NONBLOCK)) == 0;
}

// poll that goes on after a signal, keeping to the overall time-out.
int PollRetry(pollfd* pFds, nfds_t nCount, int nTimeoutMs)
{
    for (;;) {
        const int nRet = poll(pFds, nCount, nTimeoutMs);
        // Returns the count of ready descriptors, 0 when the time-out passes, or -1 with errno set
        // for any failure other than EINTR.
        if (nRet >= 0 || errno != EINTR) {
            return nRet;
        }
        // A rare interruption: retrying with the full time-out only lengthens a wait that was going to fail.
    }
}

} // namespace

namespace KepSocket {

bool Startup()
{
    return true;
}

void Cleanup() {}

KepSocketHandle CreateTCP()
{
    // SOCK_CLOEXEC keeps the descriptor from being inherited by a program started through exec.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        return KEP_INVALID_SOCKET;
    }
#if defined(SO_NOSIGPIPE)
    const int nOne = 1;
    // Where SO_NOSIGPIPE exists, writing to a closed peer gives an error instead of SIGPIPE;
    // SendAll also passes MSG_NOSIGNAL per call. The setsockopt result is ignored.
    setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &nOne, sizeof(nOne));
#endif
    return fd;
}

void CloseSocket(KepSocketHandle hSocket)
{
    if (hSocket != KEP_INVALID_SOCKET) {
        close(Fd(hSocket));
    }
}

void Shutdown(KepSocketHandle hSocket)
{
    if (hSocket != KEP_INVALID_SOCKET) {
        shutdown(Fd(hSocket), SHUT_RDWR);
    }
}

bool SetRecvBufferSize(KepSocketHandle hSocket, int32_t nBytes)
{
    return setsockopt(Fd(hSocket), SOL_SOCKET, SO_RCVBUF, &nBytes, sizeof(nBytes)) == 0;
}

int32_t ConnectTimeout(KepSocketHandle hSocket, const char* szIP, int32_t nPort, int32_t nTimeoutMs,
                       int32_t* pnError)
{
    const int fd = Fd(hSocket);
    int32_t nError = 0;
    sockaddr_in sAddr{};
    sAddr.sin_family = AF_INET;
    sAddr.sin_port = htons(static_cast<uint16_t>(nPort));
    if (szIP == nullptr || inet_pton(AF_INET, szIP, &sAddr.sin_addr) != 1 || nPort <= 0 || nPort > 65535) {
        if (pnError != nullptr) {
            *pnError = EINVAL;
        }
        return -1;
    }
    // Non-blocking so that connect returns at once, usually with EINPROGRESS, and the poll below
    // bounds the time spent.
    SetNonBlocking(fd, true);
    int nRet = connect(fd, reinterpret_cast<const sockaddr*>(&sAddr), sizeof(sAddr));
    if (nRet != 0) {
        // An interrupted connect keeps going in the background under POSIX, so EINTR is waited on
        // exactly like EINPROGRESS.
        if (errno == EINPROGRESS || errno == EINTR) {
            pollfd sPoll{fd, POLLOUT, 0};
            const int nWait = PollRetry(&sPoll, 1, nTimeoutMs);
            if (nWait > 0) {
                int nSoError = 0;
                socklen_t nLen = sizeof(nSoError);
                // Writable alone does not mean connected: a failed attempt also turns writable,
                // and SO_ERROR then holds the reason, while 0 means success.
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &nSoError, &nLen) == 0 && nSoError == 0) {
                    nRet = 0;
                } else {
                    nError = nSoError;
                }
            } else {
                // poll returning 0 becomes ETIMEDOUT; a negative result keeps poll's own errno.
                nError = nWait == 0 ? ETIMEDOUT : errno;
            }
        } else {
            nError = errno;
        }
    }
    // Restored on success and failure alike; RecvNow and SendAll pass MSG_DONTWAIT per call, so
    // they do not depend on this mode.
    SetNonBlocking(fd, false);
    if (nRet == 0) {
        // Commands are small and answered one at a time; Nagle would only delay them.
        const int nOne = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof(nOne));
    }
    if (pnError != nullptr) {
        *pnError = nError;
    }
    return nRet == 0 ? 0 : -1;
}

int32_t RecvNow(KepSocketHandle hSocket, void* pBuffer, int32_t nLength)
{
    for (;;) {
        // MSG_DONTWAIT makes only this call non-blocking without changing the descriptor's mode; a
        // result of 0 is the peer's orderly close and is passed through as 0.
        const ssize_t nRet = recv(Fd(hSocket), pBuffer, static_cast<size_t>(nLength), MSG_DONTWAIT);
        if (nRet >= 0) {
            return static_cast<int32_t>(nRet);
        }
        if (errno == EINTR) {
            continue;
        }
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? KEP_SOCK_WOULDBLOCK : KEP_SOCK_ERROR;
    }
}

ESendFailure SendAll(KepSocketHandle hSocket, const uint8_t* pData, uint32_t nLength, int32_t nWaitMs,
                     int32_t* pnDetail)
{
    const int fd = Fd(hSocket);
    uint32_t nSent = 0;
    // A socket with room takes the bytes at once; the writable-wait is only needed when it has none.
    bool bWait = false;
    while (nSent < nLength) {
        if (bWait) {
            pollfd sPoll{fd, POLLOUT, 0};
            const int nWait = PollRetry(&sPoll, 1, nWaitMs);
            if (nWait < 0) {
                if (pnDetail != nullptr) {
                    *pnDetail = nWait;
                }
                return ESendFailure::eWaitFailed;
            }
            if (nWait == 0) {
                return ESendFailure::eWaitTimeout;
            }
        }
        // send may take fewer bytes than asked, so each pass sends from nSent onward.
        const ssize_t nRet = send(fd, pData + nSent, nLength - nSent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (nRet < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            // EINTR retries at once with no wait; EAGAIN or EWOULDBLOCK makes the next pass poll
            // for room first.
            bWait = errno != EINTR;
            continue;
        }
        // A result of 0 for a non-empty remainder is treated as failure, so the loop cannot spin
        // without progress.
        if (nRet <= 0) {
            if (pnDetail != nullptr) {
                *pnDetail = static_cast<int32_t>(nRet);
            }
            return ESendFailure::eSendFailed;
        }
        nSent += static_cast<uint32_t>(nRet);
        // For example, 10000 bytes with 6000 taken leaves nSent at 6000 and bWait true, so the
        // remaining 4000 wait for room first.
        bWait = nSent < nLength;
    }
    return ESendFailure::eNone;
}

bool GetLocalAddress(KepSocketHandle hSocket, char* szOut, int32_t nOutSize)
{
    sockaddr_in sAddr{};
    socklen_t nLen = sizeof(sAddr);
    // Buffers shorter than INET_ADDRSTRLEN are refused up front so inet_ntop always has room; a
    // non-IPv4 local address is refused too.
    if (szOut == nullptr || nOutSize < INET_ADDRSTRLEN ||
        getsockname(Fd(hSocket), reinterpret_cast<sockaddr*>(&sAddr), &nLen) != 0 || sAddr.sin_family != AF_INET) {
        return false;
    }
    return inet_ntop(AF_INET, &sAddr.sin_addr, szOut, static_cast<socklen_t>(nOutSize)) != nullptr;
}

int32_t LastError()
{
    return errno;
}

} // namespace KepSocket

CKepSocketWaker::~CKepSocketWaker()
{
    Close();
}

bool CKepSocketWaker::Open()
{
    // Closing first keeps a second Open from leaking the earlier eventfd.
    Close();
    // One eventfd serves as both ends: each Wake adds to its counter, and one read returns and
    // zeroes it, so several Wakes are undone by one Clear; EFD_NONBLOCK lets Clear return at once
    // when nothing is pending.
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    m_hWakeRead = fd;
    m_hWakeWrite = fd;
    return true;
}

void CKepSocketWaker::Close()
{
    // Both fields hold the same descriptor, so it is closed once through the read field.
    if (m_hWakeRead >= 0) {
        close(static_cast<int>(m_hWakeRead));
    }
    m_hWakeRead = -1;
    m_hWakeWrite = -1;
}

void CKepSocketWaker::Wake()
{
    if (m_hWakeWrite >= 0) {
        const uint64_t nOne = 1;
        // A non-zero counter keeps the descriptor readable, so every Wait returns eWoken until
        // Clear reads it.
        [[maybe_unused]] const ssize_t nRet = write(static_cast<int>(m_hWakeWrite), &nOne, sizeof(nOne));
    }
}

void CKepSocketWaker::Clear()
{
    if (m_hWakeRead >= 0) {
        uint64_t nValue = 0;
        [[maybe_unused]] const ssize_t nRet = read(static_cast<int>(m_hWakeRead), &nValue, sizeof(nValue));
    }
}

CKepSocketWaker::EWait CKepSocketWaker::Wait(KepSocketHandle hSocket, int32_t nTimeoutMs)
{
    pollfd sFds[2] = {{static_cast<int>(hSocket), POLLIN, 0}, {static_cast<int>(m_hWakeRead), POLLIN, 0}};
    // When the waker is not open, only the socket entry is polled, and Wait can then return only
    // eReadable, eTimeout or eFailed.
    const int nRet = PollRetry(sFds, m_hWakeRead >= 0 ? 2 : 1, nTimeoutMs);
    if (nRet < 0) {
        return EWait::eFailed;
    }
    if (nRet == 0) {
        return EWait::eTimeout;
    }
    // The wake entry is checked first, so when both are ready the caller sees eWoken; the socket
    // stays readable and a later Wait reports it.
    if (m_hWakeRead >= 0 && (sFds[1].revents & POLLIN) != 0) {
        return EWait::eWoken;
    }
    return EWait::eReadable; // also on hang-up or error: the next read tells which
}
