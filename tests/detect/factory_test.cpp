// The detect factory: which types give which results, reuse of laser results, and lifetime.
#include "detect_test_util.h"
#include "kepdetectfactory.h"
#include "kepdetectlaserresult.h"

#include <thread>

using namespace kepdetecttest;

namespace {

// Each test gets a factory and one payload window holding a point count of 1 and one point at (10,
// 20, 500), which KnownCreateParam projects to known pixels.
class FactoryTest : public DetectTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs first because the window is carved from its memory pool.
        DetectTest::SetUp();
        ASSERT_TRUE(KepCreateDetectFactory(m_pIFactory.Out()));
        m_pIWindow = MakeWindow(m_pIMemPool.Get(), Bytes().I32(1).Point(0, 10, 20, 500).Data());
    }
    void TearDown() override
    {
        // The window and factory are released before the base TearDown, whose leak checks would
        // otherwise count the window's memory block as live.
        m_pIWindow.Reset();
        m_pIFactory.Reset();
        DetectTest::TearDown();
    }

    // Creates a result from the shared window and checks that the returned flag agrees with
    // whether a result came out.
    KepPtr<IKepDetectResult> Create(int32_t nType)
    {
        KepPtr<IKepDetectResult> pIResult;
        const bool bMade = m_pIFactory->CreateDetectResult(nType, m_pIWindow.Get(), m_pISurfacePool.Get(),
                                                           KnownCreateParam(), pIResult.Out());
        EXPECT_EQ(bMade, pIResult.Get() != nullptr);
        return pIResult;
    }

    KepPtr<IKepDetectFactory> m_pIFactory;
    KepPtr<IKepOrviCBResultDataMemBlock> m_pIWindow;
};

} // namespace

TEST_F(FactoryTest, LaserProfileTypesGiveLaserResults)
{
    // Each of these types yields a laser result with detect type 0, whose time stamp 123456789 and
    // frame index 42 are copied from KnownCreateParam.
    for (int32_t nType : {0, 1, 17, 20, 21}) {
        auto pIResult = Create(nType);
        ASSERT_TRUE(pIResult) << nType;
        EXPECT_EQ(pIResult->GetDetectType(), 0);
        char szName[256] = {};
        pIResult->GetName(szName);
        EXPECT_STREQ(szName, "Laser");
        EXPECT_EQ(pIResult->GetTimeStamp(), 123456789u);
        EXPECT_EQ(pIResult->GetFrameIdx(), 42u);
        EXPECT_TRUE(pIResult->IsValid());
        EXPECT_FALSE(pIResult->HasError());
    }
}

TEST_F(FactoryTest, TypesWithoutResultLeaveTheOutValueAlone)
{
    for (int32_t nType : {2, 3, 4, 5, 10, 13, 16, 22, -1}) {
        // A non-null sentinel shows that a refused type leaves the out pointer exactly as it was,
        // rather than setting it to null.
        IKepDetectResult* pIResult = reinterpret_cast<IKepDetectResult*>(0x10);
        EXPECT_FALSE(m_pIFactory->CreateDetectResult(nType, m_pIWindow.Get(), m_pISurfacePool.Get(),
                                                     KnownCreateParam(), &pIResult))
            << nType;
        EXPECT_EQ(pIResult, reinterpret_cast<IKepDetectResult*>(0x10));
    }
    IKepDetectResult* pIResult = nullptr;
    // A null window is refused too, and a null out pointer is refused without being written.
    EXPECT_FALSE(m_pIFactory->CreateDetectResult(0, nullptr, m_pISurfacePool.Get(), KnownCreateParam(), &pIResult));
    EXPECT_EQ(pIResult, nullptr);
    EXPECT_FALSE(m_pIFactory->CreateDetectResult(0, m_pIWindow.Get(), m_pISurfacePool.Get(), KnownCreateParam(),
                                                 nullptr));
}

TEST_F(FactoryTest, CreateDetectRefusesTypesWithoutConfigurationObject)
{
    for (int32_t nType : {0, 1, 2, 3, 11, 12, 17, 100}) {
        // The same sentinel rule holds for CreateDetect: refused types leave the out pointer
        // untouched.
        IKepDetect* pIDetect = reinterpret_cast<IKepDetect*>(0x20);
        EXPECT_FALSE(m_pIFactory->CreateDetect(nType, 0, &pIDetect)) << nType;
        EXPECT_EQ(pIDetect, reinterpret_cast<IKepDetect*>(0x20));
    }
    EXPECT_FALSE(m_pIFactory->CreateDetect(4, 0, nullptr));
}

TEST_F(FactoryTest, FirstLaserResultComesFromAMissAndIsReusedAfterRelease)
{
    auto* pCFactory = static_cast<CKepDetectFactory*>(m_pIFactory.Get());
    // The pool starts empty, so the first result is newly made, and only its release puts an
    // element into the pool.
    auto* pCPool = static_cast<CKepPool<IKepDetectLaserResult>*>(pCFactory->GetLaserResultPool());
    ASSERT_NE(pCPool, nullptr);
    EXPECT_EQ(pCPool->GetElementCount(), 0);
    IKepDetectResult* pIFirst = nullptr;
    {
        auto pIResult = Create(0);
        pIFirst = pIResult.Get();
        int32_t nCount = -1;
        // Reading the point makes the first result decode before it goes back to the pool.
        static_cast<IKepDetectLaserResult*>(pIResult.Get())->Get3DPositions(0, &nCount);
        EXPECT_EQ(nCount, 1);
    }
    EXPECT_EQ(pCPool->GetElementCount(), 1);
    auto pISecond = Create(0);
    // The second Create gets back the very object released above, and the pool still holds one
    // element, so a pool hit makes nothing new.
    EXPECT_EQ(pISecond.Get(), pIFirst);
    EXPECT_EQ(pCPool->GetElementCount(), 1);
}

TEST_F(FactoryTest, ReturnedResultDropsItsPayloadBlock)
{
    {
        auto pIResult = Create(0);
        // The single live block is the window's, now kept alive only by the result.
        m_pIWindow.Reset(); // the result keeps the window and its memory block
        EXPECT_EQ(m_pIMemPool->GetLiveBlockCount(), 1);
        int32_t nCount = -1;
        static_cast<IKepDetectLaserResult*>(pIResult.Get())->Get3DPositions(0, &nCount);
        EXPECT_EQ(nCount, 1);
    }
    // Returning the result to the pool drops that block, so a pooled result does not keep payload
    // memory alive.
    EXPECT_EQ(m_pIMemPool->GetLiveBlockCount(), 0);
}

TEST_F(FactoryTest, ResultOutlivesTheFactory)
{
    auto pIResult = Create(0);
    ASSERT_TRUE(pIResult);
    // With both the factory and the window gone, the result still decodes its point from the block
    // it holds.
    m_pIFactory.Reset();
    m_pIWindow.Reset();
    auto* pILaser = static_cast<IKepDetectLaserResult*>(pIResult.Get());
    int32_t nCount = -1;
    const SDax3DPosition* pPoints = pILaser->Get3DPositions(0, &nCount);
    ASSERT_EQ(nCount, 1);
    EXPECT_EQ(pPoints[0].dZ, 500.0);
    EXPECT_EQ(pIResult->GetFrameIdx(), 42u);
    pIResult.Reset(); // back to its pool, which now goes away with it
    // TearDown's element count then confirms that the pool and the result were destroyed.
    EXPECT_EQ(m_pIMemPool->GetLiveBlockCount(), 0);
}

TEST_F(FactoryTest, FactoryDroppedWhileAnotherThreadReleasesResults)
{
    // Each of 20 rounds makes 16 results, then drops the factory on this thread while another
    // thread decodes and releases them, so returns to the pool overlap the factory's destruction.
    // The test passes when nothing crashes and TearDown's counts balance.
    for (int nRound = 0; nRound < 20; ++nRound) {
        KepPtr<IKepDetectFactory> pIFactory;
        ASSERT_TRUE(KepCreateDetectFactory(pIFactory.Out()));
        std::vector<IKepDetectResult*> vetResults;
        for (int i = 0; i < 16; ++i) {
            IKepDetectResult* pIResult = nullptr;
            ASSERT_TRUE(pIFactory->CreateDetectResult(0, m_pIWindow.Get(), m_pISurfacePool.Get(), KnownCreateParam(),
                                                      &pIResult));
            vetResults.push_back(pIResult);
        }
        std::thread oReleaser([&vetResults] {
            for (IKepDetectResult* pIResult : vetResults) {
                int32_t nCount = 0;
                static_cast<IKepDetectLaserResult*>(pIResult)->Get3DPositions(0, &nCount);
                pIResult->Release();
            }
        });
        pIFactory.Reset();
        oReleaser.join();
    }
}

TEST_F(FactoryTest, LaserResultBlockIsANewObjectEachTime)
{
    // Each call gives a distinct block object, not one reused instance.
    KepPtr<IKepLaserOrviResultBlock> pIBlockA;
    KepPtr<IKepLaserOrviResultBlock> pIBlockB;
    ASSERT_TRUE(m_pIFactory->CreateLaserResultBlock(m_pIWindow.Get(), m_pIMemPool.Get(), m_pISurfacePool.Get(),
                                                    KnownCreateParam(), pIBlockA.Out()));
    ASSERT_TRUE(m_pIFactory->CreateLaserResultBlock(m_pIWindow.Get(), m_pIMemPool.Get(), m_pISurfacePool.Get(),
                                                    KnownCreateParam(), pIBlockB.Out()));
    EXPECT_NE(pIBlockA.Get(), pIBlockB.Get());
    EXPECT_EQ(pIBlockA->GetTimeStamp(), 123456789);
    // The block reports the frame index as 32 bits; both values come from KnownCreateParam.
    EXPECT_EQ(pIBlockA->GetFrameIdx32(), 42u);
    int32_t nCount = -1;
    EXPECT_NE(pIBlockA->GetPoints3D(0, &nCount), nullptr);
    EXPECT_EQ(nCount, 1);
}

TEST(ResultDataMemBlock, WindowReportsItsRangeOnly)
{
    KepPtr<IKepMemBlockPool> pIPool;
    ASSERT_TRUE(KepKernel::KepCreateMemBlockPool(pIPool.Out()));
    KepPtr<IKepMemBlock> pIBlock;
    ASSERT_TRUE(pIPool->CreateMemBlock(64, pIBlock.Out()));
    SKepMemBlockData sBlock;
    ASSERT_TRUE(pIBlock->Lock(&sBlock));
    uint8_t* pStart = sBlock.pData;
    pIBlock->Unlock();

    // Creating a window succeeds for every case here. A range outside the 64-byte block shows only
    // in GetData, which then gives a null pointer and size 0.
    struct Case {
        int32_t nOffset, nLength;
        bool bInside;
    };
    // {64, 0} is an empty window at the block's end and counts as inside, and {60, 8} ends at 68.
    // In the last case offset plus length is 0x80000010, past the int32 range, and must not wrap
    // to a small range inside the block.
    for (const Case& c : {Case{10, 20, true}, Case{0, 64, true}, Case{64, 0, true}, Case{60, 8, false},
                          Case{-1, 4, false}, Case{0, -1, false}, Case{0x7FFFFFF0, 0x20, false}}) {
        KepPtr<IKepOrviCBResultDataMemBlock> pIWindow;
        ASSERT_TRUE(KepCreateResultDataMemBlock(pIBlock.Get(), c.nOffset, c.nLength, pIWindow.Out()));
        SKepMemBlockData sData;
        EXPECT_TRUE(pIWindow->GetData(&sData));
        if (c.bInside) {
            EXPECT_EQ(sData.pData, pStart + c.nOffset);
            EXPECT_EQ(sData.nSize, c.nLength);
        } else {
            EXPECT_EQ(sData.pData, nullptr) << c.nOffset << " " << c.nLength;
            EXPECT_EQ(sData.nSize, 0);
        }
        // Each GetData is paired with an Unlock.
        pIWindow->Unlock();
    }
    IKepOrviCBResultDataMemBlock* pIWindow = reinterpret_cast<IKepOrviCBResultDataMemBlock*>(0x30);
    // A missing block fails and, unlike the factory, writes null to the out pointer.
    EXPECT_FALSE(KepCreateResultDataMemBlock(nullptr, 0, 4, &pIWindow));
    EXPECT_EQ(pIWindow, nullptr);
}
