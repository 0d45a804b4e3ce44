// Line, rectangle and triangle results against hand-written payloads, refusals and pool reuse.
#include "resulttestutil.h"

#include "kepdetectfactory.h"
#include "kepdetectlineresult.h"
#include "kepdetectrectresult.h"
#include "kepdetecttriangleresult.h"
#include "simencode_results.h"

namespace {

// One line record: corner 0, corner 1, then the value at 208.
void PutLineRecord(HandBytes& b, double dLX0, double dLY0, double dValue)
{
    // Corner ids 1 and 2. Worked: right start (30.9, 40.1) decodes as (30, 40), left end (110.2,
    // 120.8) as (110, 120) and right end x -130.6 as -130, all truncated toward zero.
    PutPointRecord(b, 1, dLX0, dLY0, 30.9, 40.1, 1.5, 2.5, 3.5);
    PutPointRecord(b, 2, 110.2, 120.8, -130.6, 140.4, 4.5, 5.5, 6.5);
    b.F64(dValue);
}

TEST(ShapeResult, LineTruncatesPixelsTowardZeroAndCopiesTheValue)
{
    HandBytes b;
    b.I32(1);
    PutLineRecord(b, 10.6, -2.4, 77.25);
    // 216 = 2 * 104 + 8 bytes per line, after the 4-byte count.
    ASSERT_EQ(b.Size(), 4u + 216u);

    CKepDetectLineResult oResult;
    ASSERT_EQ(oResult.Parse(b.Data(), b.Length(), nullptr), 0);
    int32_t n2D = 0;
    int32_t n3D = 0;
    const SDax2DLineResult* p2D = oResult.Get2DResults(&n2D);
    const SDax3DLineResult* p3D = oResult.Get3DResults(&n3D);
    ASSERT_EQ(n2D, 1);
    ASSERT_EQ(n3D, 1);
    EXPECT_EQ(p2D->ptLeftStart.x, 10);
    // -2.4 truncates to -2, not -3.
    EXPECT_EQ(p2D->ptLeftStart.y, -2);
    EXPECT_EQ(p2D->ptLeftEnd.x, 110);
    EXPECT_EQ(p2D->ptLeftEnd.y, 120);
    EXPECT_EQ(p2D->ptRightStart.x, 30);
    EXPECT_EQ(p2D->ptRightStart.y, 40);
    EXPECT_EQ(p2D->ptRightEnd.x, -130);
    EXPECT_EQ(p2D->ptRightEnd.y, 140);
    EXPECT_DOUBLE_EQ(p2D->dValue, 77.25);
    EXPECT_DOUBLE_EQ(p3D->dStartX, 1.5);
    EXPECT_DOUBLE_EQ(p3D->dStartZ, 3.5);
    EXPECT_DOUBLE_EQ(p3D->dEndY, 5.5);
    EXPECT_DOUBLE_EQ(p3D->dEndZ, 6.5);
    // The single value is copied into both the 2D and the 3D record.
    EXPECT_DOUBLE_EQ(p3D->dValue, 77.25);

    char szName[256] = {};
    oResult.GetName(szName);
    EXPECT_STREQ(szName, "Line");
    EXPECT_EQ(oResult.GetDetectType(), 4);
    IKepSurface* pISurface = nullptr;
    // No bytes follow the record, so there is no surface.
    EXPECT_FALSE(oResult.GetSurface(&pISurface, nullptr));
}

TEST(ShapeResult, RectangleOfExactlyOneRecordHasNoImage)
{
    HandBytes b;
    b.I32(1);
    for (int32_t i = 0; i < 4; ++i) {
        // Worked for i = 1: left (100.9, -0.9) decodes as (100, 0), right x is 6 and 3D y is 2.
        PutPointRecord(b, i, 100.0 * i + 0.9, -0.9, 5.0 + i, 6.0, i, 2.0 * i, 3.0 * i);
    }
    b.F64(1.0).F64(2.0).F64(3.0).F64(4.0);
    // 448 = 4 * 104 corner bytes + 4 * 8 value bytes.
    ASSERT_EQ(b.Size(), 4u + 448u);

    auto pIPool = MakeSurfacePool();
    CKepDetectRectResult oResult;
    // A pool is given, but nothing follows the one record, so there is no image to decode.
    ASSERT_EQ(oResult.Parse(b.Data(), b.Length(), pIPool.Get()), 0);
    int32_t n = 0;
    const SDax2DRectResult* p2D = oResult.Get2DResults(&n);
    ASSERT_EQ(n, 1);
    const SDax3DRectResult* p3D = oResult.Get3DResults(&n);
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(p2D->ptLeft[i].x, 100 * i);
        EXPECT_EQ(p2D->ptLeft[i].y, 0);
        EXPECT_EQ(p2D->ptRight[i].x, 5 + i);
        EXPECT_DOUBLE_EQ(p3D->dCorner[i][1], 2.0 * i);
        EXPECT_DOUBLE_EQ(p2D->dValue[i], 1.0 + i);
        EXPECT_DOUBLE_EQ(p3D->dValue[i], 1.0 + i);
    }
    IKepSurface* pISurface = nullptr;
    EXPECT_FALSE(oResult.GetSurface(&pISurface, nullptr));
    // The out pointer stays null when no surface is returned.
    EXPECT_EQ(pISurface, nullptr);
}

TEST(ShapeResult, TriangleTwoRecordsWithImage)
{
    HandBytes b;
    b.I32(2);
    for (int32_t r = 0; r < 2; ++r) {
        for (int32_t i = 0; i < 3; ++i) {
            // Record r, corner i has left x 10r + i and 3D z 6 + r. Each record is 3 * 104 + 3 * 8
            // = 336 bytes.
            PutPointRecord(b, i, 10.0 * r + i, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0 + r);
        }
        b.F64(7.0 + r).F64(8.0).F64(9.0);
    }
    b.Bytes(MakePng(4, 3));

    auto pIPool = MakeSurfacePool();
    CKepDetectTriangleResult oResult;
    ASSERT_EQ(oResult.Parse(b.Data(), b.Length(), pIPool.Get()), 0);
    int32_t n = 0;
    const SDax2DTriangleResult* p2D = oResult.Get2DResults(&n);
    ASSERT_EQ(n, 2);
    // Record 1, corner 2 has left x 10 + 2 = 12. Its first value is 7 + 1 = 8, and its corner 0 z
    // is 6 + 1 = 7.
    EXPECT_EQ(p2D[1].ptLeft[2].x, 12);
    EXPECT_DOUBLE_EQ(p2D[1].dValue[0], 8.0);
    const SDax3DTriangleResult* p3D = oResult.Get3DResults(&n);
    EXPECT_DOUBLE_EQ(p3D[1].dCorner[0][2], 7.0);
    KepPtr<IKepSurface> pISurface;
    ASSERT_TRUE(oResult.GetSurface(pISurface.Out(), nullptr));
    EXPECT_EQ(pISurface->GetWidth(), 4);
    EXPECT_EQ(pISurface->GetHeight(), 3);
    // Parsed with no create parameter, so the origin stays 0.
    EXPECT_EQ(pISurface->GetOrigin().x, 0);
}

TEST(ShapeResult, TrailingBytesWithoutSurfacePoolAreIgnored)
{
    HandBytes b;
    b.I32(1);
    PutLineRecord(b, 1, 1, 1);
    b.Bytes(MakePng(2, 2));
    CKepDetectLineResult oResult;
    // Without a surface pool the trailing PNG is skipped and the parse still succeeds.
    ASSERT_EQ(oResult.Parse(b.Data(), b.Length(), nullptr), 0);
    IKepSurface* pISurface = nullptr;
    EXPECT_FALSE(oResult.GetSurface(&pISurface, nullptr));
}

TEST(ShapeResult, RefusedPayloadsLeaveTheResultEmpty)
{
    HandBytes sTwoClaimedOneSent;
    sTwoClaimedOneSent.I32(2);
    PutLineRecord(sTwoClaimedOneSent, 1, 1, 1);
    HandBytes sCutRecord;
    sCutRecord.I32(1);
    PutLineRecord(sCutRecord, 1, 1, 1);
    sCutRecord.by.pop_back();
    // A zero length or a missing count word answers -59998. A count that is not positive, or whose
    // records do not fit the bytes, answers -59997.
    struct Case {
        const char* szName;
        std::vector<uint8_t> by;
        int32_t nLength; // -1: the bytes' own length
        int32_t nExpected;
    } aCases[] = {
        {"empty", {1, 0, 0, 0}, 0, -59998},
        {"no count word", {1, 0, 0}, -1, -59998},
        {"count 0", Ints({0}), -1, -59997},
        {"count negative", Ints({-3}), -1, -59997},
        {"count beyond bytes", sTwoClaimedOneSent.by, -1, -59997},
        {"record cut short", sCutRecord.by, -1, -59997},
        {"huge count", Ints({0x7FFFFFFF}), -1, -59997},
    };
    HandBytes sGood;
    sGood.I32(1);
    PutLineRecord(sGood, 1, 1, 1);
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.szName);
        CKepDetectLineResult oResult;
        ASSERT_EQ(oResult.Parse(sGood.Data(), sGood.Length(), nullptr), 0);
        // A negative nLength in a case means the bytes' own size.
        const int32_t nLength = c.nLength < 0 ? static_cast<int32_t>(c.by.size()) : c.nLength;
        EXPECT_EQ(oResult.Parse(c.by.data(), nLength, nullptr), c.nExpected);
        int32_t n = -1;
        // A zero-length parse is refused but leaves the earlier good record in place; every other
        // refusal clears it.
        if (c.nLength == 0) {
            EXPECT_NE(oResult.Get2DResults(&n), nullptr); // no payload: nothing changes
            EXPECT_EQ(n, 1);
        } else {
            EXPECT_EQ(oResult.Get2DResults(&n), nullptr);
            EXPECT_EQ(n, 0);
            EXPECT_EQ(oResult.Get3DResults(&n), nullptr);
            EXPECT_EQ(n, 0);
        }
    }
    CKepDetectLineResult oResult;
    // Null data is refused whatever length is claimed.
    EXPECT_EQ(oResult.Parse(nullptr, 100, nullptr), -59998);
}

TEST(ShapeResult, MatchesTheSimulatorEncoderForAllThreeKinds)
{
    orvicbsim::SimShape sShape;
    for (int32_t i = 0; i < 4; ++i) {
        orvicbsim::SimCorner c;
        c.nId = i;
        c.dLeftX = -7.9 + i;
        c.dLeftY = 3.3;
        c.dRightX = 8.8;
        c.dRightY = -1.1;
        c.dX = i;
        c.dY = 2;
        c.dZ = 3;
        sShape.vetCorners.push_back(c);
        sShape.vetValues.push_back(0.5 * i);
    }
    // Worked for type 4, which uses two corners: corner 0's left x -7.9 gives -7, corner 1's -6.9
    // gives -6, and right y -1.1 gives -1.
    const auto byLine = orvicbsim::SimEncodeShapes(4, {sShape, sShape});
    CKepDetectLineResult oLine;
    ASSERT_EQ(oLine.Parse(byLine.data(), static_cast<int32_t>(byLine.size()), nullptr), 0);
    int32_t n = 0;
    const SDax2DLineResult* pLine = oLine.Get2DResults(&n);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(pLine[1].ptLeftStart.x, -7);
    EXPECT_EQ(pLine[1].ptLeftEnd.x, -6);
    EXPECT_EQ(pLine[1].ptRightEnd.y, -1);

    const auto byRect = orvicbsim::SimEncodeShapes(5, {sShape});
    CKepDetectRectResult oRect;
    ASSERT_EQ(oRect.Parse(byRect.data(), static_cast<int32_t>(byRect.size()), nullptr), 0);
    // Type 5 uses four corners: corner 3's left x -4.9 gives -4, and its value is 0.5 * 3 = 1.5.
    EXPECT_EQ(oRect.Get2DResults(&n)->ptLeft[3].x, -4);
    EXPECT_DOUBLE_EQ(oRect.Get3DResults(&n)->dValue[3], 1.5);

    const auto byTriangle = orvicbsim::SimEncodeShapes(6, {sShape});
    CKepDetectTriangleResult oTriangle;
    ASSERT_EQ(oTriangle.Parse(byTriangle.data(), static_cast<int32_t>(byTriangle.size()), nullptr), 0);
    // Type 6 uses three corners: corner 2 gives -5, and its value is 1.0.
    EXPECT_EQ(oTriangle.Get2DResults(&n)->ptLeft[2].x, -5);
    EXPECT_DOUBLE_EQ(oTriangle.Get3DResults(&n)->dValue[2], 1.0);
}

TEST(ShapeResult, ReturnToPoolClearsRecordsAndSurfaceButKeepsTimeStamp)
{
    KepPtr<IKepPool<IKepDetectLineResult>> pIPool;
    // A pool of CKepDetectLineResult objects handed out through the line interface.
    KepCreateKindPool<IKepDetectLineResult, CKepDetectLineResult>(pIPool.Out());
    ASSERT_TRUE(pIPool);
    auto pISurfacePool = MakeSurfacePool();

    IKepDetectLineResult* pIResult = nullptr;
    ASSERT_TRUE(pIPool->GetElement(0, 0, &pIResult));
    // Parse and SetTimeStamp belong to the concrete class, so the element is cast down.
    auto* pLine = static_cast<CKepDetectLineResult*>(pIResult);
    HandBytes b;
    b.I32(1);
    PutLineRecord(b, 1, 1, 1);
    b.Bytes(MakePng(2, 2));
    ASSERT_EQ(pLine->Parse(b.Data(), b.Length(), pISurfacePool.Get()), 0);
    pLine->SetTimeStamp(-5);
    ASSERT_EQ(pISurfacePool->GetLiveSurfaceCount(), 1);
    // Releasing returns the element to the pool, which drops its surface, so the live count falls
    // from 1 to 0.
    pIResult->Release();
    EXPECT_EQ(pISurfacePool->GetLiveSurfaceCount(), 0);

    IKepDetectLineResult* pIAgain = nullptr;
    ASSERT_TRUE(pIPool->GetElement(0, 0, &pIAgain));
    // The same object comes back with no records, while the time stamp set before release
    // survives.
    EXPECT_EQ(pIAgain, pIResult);
    int32_t n = -1;
    EXPECT_EQ(pIAgain->Get2DResults(&n), nullptr);
    EXPECT_EQ(n, 0);
    // Cast to signed to read back the -5 that SetTimeStamp stored.
    EXPECT_EQ(static_cast<int64_t>(pIAgain->GetTimeStamp()), -5);
    pIAgain->Release();
}

} // namespace
