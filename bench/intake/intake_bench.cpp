// Throughput of the whole measurement intake: a simulated device (in a child process) pushes 2048-point laser
// profiles as fast as loopback takes them; the host takes each with GetDetectResult, reads its points and
// releases it. Beside it, a raw loopback TCP stream of the same message size, and the simulator's stream read
// raw. Heap allocations of the host side are counted per profile after warm-up.
#include "benchproc.h"
#include "keporvicbdevice.h"
#include "simparams.h"
#include "simserver.h"
#include "simstream.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {
std::atomic<uint64_t> g_nAllocations{0};
}

// The replaced operators pair malloc with free; GCC cannot see that through inlining and warns.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t n)
{
    g_nAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n != 0 ? n : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t n)
{
    return operator new(n);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Reads the device's queue depth for the report.
class CKepOrviCBDeviceTestAccess {
public:
    static int32_t QueueDepth(CKepOrviCBDevice* p) { return p->m_nResultCount.load(); }
};

namespace {
constexpr int32_t kPoints = 2048;
constexpr size_t kPackageBytes = 24 + 12 + 4 + static_cast<size_t>(kPoints) * 32;
constexpr char kSimAddress[] = "127.0.7.200";
constexpr char kRawAddress[] = "127.0.7.201";
constexpr char kSimRawAddress[] = "127.0.7.202";
constexpr uint16_t kPort = 6677;
constexpr uint32_t kChildRunMs = 600000;
// Warm-up: long enough for the queue, the pools and the receive blocks to reach their working size.
constexpr uint64_t kWarmUpMs = 3000;

void RunSimulator(const char* szAddress)
{
    orvicbsim::SimConfig sSim;
    sSim.szAddress = szAddress;
    sSim.nDeviceType = 1;
    orvicbsim::SimServer oServer(sSim);
    orvicbsim::SimInstallParams(oServer.Device());
    orvicbsim::SimStreamConfig sStream;
    sStream.nPointsPerProfile = kPoints;
    sStream.dFrameRate = 0.0;
    sStream.nMaxFrames = UINT64_MAX;
    sStream.nMaxRunMs = kChildRunMs;
    auto pStream = orvicbsim::SimStream::Install(oServer.Device(), sStream);
    if (!oServer.Start()) {
        return;
    }
    const uint64_t llEnd = KepKernel::GetTickCount64Ms() + kChildRunMs;
    while (KepKernel::GetTickCount64Ms() < llEnd) {
        KepKernel::SleepMs(200);
    }
    pStream->StopPushing();
    oServer.Stop();
}

struct SHost {
    KepPtr<IKepMemBlockPool> pMemPool;
    KepPtr<IKepSurfacePool> pSurfacePool;
    KepPtr<CKepOrviCBDevice> pDevice;
    bool bReady = false;
};
SHost* g_pHost = nullptr;

bool OpenHost()
{
    if (g_pHost != nullptr) {
        return g_pHost->bReady;
    }
    g_pHost = new SHost();
    KepKernel::KepCreateMemBlockPool(g_pHost->pMemPool.Out());
    KepKernel::KepCreateSurfacePool(g_pHost->pSurfacePool.Out());
    SDaxOrviCBDeviceInfoEx sInfo{};
    sInfo.nSize = sizeof(sInfo);
    sInfo.nInfoType = 1;
    std::strncpy(sInfo.szIP, kSimAddress, sizeof(sInfo.szIP) - 1);
    sInfo.nProtocolVersion = 3;
    sInfo.nDeviceType = 1;
    if (!KepCreateObject<CKepOrviCBDevice>(g_pHost->pDevice.Out(), &sInfo, g_pHost->pSurfacePool.Get(),
                                           g_pHost->pMemPool.Get())) {
        return false;
    }
    SKepOrviCBOpenParam sParam{640, 480, 1000, 0};
    for (int i = 0; i < 50 && g_pHost->pDevice->Open(&sParam) != 0; ++i) {
        KepKernel::SleepMs(100); // the simulator process may still be starting
    }
    g_pHost->bReady = g_pHost->pDevice->IsOpen() && g_pHost->pDevice->SetDetectType(0, nullptr, 0) == 0 &&
                      g_pHost->pDevice->StartDetect(0) == 0;
    return g_pHost->bReady;
}

void CloseHost()
{
    if (g_pHost != nullptr) {
        if (g_pHost->pDevice) {
            g_pHost->pDevice->StopDetect();
            g_pHost->pDevice->Close();
        }
        delete g_pHost;
        g_pHost = nullptr;
    }
}

// Takes one profile, reads every point when bRead, and releases it; false when none came.
bool TakeProfile(CKepOrviCBDevice* pDevice, bool bRead, double* pdSum)
{
    IKepDetectResult* pIResult = nullptr;
    if (pDevice->GetDetectResult(&pIResult, 5000) != 0 || pIResult == nullptr) {
        return false;
    }
    int32_t nCount = kPoints;
    if (bRead) {
        const SDax3DPosition* pPoints = static_cast<IKepDetectLaserResult*>(pIResult)->Get3DPositions(0, &nCount);
        for (int32_t i = 0; i < nCount && pPoints != nullptr; ++i) {
            *pdSum += pPoints[i].dZ;
        }
    }
    pIResult->Release();
    return nCount == kPoints;
}

// Arg 1: the host reads the points of every profile; arg 0: it only takes and releases (the transport alone).
void BM_Intake(benchmark::State& state)
{
    if (!OpenHost()) {
        state.SkipWithError("the simulated device could not be opened");
        return;
    }
    const bool bRead = state.range(0) != 0;
    CKepOrviCBDevice* pDevice = g_pHost->pDevice.Get();
    double dSum = 0.0;
    // Once per process: later runs find the pools and the queue at their working size.
    static bool s_bWarm = false;
    const uint64_t llWarmEnd = KepKernel::GetTickCount64Ms() + (s_bWarm ? 0 : kWarmUpMs);
    s_bWarm = true;
    while (KepKernel::GetTickCount64Ms() < llWarmEnd) {
        if (!TakeProfile(pDevice, bRead, &dSum)) {
            state.SkipWithError("no profile during warm-up");
            return;
        }
    }
    const uint64_t nAllocationsBefore = g_nAllocations.load();
    for (auto _ : state) {
        if (!TakeProfile(pDevice, bRead, &dSum)) {
            state.SkipWithError("no profile");
            break;
        }
    }
    const uint64_t nAllocations = g_nAllocations.load() - nAllocationsBefore;
    benchmark::DoNotOptimize(dSum);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPackageBytes));
    state.counters["allocs_per_profile"] =
        state.iterations() > 0 ? static_cast<double>(nAllocations) / static_cast<double>(state.iterations()) : 0.0;
    state.counters["queued_at_end"] = CKepOrviCBDeviceTestAccess::QueueDepth(pDevice);
}
BENCHMARK(BM_Intake)->Arg(1)->Arg(0)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMicrosecond);

void BM_RawLoopback(benchmark::State& state)
{
    // The host stays detecting on purpose: on an idle virtual machine the wake-up latency of sleeping cores,
    // not the stream, sets the raw figure (it halves); the intake runs with its cores busy.
    static intakebench::CRawReader* s_pReader = nullptr;
    if (s_pReader == nullptr) {
        s_pReader = new intakebench::CRawReader();
        if (!s_pReader->Connect(kRawAddress, kPort, 5000)) {
            state.SkipWithError("the raw writer could not be reached");
            return;
        }
    }
    std::vector<uint8_t> vetBuffer(kPackageBytes);
    for (auto _ : state) {
        if (!s_pReader->ReadExactly(vetBuffer.data(), vetBuffer.size())) {
            state.SkipWithError("the raw stream ended");
            break;
        }
        benchmark::DoNotOptimize(vetBuffer.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPackageBytes));
}
BENCHMARK(BM_RawLoopback)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMicrosecond);

// The simulator's own output rate: a raw reader starts detection by hand and drains the stream, no SDK.
void BM_SimulatorRaw(benchmark::State& state)
{
    static intakebench::CRawReader* s_pReader = nullptr;
    if (s_pReader == nullptr) {
        s_pReader = new intakebench::CRawReader();
        if (!s_pReader->Connect(kSimRawAddress, kPort, 5000)) {
            state.SkipWithError("the simulator could not be reached");
            return;
        }
        orvicbsim::SimPackage sStart;
        sStart.nCmd = 8;
        sStart.nItem = 7;
        sStart.nAction = 3;
        orvicbsim::SimPutU32(sStart.byPayload, 1);
        if (!s_pReader->WriteAll(orvicbsim::SimEncode(sStart))) {
            state.SkipWithError("the start could not be sent");
            return;
        }
    }
    // Resynchronise on whole packages once: the acknowledgement and reports come first.
    std::vector<uint8_t> vetBuffer(kPackageBytes);
    for (auto _ : state) {
        if (!s_pReader->ReadExactly(vetBuffer.data(), vetBuffer.size())) {
            state.SkipWithError("the stream ended");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPackageBytes));
}
BENCHMARK(BM_SimulatorRaw)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    // The helper processes start before this process has any thread.
    const int nSim = intakebench::StartChild([] { RunSimulator(kSimAddress); });
    const int nSimRaw = intakebench::StartChild([] { RunSimulator(kSimRawAddress); });
    const int nRaw =
        intakebench::StartChild([] { intakebench::RunRawWriter(kRawAddress, kPort, kPackageBytes, kChildRunMs); });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    CloseHost();
    intakebench::StopChild(nRaw);
    intakebench::StopChild(nSim);
    intakebench::StopChild(nSimRaw);
    return 0;
}
