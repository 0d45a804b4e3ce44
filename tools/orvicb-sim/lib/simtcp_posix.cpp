// Stream sockets of the simulator, POSIX part.
#include "simtcp.h"

#include "KepKernel.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvicbsim::simtcp {

intptr_t Listen(const std::string& szAddress, uint16_t nPort)
{
    sockaddr_in sAddr{};
    sAddr.sin_family = AF_INET;
    sAddr.sin_port = htons(nPort);
    // Loopback only: the simulator never listens on a real adapter.
    if (inet_pton(AF_INET, szAddress.c_str(), &sAddr.sin_addr) != 1 || (ntohl(sAddr.sin_addr.s_addr) >> 24) != 127) {
        KepLogUtils::PrintLog(1, "orvicb-sim: %s is not a loopback address", szAddress.c_str());
        return kInvalid;
    }
    // SOCK_CLOEXEC keeps the listening descriptor out of any program started by exec.
    const int nListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (nListen < 0) {
        return kInvalid;
    }
    const int nOne = 1;
    // Lets a restarted simulator bind the same port while old connections still linger. A failure
    // here is ignored and bind decides.
    setsockopt(nListen, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof(nOne));
    if (bind(nListen, reinterpret_cast<const sockaddr*>(&sAddr), sizeof(sAddr)) != 0 || listen(nListen, 4) != 0) {
        KepLogUtils::PrintLog(1, "orvicb-sim: cannot listen on %s:%u (errno %d)", szAddress.c_str(),
                              static_cast<unsigned>(nPort), errno);
        close(nListen);
        return kInvalid;
    }
    return nListen;
}

intptr_t Accept(intptr_t hListen)
{
    // accept4 makes the new socket non-blocking and close-on-exec in the same call. Every failure,
    // including none waiting, becomes kInvalid without a log.
    const int nFd = accept4(static_cast<int>(hListen), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (nFd < 0) {
        return kInvalid;
    }
    const int nOne = 1;
    // Nagle off sends small replies at once instead of holding them for more data. A failure here
    // is ignored.
    setsockopt(nFd, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof(nOne));
    return nFd;
}

int64_t Recv(intptr_t hSocket, uint8_t* pBuffer, size_t nCapacity)
{
    const ssize_t nRead = recv(static_cast<int>(hSocket), pBuffer, nCapacity, MSG_DONTWAIT);
    if (nRead < 0) {
        // EINTR counts as "nothing waits", so the caller simply tries again.
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? -1 : -2;
    }
    return nRead;
}

int64_t Send(intptr_t hSocket, const uint8_t* pData, size_t nLength)
{
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE, which returns -2, instead of a
    // SIGPIPE that would end the process.
    const ssize_t nSent = send(static_cast<int>(hSocket), pData, nLength, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (nSent < 0) {
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? -1 : -2;
    }
    return nSent;
}

bool WaitWritable(intptr_t hSocket, int32_t nTimeoutMs)
{
    pollfd sPoll{static_cast<int>(hSocket), POLLOUT, 0};
    // A time-out (0) and an error (-1) both give false. A negative nTimeoutMs waits without limit.
    return poll(&sPoll, 1, nTimeoutMs) > 0;
}

void Shutdown(intptr_t hSocket)
{
    // Ends both directions but keeps the descriptor, so Close is still needed.
    shutdown(static_cast<int>(hSocket), SHUT_RDWR);
}

void Close(intptr_t hSocket)
{
    if (hSocket != kInvalid) {
        close(static_cast<int>(hSocket));
    }
}

// An eventfd that every wait also watches: a stop wakes the thread at once.
struct CStopSignal::Impl {
    int nWakeFd = -1;
};

CStopSignal::CStopSignal() : m_pImpl(std::make_unique<Impl>()) {}

CStopSignal::~CStopSignal()
{
    if (m_pImpl->nWakeFd >= 0) {
        close(m_pImpl->nWakeFd);
    }
}

bool CStopSignal::Arm()
{
    // A new eventfd starts with a zero counter, so a Raise from the previous run no longer reads
    // as stopped.
    if (m_pImpl->nWakeFd >= 0) {
        close(m_pImpl->nWakeFd);
    }
    m_pImpl->nWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return m_pImpl->nWakeFd >= 0;
}

void CStopSignal::Raise()
{
    const uint64_t nOne = 1;
    // Nothing ever reads the counter back, so once raised every later poll sees it readable until
    // Arm replaces it.
    [[maybe_unused]] const ssize_t nRet = write(m_pImpl->nWakeFd, &nOne, sizeof(nOne));
}

CStopSignal::EWait CStopSignal::WaitReadable(intptr_t hSocket)
{
    for (;;) {
        // Rebuilt on each pass because poll overwrites revents.
        pollfd sFds[2] = {{static_cast<int>(hSocket), POLLIN, 0}, {m_pImpl->nWakeFd, POLLIN, 0}};
        if (poll(sFds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return EWait::eFailed;
        }
        // The wake descriptor is tested first, so when data and a stop arrive together the stop
        // wins.
        return (sFds[1].revents & POLLIN) != 0 ? EWait::eStopped : EWait::eReadable;
    }
}

bool CStopSignal::Sleep(int32_t nMs)
{
    pollfd sPoll{m_pImpl->nWakeFd, POLLIN, 0};
    // True only on a full time-out. A raised signal, or a poll error, returns false at once.
    return poll(&sPoll, 1, nMs) == 0;
}

} // namespace orvicbsim::simtcp
