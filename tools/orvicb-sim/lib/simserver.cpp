// Simulator server: reading the host's packages out of the byte stream, the connection thread and writes to
// the host. The sockets themselves are in simtcp_<platform>.cpp.
#include "simserver.h"

#include "KepKernel.h"
#include "simtcp.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace orvicbsim {

namespace {

// Every package starts with this head marker and ends with the tail marker below.
constexpr uint8_t SIM_HEAD[4] = {'c', 'm', 'd', 's'};
constexpr uint8_t SIM_TAIL[4] = {'c', 'm', 'd', 'e'};
// A payload length field above 64 MiB, or below zero, is treated as a broken stream, not waited
// for.
constexpr int64_t SIM_MAX_PAYLOAD = 64 * 1024 * 1024;
constexpr int32_t SIM_RECV_CHUNK = 65536;
// How long a write that the socket cannot take waits for the socket to become writable before
// giving up.
constexpr int32_t SIM_SEND_WAIT_MS = 2000;

} // namespace

// Package layout: head at 0, unique id at 4, command word at 8, payload length at 16, payload from
// 20, tail after it; total is payload + 24, so an 8-byte payload makes a 32-byte package with its
// tail at 28. Bytes of an unfinished package stay buffered for the next call.
SimStreamReader::EResult SimStreamReader::Feed(const uint8_t* pData, size_t nLength, std::vector<SimPackage>* pvetOut)
{
    if (pData != nullptr && nLength > 0) {
        m_byBuffer.insert(m_byBuffer.end(), pData, pData + nLength);
    }
    size_t nPos = 0;
    EResult eResult = EResult::eOK;
    while (m_byBuffer.size() - nPos >= 4) {
        const uint8_t* p = m_byBuffer.data() + nPos;
        const size_t nAvail = m_byBuffer.size() - nPos;
        if (std::memcmp(p, SIM_HEAD, 4) != 0) {
            ++nPos; // resynchronise on the next head marker
            continue;
        }
        // The header up to the length field is not all here yet; keep the bytes from nPos and wait
        // for more.
        if (nAvail < 20) {
            break;
        }
        const int32_t nPayload = SimGetI32(p + 16);
        if (nPayload < 0 || nPayload > SIM_MAX_PAYLOAD) {
            eResult = EResult::eBroken;
            break;
        }
        const size_t nTotal = static_cast<size_t>(nPayload) + 24;
        if (nAvail < nTotal) {
            break;
        }
        // A head marker without a matching tail is taken as a false start, and the search goes on
        // one byte later instead of skipping nTotal bytes.
        if (std::memcmp(p + nTotal - 4, SIM_TAIL, 4) != 0) {
            ++nPos;
            continue;
        }
        SimPackage sPackage;
        sPackage.nUniqueID = static_cast<uint32_t>(SimGetI32(p + 4));
        const uint32_t nCmdData = static_cast<uint32_t>(SimGetI32(p + 8));
        // Splits the command word as SimKey builds it: group in the top byte, action in the next,
        // item in the low 16 bits.
        sPackage.nCmd = static_cast<int32_t>(nCmdData >> 24);
        sPackage.nAction = static_cast<int32_t>((nCmdData >> 16) & 0xFF);
        sPackage.nItem = static_cast<int32_t>(nCmdData & 0xFFFF);
        sPackage.byPayload.assign(p + 20, p + 20 + nPayload);
        // With no output vector the package is parsed and dropped.
        if (pvetOut != nullptr) {
            pvetOut->push_back(std::move(sPackage));
        }
        nPos += nTotal;
    }
    // Only consumed bytes are removed, so a partial package and its head marker survive to the
    // next Feed.
    m_byBuffer.erase(m_byBuffer.begin(), m_byBuffer.begin() + static_cast<std::ptrdiff_t>(nPos));
    if (eResult == EResult::eBroken) {
        // After a bad length field nothing buffered is kept.
        m_byBuffer.clear();
    }
    return eResult;
}

// State shared by the connection thread, the push sink and the test-facing SimServer methods.
struct SimServer::Impl {
    SimDevice* pDevice = nullptr;
    intptr_t hListen = simtcp::kInvalid;
    simtcp::CStopSignal oStop;
    std::thread oThread;
    std::atomic<bool> bStop{false};
    // Guards Start and Stop; Start refuses while set and Stop does nothing while clear.
    std::atomic<bool> bRunning{false};
    // Counts accepted connections since the last Start.
    std::atomic<int32_t> nAccepts{0};

    // Guards the client socket and every write to it, so pushed and answered packages never interleave.
    mutable std::mutex oClientLock;
    mutable std::condition_variable oClientCond;
    // The socket being served, kInvalid when none; Run serves one connection to its end before
    // accepting the next.
    intptr_t hClient = simtcp::kInvalid;

    void Run();
    void Serve(intptr_t hSocket);
    // Writes under oClientLock; false when the host is gone or does not take the bytes in time.
    bool WriteLocked(intptr_t hSocket, const SimOutput& sOut);
    bool Write(const SimOutput& sOut);
    // Sleeps up to nMs; false when the server is stopping.
    bool Pause(int32_t nMs) { return oStop.Sleep(nMs) && !bStop.load(); }
    void CloseClient();
};

// The caller holds oClientLock. With bSplitBytes each Send carries one byte; a return of -1 is
// waited out with WaitWritable, and any other non-positive return ends the write with false.
bool SimServer::Impl::WriteLocked(intptr_t hSocket, const SimOutput& sOut)
{
    const std::vector<uint8_t>& byBytes = sOut.Bytes();
    size_t nSent = 0;
    while (nSent < byBytes.size()) {
        const size_t nPiece = sOut.bSplitBytes ? 1 : byBytes.size() - nSent;
        const int64_t nRet = simtcp::Send(hSocket, byBytes.data() + nSent, nPiece);
        if (nRet > 0) {
            nSent += static_cast<size_t>(nRet);
            continue;
        }
        if (nRet == -1) {
            if (!simtcp::WaitWritable(hSocket, SIM_SEND_WAIT_MS) || bStop.load()) {
                return false;
            }
            continue;
        }
        return false;
    }
    return true;
}

// Used by the push sink; false when no host is connected.
bool SimServer::Impl::Write(const SimOutput& sOut)
{
    std::lock_guard<std::mutex> oGuard(oClientLock);
    if (hClient == simtcp::kInvalid) {
        return false;
    }
    return WriteLocked(hClient, sOut);
}

// Notifies even when there was no socket, so WaitNoClient callers re-check at once.
void SimServer::Impl::CloseClient()
{
    std::lock_guard<std::mutex> oGuard(oClientLock);
    if (hClient != simtcp::kInvalid) {
        simtcp::Close(hClient);
        hClient = simtcp::kInvalid;
    }
    oClientCond.notify_all();
}

void SimServer::Impl::Serve(intptr_t hSocket)
{
    SimStreamReader oReader;
    std::vector<uint8_t> byChunk(SIM_RECV_CHUNK);
    std::vector<SimPackage> vetPackages;
    while (!bStop.load()) {
        // Anything but readable, including a raised stop signal, ends serving.
        if (oStop.WaitReadable(hSocket) != simtcp::CStopSignal::EWait::eReadable) {
            return;
        }
        const int64_t nRead = simtcp::Recv(hSocket, byChunk.data(), byChunk.size());
        // A return of -1 is retried; 0 or any other negative value ends the connection.
        if (nRead == -1) {
            continue;
        }
        if (nRead <= 0) {
            return;
        }
        vetPackages.clear();
        if (oReader.Feed(byChunk.data(), static_cast<size_t>(nRead), &vetPackages) != SimStreamReader::EResult::eOK) {
            KepLogUtils::PrintLog(2, "orvicb-sim: broken package length from the host, closing");
            return;
        }
        for (const SimPackage& sPackage : vetPackages) {
            // Delays are slept on this thread, so later outputs and any packages still unread wait
            // behind them.
            for (const SimOutput& sOut : pDevice->OnPackage(sPackage)) {
                if (sOut.nDelayBeforeMs > 0 && !Pause(sOut.nDelayBeforeMs)) {
                    return;
                }
                // The lock is taken per output, so a push can come between two outputs but never
                // inside one.
                std::lock_guard<std::mutex> oGuard(oClientLock);
                // Serving ends when the client slot no longer holds this socket or the write
                // fails.
                if (hClient != hSocket || !WriteLocked(hSocket, sOut)) {
                    return;
                }
                // The remaining outputs of this package are dropped and the connection closes.
                if (sOut.bCloseAfter) {
                    return;
                }
            }
        }
    }
}

void SimServer::Impl::Run()
{
    while (!bStop.load()) {
        if (oStop.WaitReadable(hListen) != simtcp::CStopSignal::EWait::eReadable) {
            break;
        }
        // A failed accept goes back to waiting; connections that arrive meanwhile wait in the
        // listen queue.
        const intptr_t hSocket = simtcp::Accept(hListen);
        if (hSocket == simtcp::kInvalid) {
            continue;
        }
        {
            // The socket is published and counted under the lock before WaitClient waiters are
            // woken.
            std::lock_guard<std::mutex> oGuard(oClientLock);
            hClient = hSocket;
            nAccepts.fetch_add(1);
            oClientCond.notify_all();
        }
        Serve(hSocket);
        // Runs whatever ended Serve, so the client slot is always cleared before the next accept.
        CloseClient();
    }
}

SimServer::SimServer(SimConfig sConfig)
    : m_pDevice(std::make_unique<SimDevice>(std::move(sConfig))), m_pImpl(std::make_unique<Impl>())
{
    // The device is owned by the server; Impl only borrows it through this pointer.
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

// Order: listen, arm the stop signal, reset the flags, install the push sink, start the thread,
// then the services; each failure undoes what came before it.
bool SimServer::Start(const std::string& szAddress)
{
    if (m_pImpl->bRunning.load()) {
        return false;
    }
    const intptr_t hListen = simtcp::Listen(szAddress, m_pDevice->Config().nPort);
    if (hListen == simtcp::kInvalid) {
        return false;
    }
    if (!m_pImpl->oStop.Arm()) {
        simtcp::Close(hListen);
        return false;
    }
    m_pImpl->hListen = hListen;
    m_pImpl->bStop.store(false);
    m_pImpl->nAccepts.store(0);
    Impl* pImpl = m_pImpl.get();
    // Device pushes go through Write and so share the client lock with answers.
    m_pDevice->SetPushSink([pImpl](const SimOutput& sOut) { return pImpl->Write(sOut); });
    try {
        m_pImpl->oThread = std::thread([pImpl] { pImpl->Run(); });
    } catch (...) {
        m_pDevice->SetPushSink(nullptr);
        simtcp::Close(hListen);
        m_pImpl->hListen = simtcp::kInvalid;
        return false;
    }
    // Set before the services start, so a failing service's Stop does the full teardown.
    m_pImpl->bRunning.store(true);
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
    // The exchange makes a second Stop, or a Stop without a Start, return at once.
    if (!m_pImpl->bRunning.exchange(false)) {
        return;
    }
    for (auto it = m_vetServices.rbegin(); it != m_vetServices.rend(); ++it) {
        (*it)->Stop();
    }
    // Cleared before the thread ends, so later pushes are not written to the socket.
    m_pDevice->SetPushSink(nullptr);
    m_pImpl->bStop.store(true);
    m_pImpl->oStop.Raise();
    // Every wait of the thread also watches the stop signal, and writes give up after a bounded time.
    if (m_pImpl->oThread.joinable()) {
        m_pImpl->oThread.join();
    }
    // The client is closed only after the join, so the thread never writes to a closed handle.
    m_pImpl->CloseClient();
    simtcp::Close(m_pImpl->hListen);
    m_pImpl->hListen = simtcp::kInvalid;
}

bool SimServer::IsRunning() const
{
    return m_pImpl->bRunning.load();
}

bool SimServer::IsClientConnected() const
{
    std::lock_guard<std::mutex> oGuard(m_pImpl->oClientLock);
    return m_pImpl->hClient != simtcp::kInvalid;
}

// Returns at once when a client is already connected; false if none arrives within the timeout.
bool SimServer::WaitClient(int32_t nTimeoutMs) const
{
    std::unique_lock<std::mutex> oGuard(m_pImpl->oClientLock);
    return m_pImpl->oClientCond.wait_for(oGuard, std::chrono::milliseconds(nTimeoutMs),
                                         [&] { return m_pImpl->hClient != simtcp::kInvalid; });
}

bool SimServer::WaitNoClient(int32_t nTimeoutMs) const
{
    std::unique_lock<std::mutex> oGuard(m_pImpl->oClientLock);
    return m_pImpl->oClientCond.wait_for(oGuard, std::chrono::milliseconds(nTimeoutMs),
                                         [&] { return m_pImpl->hClient == simtcp::kInvalid; });
}

void SimServer::DropClient()
{
    // Only shuts the socket down; the handle stays in hClient until the connection thread closes
    // it.
    std::lock_guard<std::mutex> oGuard(m_pImpl->oClientLock);
    if (m_pImpl->hClient != simtcp::kInvalid) {
        // The connection thread sees the end, closes the socket and goes back to accepting.
        simtcp::Shutdown(m_pImpl->hClient);
    }
}

int32_t SimServer::GetAcceptCount() const
{
    return m_pImpl->nAccepts.load();
}

} // namespace orvicbsim
