// Stream sockets of the simulator, Windows part.
#include "simtcp.h"

#include "KepKernel.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvicbsim::simtcp {

namespace {

// Windows sockets cannot be woken by an event in select; a waiting thread looks at its stop flag this often.
constexpr int32_t SIM_POLL_SLICE_MS = 10;

bool StartWinsock()
{
    // Once per process, for the process's lifetime.
    static const bool bStarted = [] {
        WSADATA sData;
        return WSAStartup(MAKEWORD(2, 2), &sData) == 0;
    }();
    return bStarted;
}

// select on one socket for reading or writing; >0 ready, 0 time-out, <0 error.
int WaitSocket(SOCKET s, bool bWrite, int32_t nMs)
{
    fd_set sSet;
    FD_ZERO(&sSet);
    FD_SET(s, &sSet);
    // 10 ms gives {0, 10000}; 1500 ms gives {1, 500000} (seconds, microseconds).
    timeval sTime = {nMs / 1000, (nMs % 1000) * 1000};
    // Windows ignores the first argument; the one set is passed as the read set or the write set.
    return select(0, bWrite ? nullptr : &sSet, bWrite ? &sSet : nullptr, nullptr, &sTime);
}

SOCKET ToSocket(intptr_t h)
{
    return h == kInvalid ? INVALID_SOCKET : static_cast<SOCKET>(h);
}

} // namespace

intptr_t Listen(const std::string& szAddress, uint16_t nPort)
{
    // Listen is the only function here that starts Winsock, so the other socket calls rely on it
    // having run first.
    if (!StartWinsock()) {
        return kInvalid;
    }
    sockaddr_in sAddr{};
    sAddr.sin_family = AF_INET;
    sAddr.sin_port = htons(nPort);
    // Loopback only: the simulator never listens on a real adapter.
    if (inet_pton(AF_INET, szAddress.c_str(), &sAddr.sin_addr) != 1 || (ntohl(sAddr.sin_addr.s_addr) >> 24) != 127) {
        KepLogUtils::PrintLog(1, "orvicb-sim: %s is not a loopback address", szAddress.c_str());
        return kInvalid;
    }
    // Unlike the POSIX part, no close-on-exec or non-blocking flag is set on the listener.
    const SOCKET nListen = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (nListen == INVALID_SOCKET) {
        return kInvalid;
    }
    const BOOL bOne = TRUE;
    // On Windows this option also lets another socket bind a port that is still in use.
    setsockopt(nListen, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&bOne), sizeof(bOne));
    if (bind(nListen, reinterpret_cast<const sockaddr*>(&sAddr), sizeof(sAddr)) != 0 || listen(nListen, 4) != 0) {
        KepLogUtils::PrintLog(1, "orvicb-sim: cannot listen on %s:%u (error %d)", szAddress.c_str(),
                              static_cast<unsigned>(nPort), WSAGetLastError());
        closesocket(nListen);
        return kInvalid;
    }
    return static_cast<intptr_t>(nListen);
}

intptr_t Accept(intptr_t hListen)
{
    // Plain accept takes no flags, so non-blocking and no-delay are set afterwards. Failures of
    // both setters are ignored.
    const SOCKET nFd = accept(ToSocket(hListen), nullptr, nullptr);
    if (nFd == INVALID_SOCKET) {
        return kInvalid;
    }
    u_long nNonBlocking = 1;
    ioctlsocket(nFd, FIONBIO, &nNonBlocking);
    const BOOL bOne = TRUE;
    setsockopt(nFd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&bOne), sizeof(bOne));
    return static_cast<intptr_t>(nFd);
}

int64_t Recv(intptr_t hSocket, uint8_t* pBuffer, size_t nCapacity)
{
    // Clamps the size_t to 0x40000000 so it fits recv's int length. A 3 GiB buffer asks for only 1
    // GiB, so a caller must loop for the rest.
    const int nAsked = static_cast<int>(nCapacity > 0x40000000u ? 0x40000000u : nCapacity);
    const int nRead = recv(ToSocket(hSocket), reinterpret_cast<char*>(pBuffer), nAsked, 0);
    if (nRead < 0) {
        // Only WSAEWOULDBLOCK maps to -1. Every other error, an interruption included, is -2.
        return WSAGetLastError() == WSAEWOULDBLOCK ? -1 : -2;
    }
    return nRead;
}

int64_t Send(intptr_t hSocket, const uint8_t* pData, size_t nLength)
{
    // Same clamp as Recv. A partial count is returned and the caller sends the remainder.
    const int nPiece = static_cast<int>(nLength > 0x40000000u ? 0x40000000u : nLength);
    // No flag is needed here, since Windows raises no signal for a closed peer.
    const int nSent = send(ToSocket(hSocket), reinterpret_cast<const char*>(pData), nPiece, 0);
    if (nSent < 0) {
        return WSAGetLastError() == WSAEWOULDBLOCK ? -1 : -2;
    }
    return nSent;
}

bool WaitWritable(intptr_t hSocket, int32_t nTimeoutMs)
{
    return WaitSocket(ToSocket(hSocket), true, nTimeoutMs) > 0;
}

void Shutdown(intptr_t hSocket)
{
    shutdown(ToSocket(hSocket), SD_BOTH);
}

void Close(intptr_t hSocket)
{
    if (hSocket != kInvalid) {
        closesocket(ToSocket(hSocket));
    }
}

// A flag the socket waits look at between short slices, and a condition that ends a sleep at once.
struct CStopSignal::Impl {
    std::mutex oLock;
    std::condition_variable oCond;
    std::atomic<bool> bRaised{false};
};

CStopSignal::CStopSignal() : m_pImpl(std::make_unique<Impl>()) {}

CStopSignal::~CStopSignal() = default;

bool CStopSignal::Arm()
{
    // Arm has nothing to create, so it only clears the flag and cannot fail.
    m_pImpl->bRaised.store(false);
    return true;
}

void CStopSignal::Raise()
{
    {
        // Storing under the lock keeps a Sleep that has just tested the flag from missing the
        // notify.
        std::lock_guard<std::mutex> oGuard(m_pImpl->oLock);
        m_pImpl->bRaised.store(true);
    }
    m_pImpl->oCond.notify_all();
}

CStopSignal::EWait CStopSignal::WaitReadable(intptr_t hSocket)
{
    // Each select slice lasts 10 ms, so a Raise is seen at most about 10 ms late.
    while (!m_pImpl->bRaised.load()) {
        const int nReady = WaitSocket(ToSocket(hSocket), false, SIM_POLL_SLICE_MS);
        if (nReady < 0) {
            return EWait::eFailed;
        }
        if (nReady > 0) {
            return EWait::eReadable;
        }
    }
    return EWait::eStopped;
}

bool CStopSignal::Sleep(int32_t nMs)
{
    std::unique_lock<std::mutex> oGuard(m_pImpl->oLock);
    // wait_for with a predicate re-checks after spurious wakeups and returns the flag. Raised
    // yields false; a time-out with the flag clear yields true.
    return !m_pImpl->oCond.wait_for(oGuard, std::chrono::milliseconds(nMs), [this] { return m_pImpl->bRaised.load(); });
}

} // namespace orvicbsim::simtcp
