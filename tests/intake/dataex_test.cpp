// Images, custom/key/kernel/private data, named data and the record list against the simulator.
#include "intakerig.h"
#include "kepscramble.h"
#include "logcapture.h"

using orvicbsim::SimStreamConfig;

namespace {
// A light stream for these tests: 16 points per profile, 160x120 capture images for GetImage, and
// 48x24 stream images for GetDetectImage.
SimStreamConfig QuietStream()
{
    SimStreamConfig s;
    s.nPointsPerProfile = 16;
    s.dFrameRate = 200.0;
    s.nMaxFrames = 400;
    s.nCaptureWidth = 160;
    s.nCaptureHeight = 120;
    s.nStreamImageWidth = 48;
    s.nStreamImageHeight = 24;
    s.nPushImageEvery = 2;
    return s;
}

// Byte i is seed + 13*i modulo 256; seed 7 gives 7, 20, 33, and so on.
std::vector<uint8_t> Pattern(size_t n, uint8_t bySeed)
{
    std::vector<uint8_t> vet(n);
    for (size_t i = 0; i < n; ++i) {
        vet[i] = static_cast<uint8_t>(bySeed + i * 13);
    }
    return vet;
}

void ExpectPixels(IKepSurface* pISurface, const std::vector<uint8_t>& vetPixels, int32_t nWidth, int32_t nHeight)
{
    ASSERT_NE(pISurface, nullptr);
    ASSERT_EQ(pISurface->GetWidth(), nWidth);
    ASSERT_EQ(pISurface->GetHeight(), nHeight);
    ASSERT_EQ(pISurface->GetFormat(), eKepPixelGray8);
    int nWrong = 0;
    for (int32_t y = 0; y < nHeight; ++y) {
        for (int32_t x = 0; x < nWidth; ++x) {
            // Rows are addressed with the surface stride because they may be wider than the image.
            // Mismatches are counted so one assertion reports them all.
            nWrong += pISurface->GetData()[y * pISurface->GetStride() + x] != vetPixels[y * nWidth + x] ? 1 : 0;
        }
    }
    EXPECT_EQ(nWrong, 0);
}
} // namespace

TEST(Images, GetImageReturnsBothSurfacesAtTheirOrigins)
{
    CIntakeRig oRig(30, 1, 3, QuietStream());
    ASSERT_TRUE(oRig.Open());
    oRig.Dev()->SetImageCompress(0); // lossless, so the pixels compare exactly
    KepPtr<IKepSurface> pILeft;
    KepPtr<IKepSurface> pIRight;
    ASSERT_EQ(oRig.Dev()->GetImage(pILeft.Out(), pIRight.Out(), 3000), 0);
    ExpectPixels(pILeft.Get(), orvicbsim::SimStream::MakeImagePixels(false, 160, 120, 0), 160, 120);
    ExpectPixels(pIRight.Get(), orvicbsim::SimStream::MakeImagePixels(true, 160, 120, 0), 160, 120);
    // The simulator reports origin (10, 20) for the left image and (30, 40) for the right, and
    // they must come through unchanged.
    EXPECT_EQ(pILeft->GetOrigin().x, 10);
    EXPECT_EQ(pILeft->GetOrigin().y, 20);
    EXPECT_EQ(pIRight->GetOrigin().x, 30);
    EXPECT_EQ(pIRight->GetOrigin().y, 40);
    EXPECT_EQ(oRig.Stream().GetLastCaptureCompress(), 0);

    // The default mode travels to the device too and still gives both images.
    oRig.Dev()->SetImageCompress(2);
    ASSERT_EQ(oRig.Dev()->GetImage(pILeft.Out(), pIRight.Out(), 3000), 0);
    ASSERT_TRUE(pILeft && pIRight);
    EXPECT_EQ(pILeft->GetWidth(), 160);
    EXPECT_EQ(oRig.Stream().GetLastCaptureCompress(), 2);
    // A null left out parameter is an argument error, -79993.
    EXPECT_EQ(oRig.Dev()->GetImage(nullptr, pIRight.Out(), 3000), -79993);

    // Refused while detecting; GetDetectImage then delivers the pushed images.
    ASSERT_EQ(oRig.Dev()->SetDetectType(0, nullptr, 0), 0);
    ASSERT_EQ(oRig.Dev()->StartDetect(0), 0);
    // While detecting, GetImage returns -79971.
    EXPECT_EQ(oRig.Dev()->GetImage(pILeft.Out(), pIRight.Out(), 3000), -79971);
    ASSERT_EQ(oRig.Dev()->GetDetectImage(pILeft.Out(), pIRight.Out(), 3000), 0);
    ASSERT_TRUE(pILeft && pIRight);
    // These are the 48x24 pushed stream images, not the 160x120 capture.
    EXPECT_EQ(pILeft->GetWidth(), 48);
    EXPECT_EQ(pIRight->GetHeight(), 24);
    EXPECT_EQ(pIRight->GetOrigin().x, 30);
    ASSERT_EQ(oRig.Dev()->StopDetect(), 0);
    // After StopDetect, GetDetectImage returns -79970 without waiting.
    EXPECT_EQ(oRig.Dev()->GetDetectImage(pILeft.Out(), pIRight.Out(), 10), -79970);
}

TEST(Images, GetDetectImageNeedsDetection)
{
    CIntakeRig oRig(31, 1, 3, QuietStream());
    IKepSurface* pILeft = nullptr;
    IKepSurface* pIRight = nullptr;
    // Not even open: the state alone decides.
    EXPECT_EQ(oRig.Dev()->GetDetectImage(&pILeft, &pIRight, 0), -79970);
    ASSERT_TRUE(oRig.Open());
    EXPECT_EQ(oRig.Dev()->GetDetectImage(&pILeft, &pIRight, 0), -79970);
    EXPECT_EQ(pILeft, nullptr);
    EXPECT_EQ(pIRight, nullptr);
    double dQ[16] = {};
    EXPECT_EQ(oRig.Dev()->GetQMatrix(dQ), 0);
    EXPECT_EQ(dQ[11], 1000.0); // the cache filled while opening
}

TEST(DataEx, CustomDataRoundTripThroughScrambling)
{
    CIntakeRig oRig(32, 1, 3, QuietStream());
    ASSERT_TRUE(oRig.Open());
    const std::vector<uint8_t> vetData = Pattern(40, 7);
    ASSERT_EQ(oRig.Dev()->SetCustomData(3, vetData.data(), static_cast<uint32_t>(vetData.size())), 0);
    // The device keeps the bytes as they travelled: scrambled with the identifier it reported, from index 3.
    std::vector<uint8_t> vetExpect(vetData.size());
    // The expected bytes are the plain data scrambled with kIntakeDevID starting at index 3.
    KepScrambleData(kIntakeDevID, 3, vetData.data(), vetExpect.data(), vetData.size());
    EXPECT_EQ(oRig.Stream().GetCustomData(3), vetExpect);
    // Shows that scrambling really changed the bytes, so the round trip below means something.
    EXPECT_NE(oRig.Stream().GetCustomData(3), vetData);

    std::vector<uint8_t> vetBack(40, 0xCC);
    ASSERT_EQ(oRig.Dev()->GetCustomData(3, vetBack.data(), 40), 0);
    EXPECT_EQ(vetBack, vetData);
    std::vector<uint8_t> vetShort(39, 0xCC);
    // A buffer of 39 bytes is smaller than the 40 stored, so the call fails and the buffer keeps
    // its 0xCC fill.
    EXPECT_EQ(oRig.Dev()->GetCustomData(3, vetShort.data(), 39), -59986);
    EXPECT_EQ(vetShort, std::vector<uint8_t>(39, 0xCC));
    EXPECT_EQ(oRig.Dev()->GetCustomData(9, vetBack.data(), 40), -59986); // nothing stored there

    // Key and kernel data: the same travel from index 0, with the length reported.
    struct SKind {
        int32_t nKind;
        uint8_t bySeed;
    };
    // Kind 2 is checked against the simulator's key data and kind 3 against its kernel data.
    for (const SKind& k : {SKind{2, 50}, SKind{3, 90}}) {
        const std::vector<uint8_t> vetKey = Pattern(25, k.bySeed);
        ASSERT_EQ(oRig.Dev()->SetDataEx(k.nKind, vetKey.data(), 25), 0);
        std::vector<uint8_t> vetStored(25);
        KepScrambleData(kIntakeDevID, 0, vetKey.data(), vetStored.data(), 25);
        EXPECT_EQ(k.nKind == 2 ? oRig.Stream().GetKeyData() : oRig.Stream().GetKernelData(), vetStored);
        std::vector<uint8_t> vetOut(25);
        int32_t nOut = 0;
        ASSERT_EQ(oRig.Dev()->GetDataEx(k.nKind, vetOut.data(), 25, &nOut), 0);
        EXPECT_EQ(vetOut, vetKey);
        EXPECT_EQ(nOut, 25);
        // One byte short fails, but nOut still reports the stored length of 25.
        EXPECT_EQ(oRig.Dev()->GetDataEx(k.nKind, vetOut.data(), 24, &nOut), -59986);
        EXPECT_EQ(nOut, 25);
    }
    // A null buffer with negative length and no out pointer is an argument error.
    EXPECT_EQ(oRig.Dev()->GetDataEx(3, nullptr, -1, nullptr), -79993);
}

TEST(DataEx, MatrixAndMultiHeadDataAreFetchedOnce)
{
    CIntakeRig oRig(33, 1, 3, QuietStream());
    ASSERT_TRUE(oRig.Open());
    const std::vector<uint8_t> vetMatrix = Pattern(100, 1);
    ASSERT_EQ(oRig.Dev()->SetDataEx(1, vetMatrix.data(), 100), 0);
    // Matrix data is stored under the private name "KepMatrixData" and compared with the plain
    // bytes, not scrambled ones.
    EXPECT_EQ(oRig.Stream().GetPrivateData("KepMatrixData"), vetMatrix);
    std::vector<uint8_t> vetOut(100);
    int32_t nOut = 0;
    ASSERT_EQ(oRig.Dev()->GetDataEx(1, vetOut.data(), 100, &nOut), 0);
    EXPECT_EQ(vetOut, vetMatrix);
    std::vector<uint8_t> vetFew(10, 0);
    // Unlike kinds 2 and 3, a short buffer succeeds here: it gets the first 10 bytes, and nOut
    // reports the full 100.
    ASSERT_EQ(oRig.Dev()->GetDataEx(1, vetFew.data(), 10, &nOut), 0);
    EXPECT_EQ(nOut, 100);
    EXPECT_EQ(vetFew, std::vector<uint8_t>(vetMatrix.begin(), vetMatrix.begin() + 10));
    // Two reads but only one 7/31/2 request reached the simulator, so the second read came from
    // the cache.
    EXPECT_EQ(oRig.CountReceived(7, 31, 2), 1u);

    const std::vector<uint8_t> vetMulti = Pattern(30, 9);
    ASSERT_EQ(oRig.Dev()->SetMultiOrviData(vetMulti.data(), 30), 0);
    std::vector<uint8_t> vetMultiOut(64, 0);
    int32_t nLength = 64;
    ASSERT_EQ(oRig.Dev()->GetMultiOrviData(vetMultiOut.data(), &nLength), 0);
    EXPECT_EQ(nLength, 30);
    EXPECT_EQ(std::vector<uint8_t>(vetMultiOut.begin(), vetMultiOut.begin() + 30), vetMulti);
    // Reading the multi-head data adds exactly one more 7/31/2 request.
    EXPECT_EQ(oRig.CountReceived(7, 31, 2), 2u);
}

TEST(DataEx, NamedDataTwiceSendsOneCommand)
{
    CIntakeRig oRig(34, 1, 3, QuietStream());
    const std::vector<uint8_t> vetCalib = Pattern(500, 3);
    // The data is registered before Open, so it is already there when the host asks.
    oRig.Stream().SetNamedData("calib", vetCalib);
    ASSERT_TRUE(oRig.Open());
    IKepOrviCBDataExInterface* pIDataEx = oRig.Dev();
    int32_t nLength = -1;
    // A null buffer asks only for the length.
    ASSERT_EQ(pIDataEx->GetNamedData("calib", nullptr, &nLength), 0);
    EXPECT_EQ(nLength, 500);
    std::vector<uint8_t> vetOut(500, 0);
    nLength = 500;
    ASSERT_EQ(pIDataEx->GetNamedData("calib", vetOut.data(), &nLength), 0);
    EXPECT_EQ(vetOut, vetCalib);
    // The second read of "calib" is served without a new 6/39/2 request.
    EXPECT_EQ(oRig.CountReceived(6, 39, 2), 1u);

    // A buffer the host says is too small is left alone.
    std::vector<uint8_t> vetSmall(100, 0xEE);
    nLength = 100;
    EXPECT_EQ(pIDataEx->GetNamedData("calib", vetSmall.data(), &nLength), -79993);
    EXPECT_EQ(nLength, 500);
    EXPECT_EQ(vetSmall, std::vector<uint8_t>(100, 0xEE));

    // Another name asks again.
    nLength = 0;
    // The simulator answers 300 bytes for this other name.
    ASSERT_EQ(pIDataEx->GetNamedData("other", nullptr, &nLength), 0);
    EXPECT_EQ(nLength, 300);
    EXPECT_EQ(oRig.CountReceived(6, 39, 2), 2u);
    // A name of 64 characters is refused as an argument error.
    EXPECT_EQ(pIDataEx->GetNamedData(std::string(64, 'n').c_str(), nullptr, &nLength), -79993);
}

TEST(DataEx, RecordListIsFetchedOnce)
{
    CIntakeRig oRig(35, 1, 3, QuietStream());
    // Three records of 108 bytes each.
    oRig.Stream().SetRecordList(Pattern(3 * 108, 5));
    ASSERT_TRUE(oRig.Open());
    IKepOrviCBDataExInterface* pIDataEx = oRig.Dev();
    uint32_t nCount = 0;
    // A null buffer reports the record count.
    ASSERT_EQ(pIDataEx->GetRecordList(nullptr, &nCount), 0);
    EXPECT_EQ(nCount, 3u);
    std::vector<uint8_t> vetOut(5 * 108, 0);
    nCount = 5; // more than the list holds: nothing copied
    ASSERT_EQ(pIDataEx->GetRecordList(vetOut.data(), &nCount), 0);
    EXPECT_EQ(nCount, 3u);
    EXPECT_EQ(vetOut, std::vector<uint8_t>(5 * 108, 0));
    nCount = 2;
    // Two records are 216 bytes. Byte 216 of the pattern would be 5 + 216*13 = 2813 mod 256 = 253,
    // so a zero there shows the copy stopped.
    ASSERT_EQ(pIDataEx->GetRecordList(vetOut.data(), &nCount), 0);
    const std::vector<uint8_t> vetExpect = Pattern(3 * 108, 5);
    EXPECT_TRUE(std::equal(vetOut.begin(), vetOut.begin() + 216, vetExpect.begin()));
    EXPECT_EQ(vetOut[216], 0);
    // Three calls sent a single 6/38/2 request.
    EXPECT_EQ(oRig.CountReceived(6, 38, 2), 1u);
}

TEST(Replay, SpecFileLogsOneErrorDataLine)
{
    const std::string sPath = testing::TempDir() + "intake_replay.txt";
    FILE* p = fopen(sPath.c_str(), "wb");
    ASSERT_NE(p, nullptr);
    // A header line, then stamps 100 and 50. The second is behind the first, which must be logged
    // as ErrorData exactly once.
    fputs("{\"head\":1}\nLine_100_5__LineNO:1\nLine_50_5__LineNO:2\n", p);
    fclose(p);
    // The device is replayed without being opened.
    KepPtr<CKepOrviCBDevice> pDevice = KepPtr<CKepOrviCBDevice>::Adopt(new CKepOrviCBDevice());
    {
        CLogCapture oLog;
        EXPECT_TRUE(pDevice->ReplayLaserData(sPath.c_str()));
        EXPECT_EQ(oLog.Count("ErrorData TimeStamp 100, OriTimeStamp 50"), 1);
        EXPECT_EQ(oLog.Count("ErrorData"), 1);
    }
    {
        CLogCapture oLog;
        // A missing file still returns true and logs no ErrorData.
        EXPECT_TRUE(pDevice->ReplayLaserData((sPath + ".missing").c_str()));
        EXPECT_EQ(oLog.Count("ErrorData"), 0);
    }
    remove(sPath.c_str());
}
