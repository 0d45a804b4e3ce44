// Transfer benchmarks on loopback: command round trip against raw 24-byte ping-pong, and framing of 64 KiB
// packages through the TCP client against a plain recv loop.
#include "keporvicbcmdtransfer.h"
#include "kepobject.h"
#include "keptcpclient.h"
#include "simserver.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// All servers share one port but bind different 127.x loopback addresses, so they never collide.
constexpr int kPort = 6677;
constexpr const char* kPingAddress = "127.0.3.250";
constexpr const char* kCommandAddress = "127.0.3.251";
constexpr const char* kStreamAddress = "127.0.3.252";
constexpr int32_t kStreamPayload = 64 * 1024;
// 65,536 + 24 = 65,560 bytes. CCountingReceiver flags any framed block of another size, so this
// must equal the encoded size of one ServeStream package.
constexpr int32_t kStreamPackage = kStreamPayload + 24;
// 64 × 65,560 = 4,195,840 bytes per iteration for both 64 KiB benchmarks.
constexpr int64_t kPackagesPerIteration = 64;

// TCP_NODELAY sends each 24-byte ping at once instead of holding it under Nagle's algorithm. The 4
// MiB receive buffer is set before connect so it affects window scaling. Returns -1 when connect
// fails.
int ConnectTo(const char* szAddress)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sAddr{};
    sAddr.sin_family = AF_INET;
    sAddr.sin_port = htons(kPort);
    inet_pton(AF_INET, szAddress, &sAddr.sin_addr);
    const int nOne = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof(nOne));
    const int nBuf = 0x400000;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &nBuf, sizeof(nBuf));
    if (connect(fd, reinterpret_cast<const sockaddr*>(&sAddr), sizeof(sAddr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Loops over short reads and returns false on close or error. The pointer and the remaining count
// move together.
bool ReadExactly(int fd, uint8_t* p, size_t n)
{
    while (n > 0) {
        const ssize_t r = recv(fd, p, n, 0);
        if (r <= 0) {
            return false;
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// A one-connection-at-a-time loopback server running fnServe on each accepted socket until Stop.
class CRawServer {
public:
    // Binds and listens, and starts the thread even if that failed. Run then exits at once, so
    // OK() is the only report of failure.
    CRawServer(const char* szAddress, std::function<void(int fd, std::atomic<bool>& bStop)> fnServe)
        : m_fnServe(std::move(fnServe))
    {
        m_nListen = socket(AF_INET, SOCK_STREAM, 0);
        const int nOne = 1;
        setsockopt(m_nListen, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof(nOne));
        sockaddr_in sAddr{};
        sAddr.sin_family = AF_INET;
        sAddr.sin_port = htons(kPort);
        inet_pton(AF_INET, szAddress, &sAddr.sin_addr);
        m_bOK = bind(m_nListen, reinterpret_cast<const sockaddr*>(&sAddr), sizeof(sAddr)) == 0 &&
                listen(m_nListen, 4) == 0;
        // Started last, after m_nListen and m_bOK are set, because Run reads both.
        m_oThread = std::thread([this] { Run(); });
    }
    // join waits for any running fnServe. Each benchmark here closes its client before the server
    // leaves scope, which makes the serve's I/O fail so it returns.
    ~CRawServer()
    {
        m_bStop.store(true);
        shutdown(m_nListen, SHUT_RDWR);
        m_oThread.join();
        close(m_nListen);
    }
    bool OK() const { return m_bOK; }

private:
    void Run()
    {
        // Serves one connection at a time. Further clients wait in the listen backlog of 4 until
        // fnServe returns.
        while (!m_bStop.load() && m_bOK) {
            pollfd sPoll{m_nListen, POLLIN, 0};
            if (poll(&sPoll, 1, 100) <= 0) {
                continue;
            }
            const int fd = accept(m_nListen, nullptr, nullptr);
            if (fd < 0) {
                continue;
            }
            const int nOne = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof(nOne));
            m_fnServe(fd, m_bStop);
            close(fd);
        }
    }
    std::function<void(int, std::atomic<bool>&)> m_fnServe;
    int m_nListen = -1;
    bool m_bOK = false;
    std::atomic<bool> m_bStop{false};
    std::thread m_oThread;
};

// Sends 64 KiB packages back to back for as long as the peer reads.
void ServeStream(int fd, std::atomic<bool>& bStop)
{
    // Encodes 16 packages once, with ids 0–15 and payloads filled with their index: 16 × 65,560 =
    // 1,048,960 bytes. Resending this burst keeps encoding out of the measured stream.
    std::vector<uint8_t> byBurst;
    for (int i = 0; i < 16; ++i) {
        orvicbsim::SimPackage s;
        s.nCmd = 5;
        s.nItem = 6;
        s.nAction = 4;
        s.nUniqueID = static_cast<uint32_t>(i);
        s.byPayload.assign(kStreamPayload, static_cast<uint8_t>(i));
        const auto by = orvicbsim::SimEncode(s);
        byBurst.insert(byBurst.end(), by.begin(), by.end());
    }
    // bStop is checked only between bursts. A failed send, such as when the reader closes, ends
    // the serve sooner.
    while (!bStop.load()) {
        size_t nSent = 0;
        while (nSent < byBurst.size()) {
            const ssize_t r = send(fd, byBurst.data() + nSent, byBurst.size() - nSent, MSG_NOSIGNAL);
            if (r <= 0) {
                return;
            }
            nSent += static_cast<size_t>(r);
        }
    }
}

void BM_RawPingPong24(benchmark::State& state)
{
    // The echo server reads exactly 24 bytes and writes the same 24 back until the client closes
    // or stop is set.
    CRawServer oServer(kPingAddress, [](int fd, std::atomic<bool>& bStop) {
        uint8_t by[24];
        while (!bStop.load() && ReadExactly(fd, by, sizeof(by))) {
            if (send(fd, by, sizeof(by), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(by))) {
                return;
            }
        }
    });
    if (!oServer.OK()) {
        state.SkipWithError("cannot listen");
        return;
    }
    const int fd = ConnectTo(kPingAddress);
    if (fd < 0) {
        state.SkipWithError("cannot connect");
        return;
    }
    // The first four bytes are set and the rest are zero. Each echo is read back into the same
    // buffer.
    uint8_t by[24] = {'c', 'm', 'd', 's'};
    // Each iteration is one full round trip: send 24 bytes, then block until all 24 come back.
    for (auto _ : state) {
        if (send(fd, by, sizeof(by), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(by)) ||
            !ReadExactly(fd, by, sizeof(by))) {
            state.SkipWithError("ping-pong broke");
            break;
        }
    }
    close(fd);
}
BENCHMARK(BM_RawPingPong24)->UseRealTime()->MinTime(1.0);

void BM_CommandRoundTrip(benchmark::State& state)
{
    orvicbsim::SimConfig sConfig;
    sConfig.szAddress = kCommandAddress;
    orvicbsim::SimServer oServer(sConfig);
    if (!oServer.Start()) {
        state.SkipWithError("cannot start the simulator");
        return;
    }
    KepPtr<IKepMemBlockPool> pPool;
    KepKernel::KepCreateMemBlockPool(pPool.Out());
    KepPtr<CKepOrviCBCmdTransfer> pTransfer;
    if (!KepCreateOrviCBCmdTransfer(pPool.Get(), kCommandAddress, kPort, 3, pTransfer.Out())) {
        state.SkipWithError("cannot connect");
        return;
    }
    for (auto _ : state) {
        // Each iteration is one command and its reply through the SDK transfer. Any nonzero return
        // ends the run as failed.
        if (pTransfer->SendCommand(eCmdGetVersion, nullptr, 0, 3000) != 0) {
            state.SkipWithError("command failed");
            break;
        }
    }
    // The simulator keeps a log of every package; it is part of its cost, not of the transfer's.
    pTransfer.Reset();
    oServer.Stop();
}
BENCHMARK(BM_CommandRoundTrip)->UseRealTime()->MinTime(1.0);

// Receives raw bytes with no framing. The count resets each iteration, so bytes read past
// 4,195,840 are dropped rather than credited, and SetBytesProcessed credits exactly llPerIteration
// per iteration.
void BM_PlainRecv64K(benchmark::State& state)
{
    CRawServer oServer(kStreamAddress, ServeStream);
    const int fd = ConnectTo(kStreamAddress);
    if (!oServer.OK() || fd < 0) {
        state.SkipWithError("cannot connect");
        return;
    }
    std::vector<uint8_t> byBuffer(256 * 1024);
    const int64_t llPerIteration = kPackagesPerIteration * kStreamPackage;
    for (auto _ : state) {
        int64_t llGot = 0;
        while (llGot < llPerIteration) {
            const ssize_t r = recv(fd, byBuffer.data(), byBuffer.size(), 0);
            if (r <= 0) {
                state.SkipWithError("stream broke");
                // break leaves only the inner loop. SkipWithError ends the outer loop at its next
                // check.
                break;
            }
            llGot += r;
        }
    }
    state.SetBytesProcessed(state.iterations() * llPerIteration);
    close(fd);
}
BENCHMARK(BM_PlainRecv64K)->UseRealTime()->MinTime(1.0);

// Receives one callback per framed package on the client's thread. It counts packages, flags wrong
// sizes, and wakes WaitFor once the count reaches the target. Notifying under the lock means a
// waiter is either before its predicate check or already waiting, so the wake-up is never lost.
class CCountingReceiver : public IKepTCPClientNotify {
public:
    void OnRecvData(IKepMemBlock* pIMemBlock) override
    {
        if (pIMemBlock->GetSize() != kStreamPackage) {
            m_bBad.store(true);
        }
        // fetch_add returns the old value, so adding one gives this package's running count.
        const int64_t n = m_llCount.fetch_add(1) + 1;
        if (n >= m_llTarget.load()) {
            std::lock_guard<std::mutex> oGuard(m_oLock);
            m_oCond.notify_all();
        }
    }
    // A disconnect sets the bad flag, so WaitFor returns false at once instead of after 10 s.
    void OnDisconnect(int32_t) override
    {
        m_bBad.store(true);
        std::lock_guard<std::mutex> oGuard(m_oLock);
        m_oCond.notify_all();
    }
    // The count is never reset, so callers pass a running total. The predicate is checked under
    // the lock before sleeping, so a target already reached returns at once. Returns false on the
    // 10 s timeout or on the bad flag.
    bool WaitFor(int64_t llCount)
    {
        m_llTarget.store(llCount);
        std::unique_lock<std::mutex> oGuard(m_oLock);
        return m_oCond.wait_for(oGuard, std::chrono::seconds(10),
                                [&] { return m_llCount.load() >= llCount || m_bBad.load(); }) &&
               !m_bBad.load();
    }

private:
    std::atomic<int64_t> m_llCount{0};
    // Starts at INT64_MAX so OnRecvData never notifies before the first WaitFor sets a target.
    std::atomic<int64_t> m_llTarget{INT64_MAX};
    std::atomic<bool> m_bBad{false};
    std::mutex m_oLock;
    std::condition_variable m_oCond;
};

void BM_FramedRecv64K(benchmark::State& state)
{
    CRawServer oServer(kStreamAddress, ServeStream);
    KepPtr<IKepMemBlockPool> pPool;
    KepKernel::KepCreateMemBlockPool(pPool.Out());
    KepPtr<IKepTCPClient> pClient;
    KepCreateTCPClient(pPool.Get(), pClient.Out());
    CCountingReceiver oReceiver;
    if (!oServer.OK() || !pClient->Connect(kStreamAddress, kPort, &oReceiver)) {
        state.SkipWithError("cannot connect");
        return;
    }
    // Grows by 64 each iteration to match the receiver's running count. Packages that arrived
    // after connect but before timing also count, so the first wait can finish early.
    int64_t llTarget = 0;
    for (auto _ : state) {
        llTarget += kPackagesPerIteration;
        if (!oReceiver.WaitFor(llTarget)) {
            state.SkipWithError("stream broke");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kPackagesPerIteration * kStreamPackage);
    // Runs while oReceiver and the server still exist. They are destroyed after this, in reverse
    // order of declaration.
    pClient->Close();
}
BENCHMARK(BM_FramedRecv64K)->UseRealTime()->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
