// Steady streaming through the memory-block and surface pools performs no heap allocation once warm.
#include "KepKernel.h"
#include "kepobject.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace {
thread_local bool t_bCounting = false;
thread_local long t_nAllocations = 0;
} // namespace

namespace {
void* CountedAlloc(std::size_t nSize) noexcept
{
    if (t_bCounting) {
        ++t_nAllocations;
    }
    return std::malloc(nSize == 0 ? 1 : nSize);
}
} // namespace

// Every form is replaced so that allocation and release always pair up; the library's calls land here too.
void* operator new(std::size_t nSize)
{
    if (void* p = CountedAlloc(nSize)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t nSize)
{
    if (void* p = CountedAlloc(nSize)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new(std::size_t nSize, const std::nothrow_t&) noexcept { return CountedAlloc(nSize); }
void* operator new[](std::size_t nSize, const std::nothrow_t&) noexcept { return CountedAlloc(nSize); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

TEST(AllocationTest, WarmPoolsStreamWithoutAllocating)
{
#if defined(_WIN32)
    // Each DLL carries its own operator new, so this program's counter cannot see the kernel's allocations.
    GTEST_SKIP() << "allocations inside KepKernel.dll are not visible to the program's operator new";
#endif
    KepPtr<IKepMemBlockPool> pIBlockPool;
    KepPtr<IKepSurfacePool> pISurfacePool;
    ASSERT_TRUE(KepKernel::KepCreateMemBlockPool(pIBlockPool.Out()));
    ASSERT_TRUE(KepKernel::KepCreateSurfacePool(pISurfacePool.Out()));

    bool bAllGood = true;
    const auto fnRound = [&](int i) {
        KepPtr<IKepMemBlock> pIHeader;
        KepPtr<IKepMemBlock> pIPayload;
        KepPtr<IKepSurface> pIImage;
        bAllGood &= pIBlockPool->CreateMemBlock(24 + i % 8, pIHeader.Out());
        bAllGood &= pIBlockPool->CreateMemBlock(60000 + (i % 13) * 311, pIPayload.Out());
        bAllGood &= pISurfacePool->CreateSurface(320, 240, eKepPixelGray8, pIImage.Out());
        SKepMemBlockData sData;
        bAllGood &= pIPayload->Lock(&sData);
        sData.pData[sData.nSize - 1] = static_cast<uint8_t>(i);
        pIPayload->Unlock();
    };
    for (int i = 0; i < 20; ++i) {
        fnRound(i); // warm-up: the pools fill their caches
    }
    t_nAllocations = 0;
    t_bCounting = true;
    for (int i = 0; i < 2000; ++i) {
        fnRound(i);
    }
    t_bCounting = false;
    EXPECT_TRUE(bAllGood);
    EXPECT_EQ(t_nAllocations, 0);
    EXPECT_EQ(pIBlockPool->GetLiveBlockCount(), 0);
    EXPECT_EQ(pISurfacePool->GetLiveSurfaceCount(), 0);

    // The counter does see the library's allocations: a cold size class allocates.
    t_nAllocations = 0;
    t_bCounting = true;
    {
        KepPtr<IKepMemBlock> pICold;
        bAllGood &= pIBlockPool->CreateMemBlock(1 << 20, pICold.Out());
    }
    t_bCounting = false;
    EXPECT_TRUE(bAllGood);
    EXPECT_GE(t_nAllocations, 2); // the block and its buffer
}

} // namespace
