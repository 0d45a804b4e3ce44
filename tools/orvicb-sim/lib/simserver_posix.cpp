// Simulator server, POSIX part: the listening socket, the connection thread and writes to the host.
#include "simserver.h"

#include "KepKernel.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace orvicbsim {

namespace {

// Size of the receive buffer; one recv may hold several packages or only part of one, and
// SimStreamReader joins the pieces.
constexpr int32_t SIM_RECV_CHUNK = 65536;
// Longest wait for the host to take more bytes before a write gives up; this is what bounds Stop
// when a host stops reading.
constexpr int32_t SIM_SEND_WAIT_MS = 2000;

} // namespace

// Shared by the caller's threads and the connection thread: the flags and counter are atomic, and
// nClientFd is read or changed only under oClientLock.
struct SimServer::Impl {
    SimDevice* pDevice = nullptr;
    int nListenFd = -1;
    // An eventfd that Stop writes once; every poll on the connection thread includes it, so any
    // blocked wait returns at once.
    int nWakeFd = -1;
    std::thread oThread;
    std::atomic<bool> bStop{false};
    std::atomic<bool> bRunning{false};
    std::atomic<int32_t> nAccepts{0};

    // Guards the client socket and every write to it, so pushed and answered packages never interleave.
    mutable std::mutex oClientLock;
    mutable std::condition_variable oClientCond;
    // -1 while no host is connected; Run sets it after accept and CloseClient sets it back.
    int nClientFd = -1;

    void Run();
    void Serve(int nFd);
    // Writes under oClientLock; false when the host is gone or does not take the bytes in time.
    bool WriteLocked(int nFd, const SimOutput& sOut);
    bool Write(const SimOutput& sOut);
    // Sleeps up to nMs; false when the server is stopping.
    bool Pause(int32_t nMs);
    void CloseClient();
};

// MSG_DONTWAIT keeps each send from blocking, and a full buffer instead leads to a bounded poll;
// MSG_NOSIGNAL turns a vanished host into an error return rather than SIGPIPE.
bool SimServer::Impl::WriteLocked(int nFd, const SimOutput& sOut)
{
    const uint8_t* p = sOut.Bytes().data();
    const size_t nTotal = sOut.Bytes().size();
    size_t nSent = 0;
    while (nSent < nTotal) {
        // With bSplitBytes each send carries one byte, so the host gets the package in pieces (20
        // bytes take at least 20 calls); otherwise the whole remainder is offered and the loop
        // resumes from what send took.
        const size_t nPiece = sOut.bSplitBytes ? 1 : nTotal - nSent;
        const ssize_t nRet = send(nFd, p + nSent, nPiece, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (nRet > 0) {
            nSent += static_cast<size_t>(nRet);
            continue;
        }
        if (nRet < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            pollfd sPoll{nFd, POLLOUT, 0};
            // A time-out (0) or a poll error gives up, and so does a stop seen after the wait.
            if (poll(&sPoll, 1, SIM_SEND_WAIT_MS) <= 0 || bStop.load()) {
                return false;
            }
            continue;
        }
        // send returning 0, or any error other than the retryable ones, ends the write.
        return false;
    }
    return true;
}

// Installed as the device's push sink by Start, so pushes from any thread go through the same lock
// as the replies Serve writes.
bool SimServer::Impl::Write(const SimOutput& sOut)
{
    std::lock_guard<std::mutex> oGuard(oClientLock);
    if (nClientFd < 0) {
        return false;
    }
    return WriteLocked(nClientFd, sOut);
}

// True only when the whole nMs passes with the wake descriptor quiet. The eventfd stays readable
// once written, so after Stop every Pause returns false at once.
bool SimServer::Impl::Pause(int32_t nMs)
{
    pollfd sPoll{nWakeFd, POLLIN, 0};
    return poll(&sPoll, 1, nMs) == 0 && !bStop.load();
}

// Notifies even when no socket was open, so WaitNoClient waiters recheck.
void SimServer::Impl::CloseClient()
{
    std::lock_guard<std::mutex> oGuard(oClientLock);
    if (nClientFd >= 0) {
        close(nClientFd);
        nClientFd = -1;
    }
    oClientCond.notify_all();
}

// Handles one accepted host until it leaves, sends a broken length, a write fails, an output asks
// to close, or the server stops; Run then closes the socket.
void SimServer::Impl::Serve(int nFd)
{
    SimStreamReader oReader;
    std::vector<uint8_t> byChunk(SIM_RECV_CHUNK);
    std::vector<SimPackage> vetPackages;
    while (!bStop.load()) {
        pollfd sFds[2] = {{nFd, POLLIN, 0}, {nWakeFd, POLLIN, 0}};
        // No time-out: only host data, a hang-up or the wake descriptor ends this wait.
        const int nRet = poll(sFds, 2, -1);
        if (nRet < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // The wake descriptor is checked before the socket, so data still pending when Stop runs
        // is not read.
        if ((sFds[1].revents & POLLIN) != 0) {
            return;
        }
        const ssize_t nRead = recv(nFd, byChunk.data(), byChunk.size(), MSG_DONTWAIT);
        if (nRead < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            continue;
        }
        // 0 is an orderly close by the host, which is also what DropClient's shutdown produces.
        if (nRead <= 0) {
            return;
        }
        vetPackages.clear();
        // Feed keeps an incomplete package's bytes in oReader until later chunks complete it.
        if (oReader.Feed(byChunk.data(), static_cast<size_t>(nRead), &vetPackages) != SimStreamReader::EResult::eOK) {
            KepLogUtils::PrintLog(2, "orvicb-sim: broken package length from the host, closing");
            return;
        }
        for (const SimPackage& sPackage : vetPackages) {
            // Each output the device produces may carry a delay, a split write or a close-after
            // flag, handled in that order.
            for (const SimOutput& sOut : pDevice->OnPackage(sPackage)) {
                if (sOut.nDelayBeforeMs > 0 && !Pause(sOut.nDelayBeforeMs)) {
                    return;
                }
                // The lock is taken only after the pause, so pushes from other threads can still
                // be written during a delay.
                std::lock_guard<std::mutex> oGuard(oClientLock);
                if (nClientFd != nFd || !WriteLocked(nFd, sOut)) {
                    return;
                }
                if (sOut.bCloseAfter) {
                    return;
                }
            }
        }
    }
}

// Accept loop of the connection thread. Serve runs inline, so the next accept waits until the
// current host is done, while the listen backlog of 4 holds later hosts.
void SimServer::Impl::Run()
{
    while (!bStop.load()) {
        pollfd sFds[2] = {{nListenFd, POLLIN, 0}, {nWakeFd, POLLIN, 0}};
        const int nRet = poll(sFds, 2, -1);
        if (nRet < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if ((sFds[1].revents & POLLIN) != 0) {
            break;
        }
        // A failed accept just goes round the loop again.
        const int nFd = accept4(nListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (nFd < 0) {
            continue;
        }
        const int nOne = 1;
        // TCP_NODELAY so small answer packages go out at once rather than waiting to be coalesced;
        // a failure is ignored.
        setsockopt(nFd, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof(nOne));
        {
            std::lock_guard<std::mutex> oGuard(oClientLock);
            nClientFd = nFd;
            // The descriptor and the count change under the lock together, so a woken WaitClient
            // sees both.
            nAccepts.fetch_add(1);
            oClientCond.notify_all();
        }
        Serve(nFd);
        CloseClient();
    }
}

// m_pImpl is declared after m_pDevice, so it is destroyed first and its device pointer never
// outlives the device.
SimServer::SimServer(SimConfig sConfig)
    : m_pDevice(std::make_unique<SimDevice>(std::move(sConfig))), m_pImpl(std::make_unique<Impl>())
{
    m_pImpl->pDevice = m_pDevice.get();
}

SimServer::~SimServer()
{
    Stop();
}

void SimServer::AddService(std::unique_ptr<ISimService> pService)
{
    if (pService) {
        m_vetServices.push_back(std::move(pService));
    }
}

bool SimServer::Start()
{
    return Start(m_pDevice->Config().szAddress);
}

// A second Start while running returns false and changes nothing.
bool SimServer::Start(const std::string& szAddress)
{
    if (m_pImpl->bRunning.load()) {
        return false;
    }
    sockaddr_in sAddr{};
    sAddr.sin_family = AF_INET;
    sAddr.sin_port = htons(m_pDevice->Config().nPort);
    // Loopback only: the simulator never listens on a real adapter.
    if (inet_pton(AF_INET, szAddress.c_str(), &sAddr.sin_addr) != 1 || (ntohl(sAddr.sin_addr.s_addr) >> 24) != 127) {
        KepLogUtils::PrintLog(1, "orvicb-sim: %s is not a loopback address", szAddress.c_str());
        return false;
    }
    const int nListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (nListen < 0) {
        return false;
    }
    const int nOne = 1;
    // SO_REUSEADDR lets a restarted server bind the port while an earlier connection still lingers
    // on it.
    setsockopt(nListen, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof(nOne));
    if (bind(nListen, reinterpret_cast<const sockaddr*>(&sAddr), sizeof(sAddr)) != 0 || listen(nListen, 4) != 0) {
        KepLogUtils::PrintLog(1, "orvicb-sim: cannot listen on %s:%u (errno %d)", szAddress.c_str(),
                              static_cast<unsigned>(m_pDevice->Config().nPort), errno);
        close(nListen);
        return false;
    }
    // Non-blocking, so the single write in Stop cannot block.
    const int nWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (nWake < 0) {
        close(nListen);
        return false;
    }
    m_pImpl->nListenFd = nListen;
    m_pImpl->nWakeFd = nWake;
    m_pImpl->bStop.store(false);
    m_pImpl->nAccepts.store(0);
    Impl* pImpl = m_pImpl.get();
    // The sink holds the raw Impl pointer; Stop clears it before the thread is joined and the
    // sockets are closed.
    m_pDevice->SetPushSink([pImpl](const SimOutput& sOut) { return pImpl->Write(sOut); });
    // std::thread can throw; everything set up above is undone so a later Start can try again.
    try {
        m_pImpl->oThread = std::thread([pImpl] { pImpl->Run(); });
    } catch (...) {
        m_pDevice->SetPushSink(nullptr);
        close(nListen);
        close(nWake);
        m_pImpl->nListenFd = -1;
        m_pImpl->nWakeFd = -1;
        return false;
    }
    // Set only once the thread exists, so the Stop called for a failing service joins it.
    m_pImpl->bRunning.store(true);
    // Services start in the order they were added. On a failure Stop calls Stop on every service,
    // including the failing one and any after it that never started.
    for (auto& pService : m_vetServices) {
        if (!pService->Start(*m_pDevice, m_pDevice->Config())) {
            Stop();
            return false;
        }
    }
    return true;
}

void SimServer::Stop()
{
    // The exchange makes a second or concurrent Stop return at once, so only one caller tears
    // down.
    if (!m_pImpl->bRunning.exchange(false)) {
        return;
    }
    // Reverse of the start order.
    for (auto it = m_vetServices.rbegin(); it != m_vetServices.rend(); ++it) {
        (*it)->Stop();
    }
    // Cleared before the thread is stopped, so pushes from other threads fail instead of writing
    // during teardown.
    m_pDevice->SetPushSink(nullptr);
    m_pImpl->bStop.store(true);
    const uint64_t nOne = 1;
    // Any non-zero counter makes the eventfd readable, so the result is not checked.
    [[maybe_unused]] const ssize_t nRet = write(m_pImpl->nWakeFd, &nOne, sizeof(nOne));
    // Every wait of the thread also watches the wake descriptor, and writes give up after a bounded time.
    if (m_pImpl->oThread.joinable()) {
        m_pImpl->oThread.join();
    }
    // Run usually closed the client already; this then only wakes WaitNoClient waiters.
    m_pImpl->CloseClient();
    close(m_pImpl->nListenFd);
    close(m_pImpl->nWakeFd);
    m_pImpl->nListenFd = -1;
    m_pImpl->nWakeFd = -1;
}

bool SimServer::IsRunning() const
{
    return m_pImpl->bRunning.load();
}

bool SimServer::IsClientConnected() const
{
    std::lock_guard<std::mutex> oGuard(m_pImpl->oClientLock);
    return m_pImpl->nClientFd >= 0;
}

// Returns the predicate's value at the end, so a host that connected and left again before the
// call yields false.
bool SimServer::WaitClient(int32_t nTimeoutMs) const
{
    std::unique_lock<std::mutex> oGuard(m_pImpl->oClientLock);
    return m_pImpl->oClientCond.wait_for(oGuard, std::chrono::milliseconds(nTimeoutMs),
                                         [&] { return m_pImpl->nClientFd >= 0; });
}

bool SimServer::WaitNoClient(int32_t nTimeoutMs) const
{
    std::unique_lock<std::mutex> oGuard(m_pImpl->oClientLock);
    return m_pImpl->oClientCond.wait_for(oGuard, std::chrono::milliseconds(nTimeoutMs),
                                         [&] { return m_pImpl->nClientFd < 0; });
}

// shutdown rather than close: the descriptor stays valid and owned by the connection thread, whose
// recv then sees the end.
void SimServer::DropClient()
{
    std::lock_guard<std::mutex> oGuard(m_pImpl->oClientLock);
    if (m_pImpl->nClientFd >= 0) {
        // The connection thread sees the end, closes the socket and goes back to accepting.
        shutdown(m_pImpl->nClientFd, SHUT_RDWR);
    }
}

// Reset to 0 by every Start.
int32_t SimServer::GetAcceptCount() const
{
    return m_pImpl->nAccepts.load();
}

} // namespace orvicbsim
