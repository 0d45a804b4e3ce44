// Simulator server, Windows part: the listening socket, the connection thread and writes to the host.
#include "simserver.h"

#include "KepKernel.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orvicbsim {

namespace {

// Size of the receive buffer; one recv may hold several packages or part of one.
constexpr int32_t SIM_RECV_CHUNK = 65536;
// Longest wait for the host to take more bytes before a write gives up, which bounds Stop.
constexpr int32_t SIM_SEND_WAIT_MS = 2000;
// Windows sockets cannot be woken by an event in select; the thread looks at its stop flag this often.
constexpr int32_t SIM_POLL_SLICE_MS = 10;

// The function-local static runs WSAStartup once, thread-safely, and never calls WSACleanup; a
// failure is remembered, so later Starts also fail.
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
    // Winsock ignores select's first argument, so 0 is passed.
    fd_set sSet;
    FD_ZERO(&sSet);
    FD_SET(s, &sSet);
    // Splits milliseconds into seconds and microseconds: 2000 gives {2, 0}, 10 gives {0, 10000}.
    timeval sTime = {nMs / 1000, (nMs % 1000) * 1000};
    return select(0, bWrite ? nullptr : &sSet, bWrite ? &sSet : nullptr, nullptr, &sTime);
}

} // namespace

// Shared by the caller's threads and the connection thread. There is no wake descriptor: the
// connection thread waits in short select slices and rechecks bStop between them.
struct SimServer::Impl {
    SimDevice* pDevice = nullptr;
    SOCKET nListenFd = INVALID_SOCKET;
    std::thread oThread;
    std::atomic<bool> bStop{false};
    std::atomic<bool> bRunning{false};
    std::atomic<int32_t> nAccepts{0};

    // Wakes Pause when the server stops.
    std::mutex oStopLock;
    // Pause's wait predicate reads bStop, and Stop stores it under oStopLock, so a notification
    // cannot fall between the check and the wait.
    std::condition_variable oStopCond;

    // Guards the client socket and every write to it, so pushed and answered packages never interleave.
    mutable std::mutex oClientLock;
    mutable std::condition_variable oClientCond;
    // INVALID_SOCKET while no host is connected; Run sets it after accept and CloseClient resets
    // it.
    SOCKET nClientFd = INVALID_SOCKET;

    void Run();
    void Serve(SOCKET nFd);
    // Writes under oClientLock; false when the host is gone or does not take the bytes in time.
    bool WriteLocked(SOCKET nFd, const SimOutput& sOut);
    bool Write(const SimOutput& sOut);
    // Sleeps up to nMs; false when the server is stopping.
    bool Pause(int32_t nMs);
    void CloseClient();
};

// The accepted socket is non-blocking (set in Run), so a full send buffer returns WSAEWOULDBLOCK
// and leads to a select bounded by SIM_SEND_WAIT_MS.
bool SimServer::Impl::WriteLocked(SOCKET nFd, const SimOutput& sOut)
{
    const uint8_t* p = sOut.Bytes().data();
    const size_t nTotal = sOut.Bytes().size();
    size_t nSent = 0;
    while (nSent < nTotal) {
        const size_t nLeft = nTotal - nSent;
        // send takes an int length, so a large remainder is capped at 0x40000000 bytes a call;
        // with bSplitBytes every call carries one byte.
        const int nPiece = sOut.bSplitBytes ? 1 : static_cast<int>(nLeft > 0x40000000u ? 0x40000000u : nLeft);
        const int nRet = send(nFd, reinterpret_cast<const char*>(p + nSent), nPiece, 0);
        if (nRet > 0) {
            nSent += static_cast<size_t>(nRet);
            continue;
        }
        if (nRet < 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
            if (WaitSocket(nFd, true, SIM_SEND_WAIT_MS) <= 0 || bStop.load()) {
                return false;
            }
            continue;
        }
        // send returning 0, or any other error, ends the write.
        return false;
    }
    return true;
}

// Installed as the device's push sink by Start, so pushes from any thread share the lock with the
// replies Serve writes.
bool SimServer::Impl::Write(const SimOutput& sOut)
{
    std::lock_guard<std::mutex> oGuard(oClientLock);
    if (nClientFd == INVALID_SOCKET) {
        return false;
    }
    return WriteLocked(nClientFd, sOut);
}

// wait_for returns its predicate's value, so this yields true after a full nMs with no stop and
// false as soon as Stop sets bStop.
bool SimServer::Impl::Pause(int32_t nMs)
{
    std::unique_lock<std::mutex> oGuard(oStopLock);
    return !oStopCond.wait_for(oGuard, std::chrono::milliseconds(nMs), [this] { return bStop.load(); });
}

// Notifies even when no socket was open, so WaitNoClient waiters recheck.
void SimServer::Impl::CloseClient()
{
    std::lock_guard<std::mutex> oGuard(oClientLock);
    if (nClientFd != INVALID_SOCKET) {
        closesocket(nClientFd);
        nClientFd = INVALID_SOCKET;
    }
    oClientCond.notify_all();
}

// Waits in 10 ms slices, so a stop is noticed within about one slice even while the host is
// silent.
void SimServer::Impl::Serve(SOCKET nFd)
{
    SimStreamReader oReader;
    std::vector<uint8_t> byChunk(SIM_RECV_CHUNK);
    std::vector<SimPackage> vetPackages;
    while (!bStop.load()) {
        const int nReady = WaitSocket(nFd, false, SIM_POLL_SLICE_MS);
        if (nReady < 0) {
            return;
        }
        if (nReady == 0) {
            continue;
        }
        const int nRead = recv(nFd, reinterpret_cast<char*>(byChunk.data()), static_cast<int>(byChunk.size()), 0);
        // A select readiness that recv cannot honour just retries.
        if (nRead < 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
            continue;
        }
        // 0 is an orderly close, also produced by DropClient's shutdown; other errors end the
        // connection too.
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

// Accept loop of the connection thread; Serve runs inline, so one host is served at a time and
// later hosts wait in the backlog of 4.
void SimServer::Impl::Run()
{
    while (!bStop.load()) {
        const int nReady = WaitSocket(nListenFd, false, SIM_POLL_SLICE_MS);
        if (nReady < 0) {
            break;
        }
        if (nReady == 0) {
            continue;
        }
        // A failed accept just goes round the loop again.
        const SOCKET nFd = accept(nListenFd, nullptr, nullptr);
        if (nFd == INVALID_SOCKET) {
            continue;
        }
        // Non-blocking mode is what lets WriteLocked bound a stalled write instead of blocking in
        // send; the result is not checked.
        u_long nNonBlocking = 1;
        ioctlsocket(nFd, FIONBIO, &nNonBlocking);
        const BOOL bOne = TRUE;
        // TCP_NODELAY so small answers go out at once; a failure is ignored.
        setsockopt(nFd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&bOne), sizeof(bOne));
        {
            std::lock_guard<std::mutex> oGuard(oClientLock);
            nClientFd = nFd;
            // The socket and the count change under the lock together, so a woken WaitClient sees
            // both.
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

bool SimServer::Start(const std::string& szAddress)
{
    // Also refuses while already running, changing nothing.
    if (m_pImpl->bRunning.load() || !StartWinsock()) {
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
    const SOCKET nListen = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (nListen == INVALID_SOCKET) {
        return false;
    }
    const BOOL bOne = TRUE;
    // SO_REUSEADDR lets a restarted server bind the port again while an earlier connection
    // lingers; the result is ignored.
    setsockopt(nListen, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&bOne), sizeof(bOne));
    if (bind(nListen, reinterpret_cast<const sockaddr*>(&sAddr), sizeof(sAddr)) != 0 || listen(nListen, 4) != 0) {
        KepLogUtils::PrintLog(1, "orvicb-sim: cannot listen on %s:%u (error %d)", szAddress.c_str(),
                              static_cast<unsigned>(m_pDevice->Config().nPort), WSAGetLastError());
        closesocket(nListen);
        return false;
    }
    m_pImpl->nListenFd = nListen;
    m_pImpl->bStop.store(false);
    m_pImpl->nAccepts.store(0);
    Impl* pImpl = m_pImpl.get();
    // The sink holds the raw Impl pointer; Stop clears it before joining the thread and closing
    // the sockets.
    m_pDevice->SetPushSink([pImpl](const SimOutput& sOut) { return pImpl->Write(sOut); });
    // std::thread can throw; the sink and listening socket are undone so Start can be retried.
    try {
        m_pImpl->oThread = std::thread([pImpl] { pImpl->Run(); });
    } catch (...) {
        m_pDevice->SetPushSink(nullptr);
        closesocket(nListen);
        m_pImpl->nListenFd = INVALID_SOCKET;
        return false;
    }
    // Set only once the thread exists, so the Stop called for a failing service joins it.
    m_pImpl->bRunning.store(true);
    // Services start in the order added; on a failure Stop calls Stop on every service, including
    // those that never started.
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
    // The exchange lets only the first Stop tear down; later or concurrent calls return at once.
    if (!m_pImpl->bRunning.exchange(false)) {
        return;
    }
    for (auto it = m_vetServices.rbegin(); it != m_vetServices.rend(); ++it) {
        (*it)->Stop();
    }
    // Cleared first, so pushes from other threads fail instead of writing during teardown.
    m_pDevice->SetPushSink(nullptr);
    {
        // Stored under oStopLock so a Pause that just checked its predicate cannot miss the
        // notification and sleep out its whole delay.
        std::lock_guard<std::mutex> oGuard(m_pImpl->oStopLock);
        m_pImpl->bStop.store(true);
    }
    m_pImpl->oStopCond.notify_all();
    // Every wait of the thread is a short slice or the stop condition, and writes give up after a bounded time.
    if (m_pImpl->oThread.joinable()) {
        m_pImpl->oThread.join();
    }
    // Run usually closed the client already; this then only wakes WaitNoClient waiters.
    m_pImpl->CloseClient();
    closesocket(m_pImpl->nListenFd);
    m_pImpl->nListenFd = INVALID_SOCKET;
}

bool SimServer::IsRunning() const
{
    return m_pImpl->bRunning.load();
}

bool SimServer::IsClientConnected() const
{
    std::lock_guard<std::mutex> oGuard(m_pImpl->oClientLock);
    return m_pImpl->nClientFd != INVALID_SOCKET;
}

// Returns the predicate's value at the end, so a host that came and went before the call yields
// false.
bool SimServer::WaitClient(int32_t nTimeoutMs) const
{
    std::unique_lock<std::mutex> oGuard(m_pImpl->oClientLock);
    return m_pImpl->oClientCond.wait_for(oGuard, std::chrono::milliseconds(nTimeoutMs),
                                         [&] { return m_pImpl->nClientFd != INVALID_SOCKET; });
}

bool SimServer::WaitNoClient(int32_t nTimeoutMs) const
{
    std::unique_lock<std::mutex> oGuard(m_pImpl->oClientLock);
    return m_pImpl->oClientCond.wait_for(oGuard, std::chrono::milliseconds(nTimeoutMs),
                                         [&] { return m_pImpl->nClientFd == INVALID_SOCKET; });
}

// shutdown keeps the socket handle valid and owned by the connection thread, whose recv then
// returns 0.
void SimServer::DropClient()
{
    std::lock_guard<std::mutex> oGuard(m_pImpl->oClientLock);
    if (m_pImpl->nClientFd != INVALID_SOCKET) {
        // The connection thread sees the end, closes the socket and goes back to accepting.
        shutdown(m_pImpl->nClientFd, SD_BOTH);
    }
}

// Reset to 0 by every Start.
int32_t SimServer::GetAcceptCount() const
{
    return m_pImpl->nAccepts.load();
}

} // namespace orvicbsim
