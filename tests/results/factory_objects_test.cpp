// The factory's object kinds: results of types 11, 12, 18, 19 from payload windows, and CreateDetect by type.
#include "resulttestutil.h"

#include "kepdetectfactory.h"
#include "simencode_results.h"

namespace {

class FactoryObjectsTest : public ::testing::Test {
protected:
    // SetUp records the global pool-element count before anything is made, so TearDown can compare
    // against it. The factory and the memory-block pool must both be created, or the test stops.
    void SetUp() override
    {
        nLiveAtStart = KepPoolElementLiveCount().load();
        ASSERT_TRUE(KepCreateDetectFactory(pIFactory.Out()));
        ASSERT_TRUE(KepKernel::KepCreateMemBlockPool(pIMemPool.Out()));
        pISurfacePool = MakeSurfacePool();
    }
    // The factory is dropped first so that whatever it still holds is released before the counts
    // are compared. The three checks then fail if a test leaked a result, a surface or a memory
    // block.
    void TearDown() override
    {
        pIFactory.Reset();
        EXPECT_EQ(KepPoolElementLiveCount().load(), nLiveAtStart);
        EXPECT_EQ(pISurfacePool->GetLiveSurfaceCount(), 0);
        EXPECT_EQ(pIMemPool->GetLiveBlockCount(), 0);
    }

    // Wraps the bytes in a window over a fresh memory block and asks the factory for a result of
    // the type. The factory's bool is ignored, so a refused request comes back as an empty pointer
    // that each caller asserts on.
    KepPtr<IKepDetectResult> Create(int32_t nType, const std::vector<uint8_t>& by)
    {
        auto pIWindow = MakeWindow(pIMemPool.Get(), by);
        KepPtr<IKepDetectResult> pIResult;
        pIFactory->CreateDetectResult(nType, pIWindow.Get(), pISurfacePool.Get(), SimpleCreateParam(), pIResult.Out());
        return pIResult;
    }

    // Global pool-element count taken in SetUp.
    int32_t nLiveAtStart = 0;
    KepPtr<IKepDetectFactory> pIFactory;
    KepPtr<IKepMemBlockPool> pIMemPool;
    KepPtr<IKepSurfacePool> pISurfacePool;
};

TEST_F(FactoryObjectsTest, CirclesAreDecodedAtCreationWithTheParameters)
{
    orvicbsim::SimCircleObject sObject;
    orvicbsim::SimCircle sCircle;
    // Worked: SimpleCreateParam maps centre (1, 2, 10) to left u = 100 * 1 / 10 + 320 = 330, the x
    // checked below. The time stamp, frame index and right origin read back later also come from
    // that parameter block.
    sCircle.fCentre = {1, 2, 10};
    sObject.vetCircles = {sCircle};
    orvicbsim::SimImagePair sImages;
    sImages.bLeft = sImages.bRight = true;
    sImages.byLeft = MakePng(4, 4);
    sImages.byRight = MakePng(4, 4);
    auto pIResult = Create(12, orvicbsim::SimEncodeCircles(orvicbsim::SimBlockHeader::eLong, {sObject}, sImages));
    ASSERT_TRUE(pIResult);
    EXPECT_EQ(pIResult->GetDetectType(), 12);
    auto* pICircle = dynamic_cast<IKepDetectCircleResult*>(pIResult.Get());
    ASSERT_NE(pICircle, nullptr);
    ASSERT_EQ(pICircle->GetObjectCount(), 1);
    int32_t n = 0;
    EXPECT_EQ(pICircle->Get2DObjects(&n)->pCircles[0].ptLeftCentre.x, 330);
    EXPECT_EQ(pIResult->GetTimeStamp(), 123456789u);
    EXPECT_EQ(pIResult->GetFrameIdx(), 42u);
    KepPtr<IKepSurface> pILeft;
    KepPtr<IKepSurface> pIRight;
    ASSERT_TRUE(pIResult->GetSurface(pILeft.Out(), pIRight.Out()));
    // The right origin 9 is sRightOriPos.nX of SimpleCreateParam.
    EXPECT_EQ(pIRight->GetOrigin().x, 9);
    // The result holds a copy: the payload block is free again.
    EXPECT_EQ(pIMemPool->GetLiveBlockCount(), 0);
}

TEST_F(FactoryObjectsTest, InfraredVariantReportsType18)
{
    // Types 18 and 19 both decode as infrared marks, and both report 18.
    for (int32_t nType : {18, 19}) {
        auto pIResult =
            Create(nType, orvicbsim::SimEncodeInfraredMarks(orvicbsim::SimBlockHeader::eNone, 5,
                                                            {orvicbsim::SimMakeMark(1, 0, 0, 0)}));
        ASSERT_TRUE(pIResult);
        EXPECT_EQ(pIResult->GetDetectType(), 18);
        int32_t n = 0;
        EXPECT_NE(dynamic_cast<IKepDetectInfraredMarkResult*>(pIResult.Get())->GetMarks(&n), nullptr);
        EXPECT_EQ(n, 1);
    }
}

TEST_F(FactoryObjectsTest, ModelObjectsAreDecodedAtCreation)
{
    orvicbsim::SimModel2D s2D;
    s2D.nId = 5;
    auto pIResult = Create(11, orvicbsim::SimEncode3DObjects({orvicbsim::SimModel3D{}}, {s2D}, {}, MakePng(2, 2)));
    ASSERT_TRUE(pIResult);
    auto* pIModel = dynamic_cast<IKepDetect3DObjectResult*>(pIResult.Get());
    ASSERT_NE(pIModel, nullptr);
    EXPECT_EQ(pIModel->GetObjectId(0), 5);
    KepPtr<IKepSurface> pISurface;
    EXPECT_TRUE(pIResult->GetSurface(pISurface.Out(), nullptr));
}

TEST_F(FactoryObjectsTest, RefusedPayloadStillYieldsAnEmptyResult)
{
    for (int32_t nType : {11, 12, 18}) {
        SCOPED_TRACE(nType);
        // 0x7FFFFF claims far more records than the four bytes hold, so parsing is refused, yet
        // the factory still hands back an empty result of the requested type.
        auto pIResult = Create(nType, Ints({0x7FFFFF}));
        ASSERT_TRUE(pIResult);
        EXPECT_EQ(pIResult->GetDetectType(), nType);
    }
    KepPtr<IKepDetectResult> pIResult;
    // Without a window nothing is made and the out pointer stays empty.
    EXPECT_FALSE(pIFactory->CreateDetectResult(12, nullptr, pISurfacePool.Get(), SimpleCreateParam(), pIResult.Out()));
    EXPECT_FALSE(pIResult);
}

TEST_F(FactoryObjectsTest, ObjectKindsOutsideTheTableAreNotMadeHere)
{
    for (int32_t nType : {2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 16, 22, -1}) {
        SCOPED_TRACE(nType);
        auto pIWindow = MakeWindow(pIMemPool.Get(), Ints({0}));
        // A sentinel address that only shows whether the call wrote the out pointer; it is
        // compared, never dereferenced.
        IKepDetectResult* pIResult = reinterpret_cast<IKepDetectResult*>(0x1234);
        EXPECT_FALSE(
            pIFactory->CreateDetectResult(nType, pIWindow.Get(), pISurfacePool.Get(), SimpleCreateParam(), &pIResult));
        EXPECT_EQ(pIResult, reinterpret_cast<IKepDetectResult*>(0x1234));
    }
}

TEST_F(FactoryObjectsTest, ReleasedResultIsReusedEmpty)
{
    orvicbsim::SimCircleObject sObject;
    sObject.vetCircles.resize(2);
    auto pIFirst = Create(12, orvicbsim::SimEncodeCircles(orvicbsim::SimBlockHeader::eNone, {sObject}));
    ASSERT_TRUE(pIFirst);
    IKepDetectResult* pIRaw = pIFirst.Get();
    pIFirst.Reset();
    // Ints({0}) is a payload with count zero. The object freed by the Reset above comes back from
    // the pool and must show none of the first payload's circles.
    auto pISecond = Create(12, Ints({0}));
    EXPECT_EQ(pISecond.Get(), pIRaw);
    EXPECT_EQ(dynamic_cast<IKepDetectCircleResult*>(pISecond.Get())->GetObjectCount(), 0);
}

TEST_F(FactoryObjectsTest, CreateDetectByType)
{
    // Types 4 through 10 are made by CreateDetect, always with 0 as the second argument here.
    for (int32_t nType = 4; nType <= 10; ++nType) {
        SCOPED_TRACE(nType);
        KepPtr<IKepDetect> pIDetect;
        ASSERT_TRUE(pIFactory->CreateDetect(nType, 0, pIDetect.Out()));
        EXPECT_EQ(pIDetect->GetDetectType(), nType);
        EXPECT_EQ(pIDetect->ApplyDetect(), -1); // not attached
    }
    // The object-result types 11, 12, 18 and 19, and anything outside 4..10, are refused with the
    // sentinel left untouched.
    for (int32_t nType : {0, 1, 2, 3, 11, 12, 18, 19, 99, -5}) {
        SCOPED_TRACE(nType);
        IKepDetect* pIDetect = reinterpret_cast<IKepDetect*>(0x5678);
        EXPECT_FALSE(pIFactory->CreateDetect(nType, 0, &pIDetect));
        EXPECT_EQ(pIDetect, reinterpret_cast<IKepDetect*>(0x5678));
    }
    // A null out pointer is refused.
    EXPECT_FALSE(pIFactory->CreateDetect(4, 0, nullptr));
}

TEST_F(FactoryObjectsTest, LaserObjectResultComesFromItsPool)
{
    // CreateLaserObjectResult is only on the concrete factory, hence the static_cast.
    auto* pFactory = static_cast<CKepDetectFactory*>(pIFactory.Get());
    KepPtr<IKepDetectLaserObjectResult> pIObject;
    ASSERT_TRUE(pFactory->CreateLaserObjectResult(pIObject.Out()));
    IKepDetectLaserObjectResult* pIRaw = pIObject.Get();
    // Releasing the only reference returns the object to its pool, so the next request gets the
    // same address.
    pIObject.Reset();
    ASSERT_TRUE(pFactory->CreateLaserObjectResult(pIObject.Out()));
    EXPECT_EQ(pIObject.Get(), pIRaw);
    EXPECT_FALSE(pFactory->CreateLaserObjectResult(nullptr));
}

} // namespace
