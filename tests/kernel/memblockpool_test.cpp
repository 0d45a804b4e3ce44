// Memory-block pool: exact sizes, reuse, limits, lifetime beyond the pool and concurrent use.
#include "KepKernel.h"
#include "kepobject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>

namespace {

// Each test gets a fresh pool, so its counts and cached bytes start at zero. A creation failure is
// recorded, and the empty holder is still returned.
KepPtr<IKepMemBlockPool> MakePool()
{
    KepPtr<IKepMemBlockPool> pIPool;
    EXPECT_TRUE(KepKernel::KepCreateMemBlockPool(pIPool.Out()));
    return pIPool;
}

TEST(MemBlockPoolTest, BlocksReportExactlyTheRequestedSize)
{
    KepPtr<IKepMemBlockPool> pIPool = MakePool();
    // Sizes include zero, both sides of 64 and an odd multi-megabyte size, checking that any
    // rounding up never shows through GetSize or Lock.
    for (int32_t nSize : {0, 1, 63, 64, 65, 1000, 4096, 100000, 3 * 1024 * 1024 + 7}) {
        KepPtr<IKepMemBlock> pIBlock;
        ASSERT_TRUE(pIPool->CreateMemBlock(nSize, pIBlock.Out())) << nSize;
        EXPECT_EQ(pIBlock->GetSize(), nSize);
        SKepMemBlockData sData;
        ASSERT_TRUE(pIBlock->Lock(&sData));
        EXPECT_EQ(sData.nSize, nSize);
        ASSERT_NE(sData.pData, nullptr);
        // Writing every byte lets a sanitizer catch a buffer smaller than the reported size.
        std::memset(sData.pData, 0xA5, static_cast<size_t>(nSize)); // every byte must be ours
        pIBlock->Unlock();
        // Lock with no output struct must fail rather than write through null.
        EXPECT_FALSE(pIBlock->Lock(nullptr));
    }
}

TEST(MemBlockPoolTest, ReleasedBlockIsHandedOutAgain)
{
    KepPtr<IKepMemBlockPool> pIPool = MakePool();
    EXPECT_EQ(pIPool->GetLiveBlockCount(), 0);
    KepPtr<IKepMemBlock> pIBlock;
    ASSERT_TRUE(pIPool->CreateMemBlock(1000, pIBlock.Out()));
    EXPECT_EQ(pIPool->GetLiveBlockCount(), 1);
    SKepMemBlockData sFirst;
    ASSERT_TRUE(pIBlock->Lock(&sFirst));
    pIBlock->Unlock();
    IKepMemBlock* pIFirst = pIBlock.Get();
    // AddRef returns the count before the increment and Release returns the count after, so 1 and
    // 1 show the single holder's reference is intact.
    EXPECT_EQ(pIBlock->AddRef(), 1);
    EXPECT_EQ(pIBlock->Release(), 1); // still handed out
    EXPECT_EQ(pIPool->GetLiveBlockCount(), 1);
    // Dropping the last reference returns the block to the pool's cache instead of freeing it,
    // which GetCachedBytes then shows.
    pIBlock.Reset();
    EXPECT_EQ(pIPool->GetLiveBlockCount(), 0);
    EXPECT_GT(pIPool->GetCachedBytes(), 0);

    // A nearby size of the same class gets the same block and buffer back, reporting its own size.
    ASSERT_TRUE(pIPool->CreateMemBlock(900, pIBlock.Out()));
    EXPECT_EQ(pIBlock.Get(), pIFirst);
    SKepMemBlockData sSecond;
    ASSERT_TRUE(pIBlock->Lock(&sSecond));
    pIBlock->Unlock();
    EXPECT_EQ(sSecond.pData, sFirst.pData);
    EXPECT_EQ(sSecond.nSize, 900);
    EXPECT_EQ(pIPool->GetLiveBlockCount(), 1);
    EXPECT_EQ(pIBlock->AddRef(), 1); // recycled blocks start again with one reference
    pIBlock->Release();
}

TEST(MemBlockPoolTest, SteadyStreamingReusesAFixedSetOfBuffers)
{
    KepPtr<IKepMemBlockPool> pIPool = MakePool();
    std::set<uint8_t*> setBuffers;
    for (int i = 0; i < 500; ++i) {
        KepPtr<IKepMemBlock> pIA;
        KepPtr<IKepMemBlock> pIB;
        // Both sizes stay within 6000 to 6600. Two blocks are alive at once and both are dropped
        // at the end of each iteration, so the test expects just two buffers to circulate across
        // all 1000 requests.
        ASSERT_TRUE(pIPool->CreateMemBlock(6000 + (i % 7) * 100, pIA.Out()));
        ASSERT_TRUE(pIPool->CreateMemBlock(6000 + (i % 5) * 100, pIB.Out()));
        SKepMemBlockData sData;
        ASSERT_TRUE(pIA->Lock(&sData));
        setBuffers.insert(sData.pData);
        pIA->Unlock();
        ASSERT_TRUE(pIB->Lock(&sData));
        setBuffers.insert(sData.pData);
        pIB->Unlock();
    }
    EXPECT_EQ(setBuffers.size(), 2u);
    EXPECT_EQ(pIPool->GetLiveBlockCount(), 0);
    // Nothing is live, so Trim can drop everything cached.
    pIPool->Trim();
    EXPECT_EQ(pIPool->GetCachedBytes(), 0);
}

TEST(MemBlockPoolTest, RefusesNegativeAndAbsurdSizes)
{
    KepPtr<IKepMemBlockPool> pIPool = MakePool();
    // Negative sizes, one byte over 256 MiB and the int32 maximum must all be refused.
    for (int32_t nSize : {-1, -100000, static_cast<int32_t>((256 << 20) + 1), INT32_MAX}) {
        // A non-null sentinel that is never dereferenced. It proves that a failed call overwrites
        // the out pointer.
        IKepMemBlock* pIBlock = reinterpret_cast<IKepMemBlock*>(&pIPool); // must come back null
        EXPECT_FALSE(pIPool->CreateMemBlock(nSize, &pIBlock)) << nSize;
        EXPECT_EQ(pIBlock, nullptr);
    }
    // A null out parameter fails and must not leave a live block behind.
    EXPECT_FALSE(pIPool->CreateMemBlock(10, nullptr));
    EXPECT_EQ(pIPool->GetLiveBlockCount(), 0);
}

TEST(MemBlockPoolTest, BlocksOutliveTheirPool)
{
    KepPtr<IKepMemBlockPool> pIPool = MakePool();
    KepPtr<IKepMemBlock> pIBlock;
    ASSERT_TRUE(pIPool->CreateMemBlock(5000, pIBlock.Out()));
    KepPtr<IKepMemBlock> pICached;
    ASSERT_TRUE(pIPool->CreateMemBlock(100, pICached.Out()));
    pICached.Reset();
    // The pool's only reference is released by hand while one block is still out and a smaller one
    // sits in its cache. Detach then empties the holder so it does not release a second time.
    EXPECT_EQ(pIPool.Get()->Release(), 0);
    pIPool.Detach();

    SKepMemBlockData sData;
    ASSERT_TRUE(pIBlock->Lock(&sData));
    // The outstanding block's buffer must stay fully writable after the pool is gone.
    std::memset(sData.pData, 1, static_cast<size_t>(sData.nSize));
    pIBlock->Unlock();
    pIBlock.Reset(); // returns into the orphaned cache, which goes with it (the leak checker watches)
}

TEST(MemBlockPoolTest, ConcurrentUseKeepsTheCountsRight)
{
    KepPtr<IKepMemBlockPool> pIPool = MakePool();
    std::thread oWorkers[2];
    for (int t = 0; t < 2; ++t) {
        // Each thread cycles through 50 sizes, from 100 up to 1914, offset by its index so the two
        // threads request different sizes.
        oWorkers[t] = std::thread([&pIPool, t] {
            for (int i = 0; i < 3000; ++i) {
                KepPtr<IKepMemBlock> pIBlock;
                if (!pIPool->CreateMemBlock(100 + (i % 50) * 37 + t, pIBlock.Out())) {
                    ADD_FAILURE() << "no block";
                    return;
                }
                SKepMemBlockData sData;
                pIBlock->Lock(&sData);
                sData.pData[0] = static_cast<uint8_t>(i);
                // Touching the first and last byte checks the reported size against the real
                // buffer.
                sData.pData[sData.nSize - 1] = static_cast<uint8_t>(t);
                pIBlock->Unlock();
                KepPtr<IKepMemBlock> pIShared(pIBlock.Get()); // a second holder, dropped in either order
                // On even rounds the original holder goes first. On odd rounds the shared holder
                // goes first, since it was declared last and is destroyed first at scope end.
                if (i % 2 == 0) {
                    pIBlock.Reset();
                }
            }
        });
    }
    for (std::thread& oWorker : oWorkers) {
        oWorker.join();
    }
    // After both joins every block must be back, whatever order its references were dropped in.
    EXPECT_EQ(pIPool->GetLiveBlockCount(), 0);
}

} // namespace
