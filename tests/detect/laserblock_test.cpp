// The laser detect block: the bytes of every output layout, decoding on demand, growth, images and bad input.
#include "detect_test_util.h"
#include "kepdetectlaserresult.h"
#include "keporvicbdetectlaserblock.h"
#include "simencode_laser.h"

#include <random>

using namespace kepdetecttest;

namespace {

// Builds laser blocks from hand-written or simulated payloads and reads their output areas back as
// raw bytes.
class LaserBlockTest : public DetectTest {
protected:
    KepPtr<CKepOrviCBDetectLaserBlock> Make(const std::vector<uint8_t>& byPayload,
                                            const SKepDetectCreateParam& sParam = KnownCreateParam())
    {
        // After Make returns, the payload is reachable only through the block.
        auto pIWindow = MakeWindow(m_pIMemPool.Get(), byPayload);
        KepPtr<IKepLaserOrviResultBlock> pIBlock;
        EXPECT_TRUE(KepCreateDetectLaserBlock(pIWindow.Get(), m_pIMemPool.Get(), m_pISurfacePool.Get(), sParam,
                                              pIBlock.Out()));
        // Moves the reference into a pointer of the concrete class, so tests can reach
        // EnsureDecoded, GetDecodeCount, GetWorkingBufferSize and the other class members.
        return KepPtr<CKepOrviCBDetectLaserBlock>::Adopt(static_cast<CKepOrviCBDetectLaserBlock*>(pIBlock.Detach()));
    }

    // The 3D and 2D areas of one decode as bytes.
    static std::pair<std::vector<uint8_t>, std::vector<uint8_t>> Output(CKepOrviCBDetectLaserBlock* pBlock,
                                                                        int32_t nLayout)
    {
        int32_t n3D = -1;
        int32_t n2D = -1;
        // Both areas are asked for the same layout, so one decode serves both, as the decode-count
        // test shows.
        const auto* p3D = static_cast<const uint8_t*>(pBlock->GetPoints3D(nLayout, &n3D));
        const auto* p2D = static_cast<const uint8_t*>(pBlock->GetPoints2D(nLayout, &n2D));
        EXPECT_EQ(n3D, n2D);
        EXPECT_EQ(n3D, pBlock->GetPointCount());
        // If either area is missing, the result is an empty pair, which a test then compares
        // against its expected bytes.
        if (p3D == nullptr || p2D == nullptr) {
            return {};
        }
        // Byte lengths come from the per-layout record sizes. For example, 2 points in layout 0
        // give 64 bytes of 3D records and 40 bytes of 2D records.
        const size_t n3DBytes = static_cast<size_t>(n3D) * CKepOrviCBDetectLaserBlock::kRecord3DSize[nLayout];
        const size_t n2DBytes = static_cast<size_t>(n2D) * CKepOrviCBDetectLaserBlock::kRecord2DSize[nLayout];
        return {std::vector<uint8_t>(p3D, p3D + n3DBytes), std::vector<uint8_t>(p2D, p2D + n2DBytes)};
    }
};

// Two points at depth 500: (10, 20) projects to left (340, 280), right (140 + 7, 280); (-200.25, -130) to
// left (-80, -19) (-80.5 + 0.5 and -19.5 truncate toward zero), right (-280 + 7, -19).
std::vector<uint8_t> TwoPoints()
{
    // A 12-byte header, a count of 2, then two 32-byte point records. Layout 0 carries their
    // unread words through unchanged.
    return Bytes().U32(0x01000000u).U32(77).U32(3).I32(2)
        .Point(5, 10.0, 20.0, 500.0, 0x11223344u)
        .Point(6, -200.25, -130.0, 500.0, 0x55667788u)
        .Data();
}

std::vector<uint8_t> Pixels2D16()
{
    // Each point's left x, left y, right x and right y as int32 values; for the second point, -273
    // is -80 - 200 + 7.
    return Bytes().I32(340).I32(280).I32(147).I32(280).I32(-80).I32(-19).I32(-273).I32(-19).Data();
}

std::vector<uint8_t> Floats3D(size_t nPad)
{
    // The two points in single precision, each followed by nPad zero bytes, giving 12 + nPad bytes
    // per record.
    return Bytes().F32(10).F32(20).F32(500).Zeros(nPad).F32(-200.25f).F32(-130).F32(500).Zeros(nPad).Data();
}

} // namespace

TEST_F(LaserBlockTest, EveryLayoutWritesTheTabledBytes)
{
    struct Case {
        int32_t nLayout;
        std::vector<uint8_t> by3D;
        std::vector<uint8_t> by2D;
    };
    // Record sizes follow from the expected bytes. 3D records take 32 bytes in layouts 0, 5 and 6,
    // 16 in layouts 2 to 4, and 12 in layout 1. 2D records take 20 bytes in layout 0 and 16 in
    // every other layout.
    const std::vector<Case> vetCases = {
        {6, Bytes().F64(10).F64(20).F64(500).Zeros(8).F64(-200.25).F64(-130).F64(500).Zeros(8).Data(), Pixels2D16()},
        {5, Floats3D(20), Pixels2D16()},
        {4, Floats3D(4), Pixels2D16()},
        {3, Floats3D(4), Pixels2D16()},
        {2, Floats3D(4), Pixels2D16()},
        {1, Floats3D(0), Pixels2D16()},
        {0,
         Bytes().I32(0).U32(0x11223344u).F64(10).F64(20).F64(500).I32(1).U32(0x55667788u).F64(-200.25).F64(-130).F64(500).Data(),
         Bytes().I32(0).I32(340).I32(280).I32(147).I32(280).I32(1).I32(-80).I32(-19).I32(-273).I32(-19).Data()},
    };
    // One block through all layouts, widest first, so each layout writes over the bytes of the one before.
    auto pBlock = Make(TwoPoints());
    // Layout 0 renumbers the points 0 and 1 in place of the payload's 5 and 6, keeps each unread
    // word, and writes the same index before the pixels in the 2D area.
    for (const Case& c : vetCases) {
        auto [by3D, by2D] = Output(pBlock.Get(), c.nLayout);
        EXPECT_EQ(by3D, c.by3D) << "layout " << c.nLayout;
        EXPECT_EQ(by2D, c.by2D) << "layout " << c.nLayout;
    }
}

TEST_F(LaserBlockTest, LayoutsTwoThreeAndFourAreByteIdentical)
{
    // A rotation with z scaling and an x offset is applied, and layouts 2, 3 and 4 must then give
    // identical bytes.
    SKepLaserResultAfterProcParam sParam;
    sParam.bEnableTransform = true;
    const double aRotate[9] = {0.8, 0.6, 0, -0.6, 0.8, 0, 0, 0, 1};
    std::memcpy(sParam.dRotate, aRotate, sizeof(aRotate));
    sParam.dZBase = 700;
    sParam.dZScale = 1.5;
    sParam.dXHalfWidth = 40;
    sParam.dXOffset = 0.125;
    orvicbsim::SimLaserProfile sProfile;
    sProfile.vetPoints = orvicbsim::SimMakeLaserLine(500, 3);
    auto pBlock = Make(orvicbsim::SimEncodeLaserProfile(sProfile));
    pBlock->SetAfterProcParam(sParam);
    const auto sTwo = Output(pBlock.Get(), 2);
    // The count bounds keep the comparison from passing on an empty or near-empty output.
    EXPECT_GT(pBlock->GetPointCount(), 100);
    EXPECT_LT(pBlock->GetPointCount(), 500);
    EXPECT_EQ(Output(pBlock.Get(), 3), sTwo);
    EXPECT_EQ(Output(pBlock.Get(), 4), sTwo);
}

TEST_F(LaserBlockTest, DoubleLayoutsMatchTheLaserResult)
{
    // A fixed seed makes the 400 random points the same on every run.
    std::mt19937 oRandom(12345);
    std::uniform_real_distribution<double> oCoord(-100.0, 100.0);
    Bytes oBytes;
    oBytes.I32(400);
    for (int i = 0; i < 400; ++i) {
        oBytes.Point(i, oCoord(oRandom), oCoord(oRandom), 400.0 + oCoord(oRandom));
    }
    SKepLaserResultAfterProcParam sParam;
    sParam.bEnableTransform = true;
    // Filter flags, ranges, a y flip and an x offset are all set, so the block and the laser
    // result must agree after the same after-processing.
    const double aRotate[9] = {1, 0.1, 0, 0, 1, 0.2, 0.05, 0, 1};
    std::memcpy(sParam.dRotate, aRotate, sizeof(aRotate));
    sParam.dZBase = 600;
    sParam.dZScale = 1;
    sParam.dXHalfWidth = 80;
    sParam.nFilterFlags = 0x2 | 0x100;
    sParam.dYRange[0] = -10;
    sParam.dYRange[1] = 10;
    sParam.dXRange[0] = -60;
    sParam.dXRange[1] = 70;
    sParam.nFlipY = 1;
    sParam.dXOffset = 2.5;

    auto pResult = KepPtr<CKepDetectLaserResult>::Adopt(new CKepDetectLaserResult());
    auto pIWindow = MakeWindow(m_pIMemPool.Get(), oBytes.Data());
    // The reference is a CKepDetectLaserResult bound to its own window over the same bytes, with
    // the same create and after-processing parameters.
    pResult->Bind(pIWindow.Get(), m_pISurfacePool.Get(), KnownCreateParam());
    pResult->SetAfterProcParam(sParam);
    int32_t nCount = 0;
    const SDax3DPosition* p3D = pResult->Get3DPositions(0, &nCount);
    // nCount is written twice; the value used is the later one, from the 2D call.
    const SDax2DPosition* p2D = pResult->Get2DPositions(0, &nCount);
    ASSERT_GT(nCount, 10);

    auto pBlock = Make(oBytes.Data());
    pBlock->SetAfterProcParam(sParam);
    auto [by3D, by2D] = Output(pBlock.Get(), 0);
    ASSERT_EQ(pBlock->GetPointCount(), nCount);
    for (int32_t i = 0; i < nCount; ++i) {
        SDax3DPosition s3D;
        // Layout 0 records take 32 bytes of 3D and 20 bytes of 2D and are read back into the
        // result's own structures. The 3D index must equal the output position i.
        std::memcpy(&s3D, by3D.data() + static_cast<size_t>(i) * 32, 32);
        SDax2DPosition s2D;
        std::memcpy(&s2D, by2D.data() + static_cast<size_t>(i) * 20, 20);
        EXPECT_EQ(s3D.nIndex, i);
        EXPECT_EQ(s3D.dX, p3D[i].dX);
        EXPECT_EQ(s3D.dY, p3D[i].dY);
        EXPECT_EQ(s3D.dZ, p3D[i].dZ);
        // The 2D record is compared byte for byte, index included.
        EXPECT_EQ(std::memcmp(&s2D, &p2D[i], sizeof(s2D)), 0) << i;
    }

    // Single precision: layout 1 against mode 1.
    const SDax3DFloatPoint* pF = pResult->Get3DFloatPoints(&nCount);
    const SDax2DPoint* pLeft = nullptr;
    const SDax2DPoint* pRight = nullptr;
    pResult->GetFloatPointPixels(&pLeft, &pRight);
    // Layout 1 holds three floats per point and, per point, two 8-byte pixels, left then right.
    auto [byF, byP] = Output(pBlock.Get(), 1);
    ASSERT_EQ(pBlock->GetPointCount(), nCount);
    ASSERT_EQ(byF.size(), static_cast<size_t>(nCount) * 12);
    // The float area must equal the laser result's float points byte for byte; for the pixels only
    // the x values are compared.
    EXPECT_EQ(std::memcmp(byF.data(), pF, byF.size()), 0);
    for (int32_t i = 0; i < nCount; ++i) {
        SDax2DPoint aPixels[2];
        std::memcpy(aPixels, byP.data() + static_cast<size_t>(i) * 16, 16);
        EXPECT_EQ(aPixels[0].x, pLeft[i].x);
        EXPECT_EQ(aPixels[1].x, pRight[i].x);
    }
}

TEST_F(LaserBlockTest, DecodesOnlyWhenLayoutOrParametersChange)
{
    // The decode count traces the caching. Layout 0 decodes once for both areas, and layout 1
    // decodes again. GetSurface reuses the last layout, unchanged parameters decode nothing, and a
    // changed dXOffset decodes a third time.
    auto pBlock = Make(TwoPoints());
    int32_t nCount = 0;
    pBlock->GetPoints3D(0, &nCount);
    pBlock->GetPoints2D(0, &nCount);
    EXPECT_EQ(pBlock->GetDecodeCount(), 1);
    pBlock->GetPoints3D(1, &nCount);
    EXPECT_EQ(pBlock->GetDecodeCount(), 2);
    IKepSurface* pILeft = nullptr;
    EXPECT_TRUE(pBlock->GetSurface(&pILeft, nullptr)); // keeps layout 1
    EXPECT_EQ(pBlock->GetDecodeCount(), 2);
    SKepLaserResultAfterProcParam sParam;
    pBlock->SetAfterProcParam(sParam);
    pBlock->GetPoints3D(1, &nCount);
    EXPECT_EQ(pBlock->GetDecodeCount(), 2);
    sParam.dXOffset = 1.0;
    pBlock->SetAfterProcParam(sParam);
    pBlock->GetPoints3D(1, &nCount);
    EXPECT_EQ(pBlock->GetDecodeCount(), 3);
    double dXOffset = 0;
    // The offset handed back is the one last set.
    pBlock->GetAfterProcOffset(&dXOffset, nullptr);
    EXPECT_EQ(dXOffset, 1.0);
}

TEST_F(LaserBlockTest, FilterAndFlip)
{
    SKepLaserResultAfterProcParam sParam;
    sParam.nFilterFlags = 0x10; // z strictly inside
    sParam.dZRange[0] = 0;
    sParam.dZRange[1] = 100;
    auto pBlock = Make(TwoPoints());
    pBlock->SetAfterProcParam(sParam);
    int32_t nCount = -1;
    // Both points sit at z 500, outside (0, 100), so no point is left.
    pBlock->GetPoints3D(6, &nCount);
    EXPECT_EQ(nCount, 0);

    sParam.nFilterFlags = 0x1; // y strictly inside (0, 25): only the first point; the flip comes after
    sParam.dYRange[0] = 0;
    sParam.dYRange[1] = 25;
    sParam.nFlipY = 1;
    pBlock->SetAfterProcParam(sParam);
    auto [by3D, by2D] = Output(pBlock.Get(), 6);
    // Only the first point passes. Its y is flipped to -20 in 3D, while its 2D row 280 = 2 * 20 +
    // 240 still comes from the unflipped y.
    EXPECT_EQ(by3D, Bytes().F64(10).F64(-20).F64(500).Zeros(8).Data());
    EXPECT_EQ(by2D, Bytes().I32(340).I32(280).I32(147).I32(280).Data());
}

TEST_F(LaserBlockTest, ZeroPointsGiveNoPointsAndNoImages)
{
    std::vector<uint8_t> byPixels(8 * 8, 0x80);
    std::vector<uint8_t> byPng;
    ASSERT_TRUE(orvicbsim::SimEncodeGrayImage(byPixels, 8, 8, 0, &byPng));
    // A point count of 0, then a length-prefixed PNG image, then a length of 0.
    const auto by = Bytes().I32(0).U32(static_cast<uint32_t>(byPng.size())).Raw(byPng).U32(0).Data();
    auto pBlock = Make(by);
    int32_t nCount = -1;
    EXPECT_EQ(pBlock->GetPoints3D(0, &nCount), nullptr);
    EXPECT_EQ(nCount, 0);
    IKepSurface* pILeft = reinterpret_cast<IKepSurface*>(0x1);
    IKepSurface* pIRight = reinterpret_cast<IKepSurface*>(0x1);
    // GetSurface still succeeds, but with no points it writes null over both 0x1 sentinels even
    // though an image is present.
    EXPECT_TRUE(pBlock->GetSurface(&pILeft, &pIRight));
    EXPECT_EQ(pILeft, nullptr);
    EXPECT_EQ(pIRight, nullptr);
}

TEST_F(LaserBlockTest, ImagesDecodeWithTheirOrigins)
{
    std::vector<uint8_t> byPixels(24 * 10, 0x30);
    std::vector<uint8_t> byJpeg;
    ASSERT_TRUE(orvicbsim::SimEncodeGrayImage(byPixels, 24, 10, 2, &byJpeg));
    orvicbsim::SimLaserProfile sProfile;
    sProfile.vetPoints = orvicbsim::SimMakeLaserLine(4, 0);
    sProfile.bLeftImage = true;
    sProfile.byLeftImage = byJpeg;
    sProfile.bRightImage = true;
    sProfile.byRightImage = byJpeg;
    auto pBlock = Make(orvicbsim::SimEncodeLaserProfile(sProfile));
    KepPtr<IKepSurface> pILeft;
    KepPtr<IKepSurface> pIRight;
    IKepSurface* pIRightRaw = nullptr;
    EXPECT_TRUE(pBlock->GetSurface(pILeft.Out(), &pIRightRaw));
    pIRight = KepPtr<IKepSurface>::Adopt(pIRightRaw);
    ASSERT_TRUE(pILeft && pIRight);
    EXPECT_EQ(pILeft->GetWidth(), 24);
    // The origins 11 and 44 are values from KnownCreateParam's left and right regions.
    EXPECT_EQ(pILeft->GetOrigin().x, 11);
    EXPECT_EQ(pIRight->GetOrigin().y, 44);
    EXPECT_EQ(pBlock->GetPointCount(), 4);
}

TEST_F(LaserBlockTest, WorkingBufferHolds2048PointsAndGrowsBeyond)
{
    // At 2048 points each value is 2048 times the layout's 3D plus 2D record size, for example
    // 2048 * (32 + 20) = 106496 for layout 0. Above 2048 the buffer holds exactly nPoints records,
    // as in 2049 * 52 = 106548.
    const int32_t aExpected[7] = {106496, 57344, 65536, 65536, 65536, 98304, 98304};
    for (int32_t nPoints : {2048, 2049, 5000}) {
        orvicbsim::SimLaserProfile sProfile;
        sProfile.eHeader = orvicbsim::SimLaserHeader::eNone;
        sProfile.vetPoints = orvicbsim::SimMakeLaserLine(nPoints, 1);
        const auto by = orvicbsim::SimEncodeLaserProfile(sProfile);
        for (int32_t nLayout = 0; nLayout < 7; ++nLayout) {
            // A fresh block for each layout, so each working-buffer size reflects that layout
            // alone.
            auto pBlock = Make(by);
            auto [by3D, by2D] = Output(pBlock.Get(), nLayout);
            ASSERT_EQ(pBlock->GetPointCount(), nPoints);
            const int32_t nRecord =
                CKepOrviCBDetectLaserBlock::kRecord3DSize[nLayout] + CKepOrviCBDetectLaserBlock::kRecord2DSize[nLayout];
            EXPECT_EQ(pBlock->GetWorkingBufferSize(), nPoints == 2048 ? aExpected[nLayout] : nPoints * nRecord);
            // The last point is whole: its z in the 3D area and its left pixel in the 2D area.
            const size_t nLast3D = static_cast<size_t>(nPoints - 1) * CKepOrviCBDetectLaserBlock::kRecord3DSize[nLayout];
            if (nLayout == 0 || nLayout == 6) {
                double dZ;
                // z sits at byte 24 of a layout-0 record, after index, unread word, x and y, and
                // at byte 16 of a layout-6 record. The float layouts keep it at byte 8.
                std::memcpy(&dZ, by3D.data() + nLast3D + (nLayout == 0 ? 24 : 16), 8);
                EXPECT_EQ(dZ, sProfile.vetPoints.back().dZ);
            } else {
                float fZ;
                std::memcpy(&fZ, by3D.data() + nLast3D + 8, 4);
                EXPECT_EQ(fZ, static_cast<float>(sProfile.vetPoints.back().dZ));
            }
        }
    }
}

TEST_F(LaserBlockTest, MalformedPayloadsHandOutNothing)
{
    std::vector<uint8_t> byPixels(8 * 8, 0x80);
    std::vector<uint8_t> byPng;
    ASSERT_TRUE(orvicbsim::SimEncodeGrayImage(byPixels, 8, 8, 0, &byPng));
    struct Case {
        const char* szName;
        std::vector<uint8_t> by;
        int32_t nResult;
    };
    // The first two cases return the same code as a block without a payload window, and the rest
    // return a second code. In every case all accessors must then hand out nothing. The last count
    // case asks for 0x7FFFFFFF records of 32 bytes, about 64 GiB, with no bytes behind them.
    const Case aCases[] = {
        {"empty", {}, -59998},
        {"three bytes", {0, 0, 0}, -59998},
        {"4-byte header only", Bytes().U32(0x01000001u).Data(), -79982},
        {"12-byte header cut", Bytes().U32(0x01000000u).U32(1).U32(2).Data(), -79982},
        {"point list one byte short", Bytes(TwoPoints()).Drop(1).Data(), -79982},
        {"negative count", Bytes().U32(0x01000001u).I32(-3).Point(0, 1, 2, 500).Data(), -79982},
        {"count needing 64 GiB", Bytes().I32(0x7FFFFFFF).Data(), -79982},
        {"left image longer than the rest", Bytes(TwoPoints()).U32(static_cast<uint32_t>(byPng.size()) + 1).Raw(byPng).Data(), -79982},
        {"right image longer than the rest", Bytes(TwoPoints()).U32(static_cast<uint32_t>(byPng.size())).Raw(byPng).U32(1000).U32(0).Data(), -79982},
    };
    for (const Case& c : aCases) {
        for (int32_t nLayout = 0; nLayout < 7; ++nLayout) {
            // A new block for each layout, so no earlier decode can hide the failure.
            auto pBlock = Make(c.by);
            EXPECT_EQ(pBlock->EnsureDecoded(nLayout), c.nResult) << c.szName;
            int32_t nCount = -1;
            EXPECT_EQ(pBlock->GetPoints3D(nLayout, &nCount), nullptr) << c.szName;
            EXPECT_EQ(nCount, 0);
            EXPECT_EQ(pBlock->GetPoints2D(nLayout, &nCount), nullptr) << c.szName;
            EXPECT_EQ(pBlock->GetPointCount(), 0);
            IKepSurface* pILeft = nullptr;
            // The left image must stay null whatever GetSurface returns.
            pBlock->GetSurface(&pILeft, nullptr);
            EXPECT_EQ(pILeft, nullptr) << c.szName;
        }
    }
}

TEST_F(LaserBlockTest, UnknownLayoutHandsOutNothing)
{
    auto pBlock = Make(TwoPoints());
    // Layouts outside 0 to 6 give null and a count of 0, and the block can still decode a valid
    // layout afterwards.
    for (int32_t nLayout : {7, -1, 1000}) {
        int32_t nCount = -1;
        EXPECT_EQ(pBlock->GetPoints3D(nLayout, &nCount), nullptr);
        EXPECT_EQ(nCount, 0);
    }
    int32_t nCount = -1;
    EXPECT_NE(pBlock->GetPoints3D(0, &nCount), nullptr);
    EXPECT_EQ(nCount, 2);
}

TEST_F(LaserBlockTest, ReservedOperationsAndReset)
{
    auto pBlock = Make(TwoPoints());
    char szName[256] = "x";
    pBlock->GetName(szName);
    EXPECT_STREQ(szName, "Laser");
    // Reserved11 empties the name buffer that GetName has just filled.
    pBlock->Reserved11(szName);
    EXPECT_STREQ(szName, "");
    EXPECT_EQ(pBlock->Reserved18(0, nullptr, nullptr), -1);
    EXPECT_TRUE(pBlock->Reserved19());
    EXPECT_FALSE(pBlock->Reserved25());
    EXPECT_EQ(pBlock->Reserved33(nullptr), -1);
    EXPECT_EQ(pBlock->GetTimeStamp32(), static_cast<uint32_t>(123456789));
    int32_t nCount = 0;
    pBlock->GetPoints3D(0, &nCount);
    EXPECT_EQ(nCount, 2);
    // Reset clears the time stamp, the points and the payload window. The following EnsureDecoded
    // then returns the same code as the empty payloads.
    pBlock->Reset();
    EXPECT_EQ(pBlock->GetTimeStamp(), 0);
    EXPECT_EQ(pBlock->GetPointCount(), 0);
    EXPECT_EQ(pBlock->EnsureDecoded(0), -59998); // the payload window is gone
    EXPECT_EQ(m_pIMemPool->GetLiveBlockCount(), 1); // the working buffer stays
}
