// Circle and infrared-mark results against hand-written payloads: projection, images, sort order, refusals.
#include "resulttestutil.h"

#include "kepdetectcircleresult.h"
#include "kepdetectinfraredmarkresult.h"
#include "kepresultparse.h"
#include "simencode_results.h"

#include <cmath>
#include <limits>

namespace {

void PutTriple(HandBytes& b, float x, float y, float z)
{
    b.F32(x).F32(y).F32(z);
}

// One object (value 7, field A all 0xA1, field B all 0xB2) with two circles: one with two points, one with none.
HandBytes CirclePayload(uint32_t nHeaderWord)
{
    HandBytes b;
    b.U32(nHeaderWord);
    // The two extra words are written only when the top byte is non-zero and the low 24 bits are
    // zero. So 0x01000000 gives a 12-byte header, while 0x01000001 and 0x00000001 give a 4-byte
    // one. The refusal offsets below rely on the 4-byte form.
    if ((nHeaderWord >> 24) != 0 && (nHeaderWord & 0xFFFFFF) == 0) {
        b.U32(1000).U32(2000); // raw time stamp and frame, skipped
    }
    // Object count, then each object as its value, two 16-byte fields and a circle count. Each
    // circle is a float value, three triples, a point count and the points.
    b.I32(1);
    b.I32(7);
    b.Raw(std::vector<uint8_t>(16, 0xA1).data(), 16);
    b.Raw(std::vector<uint8_t>(16, 0xB2).data(), 16);
    b.I32(2);
    // Circle 0: centre (1, 2, 10) -> disparity 10, left (330, 260), right (320, 260).
    b.F32(1.5f);
    PutTriple(b, 1, 2, 10);
    PutTriple(b, 11, 12, 13);
    PutTriple(b, 21, 22, 23);
    // The point count is written unsigned, so patching it with -1 stores 0xFFFFFFFF. Each point is
    // followed by a companion triple, so every point takes 24 bytes.
    b.U32(2);
    PutTriple(b, -1, -2, 5); // disparity 20: left (300, 200), right (280, 200)
    PutTriple(b, 91, 92, 93);
    PutTriple(b, 0.5f, 0.2f, 50); // disparity 2: left (321, 240), right (319, 240)
    PutTriple(b, 94, 95, 96);
    // Circle 1: no points.
    b.F32(-2.0f);
    PutTriple(b, 0, 0, 100);
    PutTriple(b, 0, 0, 0);
    PutTriple(b, 0, 0, 0);
    b.U32(0);
    return b;
}

TEST(CircleResult, DecodesNestedListAndProjectsEveryPoint)
{
    // All three header forms must decode to the same objects, circles, pixels and metadata. The
    // loop asserts the identical expectations for each.
    for (uint32_t nHeader : {0x00000001u /* no header: the word is the object count */, 0x01000001u, 0x01000000u}) {
        SCOPED_TRACE(nHeader);
        HandBytes b = CirclePayload(nHeader);
        // For the bare form, the U32(1) header word and the I32(1) count both hold 1, so dropping
        // the first four bytes leaves the count at the start.
        if (nHeader == 1) {
            b.by.erase(b.by.begin(), b.by.begin() + 4); // the object count word stands first
        }
        CKepDetectCircleResult oResult;
        ASSERT_EQ(oResult.Parse(b.Data(), b.Length(), nullptr, SimpleCreateParam()), 0);
        ASSERT_EQ(oResult.GetObjectCount(), 1);
        int32_t n = 0;
        // Both getters write the same object count through n, so the second call overwrites the
        // first and n is checked once.
        const SDax3DCircleObjectResult* p3D = oResult.Get3DObjects(&n);
        const SDax2DCircleObjectResult* p2D = oResult.Get2DObjects(&n);
        ASSERT_EQ(n, 1);
        EXPECT_EQ(p3D->nObjectValue, 7);
        EXPECT_EQ(p2D->nObjectValue, 7);
        EXPECT_EQ(p2D->byFieldA[15], 0xA1);
        EXPECT_EQ(p2D->byFieldB[0], 0xB2);
        ASSERT_EQ(p3D->nCircleCount, 2);
        ASSERT_EQ(p2D->nCircleCount, 2);

        const SDax3DCircle& c3D = p3D->pCircles[0];
        const SDax2DCircle& c2D = p2D->pCircles[0];
        EXPECT_FLOAT_EQ(c3D.fValue, 1.5f);
        EXPECT_DOUBLE_EQ(c2D.dValue, 1.5);
        EXPECT_FLOAT_EQ(c3D.sSecond.fY, 12.0f);
        EXPECT_FLOAT_EQ(c3D.sThird.fZ, 23.0f);
        // The right centre x is the left x minus the disparity: 330 - 10 = 320. Both views share
        // y.
        EXPECT_EQ(c2D.ptLeftCentre.x, 330);
        EXPECT_EQ(c2D.ptLeftCentre.y, 260);
        EXPECT_EQ(c2D.ptRightCentre.x, 320);
        EXPECT_EQ(c2D.ptRightCentre.y, 260);
        ASSERT_EQ(c3D.nPointCount, 2);
        ASSERT_EQ(c2D.nPointCount, 2);
        EXPECT_FLOAT_EQ(c3D.pPoints[1].fZ, 50.0f);
        EXPECT_FLOAT_EQ(c3D.pCompanions[0].fX, 91.0f);
        EXPECT_FLOAT_EQ(c3D.pCompanions[1].fZ, 96.0f);
        EXPECT_EQ(c2D.pLeftPoints[0].x, 300);
        EXPECT_EQ(c2D.pLeftPoints[0].y, 200);
        EXPECT_EQ(c2D.pRightPoints[0].x, 280);
        EXPECT_EQ(c2D.pLeftPoints[1].x, 321);
        EXPECT_EQ(c2D.pRightPoints[1].x, 319);
        EXPECT_EQ(c2D.pRightPoints[1].y, 240);

        // A circle without points still has its centre projected.
        const SDax2DCircle& c2DEmpty = p2D->pCircles[1];
        EXPECT_EQ(c2DEmpty.nPointCount, 0);
        // A circle without points yields null point arrays in both the 2D and 3D views rather than
        // empty allocations.
        EXPECT_EQ(c2DEmpty.pLeftPoints, nullptr);
        EXPECT_EQ(p3D->pCircles[1].pPoints, nullptr);
        // The left and right x differ by 1 at depth 100, against 10 at depth 10 and 20 at depth 5.
        EXPECT_EQ(c2DEmpty.ptLeftCentre.x, 320);
        EXPECT_EQ(c2DEmpty.ptRightCentre.x, 319);
        EXPECT_DOUBLE_EQ(c2DEmpty.dValue, -2.0);

        // Time stamp, frame index and detect type are the same for all three header forms, so they
        // do not come from the skipped words 1000 and 2000.
        EXPECT_EQ(oResult.GetTimeStamp(), 123456789u);
        EXPECT_EQ(oResult.GetFrameIdx(), 42u);
        EXPECT_EQ(oResult.GetDetectType(), 12);
        char szName[256] = "untouched";
        // GetName writes nothing into the buffer for this result type, so the sentinel text
        // survives.
        oResult.GetName(szName);
        EXPECT_STREQ(szName, "untouched");
    }
}

TEST(CircleResult, ImagesFollowTheListWithTheirOrigins)
{
    auto pIPool = MakeSurfacePool();
    HandBytes b = CirclePayload(0x01000001u);
    const auto byLeft = MakePng(6, 4);
    const auto byRight = MakePng(3, 2);
    // Each image is a 32-bit byte length followed by that many PNG bytes, left then right, placed
    // directly after the object list.
    b.U32(static_cast<uint32_t>(byLeft.size())).Bytes(byLeft).U32(static_cast<uint32_t>(byRight.size())).Bytes(byRight);

    CKepDetectCircleResult oResult;
    ASSERT_EQ(oResult.Parse(b.Data(), b.Length(), pIPool.Get(), SimpleCreateParam()), 0);
    KepPtr<IKepSurface> pILeft;
    KepPtr<IKepSurface> pIRight;
    ASSERT_TRUE(oResult.GetSurface(pILeft.Out(), pIRight.Out()));
    ASSERT_TRUE(pILeft && pIRight);
    EXPECT_EQ(pILeft->GetWidth(), 6);
    EXPECT_EQ(pILeft->GetOrigin().x, 5);
    EXPECT_EQ(pILeft->GetOrigin().y, 7);
    EXPECT_EQ(pIRight->GetWidth(), 3);
    EXPECT_EQ(pIRight->GetOrigin().x, 9);
    EXPECT_EQ(pIRight->GetOrigin().y, 11);
    // A null left slot makes GetSurface fail even though both images were decoded.
    EXPECT_FALSE(oResult.GetSurface(nullptr, pIRight.Out()));

    // The pool count reaches 0 only after the result is reset and both handed-out references are
    // dropped.
    oResult.Reset();
    pILeft.Reset();
    pIRight.Reset();
    EXPECT_EQ(pIPool->GetLiveSurfaceCount(), 0);
    EXPECT_EQ(oResult.GetObjectCount(), 0);
    EXPECT_EQ(oResult.GetTimeStamp(), 0u);
    EXPECT_TRUE(oResult.GetReservedFlag());
}

TEST(CircleResult, ObjectCountZeroOrNegativeLeavesOnlyImages)
{
    auto pIPool = MakeSurfacePool();
    const auto byLeft = MakePng(2, 2);
    for (int32_t nCount : {0, -4}) {
        HandBytes b;
        // A count of 0 or -4 is followed directly by the image length, so a non-positive count
        // consumes no object bytes.
        b.U32(0x01000001u).I32(nCount).U32(static_cast<uint32_t>(byLeft.size())).Bytes(byLeft);
        CKepDetectCircleResult oResult;
        ASSERT_EQ(oResult.Parse(b.Data(), b.Length(), pIPool.Get(), SimpleCreateParam()), 0);
        EXPECT_EQ(oResult.GetObjectCount(), 0);
        KepPtr<IKepSurface> pILeft;
        IKepSurface* pIRight = nullptr;
        // Only a left image exists here. GetSurface still succeeds and writes null into the right
        // slot.
        EXPECT_TRUE(oResult.GetSurface(pILeft.Out(), &pIRight));
        EXPECT_EQ(pIRight, nullptr);
    }
}

TEST(CircleResult, RefusalsLeaveTheResultEmpty)
{
    const HandBytes sGood = CirclePayload(0x01000001u);
    // Cut keeps the first nKeep bytes of the good payload. Patched overwrites one 32-bit value at
    // a byte offset in a copy.
    auto Cut = [&](size_t nKeep) { return std::vector<uint8_t>(sGood.by.begin(), sGood.by.begin() + nKeep); };
    auto Patched = [&](size_t nOffset, int32_t nValue) {
        HandBytes b = sGood;
        b.PutI32At(nOffset, nValue);
        return b.by;
    };
    // The 4-byte header, 4-byte object count and 36 object bytes (value plus two 16-byte fields)
    // put the circle count at byte 44. Adding 4 for that count and 40 for circle 0's value and
    // three triples puts its point count at byte 88.
    const size_t nCircleCountAt = 4 + 4 + 36;
    const size_t nPointCountAt = nCircleCountAt + 4 + 40;
    HandBytes sBadImage = sGood;
    // Declares a 1000-byte image but supplies only 10 bytes behind the length.
    sBadImage.U32(1000).Zeros(10);
    struct Case {
        const char* szName;
        std::vector<uint8_t> by;
        int32_t nExpected;
    } aCases[] = {
        {"header only", Cut(4), -59998},
        {"long header cut", {0, 0, 0, 1, 0, 0}, -59998},
        {"object cut", Cut(20), -59997},
        {"negative circle count", Patched(nCircleCountAt, -1), -59997},
        {"circle count beyond bytes", Patched(nCircleCountAt, 1000000), -59997},
        {"point count beyond bytes", Patched(nPointCountAt, 3), -59997},
        {"point count huge", Patched(nPointCountAt, -1), -59997},
        {"last circle cut", Cut(sGood.Size() - 1), -59997},
        {"image longer than the bytes", sBadImage.by, -59998},
    };
    // Header and image-length failures give -59998, failures inside the object list give -59997.
    // For "point count beyond bytes", three points take 72 of the 92 bytes after the count,
    // leaving 20 where circle 1 needs 44.
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.szName);
        CKepDetectCircleResult oResult;
        // Parsing a good payload first checks that a refused Parse clears what the previous one
        // stored, not merely that a fresh object is empty.
        ASSERT_EQ(oResult.Parse(sGood.Data(), sGood.Length(), nullptr, SimpleCreateParam()), 0);
        EXPECT_EQ(oResult.Parse(c.by.data(), static_cast<int32_t>(c.by.size()), nullptr, SimpleCreateParam()),
                  c.nExpected);
        int32_t n = -1;
        EXPECT_EQ(oResult.GetObjectCount(), 0);
        // On refusal, Get3DObjects returns null and sets n to 0, overwriting the -1 sentinel.
        EXPECT_EQ(oResult.Get3DObjects(&n), nullptr);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(oResult.GetTimeStamp(), 0u);
    }
    CKepDetectCircleResult oResult;
    // Zero length and null data are refused before any header is read, with the header error code.
    EXPECT_EQ(oResult.Parse(sGood.Data(), 0, nullptr, SimpleCreateParam()), -59998);
    EXPECT_EQ(oResult.Parse(nullptr, 10, nullptr, SimpleCreateParam()), -59998);
}

TEST(CircleResult, PixelTruncationSaturatesInsteadOfOverflowing)
{
    const double dNaN = std::numeric_limits<double>::quiet_NaN();
    const double dInf = std::numeric_limits<double>::infinity();
    const struct {
        double d;
        int32_t n;
    } aCases[] = {{10.6, 10}, {-2.4, -2}, {-0.9, 0}, {dNaN, 0}, {dInf, INT32_MAX}, {-dInf, INT32_MIN},
                  {1e300, INT32_MAX}, {-3e9, INT32_MIN}, {2147483646.7, 2147483646}};
    for (const auto& c : aCases) {
        // Truncation goes toward zero (-0.9 gives 0) and NaN gives 0. Values beyond the int32
        // range clamp to its ends instead of wrapping.
        EXPECT_EQ(KepResultParse::TruncToInt32(c.d), c.n) << c.d;
    }
    // A zero disparity term makes every pixel NaN: the result is still decoded, with pixels 0.
    const HandBytes b = CirclePayload(0x01000001u);
    SKepDetectCreateParam s = SimpleCreateParam();
    s.dQMatrix[14] = 0.0;
    CKepDetectCircleResult oResult;
    ASSERT_EQ(oResult.Parse(b.Data(), b.Length(), nullptr, s), 0);
    int32_t n = 0;
    EXPECT_EQ(oResult.Get2DObjects(&n)->pCircles[0].ptLeftCentre.x, 0);
}

TEST(CircleResult, MatchesTheSimulatorEncoder)
{
    orvicbsim::SimCircleObject sObject;
    sObject.nValue = -3;
    orvicbsim::SimCircle sCircle;
    sCircle.fValue = 4.0f;
    sCircle.fCentre = {1, 2, 10};
    // Points are filled out of order, so index 2 holds the nearest one. The pixel checks show the
    // parser keeps the encoded order.
    sCircle.vetPoints.resize(3);
    sCircle.vetPoints[2].fPoint = {-1, -2, 5};
    sCircle.vetPoints[0].fPoint = {1, 2, 10};
    sCircle.vetPoints[1].fPoint = {1, 2, 10};
    sObject.vetCircles = {sCircle, sCircle};
    // Two identical objects are encoded with the long header. Checking object 1 shows the parser
    // steps past all of object 0's nested circles and points.
    const auto by = orvicbsim::SimEncodeCircles(orvicbsim::SimBlockHeader::eLong, {sObject, sObject});
    CKepDetectCircleResult oResult;
    ASSERT_EQ(oResult.Parse(by.data(), static_cast<int32_t>(by.size()), nullptr, SimpleCreateParam()), 0);
    ASSERT_EQ(oResult.GetObjectCount(), 2);
    int32_t n = 0;
    const SDax2DCircleObjectResult& s2D = oResult.Get2DObjects(&n)[1];
    EXPECT_EQ(s2D.nObjectValue, -3);
    ASSERT_EQ(s2D.nCircleCount, 2);
    ASSERT_EQ(s2D.pCircles[1].nPointCount, 3);
    // 300 and 320 match the left x of (-1, -2, 5) and the right x of (1, 2, 10) in CirclePayload,
    // so encoder output and hand-written bytes project alike.
    EXPECT_EQ(s2D.pCircles[1].pLeftPoints[2].x, 300);
    EXPECT_EQ(s2D.pCircles[1].pRightPoints[0].x, 320);
}

// ---- Infrared marks -------------------------------------------------------------------------------------------------

void PutMark(HandBytes& b, int32_t nTag, double dAt16, double dAt24, double dAt32)
{
    // Marks are fixed 176-byte records. Zero-filling first leaves every byte not set below at 0.
    const size_t n0 = b.Size();
    b.Zeros(176);
    // The tag goes at offset 0 as an int32, then three doubles at byte offsets 16, 24 and 32, the
    // keys the sort test orders by.
    b.PutI32At(n0, nTag).PutF64At(n0 + 16, dAt16).PutF64At(n0 + 24, dAt24).PutF64At(n0 + 32, dAt32);
    b.by[n0 + 175] = static_cast<uint8_t>(nTag); // passed through verbatim
}

std::vector<int32_t> Tags(CKepDetectInfraredMarkResult& oResult, bool bTagInLastByte = true)
{
    // n receives the mark count. The tag is copied out with memcpy because byHead is a byte array.
    int32_t n = 0;
    const SKepCircleMarkPosInfo* p = oResult.GetMarks(&n);
    std::vector<int32_t> vet;
    for (int32_t i = 0; i < n; ++i) {
        int32_t nTag = 0;
        std::memcpy(&nTag, p[i].byHead, 4);
        if (bTagInLastByte) {
            // Checks that the record's last byte, set by PutMark, was kept. The simulator test
            // passes false and skips this.
            EXPECT_EQ(p[i].byRest[135], static_cast<uint8_t>(nTag));
        }
        vet.push_back(nTag);
    }
    return vet;
}

TEST(InfraredMarkResult, NineValuesMakeOneMarkAndTheImagesFollowIt)
{
    auto pIPool = MakeSurfacePool();
    const auto byLeft = MakePng(5, 5);
    HandBytes b;
    // The 0x01000000 form is followed here by two more words, 12 bytes in all, like the circle
    // payload's long form.
    b.U32(0x01000000u).U32(1).U32(2); // 12-byte header
    // Across these tests the mark count is the count word divided by five, rounded down: 9 gives
    // 1, 35 gives 7, 10 gives 2 and 15 gives 3.
    b.I32(9);
    PutMark(b, 77, 1, 2, 3);
    b.U32(static_cast<uint32_t>(byLeft.size())).Bytes(byLeft); // starts 4 + 176 = 180 bytes after the header
    CKepDetectInfraredMarkResult oResult;
    ASSERT_EQ(oResult.Parse(b.Data(), b.Length(), pIPool.Get(), SimpleCreateParam()), 0);
    EXPECT_EQ(Tags(oResult), std::vector<int32_t>{77});
    EXPECT_EQ(pIPool->GetLiveSurfaceCount(), 1); // decoded, though not handed out
    IKepSurface* pILeft = nullptr;
    IKepSurface* pIRight = nullptr;
    // This result never hands its images out. GetSurface fails and leaves both slots null.
    EXPECT_FALSE(oResult.GetSurface(&pILeft, &pIRight));
    EXPECT_EQ(pILeft, nullptr);
    EXPECT_EQ(oResult.GetDetectType(), 18);
    EXPECT_EQ(oResult.GetTimeStamp(), 123456789u);
    EXPECT_EQ(oResult.GetFrameIdx(), 42u);
    oResult.Reset();
    // Reset returns the decoded image to the pool.
    EXPECT_EQ(pIPool->GetLiveSurfaceCount(), 0);
    EXPECT_EQ(oResult.GetTimeStamp(), 0u);
    EXPECT_EQ(oResult.GetFrameIdx(), 42u); // Reset keeps the frame index
}

TEST(InfraredMarkResult, SortsByOffset24ThenOffset16ThenOffset32)
{
    const double dNaN = std::numeric_limits<double>::quiet_NaN();
    HandBytes b;
    // There is no header word here; the payload starts directly with the count.
    b.I32(7 * 5);
    PutMark(b, 1, 5, 2, 0);    // y 2
    PutMark(b, 2, 3, 1, 9);    // y 1, x 3, z 9
    PutMark(b, 3, 3, 1, 4);    // y 1, x 3, z 4
    PutMark(b, 4, 1, 1, 100);  // y 1, x 1
    PutMark(b, 5, 0, dNaN, 0); // NaN key: after every number
    PutMark(b, 6, 0, -7, 0);
    PutMark(b, 7, 0, 2, 0);    // y 2, x 0: before tag 1
    CKepDetectInfraredMarkResult oResult;
    ASSERT_EQ(oResult.Parse(b.Data(), b.Length(), nullptr, SimpleCreateParam()), 0);
    // Tag 6 has the lowest offset-24 key, -7. Tags 4, 3 and 2 share key 1 and order by offset 16
    // (1, then 3 and 3), with 3 before 2 by offset 32 (4 < 9). Tags 7 and 1 share key 2, with
    // offset 16 of 0 and 5. NaN tag 5 goes last.
    EXPECT_EQ(Tags(oResult), (std::vector<int32_t>{6, 4, 3, 2, 7, 1, 5}));
}

TEST(InfraredMarkResult, RefusalsLeaveTheResultEmpty)
{
    HandBytes sGood;
    sGood.I32(10);
    PutMark(sGood, 1, 1, 1, 1);
    // Two marks fit the count 10. sShort below keeps the count but carries only one mark.
    PutMark(sGood, 2, 0, 0, 0);
    HandBytes sShort;
    sShort.I32(10);
    PutMark(sShort, 1, 1, 1, 1);
    HandBytes sBadImage = sGood;
    sBadImage.U32(500).Zeros(8);
    struct Case {
        const char* szName;
        std::vector<uint8_t> by;
    } aCases[] = {
        {"negative count", Ints({-10})},
        {"marks beyond bytes", sShort.by},
        {"count word cut", {5, 0}},
        {"long header cut", {0, 0, 0, 1, 0, 0, 0, 0}},
        {"image longer than the bytes", sBadImage.by},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.szName);
        CKepDetectInfraredMarkResult oResult;
        ASSERT_EQ(oResult.Parse(sGood.Data(), sGood.Length(), nullptr, SimpleCreateParam()), 0);
        // Every refusal reason gives the same code, -79993, unlike circle results, which split
        // header and content errors.
        EXPECT_EQ(oResult.Parse(c.by.data(), static_cast<int32_t>(c.by.size()), nullptr, SimpleCreateParam()), -79993);
        int32_t n = -1;
        // A refused Parse after a good one leaves no marks and sets n to 0.
        EXPECT_EQ(oResult.GetMarks(&n), nullptr);
        EXPECT_EQ(n, 0);
    }
    CKepDetectInfraredMarkResult oResult;
    ASSERT_EQ(oResult.Parse(sGood.Data(), sGood.Length(), nullptr, SimpleCreateParam()), 0);
    // Zero length is refused with the same code but, unlike the other refusals, keeps the marks
    // already decoded.
    EXPECT_EQ(oResult.Parse(sGood.Data(), 0, nullptr, SimpleCreateParam()), -79993);
    EXPECT_EQ(Tags(oResult).size(), 2u); // no payload: nothing changes
}

TEST(InfraredMarkResult, MatchesTheSimulatorEncoder)
{
    // Three marks with a count word of 15 and a short header. The expected tags 3, 2, 1 reverse
    // the encoding order.
    const auto by = orvicbsim::SimEncodeInfraredMarks(
        orvicbsim::SimBlockHeader::eShort, 15,
        {orvicbsim::SimMakeMark(1, 0, 9, 0), orvicbsim::SimMakeMark(2, 0, 3, 0), orvicbsim::SimMakeMark(3, 0, 0, 0)});
    CKepDetectInfraredMarkResult oResult;
    ASSERT_EQ(oResult.Parse(by.data(), static_cast<int32_t>(by.size()), nullptr, SimpleCreateParam()), 0);
    // False skips the last-byte check, since these records are not built by PutMark.
    EXPECT_EQ(Tags(oResult, false), (std::vector<int32_t>{3, 2, 1}));
}

} // namespace
