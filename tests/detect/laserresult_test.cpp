// The laser profile result against payload bytes written from the wire tables: header forms, bounds,
// projection, post-processing, decoding on demand and images.
#include "detect_test_util.h"
#include "kepdetectlaserresult.h"
#include "simencode_laser.h"

using namespace kepdetecttest;

namespace {

class LaserResultTest : public DetectTest {
protected:
    // Binds a fresh result to a window over the given bytes, using the test pools and, by default,
    // the known create parameters. A non-zero answer from Bind fails the test, but the result is
    // still returned so the test can go on to check the accessors.
    KepPtr<CKepDetectLaserResult> Bind(const std::vector<uint8_t>& byPayload,
                                       const SKepDetectCreateParam& sParam = KnownCreateParam())
    {
        auto pResult = KepPtr<CKepDetectLaserResult>::Adopt(new CKepDetectLaserResult());
        auto pIWindow = MakeWindow(m_pIMemPool.Get(), byPayload);
        EXPECT_EQ(pResult->Bind(pIWindow.Get(), m_pISurfacePool.Get(), sParam), 0);
        return pResult;
    }

    static std::vector<SDax3DPosition> Points3D(CKepDetectLaserResult* pResult, int32_t nMode = 0)
    {
        // nCount starts at -1 so that an accessor which never writes it cannot pass for an empty
        // result. On an empty result the accessor must write 0, and then the range [p, p) reads
        // nothing, even if p is null.
        int32_t nCount = -1;
        const SDax3DPosition* p = pResult->Get3DPositions(nMode, &nCount);
        return std::vector<SDax3DPosition>(p, p + nCount);
    }
    static std::vector<SDax2DPosition> Points2D(CKepDetectLaserResult* pResult, int32_t nMode = 0)
    {
        int32_t nCount = -1;
        const SDax2DPosition* p = pResult->Get2DPositions(nMode, &nCount);
        return std::vector<SDax2DPosition>(p, p + nCount);
    }
};

// Sets only the Y flip. The tests use this as the smallest parameter set that counts as
// post-processing: an offset alone does not count, so a flip is what switches on the
// post-processed and single-precision paths.
SKepLaserResultAfterProcParam FlipOnly()
{
    SKepLaserResultAfterProcParam s;
    s.nFlipY = 1;
    return s;
}

} // namespace

TEST_F(LaserResultTest, LiteralPayloadWithShortHeader)
{
    // Each point takes 32 bytes: a 4-byte index, 4 bytes the decoder skips, then x, y and z as
    // little-endian doubles.
    const std::vector<uint8_t> by = {
        0x05, 0x00, 0x00, 0x01,                         // 4-byte header
        0x01, 0x00, 0x00, 0x00,                         // one point
        0x09, 0x00, 0x00, 0x00, 0x77, 0x66, 0x55, 0x44, // index 9, unread
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F, // x 1.0
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, // y 2.0
        0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x7F, 0x40, // z 500.0
    };
    auto pResult = Bind(by);
    auto vet3D = Points3D(pResult.Get());
    ASSERT_EQ(vet3D.size(), 1u);
    EXPECT_EQ(vet3D[0].nIndex, 9); // copied as received
    EXPECT_EQ(vet3D[0].dX, 1.0);
    EXPECT_EQ(vet3D[0].dY, 2.0);
    EXPECT_EQ(vet3D[0].dZ, 500.0);
    // The expected pixels trace the projection at z = 500. x = 1 gives a left column of 322, which
    // is 2 pixels per unit of x from column 320. y = 2 gives row 244. The right column sits 200
    // pixels to the left, plus 7.
    auto vet2D = Points2D(pResult.Get());
    ASSERT_EQ(vet2D.size(), 1u);
    EXPECT_EQ(vet2D[0].ptLeft.x, 322);
    EXPECT_EQ(vet2D[0].ptLeft.y, 244);
    EXPECT_EQ(vet2D[0].ptRight.x, 122 + 7);
    EXPECT_EQ(vet2D[0].ptRight.y, 244);
}

TEST_F(LaserResultTest, HeaderForms)
{
    struct Case {
        const char* szName;
        std::vector<uint32_t> vetHeader;
        int32_t nCount;
    };
    // Every case writes its header words, then the count and that many points with x = 10 * i.
    // However the header is formed, the decoder must find the count and read every x back exactly.
    const Case aCases[] = {
        {"4-byte header", {0x01000005u}, 2},
        {"12-byte header", {0x01000000u, 0xDEADBEEFu, 0x00000007u}, 2},
        {"no header", {}, 2},
        {"no header, count 3", {}, 3},
        {"12-byte header, top byte only", {0xFF000000u, 0x01000005u, 0x01000000u}, 1},
    };
    for (const Case& c : aCases) {
        Bytes oBytes;
        for (uint32_t nWord : c.vetHeader) {
            oBytes.U32(nWord);
        }
        oBytes.I32(c.nCount);
        for (int32_t i = 0; i < c.nCount; ++i) {
            oBytes.Point(i, 10.0 * i, 1.0, 500.0);
        }
        auto pResult = Bind(oBytes.Data());
        EXPECT_EQ(pResult->EnsureDecoded(0), 0) << c.szName;
        auto vet3D = Points3D(pResult.Get());
        ASSERT_EQ(static_cast<int32_t>(vet3D.size()), c.nCount) << c.szName;
        for (int32_t i = 0; i < c.nCount; ++i) {
            EXPECT_EQ(vet3D[i].dX, 10.0 * i) << c.szName;
        }
    }
}

TEST_F(LaserResultTest, ZeroPointsDecodeToNothing)
{
    // A count of zero is a valid payload: decoding succeeds, no points come out, and GetSurface
    // reports no left image and leaves both pointers null.
    auto pResult = Bind(Bytes().I32(0).Data());
    EXPECT_EQ(pResult->EnsureDecoded(0), 0);
    EXPECT_TRUE(Points3D(pResult.Get()).empty());
    IKepSurface* pILeft = nullptr;
    IKepSurface* pIRight = nullptr;
    EXPECT_FALSE(pResult->GetSurface(&pILeft, &pIRight));
    EXPECT_EQ(pILeft, nullptr);
    EXPECT_EQ(pIRight, nullptr);
}

TEST_F(LaserResultTest, MalformedPayloadsAnswerTheirCodeAndHandOutNothing)
{
    // Two builds a valid 12-byte-header payload with two points. Several cases below cut it short
    // or append image length words that overrun the buffer.
    const auto Two = [] { return Bytes().U32(0x01000000u).U32(1).U32(2).I32(2).Point(0, 1, 2, 500).Point(1, 3, 4, 500); };
    struct Case {
        const char* szName;
        std::vector<uint8_t> by;
        int32_t nPlain;  // without post-processing
        int32_t nActive; // with post-processing
    };
    // Payloads under four bytes give the same code with or without post-processing. The longer
    // malformed ones give a different code once post-processing is set. In every case, each
    // accessor must hand out zero points.
    const Case aCases[] = {
        {"empty", {}, -59998, -59998},
        {"three bytes", {1, 0, 0}, -59998, -59998},
        {"point list one byte short", Two().Drop(1).Data(), -59997, -79982},
        {"12-byte header cut", Bytes().U32(0x01000000u).U32(1).Data(), -59997, -79982},
        {"negative count", Bytes().U32(0x01000001u).I32(-1).Point(0, 1, 2, 500).Data(), -59997, -79982},
        {"huge count", Bytes().I32(0x7FFFFFFF).Point(0, 1, 2, 500).Data(), -59997, -79982},
        {"left image longer than the rest", Two().U32(9).U32(0).Data(), -59997, -79982},
        {"right image longer than the rest", Two().U32(0).U32(100).U32(0).Data(), -59997, -79982},
        {"image length beyond 2 GiB", Two().U32(0xFFFFFFF0u).U32(0).Data(), -59997, -79982},
    };
    for (const Case& c : aCases) {
        for (bool bActive : {false, true}) {
            auto pResult = Bind(c.by);
            if (bActive) {
                pResult->SetAfterProcParam(FlipOnly());
            }
            EXPECT_EQ(pResult->EnsureDecoded(0), bActive ? c.nActive : c.nPlain) << c.szName;
            EXPECT_TRUE(Points3D(pResult.Get()).empty()) << c.szName;
            EXPECT_TRUE(Points2D(pResult.Get()).empty()) << c.szName;
            // Mode 1 must fail with the same code as mode 0. Get3DFloatPoints must still write a
            // count of 0 rather than leave the -1.
            EXPECT_EQ(pResult->EnsureDecoded(1), bActive ? c.nActive : c.nPlain) << c.szName;
            int32_t nCount = -1;
            pResult->Get3DFloatPoints(&nCount);
            EXPECT_EQ(nCount, 0) << c.szName;
            IKepSurface* pILeft = nullptr;
            EXPECT_FALSE(pResult->GetSurface(&pILeft, nullptr)) << c.szName;
        }
    }
}

TEST_F(LaserResultTest, ProjectionTruncatesTowardZeroAndAddsTheRightOffset)
{
    struct Case {
        double x, y, z;
        int32_t nLeftX, nLeftY, nRightX;
    };
    // Worked numbers for the first row: x = 10 at z = 500 gives u = 320 + 2 * 10 = 340 and v = 240
    // + 2 * 20 = 280. The right column is 340 - 200 + 7. Each value has 0.5 added and is then
    // truncated toward zero.
    const Case aCases[] = {
        {10.0, 20.0, 500.0, 340, 280, 140 + 7},
        {-200.0, -130.0, 500.0, -79, -19, -279 + 7}, // u = -80, v = -20: -79.5 and -19.5 truncate up
        {-160.3, 0.0, 500.0, 0, 240, -200 + 7},      // u = -0.6: -0.1 truncates to 0, not -1
        {0.2, 0.0, 500.0, 320, 240, 120 + 7},        // 320.4 + 0.5 truncates to 320
        {0.0, 0.0, 1000.0, 320, 240, 220 + 7},       // disparity 100 at twice the depth
    };
    Bytes oBytes;
    oBytes.I32(static_cast<int32_t>(std::size(aCases)));
    for (const Case& c : aCases) {
        oBytes.Point(0, c.x, c.y, c.z);
    }
    // Each mode must give the same pixels, so the double- and single-precision projections round
    // alike.
    for (int32_t nMode : {0, 1}) {
        auto pResult = Bind(oBytes.Data());
        if (nMode == 1) {
            pResult->SetAfterProcParam(FlipOnly()); // the single-precision path runs only with post-processing
        }
        auto vet2D = Points2D(pResult.Get(), nMode);
        ASSERT_EQ(vet2D.size(), std::size(aCases));
        for (size_t i = 0; i < std::size(aCases); ++i) {
            EXPECT_EQ(vet2D[i].ptLeft.x, aCases[i].nLeftX) << i << " mode " << nMode;
            EXPECT_EQ(vet2D[i].ptLeft.y, aCases[i].nLeftY) << i << " mode " << nMode;
            EXPECT_EQ(vet2D[i].ptRight.x, aCases[i].nRightX) << i << " mode " << nMode;
            EXPECT_EQ(vet2D[i].ptRight.y, aCases[i].nLeftY) << i << " mode " << nMode;
        }
    }
}

TEST_F(LaserResultTest, ProjectionOfADegeneratePointStaysDefined)
{
    // The second point, with extreme values and a near-zero depth, only has to decode to two
    // entries. None of its pixels are checked.
    auto pResult = Bind(Bytes().I32(2).Point(0, 1.0, 1.0, 0.0).Point(1, 1e300, -1e300, 1e-300).Data());
    auto vet2D = Points2D(pResult.Get());
    ASSERT_EQ(vet2D.size(), 2u);
    // z = 0 gives an infinite disparity: no pixel, marked INT32_MIN rather than an undefined conversion.
    EXPECT_EQ(vet2D[0].ptLeft.x, INT32_MIN);
    EXPECT_EQ(vet2D[0].ptLeft.y, INT32_MIN);
    EXPECT_EQ(vet2D[0].ptRight.y, INT32_MIN);
}

TEST_F(LaserResultTest, WithoutPostProcessingTheOffsetFollowsTheProjection)
{
    SKepLaserResultAfterProcParam sParam;
    sParam.dXOffset = 3.0;
    auto pResult = Bind(Bytes().I32(2).Point(5, 10.0, 20.0, 500.0).Point(6, -1.0, 0.0, 500.0).Data());
    pResult->SetAfterProcParam(sParam);
    auto vet3D = Points3D(pResult.Get());
    auto vet2D = Points2D(pResult.Get());
    ASSERT_EQ(vet3D.size(), 2u);
    EXPECT_EQ(vet3D[0].dX, 13.0);
    EXPECT_EQ(vet3D[0].nIndex, 5);
    EXPECT_EQ(vet3D[1].dX, 2.0);
    // The offset shifts the handed-out x (10 → 13, -1 → 2), but pixels are projected from the
    // received x. -1 at z = 500 gives 320 - 2 = 318.
    EXPECT_EQ(vet2D[0].ptLeft.x, 340); // from x = 10
    EXPECT_EQ(vet2D[1].ptLeft.x, 318);
    double dXOffset = 0, dOffset2 = 1;
    // dOffset2 starts at 1, so the expected 0 proves that the call writes it.
    pResult->GetAfterProcOffset(&dXOffset, &dOffset2);
    EXPECT_EQ(dXOffset, 3.0);
    EXPECT_EQ(dOffset2, 0.0);
}

TEST_F(LaserResultTest, TransformWindowAndOffset)
{
    SKepLaserResultAfterProcParam sParam;
    sParam.bEnableTransform = true;
    // Row-major, so x' = y and y' = x. The expected values also imply z' = (dZBase - z) * dZScale.
    // For example, (600 - 500) * 2 = 200, and (600 - 550) * 2 = 100.
    const double aRotate[9] = {0, 1, 0, 1, 0, 0, 0, 0, 1}; // swaps x and y
    std::memcpy(sParam.dRotate, aRotate, sizeof(aRotate));
    sParam.dZBase = 600.0;
    sParam.dZScale = 2.0;
    sParam.dXCenter = 0.0;
    sParam.dXHalfWidth = 50.0;
    sParam.dXOffset = 1.0;
    // The second point lands at x' = 81 after the offset, outside the window [-50, 50].
    const auto by = Bytes().I32(3).Point(0, 10, 20, 500).Point(1, 10, 80, 500).Point(2, -4, -30, 550).Data();
    // Both precisions must drop the same point and renumber the survivors 0 and 1.
    for (int32_t nMode : {0, 1}) {
        auto pResult = Bind(by);
        pResult->SetAfterProcParam(sParam);
        auto vet3D = Points3D(pResult.Get(), nMode);
        auto vet2D = Points2D(pResult.Get(), nMode);
        ASSERT_EQ(vet3D.size(), 2u) << nMode;
        EXPECT_DOUBLE_EQ(vet3D[0].dX, 21.0);
        EXPECT_DOUBLE_EQ(vet3D[0].dY, 10.0);
        EXPECT_DOUBLE_EQ(vet3D[0].dZ, 200.0);
        EXPECT_DOUBLE_EQ(vet3D[1].dX, -29.0);
        EXPECT_DOUBLE_EQ(vet3D[1].dY, -4.0);
        EXPECT_DOUBLE_EQ(vet3D[1].dZ, 100.0);
        EXPECT_EQ(vet3D[1].nIndex, 1); // renumbered after the rejected point
        EXPECT_EQ(vet2D[1].nIndex, 1);
        EXPECT_EQ(vet2D[0].ptLeft.x, 340); // pixels from the untransformed point
        EXPECT_EQ(vet2D[0].ptLeft.y, 280);
    }
}

TEST_F(LaserResultTest, EachFilterBit)
{
    // The values straddle the range [0, 5] and include both of its ends. The expectations show
    // that a point lying exactly on a bound is dropped by both the inside and the outside filter.
    // With the range [2, 2], inside keeps nothing, and outside keeps everything except 2.
    const double aValues[] = {-5.0, 0.0, 2.0, 5.0, 10.0};
    struct Case {
        int32_t nFlags;
        int nAxis; // 0 x, 1 y, 2 z
        double dLow, dHigh;
        std::vector<double> vetKept;
    };
    // Bits 0x1 and 0x2 act on y, 0x10 and 0x20 on z, and 0x100 and 0x200 on x. In each pair the
    // low bit keeps inside the range and the high bit keeps outside it. When both bits of a pair
    // are set, the outside test applies.
    const Case aCases[] = {
        {0x1, 1, 0, 5, {2}},
        {0x2, 1, 0, 5, {-5, 10}},
        {0x3, 1, 0, 5, {-5, 10}}, // outside wins
        {0x10, 2, 0, 5, {2}},
        {0x20, 2, 0, 5, {-5, 10}},
        {0x100, 0, 0, 5, {2}},
        {0x200, 0, 0, 5, {-5, 10}},
        {0x1, 1, 2, 2, {}},
        {0x2, 1, 2, 2, {-5, 0, 5, 10}},
    };
    for (const Case& c : aCases) {
        Bytes oBytes;
        oBytes.I32(static_cast<int32_t>(std::size(aValues)));
        for (double v : aValues) {
            // Only the tested axis varies. The other two coordinates stay at 1 and cannot trip a
            // filter on this axis.
            double a[3] = {1.0, 1.0, 1.0};
            a[c.nAxis] = v;
            oBytes.Point(0, a[0], a[1], a[2]);
        }
        SKepLaserResultAfterProcParam sParam;
        sParam.nFilterFlags = c.nFlags;
        double* pdRange = c.nAxis == 0 ? sParam.dXRange : (c.nAxis == 1 ? sParam.dYRange : sParam.dZRange);
        pdRange[0] = c.dLow;
        pdRange[1] = c.dHigh;
        for (int32_t nMode : {0, 1}) {
            auto pResult = Bind(oBytes.Data());
            pResult->SetAfterProcParam(sParam);
            auto vet3D = Points3D(pResult.Get(), nMode);
            std::vector<double> vetKept;
            for (const SDax3DPosition& s : vet3D) {
                vetKept.push_back(c.nAxis == 0 ? s.dX : (c.nAxis == 1 ? s.dY : s.dZ));
            }
            EXPECT_EQ(vetKept, c.vetKept) << "flags " << c.nFlags << " mode " << nMode;
        }
    }
}

TEST_F(LaserResultTest, FlipComesAfterTheFilter)
{
    SKepLaserResultAfterProcParam sParam;
    sParam.nFilterFlags = 0x1;
    sParam.dYRange[0] = 0.0;
    sParam.dYRange[1] = 5.0;
    sParam.nFlipY = 1;
    // The y filter runs on the received values, keeping 2 and 3 and dropping -2. The flip then
    // negates the survivors. If the flip ran first, the points kept would differ.
    auto pResult = Bind(Bytes().I32(3).Point(0, 0, 2, 500).Point(1, 0, -2, 500).Point(2, 0, 3, 500).Data());
    pResult->SetAfterProcParam(sParam);
    auto vet3D = Points3D(pResult.Get());
    ASSERT_EQ(vet3D.size(), 2u);
    EXPECT_EQ(vet3D[0].dY, -2.0);
    EXPECT_EQ(vet3D[1].dY, -3.0);
    int32_t nCount = 0;
    const SDax3DFloatPoint* pF = pResult->Get3DFloatPoints(&nCount);
    ASSERT_EQ(nCount, 2);
    EXPECT_EQ(pF[0].fY, -2.0f);
    EXPECT_EQ(pF[1].fY, -3.0f);
}

TEST_F(LaserResultTest, SinglePrecisionModeHandsOutFloatsAndTheirPixels)
{
    // A flip makes this post-processed. The second point at z = 1000 projects to column 320 + 10 =
    // 330, and its right column is 330 - 100 + 7, since the disparity halves at twice the depth.
    auto pResult = Bind(Bytes().I32(2).Point(0, 0.1, 20.0, 500.0).Point(1, 10.0, 0.3, 1000.0).Data());
    pResult->SetAfterProcParam(FlipOnly());
    int32_t nCount = -1;
    const SDax3DFloatPoint* pF = pResult->Get3DFloatPoints(&nCount);
    ASSERT_EQ(nCount, 2);
    EXPECT_EQ(pF[0].fX, 0.1f);
    EXPECT_EQ(pF[0].fY, -20.0f);
    EXPECT_EQ(pF[1].fZ, 1000.0f);
    const SDax2DPoint* pLeft = nullptr;
    const SDax2DPoint* pRight = nullptr;
    EXPECT_EQ(pResult->GetFloatPointPixels(&pLeft, &pRight), 2);
    EXPECT_EQ(pLeft[1].x, 330);
    EXPECT_EQ(pRight[1].x, 230 + 7);
    // The double-precision accessors give the same points, widened.
    auto vet3D = Points3D(pResult.Get(), 1);
    ASSERT_EQ(vet3D.size(), 2u);
    EXPECT_EQ(vet3D[0].dX, static_cast<double>(0.1f));
    EXPECT_EQ(vet3D[1].nIndex, 1);
    // The float accessors and the mode-1 double accessor share one decode. Asking for the same
    // mode again does not decode again.
    EXPECT_EQ(pResult->GetDecodeCount(), 1);
}

TEST_F(LaserResultTest, SinglePrecisionWithoutPostProcessingNarrowsThePlainPoints)
{
    SKepLaserResultAfterProcParam sParam;
    sParam.dXOffset = 0.5; // an offset alone is no post-processing
    // Here the offset does not count as post-processing, so the indices stay as received. The
    // float x is the shifted double narrowed once, not 0.1f plus 0.5f.
    auto pResult = Bind(Bytes().I32(2).Point(3, 0.1, 20.0, 500.0).Point(4, 10.0, 0.3, 1000.0).Data());
    pResult->SetAfterProcParam(sParam);
    int32_t nCount = -1;
    const SDax3DFloatPoint* pF = pResult->Get3DFloatPoints(&nCount);
    ASSERT_EQ(nCount, 2);
    EXPECT_EQ(pF[0].fX, static_cast<float>(0.1 + 0.5));
    EXPECT_EQ(pF[1].fY, 0.3f);
    const SDax2DPoint* pLeft = nullptr;
    EXPECT_EQ(pResult->GetFloatPointPixels(&pLeft, nullptr), 2);
    // x = 0.1 gives 320.2 and truncates to 320. If the shifted 0.6 were used, the column would be
    // 321.
    EXPECT_EQ(pLeft[0].x, 320); // from the unshifted x
    auto vet3D = Points3D(pResult.Get(), 1);
    ASSERT_EQ(vet3D.size(), 2u);
    EXPECT_EQ(vet3D[1].nIndex, 4); // as received
    EXPECT_EQ(vet3D[0].dX, 0.1 + 0.5);
}

TEST_F(LaserResultTest, UnknownModeDecodesNothing)
{
    // Only modes 0 and 1 exist. Other modes answer -1 before any decode is counted and do not stop
    // a later valid decode.
    auto pResult = Bind(Bytes().I32(1).Point(0, 1, 2, 500).Data());
    EXPECT_EQ(pResult->EnsureDecoded(2), -1);
    EXPECT_EQ(pResult->EnsureDecoded(-1), -1);
    EXPECT_EQ(pResult->GetDecodeCount(), 0);
    EXPECT_EQ(pResult->EnsureDecoded(0), 0);
}

TEST_F(LaserResultTest, PixelsAlwaysBelongToTheLastDecode)
{
    // Plain mode 0 projects the pixels only when they are asked for: they must still match the points handed out.
    auto pResult = Bind(Bytes().I32(3).Point(0, 10.0, 0.0, 500.0).Point(1, -1.0, 0.0, 0.0).Point(2, 0, 0, 500.0).Data());
    ASSERT_EQ(Points3D(pResult.Get()).size(), 3u);
    SKepLaserResultAfterProcParam sParam;
    sParam.nFilterFlags = 0x10; // keep z within its range
    sParam.dZRange[0] = 100.0;
    sParam.dZRange[1] = 1000.0;
    pResult->SetAfterProcParam(sParam);
    auto vet2D = Points2D(pResult.Get());
    auto vet3D = Points3D(pResult.Get());
    ASSERT_EQ(vet2D.size(), 2u);
    ASSERT_EQ(vet3D.size(), 2u);
    // Kept points 0 and 2 project to 340 and 320. This proves that the pixels were built from the
    // filtered list, not the first decode.
    EXPECT_EQ(vet2D[0].ptLeft.x, 340);
    EXPECT_EQ(vet2D[1].ptLeft.x, 320);

    // Default parameters change the state back to plain. The third point must then keep its
    // received index 2 and its own pixel.
    pResult->SetAfterProcParam(SKepLaserResultAfterProcParam());
    ASSERT_EQ(Points3D(pResult.Get()).size(), 3u);
    vet2D = Points2D(pResult.Get());
    ASSERT_EQ(vet2D.size(), 3u);
    EXPECT_EQ(vet2D[2].nIndex, 2);
    EXPECT_EQ(vet2D[2].ptLeft.x, 320);
}

TEST_F(LaserResultTest, DecodesOnlyWhenModeOrParametersChange)
{
    auto pResult = Bind(Bytes().I32(1).Point(0, 1, 2, 500).Data());
    Points3D(pResult.Get());
    Points3D(pResult.Get());
    Points2D(pResult.Get());
    EXPECT_EQ(pResult->GetDecodeCount(), 1);

    SKepLaserResultAfterProcParam sParam;
    // A change smaller than the 1e-8 tolerance compares equal, so SetAfterProcParam keeps the
    // decoded points and the count stays at 1.
    sParam.dXOffset = 5e-9; // equal within 1e-8
    EXPECT_EQ(pResult->SetAfterProcParam(sParam), 0);
    Points3D(pResult.Get());
    EXPECT_EQ(pResult->GetDecodeCount(), 1);

    sParam.dXOffset = 0.5;
    pResult->SetAfterProcParam(sParam);
    auto vet3D = Points3D(pResult.Get());
    EXPECT_EQ(pResult->GetDecodeCount(), 2);
    ASSERT_EQ(vet3D.size(), 1u);
    EXPECT_EQ(vet3D[0].dX, 1.5);

    // A new mode forces a decode even with unchanged parameters.
    Points3D(pResult.Get(), 1);
    EXPECT_EQ(pResult->GetDecodeCount(), 3);
}

TEST(LaserAfterProcParam, IsEqual)
{
    using P = SKepLaserResultAfterProcParam;
    struct Case {
        const char* szName;
        void (*fnChange)(P&);
        bool bEqual;
    };
    // The offsets and the x centre compare within 1e-8. The rotation compares bytewise, so even
    // 1e-12 makes a difference. Every other listed field compares exactly, except bReserved5. The
    // ranges only matter through the filter rule below.
    const Case aCases[] = {
        {"nothing", [](P&) {}, true},
        {"x offset within 1e-8", [](P& s) { s.dXOffset += 9e-9; }, true},
        {"x offset beyond 1e-8", [](P& s) { s.dXOffset += 2e-8; }, false},
        {"second offset", [](P& s) { s.dOffset2 = 1.0; }, false},
        {"x centre within", [](P& s) { s.dXCenter = 5e-9; }, true},
        {"z base", [](P& s) { s.dZBase = 1.0; }, false},
        {"z scale", [](P& s) { s.dZScale = 1.0; }, false},
        {"half width", [](P& s) { s.dXHalfWidth = 1.0; }, false},
        {"rotation compared bytewise", [](P& s) { s.dRotate[4] = 1e-12; }, false},
        {"transform flag", [](P& s) { s.bEnableTransform = true; }, false},
        {"filter flags", [](P& s) { s.nFilterFlags = 0x1; }, false},
        {"flip", [](P& s) { s.nFlipY = 1; }, false},
        {"reserved 1", [](P& s) { s.nReserved1 = 2; }, false},
        {"reserved 2", [](P& s) { s.bReserved2 = true; }, false},
        {"reserved 3", [](P& s) { s.nReserved3 = 1; }, false},
        {"reserved 4", [](P& s) { s.nReserved4 = 1; }, false},
        {"reserved 5 not compared", [](P& s) { s.bReserved5 = false; }, true},
        {"ranges unused without filter", [](P& s) { s.dYRange[0] = 1; s.dZRange[1] = 2; s.dXRange[0] = 3; }, true},
    };
    // Each case is checked both ways round, so IsEqual must be symmetric.
    for (const Case& c : aCases) {
        P sA;
        P sB;
        c.fnChange(sB);
        EXPECT_EQ(sA.IsEqual(sB), c.bEqual) << c.szName;
        EXPECT_EQ(sB.IsEqual(sA), c.bEqual) << c.szName;
    }
    // Only the range of the first filter axis in the order y, z, x is compared.
    struct RangeCase {
        int32_t nFlags;
        double P::*pdNone; // unused, keeps the table readable
        int nChanged;      // 0 x, 1 y, 2 z
        bool bEqual;
    };
    // For example, with flags 0x2 | 0x20, y is the first filtered axis, so a change to z is
    // ignored. With 0x20 | 0x200, z comes first, so a change to x is ignored.
    const RangeCase aRanges[] = {
        {0x1, nullptr, 1, false}, {0x1, nullptr, 2, true},  {0x2 | 0x20, nullptr, 2, true},
        {0x10, nullptr, 2, false}, {0x10, nullptr, 0, true}, {0x20 | 0x200, nullptr, 0, true},
        {0x100, nullptr, 0, false}, {0x200, nullptr, 1, true},
    };
    for (const RangeCase& c : aRanges) {
        P sA;
        sA.nFilterFlags = c.nFlags;
        P sB = sA;
        double* pdRange = c.nChanged == 0 ? sB.dXRange : (c.nChanged == 1 ? sB.dYRange : sB.dZRange);
        pdRange[1] = 7.0;
        EXPECT_EQ(sA.IsEqual(sB), c.bEqual) << "flags " << c.nFlags << " axis " << c.nChanged;
    }
}

TEST_F(LaserResultTest, ImagesDecodeWithTheirOrigins)
{
    std::vector<uint8_t> byPixels(16 * 8, 0x40);
    std::vector<uint8_t> byPng;
    // A 16 x 8 grey PNG stands in for both camera images. The points part uses a 12-byte header
    // whose last two words are zero.
    ASSERT_TRUE(orvicbsim::SimEncodeGrayImage(byPixels, 16, 8, 0, &byPng));
    const auto byPoints = Bytes().U32(0x01000000u).U32(0).U32(0).I32(1).Point(0, 1, 2, 500);
    struct Case {
        const char* szName;
        std::vector<uint8_t> by;
        bool bLeft, bRight;
    };
    // After the points, the payload holds a length word and that many image bytes for the left
    // image, then the same for the right. A zero length means no image. When exactly four bytes
    // follow the left image, or follow the points, they are treated as an absent right image.
    const Case aCases[] = {
        {"both", Bytes(byPoints).U32(static_cast<uint32_t>(byPng.size())).Raw(byPng).U32(static_cast<uint32_t>(byPng.size())).Raw(byPng).Data(), true, true},
        {"right only", Bytes(byPoints).U32(0).U32(static_cast<uint32_t>(byPng.size())).Raw(byPng).Data(), false, true},
        {"left, then four bytes", Bytes(byPoints).U32(static_cast<uint32_t>(byPng.size())).Raw(byPng).U32(99).Data(), true, false},
        {"exactly four bytes after the points", Bytes(byPoints).U32(5).Data(), false, false},
        {"undecodable bytes", Bytes(byPoints).U32(6).U32(0x01020304).U32(0x0506).Data(), false, false},
    };
    for (const Case& c : aCases) {
        auto pResult = Bind(c.by);
        IKepSurface* pILeft = nullptr;
        IKepSurface* pIRight = nullptr;
        // GetSurface's return value reports only the left image. In the right-only case it returns
        // false but still hands out the right surface.
        EXPECT_EQ(pResult->GetSurface(&pILeft, &pIRight), c.bLeft) << c.szName;
        EXPECT_EQ(pILeft != nullptr, c.bLeft) << c.szName;
        EXPECT_EQ(pIRight != nullptr, c.bRight) << c.szName;
        if (pILeft != nullptr) {
            EXPECT_EQ(pILeft->GetWidth(), 16);
            // Every decoded surface is expected to carry the same origins: (11, 22) on the left
            // and (33, 44) on the right.
            EXPECT_EQ(pILeft->GetOrigin().x, 11);
            EXPECT_EQ(pILeft->GetOrigin().y, 22);
        }
        if (pIRight != nullptr) {
            EXPECT_EQ(pIRight->GetHeight(), 8);
            EXPECT_EQ(pIRight->GetOrigin().x, 33);
            EXPECT_EQ(pIRight->GetOrigin().y, 44);
        }
        // GetSurface hands the caller a reference to each surface it returns, which the test must
        // release.
        SafeRelease(pILeft);
        SafeRelease(pIRight);
        // The images, whether present, absent or undecodable, never affect the point list.
        EXPECT_EQ(Points3D(pResult.Get()).size(), 1u) << c.szName;
    }
}

TEST_F(LaserResultTest, EncoderAndDecoderAgree)
{
    orvicbsim::SimLaserProfile sProfile;
    // A 300-point line is encoded under each header form. Every 37th point is sampled and compared
    // exactly, to check the encoder and decoder agree on the layout.
    sProfile.vetPoints = orvicbsim::SimMakeLaserLine(300, 7);
    for (auto eHeader : {orvicbsim::SimLaserHeader::eNone, orvicbsim::SimLaserHeader::eShort,
                         orvicbsim::SimLaserHeader::eLong}) {
        sProfile.eHeader = eHeader;
        auto pResult = Bind(orvicbsim::SimEncodeLaserProfile(sProfile));
        auto vet3D = Points3D(pResult.Get());
        ASSERT_EQ(vet3D.size(), 300u);
        for (size_t i = 0; i < vet3D.size(); i += 37) {
            EXPECT_EQ(vet3D[i].dX, sProfile.vetPoints[i].dX);
            EXPECT_EQ(vet3D[i].dZ, sProfile.vetPoints[i].dZ);
        }
    }
}

TEST_F(LaserResultTest, ResetReleasesEverythingAndRestoresDefaults)
{
    auto pResult = Bind(Bytes().I32(1).Point(0, 1, 2, 500).Data());
    pResult->SetAfterProcParam(FlipOnly());
    EXPECT_EQ(Points3D(pResult.Get()).size(), 1u);
    pResult->Reset();
    // Reset must return every pool block it holds, so none are left live. Afterwards it answers
    // like an empty payload, with the same code as a payload under four bytes.
    EXPECT_EQ(m_pIMemPool->GetLiveBlockCount(), 0);
    EXPECT_EQ(pResult->GetTimeStamp(), 0u);
    EXPECT_EQ(pResult->GetFrameIdx(), 0u);
    EXPECT_EQ(pResult->EnsureDecoded(0), -59998);
    EXPECT_TRUE(Points3D(pResult.Get()).empty());
}
