// Laser object, peak/valley and application results against hand-written payloads.
#include "resulttestutil.h"

#include "kepdetectasparagusresult.h"
#include "kepdetectcownippleresult.h"
#include "kepdetectfactory.h"
#include "kepdetectlaserobjectresult.h"
#include "kepdetectlaserpeakvalleyresult.h"
#include "kepdetectreddatesresult.h"
#include "kepdetectworkpieceslotresult.h"
#include "simencode_results.h"

namespace {

// ---- Laser object ---------------------------------------------------------------------------------------------------

class LaserObjectTest : public ::testing::Test {
protected:
    // The pool's live element count is taken before anything is created, so TearDown can require
    // it back once the object and factory are released.
    void SetUp() override
    {
        nLiveAtStart = KepPoolElementLiveCount().load();
        ASSERT_TRUE(KepCreateDetectFactory(pIFactory.Out()));
        ASSERT_TRUE(KepKernel::KepCreateMemBlockPool(pIMemPool.Out()));
        ASSERT_TRUE(static_cast<CKepDetectFactory*>(pIFactory.Get())->CreateLaserObjectResult(pIObject.Out()));
        // A profile counts as above threshold when its top z exceeds 5.0; Feed uses 10.0 for above
        // and 1.0 for below.
        pIObject->SetHeightThreshold(5.0);
    }
    void TearDown() override
    {
        pIObject.Reset();
        pIFactory.Reset();
        EXPECT_EQ(KepPoolElementLiveCount().load(), nLiveAtStart);
    }

    // A laser profile of three points whose highest z is dTopZ, time stamp llTime.
    KepPtr<IKepDetectLaserResult> Profile(double dTopZ, int64_t llTime)
    {
        // Payload layout: a point count, then per point two int32 and three doubles; only the
        // middle point carries the top z.
        HandBytes b;
        b.I32(3);
        for (int32_t i = 0; i < 3; ++i) {
            b.I32(i).I32(0).F64(i).F64(0).F64(i == 1 ? dTopZ : 0.0);
        }
        auto pIWindow = MakeWindow(pIMemPool.Get(), b.by);
        SKepDetectCreateParam s = SimpleCreateParam();
        s.llTimeStamp = llTime;
        KepPtr<IKepDetectResult> pIResult;
        EXPECT_TRUE(pIFactory->CreateDetectResult(0, pIWindow.Get(), nullptr, s, pIResult.Out()));
        return KepPtr<IKepDetectLaserResult>(dynamic_cast<IKepDetectLaserResult*>(pIResult.Get()));
    }

    // Adds nAbove profiles at z 10, then nBelow at z 1, with consecutive time stamps from
    // llFirstTime; each add must answer 0.
    void Feed(int32_t nAbove, int32_t nBelow, int64_t llFirstTime = 0)
    {
        for (int32_t i = 0; i < nAbove + nBelow; ++i) {
            auto p = Profile(i < nAbove ? 10.0 : 1.0, llFirstTime + i);
            EXPECT_EQ(pIObject->AddLaserResult(p.Get()), 0);
        }
    }

    int32_t nLiveAtStart = 0;
    KepPtr<IKepDetectFactory> pIFactory;
    KepPtr<IKepMemBlockPool> pIMemPool;
    KepPtr<IKepDetectLaserObjectResult> pIObject;
};

TEST_F(LaserObjectTest, RunOfFiveProfilesIsHandedOutRunOfFourIsNot)
{
    int32_t nCount = -1;
    // Three above plus the closing profile make a run of four, one short of the five needed, so
    // nothing is handed out and the count is set to 0.
    Feed(3, 1); // 3 above and the ending profile: 4 in the run
    EXPECT_EQ(pIObject->GetObjectProfiles(&nCount), nullptr);
    EXPECT_EQ(nCount, 0);

    Feed(4, 1, 100); // a new object: 4 above and the ending profile
    const SKepLaserObjectProfile* p = pIObject->GetObjectProfiles(&nCount);
    ASSERT_NE(p, nullptr);
    // Four above plus the closing profile make five; the closing profile is included, with time
    // stamps 100 to 104.
    ASSERT_EQ(nCount, 5);
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(p[i].nPointCount, 3);
        EXPECT_EQ(p[i].llTimeStamp, static_cast<uint64_t>(100 + i));
        ASSERT_NE(p[i].pPoints, nullptr);
        EXPECT_DOUBLE_EQ(p[i].pPoints[1].dZ, i < 4 ? 10.0 : 1.0);
    }
    // This result reports detect type 2.
    EXPECT_EQ(pIObject->GetDetectType(), 2);
    char szName[256] = {};
    pIObject->GetName(szName);
    EXPECT_STREQ(szName, "LaserObject");
}

TEST_F(LaserObjectTest, AnObjectStillRisingIsNotHandedOutAndTheNextProfileStartsAnew)
{
    // Six profiles above threshold with no closing one are still one open object, so nothing is
    // handed out yet.
    Feed(6, 0);
    int32_t nCount = -1;
    EXPECT_EQ(pIObject->GetObjectProfiles(&nCount), nullptr);
    Feed(0, 1);
    ASSERT_NE(pIObject->GetObjectProfiles(&nCount), nullptr);
    // Six rising profiles plus the closing one give 7.
    EXPECT_EQ(nCount, 7);
    // After an ended object, one rising profile at time 50 starts a new run; time stamps 60-63
    // above and 64 below then add five more, giving 6 profiles that begin at 50.
    Feed(1, 0, 50); // ended object: this profile starts a new one
    EXPECT_EQ(pIObject->GetObjectProfiles(&nCount), nullptr);
    Feed(4, 1, 60);
    const SKepLaserObjectProfile* p = pIObject->GetObjectProfiles(&nCount);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(nCount, 6);
    EXPECT_EQ(p[0].llTimeStamp, 50u);
}

TEST_F(LaserObjectTest, NullOrEmptyProfileClearsAndHeldProfilesGoBackToTheirPool)
{
    const int32_t nLiveBefore = KepPoolElementLiveCount().load();
    Feed(5, 1);
    int32_t nCount = 0;
    ASSERT_NE(pIObject->GetObjectProfiles(&nCount), nullptr);
    // A null profile answers 0 and drops what was held.
    EXPECT_EQ(pIObject->AddLaserResult(nullptr), 0);
    EXPECT_EQ(pIObject->GetObjectProfiles(&nCount), nullptr);

    // Profiles are pooled: after the clear, the 6 profiles wait idle in the laser pool and are reused.
    auto* pPool = static_cast<CKepDetectFactory*>(pIFactory.Get())->GetLaserResultPool();
    // The six cleared profiles go back to the laser pool as idle elements that stay alive, so the
    // live count ends 6 above its earlier value.
    EXPECT_EQ(static_cast<CKepPool<IKepDetectLaserResult>*>(pPool)->GetIdleCount(), 6);
    EXPECT_EQ(KepPoolElementLiveCount().load(), nLiveBefore + 6);

    HandBytes sEmpty;
    sEmpty.I32(0);
    auto pIWindow = MakeWindow(pIMemPool.Get(), sEmpty.by);
    KepPtr<IKepDetectResult> pIEmpty;
    ASSERT_TRUE(pIFactory->CreateDetectResult(0, pIWindow.Get(), nullptr, SimpleCreateParam(), pIEmpty.Out()));
    Feed(5, 0);
    // A profile with zero points clears the five rising ones as well, so no object ends and
    // nothing is handed out.
    EXPECT_EQ(pIObject->AddLaserResult(dynamic_cast<IKepDetectLaserResult*>(pIEmpty.Get())), 0);
    EXPECT_EQ(pIObject->GetObjectProfiles(&nCount), nullptr); // cleared, not ended
}

// ---- Peak/valley ----------------------------------------------------------------------------------------------------

TEST(PeakValleyResult, DecodesBothListsWithIdsAndTruncatedPixels)
{
    // Layout: peak count, the peak records, valley count, the valley records.
    HandBytes b;
    b.I32(1);
    PutPointRecord(b, 17, 10.9, -3.9, 8.5, 9.5, 1, 2, 3);
    b.I32(2);
    PutPointRecord(b, 21, 0, 0, 0, 0, 4, 5, 6);
    PutPointRecord(b, 22, -1.5, 1.5, -2.5, 2.5, 7, 8, 9);
    CKepDetectLaserPeakValleyResult oResult;
    ASSERT_EQ(oResult.Parse(b.Data(), b.Length()), 0);
    int32_t n = 0;
    const SDax2DPosition* p2D = oResult.Get2DPeaks(&n);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(p2D->nIndex, 17);
    // Pixel coordinates are truncated toward zero: 10.9 gives 10 and -3.9 gives -3.
    EXPECT_EQ(p2D->ptLeft.x, 10);
    EXPECT_EQ(p2D->ptLeft.y, -3);
    EXPECT_EQ(p2D->ptRight.x, 8);
    // The 3D z is the last of the three trailing values, 3.
    EXPECT_DOUBLE_EQ(oResult.Get3DPeaks(&n)->dZ, 3.0);
    const SDax3DPosition* p3DValleys = oResult.Get3DValleys(&n);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(p3DValleys[1].nIndex, 22);
    EXPECT_DOUBLE_EQ(p3DValleys[1].dY, 8.0);
    const SDax2DPosition* p2DValleys = oResult.Get2DValleys(&n);
    // -2.5 truncates to -2 and 2.5 to 2.
    EXPECT_EQ(p2DValleys[1].ptRight.x, -2);
    EXPECT_EQ(p2DValleys[1].ptRight.y, 2);
    char szName[256] = {};
    oResult.GetName(szName);
    EXPECT_STREQ(szName, "Laser");
    EXPECT_EQ(oResult.GetDetectType(), 3);
}

TEST(PeakValleyResult, Answers)
{
    // One peak and no valleys; this good message is parsed before each bad one, so each refusal
    // must also empty the earlier result.
    HandBytes sGood;
    sGood.I32(1);
    PutPointRecord(sGood, 1, 0, 0, 0, 0, 0, 0, 0);
    sGood.I32(0);
    HandBytes sValleysBeyond;
    sValleysBeyond.I32(0).I32(2);
    PutPointRecord(sValleysBeyond, 1, 0, 0, 0, 0, 0, 0, 0);
    struct Case {
        const char* szName;
        std::vector<uint8_t> by;
        int32_t nAnswer;
    } aCases[] = {
        {"both empty", Ints({0, 0}), -59996},
        {"negative peaks", Ints({-1, 0}), -59997},
        {"valley count missing", Ints({0}), -59997},
        {"valleys beyond bytes", sValleysBeyond.by, -59997},
        {"peaks beyond bytes", Ints({5, 0}), -59997},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.szName);
        CKepDetectLaserPeakValleyResult oResult;
        ASSERT_EQ(oResult.Parse(sGood.Data(), sGood.Length()), 0);
        EXPECT_EQ(oResult.Parse(c.by.data(), static_cast<int32_t>(c.by.size())), c.nAnswer);
        int32_t n = -1;
        EXPECT_EQ(oResult.Get2DPeaks(&n), nullptr);
        EXPECT_EQ(n, 0);
    }
    CKepDetectLaserPeakValleyResult oResult;
    EXPECT_EQ(oResult.Parse(sGood.Data(), 0), -59998);
    // Output of the simulator's encoder parses as well; the right y of 4.9 truncates to 4.
    const auto by = orvicbsim::SimEncodePeakValley({orvicbsim::SimCorner{5, 1.9, 2.9, 3.9, 4.9, 6, 7, 8}}, {});
    ASSERT_EQ(oResult.Parse(by.data(), static_cast<int32_t>(by.size())), 0);
    int32_t n = 0;
    EXPECT_EQ(oResult.Get2DPeaks(&n)->ptRight.y, 4);
}

// ---- Work-piece slot ------------------------------------------------------------------------------------------------

TEST(WorkPieceSlotResult, SlotLinesAndIndexedPoints)
{
    auto pIPool = MakeSurfacePool();
    HandBytes b;
    b.U32(0xFFFFFFFF).U32(1);
    b.Zeros(8).F64(0.75);                 // value at 8
    b.F64(1).F64(2).F64(3);               // start point
    b.F64(10.5).F64(20.7);                // start pixel
    b.F64(4).F64(5).F64(6);               // end point
    b.F64(-30.2).F64(40.9);               // end pixel
    b.U32(2);
    b.F64(1.9).F64(2.1).F64(7).F64(8).F64(9);
    b.F64(-3.5).F64(4.5).F64(10).F64(11).F64(12);
    b.Bytes(MakePng(2, 5));
    CKepDetectWorkPieceSlotResult oResult;
    ASSERT_EQ(oResult.Parse(b.Data(), b.Length(), pIPool.Get()), 0);
    int32_t n = 0;
    const SDax2DLineResult* p2D = oResult.Get2DLines(&n);
    ASSERT_EQ(n, 1);
    // Start pixel 10.5, 20.7 truncates to 10, 20, and end pixel -30.2, 40.9 to -30, 40; the right
    // start stays 0.
    EXPECT_EQ(p2D->ptLeftStart.x, 10);
    EXPECT_EQ(p2D->ptLeftStart.y, 20);
    EXPECT_EQ(p2D->ptLeftEnd.x, -30);
    EXPECT_EQ(p2D->ptLeftEnd.y, 40);
    EXPECT_EQ(p2D->ptRightStart.x, 0);
    EXPECT_DOUBLE_EQ(p2D->dValue, 0.75);
    const SDax3DLineResult* p3D = oResult.Get3DLines(&n);
    EXPECT_DOUBLE_EQ(p3D->dStartZ, 3);
    EXPECT_DOUBLE_EQ(p3D->dEndX, 4);
    EXPECT_DOUBLE_EQ(p3D->dValue, 0.75);
    const SDax2DPosition* p2DPos = oResult.Get2DPositions(&n);
    ASSERT_EQ(n, 2);
    // nIndex is the point's position in the list, 1 for the second; its left x of -3.5 truncates
    // to -3.
    EXPECT_EQ(p2DPos[1].nIndex, 1);
    EXPECT_EQ(p2DPos[1].ptLeft.x, -3);
    EXPECT_EQ(p2DPos[1].ptRight.x, 0);
    EXPECT_DOUBLE_EQ(oResult.Get3DPositions(&n)[1].dZ, 12);
    EXPECT_EQ(oResult.Get3DPositions(&n)[1].nIndex, 1);
    KepPtr<IKepSurface> pISurface;
    ASSERT_TRUE(oResult.GetSurface(pISurface.Out(), nullptr));
    // The surface is decoded from the 2 x 5 PNG, so its height is 5.
    EXPECT_EQ(pISurface->GetHeight(), 5);
    char szName[256] = {};
    oResult.GetName(szName);
    EXPECT_STREQ(szName, "WorkPiece Slot");
}

TEST(WorkPieceSlotResult, RefusalsAnswerMinusOneAndLeaveItEmpty)
{
    const auto byGood = orvicbsim::SimEncodeWorkPieceSlot({orvicbsim::SimSlot{}}, {orvicbsim::SimSlotPoint{}});
    // Bad cases: a single word, a line count of 1 with no line bytes, zero lines followed by a
    // point count of 1 with no point bytes, a count of -1, and the good message one byte short.
    const std::vector<std::vector<uint8_t>> vetBad = {
        Ints({0}), Ints({0, 1}), Ints({0, 0, 1}), Ints({0, -1}),
        std::vector<uint8_t>(byGood.begin(), byGood.end() - 1)};
    for (const auto& by : vetBad) {
        CKepDetectWorkPieceSlotResult oResult;
        ASSERT_EQ(oResult.Parse(byGood.data(), static_cast<int32_t>(byGood.size()), nullptr), 0);
        // Each refusal answers -1 and empties both lists, even after a good parse.
        EXPECT_EQ(oResult.Parse(by.data(), static_cast<int32_t>(by.size()), nullptr), -1);
        int32_t n = -1;
        EXPECT_EQ(oResult.Get3DLines(&n), nullptr);
        EXPECT_EQ(oResult.Get2DPositions(&n), nullptr);
        EXPECT_EQ(n, 0);
    }
}

// ---- Cow nipple, red dates, asparagus -------------------------------------------------------------------------------

TEST(CowNippleResult, EntriesInPlaceAndRefusals)
{
    HandBytes b;
    // Capacity 2, count 1, then fixed-size entries: the point record padded by 24 zero bytes, and
    // 128 zero bytes for the unused second entry.
    b.I32(2).I32(1);
    PutPointRecord(b, 3, 5.5, 6.5, 7.5, 8.5, 1, 2, 3);
    b.Zeros(24 + 128); // rest of entry 0, entry 1 unused
    CKepDetectCowNippleResult oResult;
    ASSERT_EQ(oResult.Parse(b.Data(), b.Length(), nullptr), 0);
    int32_t n = 0;
    const SDax2DPosition* p2D = oResult.Get2DPositions(&n);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(p2D->nIndex, 3);
    EXPECT_EQ(p2D->ptLeft.x, 5);
    EXPECT_EQ(p2D->ptRight.y, 8);
    EXPECT_DOUBLE_EQ(oResult.Get3DPositions(&n)->dZ, 3);

    HandBytes sCapacityBelowCount = b;
    // Refused layouts: capacity 2 with count 3, capacity 3 whose entries reach past the bytes, and
    // negative capacity and count; each answers -1 and leaves nothing.
    sCapacityBelowCount.PutI32At(0, 2).PutI32At(4, 3);
    HandBytes sEntriesBeyond = b;
    sEntriesBeyond.PutI32At(0, 3);
    HandBytes sNegative = b;
    sNegative.PutI32At(0, -1).PutI32At(4, -2);
    for (const auto* p : {&sCapacityBelowCount, &sEntriesBeyond, &sNegative}) {
        CKepDetectCowNippleResult o;
        ASSERT_EQ(o.Parse(b.Data(), b.Length(), nullptr), 0);
        EXPECT_EQ(o.Parse(p->Data(), p->Length(), nullptr), -1);
        EXPECT_EQ(o.Get3DPositions(&n), nullptr);
    }
    // The good message cut to 15 bytes is refused, and the earlier result is cleared with it.
    EXPECT_EQ(oResult.Parse(b.Data(), 15, nullptr), -1);
    EXPECT_EQ(oResult.Get3DPositions(&n), nullptr); // nothing of the earlier message survives

    const auto by = orvicbsim::SimEncodeCowNipple(1, {orvicbsim::SimCorner{9, 1, 2, 3, 4, 5, 6, 7}}, MakePng(3, 1));
    auto pIPool = MakeSurfacePool();
    ASSERT_EQ(oResult.Parse(by.data(), static_cast<int32_t>(by.size()), pIPool.Get()), 0);
    EXPECT_EQ(oResult.Get2DPositions(&n)->nIndex, 9);
    KepPtr<IKepSurface> pISurface;
    EXPECT_TRUE(oResult.GetSurface(pISurface.Out(), nullptr));
    oResult.Reset();
    pISurface.Reset();
    // After Reset and dropping the last surface reference, the pool holds no live surface.
    EXPECT_EQ(pIPool->GetLiveSurfaceCount(), 0);
}

TEST(RedDatesResult, ValuesBlockAndMinimumLength)
{
    std::array<uint8_t, 16> byBlock{};
    byBlock[15] = 0x5A;
    const auto by = orvicbsim::SimEncodeRedDates(1.5, 2.5, 3.5, 4.5, byBlock);
    HandBytes b;
    // Layout: value 1 at 0, 8 zero bytes, values 2-4 at 16, 24 and 32, the 16-byte block at 40,
    // then 48 zero bytes, for 104 in all; 103 bytes are refused.
    b.F64(1.5).Zeros(8).F64(2.5).F64(3.5).F64(4.5).Raw(byBlock.data(), 16).Zeros(48);
    ASSERT_EQ(b.by, by); // the encoder writes the table's layout
    CKepDetectRedDatesResult oResult;
    EXPECT_EQ(oResult.Parse(b.Data(), 103, nullptr), -1);
    ASSERT_EQ(oResult.Parse(b.Data(), b.Length(), nullptr), 0);
    EXPECT_DOUBLE_EQ(oResult.GetValue1(), 1.5);
    double d2 = 0;
    double d3 = 0;
    double d4 = 0;
    oResult.GetValues234(&d2, &d3, &d4);
    EXPECT_DOUBLE_EQ(d2, 2.5);
    EXPECT_DOUBLE_EQ(d3, 3.5);
    EXPECT_DOUBLE_EQ(d4, 4.5);
    uint8_t byOut[16] = {};
    oResult.GetBlock(byOut);
    EXPECT_EQ(byOut[15], 0x5A);
    EXPECT_FALSE(oResult.GetSurface(nullptr, nullptr));
    char szName[256] = {};
    oResult.GetName(szName);
    EXPECT_STREQ(szName, "RedDates");
    // A refused message after a good one leaves nothing of the good one.
    EXPECT_EQ(oResult.Parse(b.Data(), 103, nullptr), -1);
    // A refusal zeroes the values and the block.
    EXPECT_DOUBLE_EQ(oResult.GetValue1(), 0.0);
    oResult.GetValues234(&d2, &d3, &d4);
    EXPECT_DOUBLE_EQ(d4, 0.0);
    oResult.GetBlock(byOut);
    EXPECT_EQ(byOut[15], 0);
}

TEST(AsparagusResult, ValuesFromTheirOffsets)
{
    HandBytes b;
    // Layout: a double -3.9 at 0, a double 6.25 at 8, an int32 -17 at 16, 84 zero bytes up to 104,
    // then a PNG; 100 bytes are refused.
    b.F64(-3.9).F64(6.25).I32(-17).Zeros(84);
    b.Bytes(MakePng(1, 1));
    auto pIPool = MakeSurfacePool();
    CKepDetectAsparagusResult oResult;
    EXPECT_EQ(oResult.Parse(b.Data(), 100, pIPool.Get()), -1);
    ASSERT_EQ(oResult.Parse(b.Data(), b.Length(), pIPool.Get()), 0);
    int32_t nA1 = 0;
    int32_t nA2 = 0;
    oResult.GetValuesAB(&nA1, &nA2);
    EXPECT_EQ(nA1, -17);
    // The second value comes from the first double truncated toward zero: -3.9 gives -3.
    EXPECT_EQ(nA2, -3);
    EXPECT_DOUBLE_EQ(oResult.GetValueC(), 6.25);
    KepPtr<IKepSurface> pISurface;
    EXPECT_TRUE(oResult.GetSurface(pISurface.Out(), nullptr));
    const auto by = orvicbsim::SimEncodeAsparagus(-17, -3.9, 6.25);
    // The encoder's 104 bytes must equal the hand-written prefix without the PNG.
    EXPECT_EQ(std::vector<uint8_t>(b.by.begin(), b.by.begin() + 104), by);
    pISurface.Reset();
    EXPECT_EQ(oResult.Parse(b.Data(), 100, pIPool.Get()), -1);
    oResult.GetValuesAB(&nA1, &nA2);
    EXPECT_EQ(nA1, 0);
    EXPECT_DOUBLE_EQ(oResult.GetValueC(), 0.0);
    // A refusal also drops the surface, so GetSurface fails.
    EXPECT_FALSE(oResult.GetSurface(pISurface.Out(), nullptr));
}

} // namespace
