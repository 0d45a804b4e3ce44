// Datagram sockets of the simulator's discovery face on POSIX.
#include "simudp.h"

#include "KepKernel.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvicbsim::simudp {

// Opens a non-blocking, close-on-exec UDP socket bound to nAddress:nPort, both given in host byte
// order. It returns the descriptor, or kInvalid after logging errno when the socket call or bind
// fails.
intptr_t OpenBound(uint32_t nAddress, uint16_t nPort)
{
    const int nFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
    if (nFd < 0) {
        KepLogUtils::PrintLog(1, "sim discovery: socket failed (%d)", errno);
        return kInvalid;
    }
    // SO_REUSEADDR must be set before bind to take effect. Its result is not checked, so only the
    // bind below can make the open fail.
    const int nOne = 1;
    ::setsockopt(nFd, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof nOne);
    sockaddr_in sAddr = {};
    sAddr.sin_family = AF_INET;
    sAddr.sin_port = htons(nPort);
    sAddr.sin_addr.s_addr = htonl(nAddress);
    if (::bind(nFd, reinterpret_cast<const sockaddr*>(&sAddr), sizeof sAddr) != 0) {
        // inet_ntop only formats the address for the log line; the text plays no other part.
        char szText[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &sAddr.sin_addr, szText, sizeof szText);
        KepLogUtils::PrintLog(1, "sim discovery: cannot bind %s:%u (%d)", szText, static_cast<unsigned>(nPort), errno);
        ::close(nFd);
        return kInvalid;
    }
    return nFd;
}

void Close(intptr_t hSocket)
{
    // kInvalid is skipped, so passing the result of a failed OpenBound is harmless.
    if (hSocket != kInvalid) {
        ::close(static_cast<int>(hSocket));
    }
}

int WaitReadable(intptr_t hSocket, int32_t nTimeoutMs)
{
    pollfd sPoll = {static_cast<int>(hSocket), POLLIN, 0};
    // A negative timeout becomes 0, an immediate check, instead of poll's infinite wait. The
    // result is 1 when readable, 0 on timeout and -1 on error.
    const int nReady = ::poll(&sPoll, 1, nTimeoutMs < 0 ? 0 : nTimeoutMs);
    if (nReady < 0) {
        // An interrupted wait is reported as 0, so callers treat it like a timeout and simply poll
        // again.
        return errno == EINTR ? 0 : -1;
    }
    return nReady;
}

// Uses recvmsg rather than recvfrom so that MSG_TRUNC in msg_flags shows a datagram longer than
// nCapacity. It returns the byte count, -1 on error (including no data on this non-blocking
// socket) or -2 when truncated; the source outputs are written only on success, in host byte
// order.
int RecvFrom(intptr_t hSocket, uint8_t* pBuffer, size_t nCapacity, uint32_t* pnAddress, uint16_t* pnPort)
{
    sockaddr_in sFrom = {};
    iovec sIov = {pBuffer, nCapacity};
    msghdr sMsg = {};
    sMsg.msg_name = &sFrom;
    sMsg.msg_namelen = sizeof sFrom;
    sMsg.msg_iov = &sIov;
    sMsg.msg_iovlen = 1;
    const ssize_t nRead = ::recvmsg(static_cast<int>(hSocket), &sMsg, 0);
    if (nRead < 0) {
        return -1;
    }
    if ((sMsg.msg_flags & MSG_TRUNC) != 0) {
        return -2;
    }
    *pnAddress = ntohl(sFrom.sin_addr.s_addr);
    *pnPort = ntohs(sFrom.sin_port);
    return static_cast<int>(nRead);
}

bool SendTo(intptr_t hSocket, uint32_t nAddress, uint16_t nPort, const uint8_t* pData, size_t nLength)
{
    sockaddr_in sTo = {};
    sTo.sin_family = AF_INET;
    sTo.sin_port = htons(nPort);
    sTo.sin_addr.s_addr = htonl(nAddress);
    // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE. Success means the whole datagram went
    // out.
    return ::sendto(static_cast<int>(hSocket), pData, nLength, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sTo),
                    sizeof sTo) == static_cast<ssize_t>(nLength);
}

} // namespace orvicbsim::simudp
