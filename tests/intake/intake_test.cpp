// Measurement intake against the simulator: reconstructed stamps per clock kind, the queue, the callback path and
// synchronous detection.
#include "intakerig.h"
#include "logcapture.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

using orvicbsim::SimStreamConfig;

namespace {

// One clock variant of the stream: nHost is the first CIntakeRig argument, which differs in each
// test. dSecondsPerTick turns device ticks into expected microseconds.
struct SClockCase {
    const char* szName;
    int nHost;
    int32_t nDeviceType;
    int32_t nProtocolVersion;
    uint32_t nStartTimeStamp;
    uint32_t nTicksPerFrame;
    uint32_t nStartFrameIdx;
    double dSecondsPerTick;
};

// 64 points at 500 frames per second. Tests that drive messages themselves pass 0 frames.
SimStreamConfig SmallStream(uint32_t nStart, uint32_t nTicks, uint32_t nStartFrame, uint64_t nFrames)
{
    SimStreamConfig s;
    s.nPointsPerProfile = 64;
    s.dFrameRate = 500.0;
    s.nMaxFrames = nFrames;
    s.nStartTimeStamp = nStart;
    s.nTicksPerFrame = nTicks;
    s.nStartFrameIdx = nStartFrame;
    return s;
}

uint64_t Micro(uint64_t llTicks, double dSecondsPerTick)
{
    // Rounds ticks × seconds per tick × 10^6 to microseconds. For example, 1000 ticks of 20 ns
    // give 20 us.
    return static_cast<uint64_t>(std::llround(static_cast<double>(llTicks) * dSecondsPerTick * 1000000.0));
}

// Takes nCount results; each is checked to be a laser profile of nPoints points.
std::vector<KepPtr<IKepDetectResult>> TakeResults(CKepOrviCBDevice* pDev, size_t nCount, int32_t nPoints)
{
    // Stops at the first failed call, so a short vector tells the caller that results were
    // missing.
    std::vector<KepPtr<IKepDetectResult>> vet;
    for (size_t i = 0; i < nCount; ++i) {
        IKepDetectResult* pIResult = nullptr;
        const int32_t nStatus = pDev->GetDetectResult(&pIResult, 5000);
        EXPECT_EQ(nStatus, 0) << "result " << i;
        if (nStatus != 0 || pIResult == nullptr) {
            break;
        }
        EXPECT_EQ(pIResult->GetDetectType(), 0);
        // Each result must be a laser result whose layer 0 holds nPoints positions.
        auto* pILaser = dynamic_cast<IKepDetectLaserResult*>(pIResult);
        EXPECT_NE(pILaser, nullptr);
        if (pILaser != nullptr) {
            int32_t nCountOut = -1;
            EXPECT_NE(pILaser->Get3DPositions(0, &nCountOut), nullptr);
            EXPECT_EQ(nCountOut, nPoints);
        }
        // Adopt takes over the reference GetDetectResult handed out, without adding one.
        vet.push_back(KepPtr<IKepDetectResult>::Adopt(pIResult));
    }
    return vet;
}

class CCountingNotify : public IKepDeviceNotify {
public:
    // Counts only status 8. The counter is atomic because the notify may come from a non-test
    // thread.
    void OnDeviceNotify(IKepDevice*, int32_t nStatus) override
    {
        if (nStatus == 8) {
            ++m_nTimeStampErrors;
        }
    }
    std::atomic<int> m_nTimeStampErrors{0};
};

// Lets googletest print a case by its name in failure messages.
void PrintTo(const SClockCase& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

} // namespace

class IntakeClock : public testing::TestWithParam<SClockCase> {};

TEST_P(IntakeClock, ResultsInOrderWithRebuiltStamps)
{
    const SClockCase& c = GetParam();
    constexpr size_t kFrames = 12;
    CIntakeRig oRig(c.nHost, c.nDeviceType, c.nProtocolVersion,
                    SmallStream(c.nStartTimeStamp, c.nTicksPerFrame, c.nStartFrameIdx, kFrames));
    ASSERT_TRUE(oRig.Open());
    ASSERT_EQ(oRig.Dev()->SetDetectType(0, nullptr, 0), 0);
    ASSERT_EQ(oRig.Dev()->StartDetect(0), 0);
    EXPECT_TRUE(oRig.Dev()->IsDetecting());
    std::vector<KepPtr<IKepDetectResult>> vetResults = TakeResults(oRig.Dev(), kFrames, 64);
    ASSERT_EQ(vetResults.size(), kFrames);
    for (size_t n = 0; n < kFrames; ++n) {
        // Computed in 64 bits, so the expected ticks keep rising where the device counter wraps.
        // For clock2wrap, frame 5 is 523800 + 500 = 524300, past 0x7FFFF = 524287, and 524300
        // ticks of 1 us are expected as 524300 us.
        const uint64_t llTicks = static_cast<uint64_t>(c.nStartTimeStamp) + n * c.nTicksPerFrame;
        if (c.nProtocolVersion > 2) {
            EXPECT_EQ(vetResults[n]->GetTimeStamp(), Micro(llTicks, c.dSecondsPerTick)) << c.szName << " frame " << n;
            // For clock0frames the expected index goes 4094, 4095, 4096 and on, so the host must
            // extend the wrapped index.
            EXPECT_EQ(vetResults[n]->GetFrameIdx(), c.nStartFrameIdx + n) << c.szName << " frame " << n;
        } else {
            // Older devices carry the raw stamp in the package id and no frame index.
            EXPECT_EQ(vetResults[n]->GetTimeStamp(), Micro(llTicks, c.dSecondsPerTick)) << c.szName << " frame " << n;
            EXPECT_EQ(vetResults[n]->GetFrameIdx(), 0u) << c.szName << " frame " << n;
        }
    }
    // The object passing under the line changes the profile.
    auto* pIFirst = dynamic_cast<IKepDetectLaserResult*>(vetResults[0].Get());
    auto* pILater = dynamic_cast<IKepDetectLaserResult*>(vetResults[8].Get());
    int32_t nFirst = 0;
    int32_t nLater = 0;
    const SDax3DPosition* pFirst = pIFirst->Get3DPositions(0, &nFirst);
    const SDax3DPosition* pLater = pILater->Get3DPositions(0, &nLater);
    // Both profiles must have the same point count for the point-by-point comparison.
    ASSERT_EQ(nFirst, nLater);
    bool bDiffer = false;
    for (int32_t i = 0; i < nFirst; ++i) {
        // Comparing only Z is enough to show that the profile changed between frame 0 and frame 8.
        bDiffer = bDiffer || pFirst[i].dZ != pLater[i].dZ;
    }
    EXPECT_TRUE(bDiffer);
    EXPECT_EQ(oRig.Dev()->StopDetect(), 0);
    EXPECT_FALSE(oRig.Dev()->IsDetecting());
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, IntakeClock,
    testing::Values(
        // 1000 then 1500 ticks of 20 ns: 20 us, 30 us, ...
        SClockCase{"clock1", 1, 1, 3, 1000, 500, 0, 0.00000002},
        // Crosses the 0x7FFFF wrap after the fourth frame.
        SClockCase{"clock2wrap", 2, 2, 3, 523800, 100, 7, 0.000001},
        // Frame index 4094, 4095, then 0, 1, ... keeps counting.
        SClockCase{"clock0frames", 3, 0, 3, 5, 1, 4094, 1.0},
        SClockCase{"clock3", 4, 3, 3, 100, 10, 1, 0.0},
        SClockCase{"protocol2", 5, 1, 2, 2000, 250, 0, 0.00000002}),
    [](const testing::TestParamInfo<SClockCase>& info) { return std::string(info.param.szName); });

TEST(Intake, BackwardStepIsLoggedAndStepBreakNotifies)
{
    struct SAnomaly {
        int nHost;
        int64_t nTicks;
        int nExpectNotify;
    };
    // Step 500, the device clock jumps at frame 5: +1000 gives one delta of 1500 (more than twice the step:
    // notify, no step back); -650 puts frame 5 150 ticks behind frame 4 (a small step back, logged).
    struct SExpect {
        SAnomaly a;
        int nErrorData;
    };
    const SExpect cases[] = {{{6, 1000, 1}, 0}, {{7, -650, 0}, 1}};
    for (const SExpect& e : cases) {
        const SAnomaly& a = e.a;
        constexpr size_t kFrames = 10;
        SimStreamConfig sStream = SmallStream(1000, 500, 0, kFrames);
        sStream.nAnomalyFrame = 5;
        sStream.nAnomalyTicks = a.nTicks;
        CIntakeRig oRig(a.nHost, 1, 3, sStream);
        ASSERT_TRUE(oRig.Open());
        KepPtr<CCountingNotify> pNotify = KepPtr<CCountingNotify>::Adopt(new CCountingNotify());
        oRig.Dev()->SetNotify(pNotify.Get());
        CLogCapture oLog;
        ASSERT_EQ(oRig.Dev()->SetDetectType(0, nullptr, 0), 0);
        ASSERT_EQ(oRig.Dev()->StartDetect(0), 0);
        std::vector<KepPtr<IKepDetectResult>> vetResults = TakeResults(oRig.Dev(), kFrames, 64);
        ASSERT_EQ(vetResults.size(), kFrames);
        for (size_t n = 0; n < kFrames; ++n) {
            // The stamps are reported as the device sent them, jump included. Host 7 expects 1000
            // + 5*500 - 650 = 2850 ticks for frame 5, which is 57 us.
            const int64_t llTicks = 1000 + static_cast<int64_t>(n) * 500 + (n >= 5 ? a.nTicks : 0);
            EXPECT_EQ(vetResults[n]->GetTimeStamp(), Micro(static_cast<uint64_t>(llTicks), 0.00000002)) << n;
        }
        EXPECT_EQ(oLog.Count("ErrorData TimeStamp"), e.nErrorData) << a.nTicks;
        EXPECT_EQ(pNotify->m_nTimeStampErrors.load(), a.nExpectNotify) << a.nTicks;
        // Each ErrorTimeStamp log goes with one status-8 notification, so the two counts must
        // agree.
        EXPECT_EQ(oLog.Count("ErrorTimeStamp"), a.nExpectNotify) << a.nTicks;
        // The notify is cleared before pNotify drops its reference at the end of the iteration.
        oRig.Dev()->SetNotify(nullptr);
    }
}

TEST(Intake, GetDetectResultTimesOutOnEmptyQueue)
{
    CIntakeRig oRig(8, 1, 3, SmallStream(1000, 500, 0, 0));
    ASSERT_TRUE(oRig.Open());
    IKepDetectResult* pIResult = nullptr;
    // With an empty queue and timeout 0, the call returns -79997 at once; a null out parameter
    // gives -79993.
    EXPECT_EQ(oRig.Dev()->GetDetectResult(&pIResult, 0), -79997);
    EXPECT_EQ(oRig.Dev()->GetDetectResult(nullptr, 0), -79993);
    ASSERT_EQ(oRig.Dev()->SetDetectType(0, nullptr, 0), 0);
    ASSERT_EQ(oRig.Dev()->StartDetect(0), 0);
    // A second StartDetect while detecting is refused.
    EXPECT_EQ(oRig.Dev()->StartDetect(0), -79971);
    const uint64_t llStart = KepKernel::GetTickCount64Ms();
    EXPECT_EQ(oRig.Dev()->GetDetectResult(&pIResult, 150), -79997);
    // Uses 140 rather than 150 ms to allow for tick-count granularity.
    EXPECT_GE(KepKernel::GetTickCount64Ms() - llStart, 140u);
    EXPECT_EQ(pIResult, nullptr);
}

TEST(Intake, DataWhileDetectionIsOffIsIgnored)
{
    CIntakeRig oRig(9, 1, 3, SmallStream(1000, 500, 0, 0));
    // The device answers a query with a measurement message between its reports, while the host is not
    // detecting: the transfer hands it to the device, which must drop it.
    orvicbsim::SimStream* pStream = &oRig.Stream();
    // Answers the 6/37/2 query with a measurement message carrying the query's unique id, then the
    // real reply. The measurement must not land in the queue while detection is off.
    oRig.Sim().RegisterHandler(6, 37, 2, [pStream](orvicbsim::SimDevice&, const orvicbsim::SimPackage& s,
                                                   orvicbsim::SimReply& sReply) {
        orvicbsim::SimPackage sData;
        sData.nCmd = 5;
        sData.nItem = 6;
        sData.nAction = 4;
        sData.nUniqueID = s.nUniqueID;
        sData.byPayload = pStream->BuildPayload(0);
        sReply.vetPackages.push_back(sData);
        orvicbsim::SimPackage sValue;
        sValue.nCmd = 6;
        sValue.nItem = 37;
        sValue.nAction = 4;
        sValue.byPayload = {1, 2, 3, 4};
        sReply.vetPackages.push_back(sValue);
    });
    ASSERT_TRUE(oRig.Open());
    ASSERT_EQ(oRig.Dev()->SetDetectType(0, nullptr, 0), 0);
    uint8_t byValue[4] = {};
    ASSERT_EQ(oRig.Dev()->Get_6_37(byValue), 0);
    EXPECT_EQ(byValue[3], 4); // the query itself was answered
    IKepDetectResult* pIResult = nullptr;
    // The queue stays empty even though a measurement message reached the device.
    EXPECT_EQ(oRig.Dev()->GetDetectResult(&pIResult, 100), -79997);
}

namespace {
class CBlockCollector : public IKepLaserBlockCallBack {
public:
    void OnLaserBlock(IKepLaserOrviResultBlock* pIBlock) override
    {
        int32_t nCount = -1;
        // The point count of layer 1 is read inside the callback, while the block is being
        // delivered.
        pIBlock->GetPoints3D(1, &nCount);
        std::lock_guard<std::mutex> oGuard(m_oLock);
        // Samples are stored under the lock because OnLaserBlock runs on a non-test thread.
        m_vetStamps.push_back(pIBlock->GetTimeStamp());
        m_vetCounts.push_back(nCount);
        if (!m_pIHeld) {
            pIBlock->AddRef(); // held past the call, read on the test thread
            m_pIHeld = pIBlock;
        }
        m_oCond.notify_all();
    }
    bool WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> oLock(m_oLock);
        return m_oCond.wait_for(oLock, std::chrono::seconds(5), [&] { return m_vetStamps.size() >= n; });
    }
    std::mutex m_oLock;
    std::condition_variable m_oCond;
    std::vector<int64_t> m_vetStamps;
    std::vector<int32_t> m_vetCounts;
    IKepLaserOrviResultBlock* m_pIHeld = nullptr;
};
} // namespace

TEST(Intake, CallbackPathDeliversLaserBlocks)
{
    CIntakeRig oRig(10, 1, 3, SmallStream(1000, 500, 0, 20));
    ASSERT_TRUE(oRig.Open());
    ASSERT_EQ(oRig.Dev()->SetDetectType(0, nullptr, 0), 0);
    CBlockCollector oCollector;
    ASSERT_EQ(oRig.Dev()->StartDetectWithCallBack(&oCollector, 0), 0);
    ASSERT_TRUE(oCollector.WaitFor(20));
    ASSERT_EQ(oRig.Dev()->StopDetectWithCallBack(), 0);
    std::lock_guard<std::mutex> oGuard(oCollector.m_oLock);
    for (size_t i = 0; i < oCollector.m_vetStamps.size(); ++i) {
        // A start of 1000 ticks at 20 ns is 20 us, and each 500-tick step adds 10 us, giving 20,
        // 30, 40, and so on.
        EXPECT_EQ(oCollector.m_vetStamps[i], static_cast<int64_t>(20 + 10 * i)) << i;
        EXPECT_EQ(oCollector.m_vetCounts[i], 64) << i;
    }
    ASSERT_NE(oCollector.m_pIHeld, nullptr);
    int32_t nCount = 0;
    // The held block is still readable after StopDetectWithCallBack because this test kept its own
    // reference.
    EXPECT_NE(oCollector.m_pIHeld->GetPoints3D(0, &nCount), nullptr);
    EXPECT_EQ(nCount, 64);
    SafeRelease(oCollector.m_pIHeld);
    // Nothing went to the queue.
    IKepDetectResult* pIResult = nullptr;
    EXPECT_EQ(oRig.Dev()->GetDetectResult(&pIResult, 0), -79997);
}

TEST(Intake, SynchronousDetectReturnsResult)
{
    CIntakeRig oRig(11, 1, 3, SmallStream(1000, 500, 0, 0));
    ASSERT_TRUE(oRig.Open());
    ASSERT_EQ(oRig.Dev()->SetDetectType(0, nullptr, 0), 0);
    // A null result pointer is refused.
    EXPECT_EQ(oRig.Dev()->Detect(nullptr, 0, nullptr), -79993);
    IKepDetectResult* pIResult = nullptr;
    ASSERT_EQ(oRig.Dev()->Detect(nullptr, 0, &pIResult), 0);
    ASSERT_NE(pIResult, nullptr);
    EXPECT_EQ(pIResult->GetDetectType(), 0);
    EXPECT_EQ(pIResult->GetTimeStamp(), 0u); // protocol 3: synchronous results carry no stamp
    int32_t nCount = 0;
    EXPECT_NE(dynamic_cast<IKepDetectLaserResult*>(pIResult)->Get3DPositions(0, &nCount), nullptr);
    EXPECT_EQ(nCount, 64);
    SafeRelease(pIResult);

    IKepLaserOrviResultBlock* pIBlock = nullptr;
    ASSERT_EQ(oRig.Dev()->DetectLaserBlock(&pIBlock), 0);
    ASSERT_NE(pIBlock, nullptr);
    EXPECT_NE(pIBlock->GetPoints3D(0, &nCount), nullptr);
    EXPECT_EQ(nCount, 64);
    SafeRelease(pIBlock);
    // Each synchronous call sends a 1/7/3 request, so at least two were sent.
    EXPECT_GE(oRig.CountReceived(1, 7, 3), 2u);
}

TEST(Intake, MalformedDataIsDroppedWithoutHarm)
{
    CIntakeRig oRig(12, 1, 3, SmallStream(1000, 500, 0, 0));
    ASSERT_TRUE(oRig.Open());
    ASSERT_EQ(oRig.Dev()->SetDetectType(0, nullptr, 0), 0);
    ASSERT_EQ(oRig.Dev()->StartDetect(0), 0);
    const std::vector<std::vector<uint8_t>> vetBad = {
        {},                                                   // empty
        {0, 0, 0, 1},                                         // header word only
        {0, 0, 0, 1, 0xE8, 3, 0, 0},                          // long header cut short
        {0, 0, 0, 1, 0xE8, 3, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},  // count -1
        {0, 0, 0, 1, 0xE8, 3, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x40},  // count far beyond the bytes
    };
    for (const auto& by : vetBad) {
        orvicbsim::SimPackage s;
        s.nCmd = 5;
        s.nItem = 6;
        s.nAction = 4;
        s.byPayload = by;
        ASSERT_TRUE(oRig.Sim().Push(s));
    }
    // An image length far beyond the bytes present behind a valid point list.
    std::vector<uint8_t> byImages = oRig.Stream().BuildPayload(0);
    // 0x7FFFFFF0 is appended in host byte order as an image length that claims far more than the 8
    // bytes behind it.
    const uint32_t nHuge = 0x7FFFFFF0u;
    byImages.insert(byImages.end(), reinterpret_cast<const uint8_t*>(&nHuge), reinterpret_cast<const uint8_t*>(&nHuge) + 4);
    byImages.insert(byImages.end(), 8, 0xAB);
    orvicbsim::SimPackage s;
    s.nCmd = 5;
    s.nItem = 6;
    s.nAction = 4;
    s.byPayload = byImages;
    ASSERT_TRUE(oRig.Sim().Push(s));
    // A good payload follows, to show that the stream recovers.
    s.byPayload = oRig.Stream().BuildPayload(1);
    ASSERT_TRUE(oRig.Sim().Push(s));

    // Every message that parses becomes a result; reading them never reads past the payload, and the stream
    // goes on with the good profile behind them.
    for (size_t i = 0; i < vetBad.size() + 2; ++i) {
        IKepDetectResult* pIResult = nullptr;
        ASSERT_EQ(oRig.Dev()->GetDetectResult(&pIResult, 3000), 0) << i;
        auto* pILaser = dynamic_cast<IKepDetectLaserResult*>(pIResult);
        ASSERT_NE(pILaser, nullptr);
        int32_t nCount = -1;
        pILaser->Get3DPositions(0, &nCount);
        // The malformed messages yield results with 0 points. The image-length case is not
        // counted, and the last result must carry the full 64.
        if (i < vetBad.size()) {
            EXPECT_EQ(nCount, 0) << i;
        } else if (i == vetBad.size() + 1) {
            EXPECT_EQ(nCount, 64);
        }
        IKepSurface* pILeft = nullptr;
        IKepSurface* pIRight = nullptr;
        // Fetching the surfaces makes the parser's image handling run on each result.
        pIResult->GetSurface(&pILeft, &pIRight);
        SafeRelease(pILeft);
        SafeRelease(pIRight);
        SafeRelease(pIResult);
    }
}

TEST(Intake, FailedDetectSavesErrorImagesWithDebugProfile)
{
    SimStreamConfig sStream = SmallStream(1000, 500, 0, 0);
    sStream.bProfileImages = true;
    sStream.nImageCompress = 0;
    CIntakeRig oRig(13, 1, 3, sStream);
    ASSERT_TRUE(oRig.Open());
    ASSERT_EQ(oRig.Dev()->SetDetectType(0, nullptr, 0), 0);
    // Makes every 1/7/3 request fail with status -5.
    oRig.Sim().UpdateFaults([](orvicbsim::SimFaults& f) { f.mapStatus[orvicbsim::SimKey(1, 7, 3)] = -5; });
    char szLeft[1024] = {};
    char szRight[1024] = {};
    ASSERT_TRUE(KepFilesUtils::MakeCurDirFileName("ErrLeftImage", "png", szLeft, sizeof(szLeft)));
    ASSERT_TRUE(KepFilesUtils::MakeCurDirFileName("ErrRightImage", "png", szRight, sizeof(szRight)));
    // Removes leftovers from earlier runs, so a file found later was written by this test.
    remove(szLeft);
    remove(szRight);

    // Off by default: a failed detection hands out its result and writes nothing.
    IKepDetectResult* pIResult = nullptr;
    EXPECT_EQ(oRig.Dev()->Detect(nullptr, 0, &pIResult), -5);
    EXPECT_NE(pIResult, nullptr);
    SafeRelease(pIResult);
    // Nothing is written while the debug setting is off.
    EXPECT_EQ(fopen(szLeft, "rb"), nullptr);

    setenv("KEP_DEBUG_ERROR_IMAGES", "1", 1);
    KepGlobalSetting::Reload();
    EXPECT_EQ(oRig.Dev()->Detect(nullptr, 0, &pIResult), -5);
    SafeRelease(pIResult);
    // Unsetting and reloading keeps the debug mode from leaking into later tests.
    unsetenv("KEP_DEBUG_ERROR_IMAGES");
    KepGlobalSetting::Reload();
    for (const char* szPath : {szLeft, szRight}) {
        FILE* p = fopen(szPath, "rb");
        EXPECT_NE(p, nullptr) << szPath;
        if (p != nullptr) {
            fclose(p);
        }
        remove(szPath);
    }
}

TEST(Intake, FullQueueDropsTheOldestResults)
{
    // 76 more frames than the queue can hold.
    constexpr uint64_t kFrames = KEP_MAX_QUEUED_RESULTS + 76;
    SimStreamConfig sStream = SmallStream(1000, 500, 0, kFrames);
    sStream.nPointsPerProfile = 4;
    sStream.dFrameRate = 0.0;
    CIntakeRig oRig(14, 1, 3, sStream);
    ASSERT_TRUE(oRig.Open());
    ASSERT_EQ(oRig.Dev()->SetDetectType(0, nullptr, 0), 0);
    CLogCapture oLog;
    ASSERT_EQ(oRig.Dev()->StartDetect(0), 0);
    // Waits up to 20 s until the simulator has pushed every frame.
    ASSERT_TRUE(oRig.Stream().WaitPushed(kFrames, 20000));
    // The end of the stop command travels behind every profile, so all of them were taken in.
    ASSERT_EQ(oRig.Dev()->StopDetect(), 0);
    EXPECT_GE(oLog.Count("result queue full"), 1);
    for (uint64_t n = 0; n < KEP_MAX_QUEUED_RESULTS; ++n) {
        IKepDetectResult* pIResult = nullptr;
        ASSERT_EQ(oRig.Dev()->GetDetectResult(&pIResult, 0), 0) << n;
        // The 76 oldest frames were dropped, so the first frame left is 76 (the stream starts at
        // 0), and frame indexes run in order from there.
        EXPECT_EQ(pIResult->GetFrameIdx(), 76 + n);
        SafeRelease(pIResult);
    }
    IKepDetectResult* pIResult = nullptr;
    EXPECT_EQ(oRig.Dev()->GetDetectResult(&pIResult, 0), -79997);
}

TEST(Intake, AWaitingHostGetsEachProfileOfASlowStream)
{
    // Results queued in a burst wake a waiting host together; a stream too slow to fill a batch must still wake
    // it for every profile, and promptly.
    constexpr uint64_t kFrames = 3;
    SimStreamConfig sStream = SmallStream(1000, 500, 0, kFrames);
    // At 10 frames per second the profiles are about 100 ms apart, well inside each 1000 ms wait.
    sStream.dFrameRate = 10.0;
    CIntakeRig oRig(20, 1, 3, sStream);
    ASSERT_TRUE(oRig.Open());
    ASSERT_EQ(oRig.Dev()->SetDetectType(0, nullptr, 0), 0);
    ASSERT_EQ(oRig.Dev()->StartDetect(0), 0);
    for (uint64_t n = 0; n < kFrames; ++n) {
        IKepDetectResult* pIResult = nullptr;
        ASSERT_EQ(oRig.Dev()->GetDetectResult(&pIResult, 1000), 0) << n;
        EXPECT_EQ(pIResult->GetFrameIdx(), n);
        SafeRelease(pIResult);
    }
    EXPECT_EQ(oRig.Dev()->StopDetect(), 0);
}

TEST(Intake, GeometryQueriesWhileDetectingLeaveResultsWhole)
{
    // The receive thread reads the regions and the Q matrix for every result while a host thread refreshes them.
    constexpr uint64_t kFrames = 300;
    SimStreamConfig sStream = SmallStream(1000, 500, 0, kFrames);
    // 2000 frames per second keeps results arriving while the queries run.
    sStream.dFrameRate = 2000.0;
    CIntakeRig oRig(19, 1, 3, sStream);
    ASSERT_TRUE(oRig.Open());
    ASSERT_EQ(oRig.Dev()->SetDetectType(0, nullptr, 0), 0);
    ASSERT_EQ(oRig.Dev()->StartDetect(0), 0);
    std::atomic<bool> bDone{false};
    std::atomic<int> nQueryFailures{0};
    std::thread oQuerier([&] {
        // At most 2000 query pairs; the loop stops early once all results have been taken.
        for (int i = 0; i < 2000 && !bDone.load(); ++i) {
            SKepROI sLeft{};
            SKepROI sRight{};
            double dQ[16] = {};
            // Any nonzero status from either query counts as one failure.
            if (oRig.Dev()->GetROI(&sLeft, &sRight) != 0 || oRig.Dev()->GetQMatrix(dQ) != 0) {
                ++nQueryFailures;
            }
        }
    });
    const auto vet = TakeResults(oRig.Dev(), kFrames, 64);
    bDone.store(true);
    oQuerier.join();
    EXPECT_EQ(vet.size(), kFrames);
    EXPECT_EQ(nQueryFailures.load(), 0);
    EXPECT_EQ(oRig.Dev()->StopDetect(), 0);
}

TEST(Intake, ObjectKindsFollowTheDetectionType)
{
    struct SKindCase {
        int nHost;
        orvicbsim::SimPayloadKind eKind;
        uint32_t nType;
        int32_t nMode; // addition word of the infrared types
        int32_t nExpectType;
    };
    const SKindCase cases[] = {
        {15, orvicbsim::SimPayloadKind::eCircles, 12, 0, 12},
        {16, orvicbsim::SimPayloadKind::eLaser, 18, 7, 18}, // the mode word turns the stream into marks
        {17, orvicbsim::SimPayloadKind::e3DObjects, 11, 0, 11},
    };
    for (const SKindCase& k : cases) {
        SimStreamConfig sStream = SmallStream(1000, 500, 0, 3);
        sStream.eKind = k.eKind;
        CIntakeRig oRig(k.nHost, 1, 3, sStream);
        ASSERT_TRUE(oRig.Open());
        ASSERT_EQ(oRig.Dev()->SetDetectType(k.nType, &k.nMode, sizeof(k.nMode)), 0);
        ASSERT_EQ(oRig.Dev()->StartDetect(0), 0);
        for (int i = 0; i < 3; ++i) {
            IKepDetectResult* pIResult = nullptr;
            ASSERT_EQ(oRig.Dev()->GetDetectResult(&pIResult, 5000), 0) << k.nType;
            EXPECT_EQ(pIResult->GetDetectType(), k.nExpectType);
            // Type 11 stamps are not checked. The other kinds must show the same 20 + 10*i us
            // stamps as the laser stream.
            if (k.nExpectType != 11) {
                EXPECT_EQ(pIResult->GetTimeStamp(), static_cast<uint64_t>(20 + 10 * i)) << k.nType;
            }
            SafeRelease(pIResult);
        }
    }
}

TEST(Intake, StartAndStopAndAFailedStart)
{
    CIntakeRig oRig(18, 1, 3, SmallStream(1000, 500, 0, 5));
    ASSERT_TRUE(oRig.Open());
    ASSERT_EQ(oRig.Dev()->SetDetectType(0, nullptr, 0), 0);
    // Start streams without resetting the queue; Stop ends it.
    ASSERT_EQ(oRig.Dev()->Start(), 0);
    EXPECT_TRUE(oRig.Dev()->IsDetecting());
    EXPECT_EQ(oRig.Dev()->Start(), 0); // already on: nothing sent
    // Only one 1/4/3 request was sent for the two Start calls.
    EXPECT_EQ(oRig.CountReceived(1, 4, 3), 1u);
    IKepDetectResult* pIResult = nullptr;
    ASSERT_EQ(oRig.Dev()->GetDetectResult(&pIResult, 5000), 0);
    SafeRelease(pIResult);
    ASSERT_EQ(oRig.Dev()->Stop(), 0);
    EXPECT_FALSE(oRig.Dev()->IsDetecting());

    // A refused start leaves detection off, so guarded operations work again.
    oRig.Sim().UpdateFaults([](orvicbsim::SimFaults& f) { f.mapStatus[orvicbsim::SimKey(8, 7, 3)] = -7; });
    EXPECT_EQ(oRig.Dev()->StartDetect(0), -7);
    EXPECT_FALSE(oRig.Dev()->IsDetecting());
    KepPtr<IKepSurface> pILeft;
    KepPtr<IKepSurface> pIRight;
    // GetImage succeeds, rather than returning -79971, because the failed start left detection
    // off.
    EXPECT_EQ(oRig.Dev()->GetImage(pILeft.Out(), pIRight.Out(), 3000), 0);
}
