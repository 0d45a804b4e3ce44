// Laser decoding speed against a plain copy of the same bytes, and heap allocations per result in steady state.
#include "kepdetectfactory.h"
#include "kepdetectlaserresult.h"
#include "keporvicbdetectlaserblock.h"
#include "simencode_laser.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

// Every heap allocation of the process is counted.
namespace {
// Each replaced operator new below adds one here. Report reads it before and after a timed loop,
// and the difference is the number of allocations in that loop. Relaxed ordering is enough because
// the code uses only the total.
std::atomic<uint64_t> g_nAllocations{0};
}

// Replaces the global throwing new. It counts the call, turns a zero-byte request into one byte so
// each call gets its own non-null pointer, and throws bad_alloc when malloc fails.
void* operator new(std::size_t nSize)
{
    g_nAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(nSize == 0 ? 1 : nSize)) {
        return p;
    }
    throw std::bad_alloc();
}
// Forwards to the counting scalar form, so each new[] is counted once.
void* operator new[](std::size_t nSize) { return operator new(nSize); }
// The nothrow form is counted too, but it hands back malloc's null on failure instead of throwing.
void* operator new(std::size_t nSize, const std::nothrow_t&) noexcept
{
    g_nAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(nSize == 0 ? 1 : nSize);
}
void* operator new[](std::size_t nSize, const std::nothrow_t& t) noexcept { return operator new(nSize, t); }
// The replaced operator new allocates with malloc, so free is the matching release.
#if defined(__GNUC__) && !defined(__clang__)
#    pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// Every replaced new allocates with malloc, so each delete form frees. The sized forms ignore the
// size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Points per simulated profile. Each decode is checked against this count. Report credits this
// many items and 32 bytes per point for each iteration.
constexpr int32_t kPoints = 2048;

// Built once and shared by every benchmark. It encodes one kPoints profile, copies it into a
// pooled memory block and opens a result window over the whole payload.
struct Fixture {
    Fixture()
    {
        KepKernel::KepCreateMemBlockPool(pIMemPool.Out());
        KepKernel::KepCreateSurfacePool(pISurfacePool.Out());
        KepCreateDetectFactory(pIFactory.Out());
        orvicbsim::SimLaserProfile sProfile;
        sProfile.vetPoints = orvicbsim::SimMakeLaserLine(kPoints, 5);
        byPayload = orvicbsim::SimEncodeLaserProfile(sProfile);
        KepPtr<IKepMemBlock> pIBlock;
        pIMemPool->CreateMemBlock(static_cast<int32_t>(byPayload.size()), pIBlock.Out());
        SKepMemBlockData sData;
        pIBlock->Lock(&sData);
        std::memcpy(sData.pData, byPayload.data(), byPayload.size());
        pIBlock->Unlock();
        KepCreateResultDataMemBlock(pIBlock.Get(), 0, static_cast<int32_t>(byPayload.size()), pIWindow.Out());
        // Only these four dQMatrix entries and the right X offset are set. Every other create
        // field keeps its default, and the same sCreate is passed to each benchmark.
        sCreate.dQMatrix[3] = -320;
        sCreate.dQMatrix[7] = -240;
        sCreate.dQMatrix[11] = 1000;
        sCreate.dQMatrix[14] = 0.01;
        sCreate.nRightOffsetX = 3;
    }

    KepPtr<IKepMemBlockPool> pIMemPool;
    KepPtr<IKepSurfacePool> pISurfacePool;
    KepPtr<IKepDetectFactory> pIFactory;
    KepPtr<IKepOrviCBResultDataMemBlock> pIWindow;
    std::vector<uint8_t> byPayload;
    SKepDetectCreateParam sCreate;
};

// The function-local static builds the fixture on the first call. Each benchmark calls this before
// its allocation snapshot, so the fixture's own allocations are never counted.
Fixture& GetFixture()
{
    static Fixture s_oFixture;
    return s_oFixture;
}

// Parameters for proc:1. The 3×3 matrix is an orthonormal rotation about Z, since 0.8² + 0.6² = 1.
// The ±1e6 half-width and Z range are wide, and the point-count check in BM_LaserResult expects
// all kPoints to come through.
SKepLaserResultAfterProcParam TransformAndFilter()
{
    SKepLaserResultAfterProcParam s;
    s.bEnableTransform = true;
    const double aRotate[9] = {0.8, 0.6, 0, -0.6, 0.8, 0, 0, 0, 1};
    std::memcpy(s.dRotate, aRotate, sizeof(aRotate));
    s.dZBase = 500;
    s.dZScale = 1;
    s.dXHalfWidth = 1e6;
    s.nFilterFlags = 0x10;
    s.dZRange[0] = -1e6;
    s.dZRange[1] = 1e6;
    return s;
}

// Example: 1000 iterations credit 2,048,000 items and 65,536,000 bytes. A steady-state
// allocs_per_result of 0 means the timed loop made no heap allocation.
void Report(benchmark::State& state, uint64_t nAllocationsBefore)
{
    state.SetItemsProcessed(state.iterations() * kPoints);
    state.SetBytesProcessed(state.iterations() * kPoints * 32);
    state.counters["allocs_per_result"] =
        static_cast<double>(g_nAllocations.load() - nAllocationsBefore) / static_cast<double>(state.iterations());
}

// The reference: copying the point records once.
void BM_PlainCopy(benchmark::State& state)
{
    Fixture& f = GetFixture();
    std::vector<uint8_t> byOut(static_cast<size_t>(kPoints) * 32);
    // Starts 16 bytes into the encoded payload and copies kPoints × 32 = 65,536 bytes, the amount
    // Report credits.
    const uint8_t* pPoints = f.byPayload.data() + 16;
    const uint64_t nBefore = g_nAllocations.load();
    for (auto _ : state) {
        std::memcpy(byOut.data(), pPoints, byOut.size());
        // byOut is never read, so these two calls keep the compiler from removing the memcpy as
        // dead.
        benchmark::DoNotOptimize(byOut.data());
        benchmark::ClobberMemory();
    }
    Report(state, nBefore);
}
BENCHMARK(BM_PlainCopy);

// One frame as the device produces it: a pooled result bound to the window, decoded, released to its pool.
// pixels:1 also asks for the 2D positions (a plain mode-0 decode projects them only then).
void BM_LaserResult(benchmark::State& state)
{
    Fixture& f = GetFixture();
    const int32_t nMode = static_cast<int32_t>(state.range(0));
    const bool bProc = state.range(1) != 0;
    const bool bPixels = state.range(2) != 0;
    // proc:0 passes default-constructed parameters.
    const SKepLaserResultAfterProcParam sParam = bProc ? TransformAndFilter() : SKepLaserResultAfterProcParam();
    for (int i = 0; i < 4; ++i) { // warm-up: the pool holds its element, the arrays their capacity
        IKepDetectResult* pIResult = nullptr;
        f.pIFactory->CreateDetectResult(0, f.pIWindow.Get(), f.pISurfacePool.Get(), f.sCreate, &pIResult);
        // The factory is asked for type 0 and the result is cast to the laser interface. The cast
        // relies on type 0 yielding a laser result.
        auto* pILaser = static_cast<IKepDetectLaserResult*>(pIResult);
        pILaser->SetAfterProcParam(sParam);
        int32_t nCount = 0;
        pILaser->Get3DPositions(nMode, &nCount);
        pIResult->Release();
    }
    // The snapshot comes after warm-up, so growth of the pool and arrays is not counted per
    // result.
    const uint64_t nBefore = g_nAllocations.load();
    for (auto _ : state) {
        IKepDetectResult* pIResult = nullptr;
        f.pIFactory->CreateDetectResult(0, f.pIWindow.Get(), f.pISurfacePool.Get(), f.sCreate, &pIResult);
        auto* pILaser = static_cast<IKepDetectLaserResult*>(pIResult);
        pILaser->SetAfterProcParam(sParam);
        int32_t nCount = 0;
        // Get3DPositions writes nCount. With pixels:1, Get2DPositions overwrites it, so the check
        // below tests the last call.
        benchmark::DoNotOptimize(pILaser->Get3DPositions(nMode, &nCount));
        if (bPixels) {
            benchmark::DoNotOptimize(pILaser->Get2DPositions(nMode, &nCount));
        }
        // SkipWithError ends the loop at its next check. Release still runs for this result.
        if (nCount != kPoints) {
            state.SkipWithError("wrong point count");
        }
        pIResult->Release();
    }
    Report(state, nBefore);
}
// Four runs: a plain mode-0 decode, the same with 2D positions, mode 0 with transform and filter,
// and mode 1 with them.
BENCHMARK(BM_LaserResult)
    ->ArgNames({"mode", "proc", "pixels"})
    ->Args({0, 0, 0})
    ->Args({0, 0, 1})
    ->Args({0, 1, 0})
    ->Args({1, 1, 0});

// Decoding alone: one laser detect block decoded again in a layout after each parameter change.
void BM_LaserBlockDecode(benchmark::State& state)
{
    Fixture& f = GetFixture();
    const int32_t nLayout = static_cast<int32_t>(state.range(0));
    // One block lives for the whole run. Only its parameters change between iterations.
    KepPtr<IKepLaserOrviResultBlock> pIBlock;
    f.pIFactory->CreateLaserResultBlock(f.pIWindow.Get(), f.pIMemPool.Get(), f.pISurfacePool.Get(), f.sCreate,
                                        pIBlock.Out());
    // The two sets differ only in dXOffset. ++i & 1 picks sParam[1], then sParam[0], and so on, so
    // each GetPoints3D sees a parameter change and decodes again.
    SKepLaserResultAfterProcParam sParam[2];
    sParam[1].dXOffset = 1e-3;
    int32_t nCount = 0;
    // A priming decode before the snapshot, so first-time buffer growth is not counted.
    pIBlock->GetPoints3D(nLayout, &nCount);
    const uint64_t nBefore = g_nAllocations.load();
    int i = 0;
    for (auto _ : state) {
        pIBlock->SetAfterProcParam(sParam[++i & 1]);
        benchmark::DoNotOptimize(pIBlock->GetPoints3D(nLayout, &nCount));
        if (nCount != kPoints) {
            state.SkipWithError("wrong point count");
        }
    }
    Report(state, nBefore);
}
// Seven runs, one for each layout from 0 to 6.
BENCHMARK(BM_LaserBlockDecode)->ArgName("layout")->DenseRange(0, 6);

// One frame with a laser block callback: a new block per data block, decoded into its layout, released.
void BM_LaserBlockFrame(benchmark::State& state)
{
    Fixture& f = GetFixture();
    const int32_t nLayout = static_cast<int32_t>(state.range(0));
    const uint64_t nBefore = g_nAllocations.load();
    for (auto _ : state) {
        // There is no warm-up and a fresh block each iteration. Unlike BM_LaserBlockDecode,
        // allocs_per_result here includes whatever creating and releasing a block allocates.
        IKepLaserOrviResultBlock* pIBlock = nullptr;
        f.pIFactory->CreateLaserResultBlock(f.pIWindow.Get(), f.pIMemPool.Get(), f.pISurfacePool.Get(), f.sCreate,
                                            &pIBlock);
        int32_t nCount = 0;
        benchmark::DoNotOptimize(pIBlock->GetPoints3D(nLayout, &nCount));
        pIBlock->Release();
    }
    Report(state, nBefore);
}
BENCHMARK(BM_LaserBlockFrame)->ArgName("layout")->DenseRange(0, 6);

} // namespace

// Supplies main, which parses the benchmark flags and runs every registered benchmark.
BENCHMARK_MAIN();
