// The UDP transfer's socket layer on POSIX.
#include "kepudptransfer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace KepUDPSocket {

// POSIX sockets need no process-wide setup, so Startup always succeeds and Cleanup does nothing;
// the Windows layer starts and stops Winsock in these two.
bool Startup()
{
    return true;
}

void Cleanup() {}

// Builds the socket in a fixed order: create, permit broadcast, switch to non-blocking, enlarge
// the receive buffer, then bind. Every failing step closes the descriptor before returning
// kInvalid.
intptr_t Open(bool bBroadcast, const uint8_t* pbyBindIP, int nBindPort, int* pnBindErr)
{
    // Cleared first so that a caller sees 0 whenever the failure was not the bind itself.
    if (pnBindErr != nullptr) {
        *pnBindErr = 0;
    }
    // SOCK_CLOEXEC keeps the descriptor out of any program started with exec.
    const int nFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (nFd < 0) {
        return kInvalid;
    }
    const int nOne = 1;
    if (bBroadcast && ::setsockopt(nFd, SOL_SOCKET, SO_BROADCAST, &nOne, sizeof nOne) != 0) {
        ::close(nFd);
        return kInvalid;
    }
    // Reads the current flags and adds O_NONBLOCK rather than overwriting them, so recvmsg reports
    // EAGAIN instead of waiting when nothing is queued.
    const int nFlags = ::fcntl(nFd, F_GETFL, 0);
    if (nFlags < 0 || ::fcntl(nFd, F_SETFL, nFlags | O_NONBLOCK) != 0) {
        ::close(nFd);
        return kInvalid;
    }
    // Bursts of replies must not be dropped while the listener works; the system caps the request.
    const int nRecvBuf = 0x8000000;
    ::setsockopt(nFd, SOL_SOCKET, SO_RCVBUF, &nRecvBuf, sizeof nRecvBuf);
    // Without a bind address the socket stays unbound, and the system gives it an ephemeral port
    // at its first send.
    if (pbyBindIP == nullptr) {
        return nFd;
    }
    sockaddr_in sAddr = {};
    sAddr.sin_family = AF_INET;
    sAddr.sin_port = htons(static_cast<uint16_t>(nBindPort));
    static const uint8_t byAll[4] = {255, 255, 255, 255};
    if (std::memcmp(pbyBindIP, byAll, 4) == 0) {
        sAddr.sin_addr.s_addr = htonl(INADDR_ANY);
    } else {
        std::memcpy(&sAddr.sin_addr.s_addr, pbyBindIP, 4);
    }
    // The range check comes before bind, so an out-of-range port never reaches it and reports
    // EINVAL. Otherwise errno from bind is saved before close can change it.
    if (nBindPort < 0 || nBindPort > 65535 ||
        ::bind(nFd, reinterpret_cast<const sockaddr*>(&sAddr), sizeof sAddr) != 0) {
        if (pnBindErr != nullptr) {
            *pnBindErr = nBindPort < 0 || nBindPort > 65535 ? EINVAL : errno;
        }
        ::close(nFd);
        return kInvalid;
    }
    return nFd;
}

void Close(intptr_t hSocket)
{
    if (hSocket != kInvalid) {
        ::close(static_cast<int>(hSocket));
    }
}

// Negative timeouts become an immediate check. For example, 1500000 microseconds gives a timespec
// of 1 second and 500000000 nanoseconds.
int WaitReadable(intptr_t hSocket, int nMicroseconds)
{
    pollfd sPoll = {static_cast<int>(hSocket), POLLIN, 0};
    const long nMicros = nMicroseconds < 0 ? 0 : nMicroseconds;
    timespec sTimeout = {static_cast<time_t>(nMicros / 1000000), (nMicros % 1000000) * 1000};
    const int nReady = ::ppoll(&sPoll, 1, &sTimeout, nullptr);
    if (nReady < 0) {
        // An interrupted wait counts as a timeout, so the caller simply waits again.
        return errno == EINTR ? 0 : -1;
    }
    // POLLNVAL means the descriptor is not open, so it is reported as an error rather than as a
    // readable socket.
    if (nReady > 0 && (sPoll.revents & POLLNVAL) != 0) {
        return -1;
    }
    return nReady;
}

// Uses recvmsg rather than recvfrom so that MSG_TRUNC in msg_flags can show the datagram was
// longer than nCapacity. That datagram is already taken off the queue either way.
ERecv RecvFrom(intptr_t hSocket, char* pBuffer, int nCapacity, int* pnLength, SKepHostInfo* pHost)
{
    *pnLength = 0;
    sockaddr_in sFrom = {};
    iovec sIov = {pBuffer, static_cast<size_t>(nCapacity)};
    msghdr sMsg = {};
    sMsg.msg_name = &sFrom;
    sMsg.msg_namelen = sizeof sFrom;
    sMsg.msg_iov = &sIov;
    sMsg.msg_iovlen = 1;
    const ssize_t nRead = ::recvmsg(static_cast<int>(hSocket), &sMsg, 0);
    if (nRead < 0) {
        // Only these errors count as passing: nothing queued, an interrupt, a kernel memory
        // shortage, and refused or unreachable destinations that can surface here after an earlier
        // send. Any other errno marks the socket as unusable.
        switch (errno) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case EINTR:
        case ECONNREFUSED:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case ENOBUFS:
        case ENOMEM:
            return ERecv::eNothing;
        default:
            return ERecv::eFatal;
        }
    }
    // A truncated datagram leaves *pnLength at 0 and the sender unfilled.
    if ((sMsg.msg_flags & MSG_TRUNC) != 0) {
        return ERecv::eDropped;
    }
    *pnLength = static_cast<int>(nRead);
    if (pHost != nullptr) {
        // Zeroing first keeps szIP terminated. Its 16 bytes fit the longest dotted address, 15
        // characters plus the terminator.
        std::memset(pHost->szIP, 0, sizeof pHost->szIP);
        ::inet_ntop(AF_INET, &sFrom.sin_addr, pHost->szIP, sizeof pHost->szIP);
        pHost->nPort = static_cast<int32_t>(sFrom.sin_port);
    }
    return ERecv::eData;
}

// inet_pton accepts only a complete dotted IPv4 address. Port 0 and anything above 65535 are
// refused before anything is sent.
bool SendTo(intptr_t hSocket, const char* szIP, int nPort, const char* pData, int nLength)
{
    // A text that is not an address must not turn into 255.255.255.255, as inet_addr would make it.
    sockaddr_in sTo = {};
    sTo.sin_family = AF_INET;
    if (szIP == nullptr || ::inet_pton(AF_INET, szIP, &sTo.sin_addr) != 1 || nPort <= 0 || nPort > 65535) {
        return false;
    }
    sTo.sin_port = htons(static_cast<uint16_t>(nPort));
    // MSG_NOSIGNAL keeps a failing send from raising SIGPIPE.
    const ssize_t nSent =
        ::sendto(static_cast<int>(hSocket), pData, static_cast<size_t>(nLength), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&sTo), sizeof sTo);
    // A short send and a send error of -1 both count as failure.
    return nSent == nLength;
}

} // namespace KepUDPSocket
