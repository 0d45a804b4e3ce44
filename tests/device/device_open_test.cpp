// Device creation, open and initialisation, close, reconnection and reset against the simulator.
#include "devicetestutil.h"

using namespace orvicbsim;

namespace {

// The six commands that a first Open sends, in order, written as cmd-item-action.
const std::vector<std::string> kInitKeys = {"1-1-1", "1-12-2", "2-7-3", "8-3-2", "7-11-2", "3-16-2"};

// Notifications are stored under a lock because they may arrive on a thread other than the test's.
class CNotifySink : public IKepDeviceNotify {
public:
    void OnDeviceNotify(IKepDevice* pIDevice, int32_t nStatus) override
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        m_vetCodes.push_back(nStatus);
        m_pILast = pIDevice;
    }
    std::vector<int32_t> Codes()
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        return m_vetCodes;
    }
    IKepDevice* Last()
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        return m_pILast;
    }
    // Polls every 10 ms for nMs / 10 rounds. It answers true if the code was ever recorded,
    // including before the call.
    bool WaitFor(int32_t nCode, int nMs)
    {
        for (int i = 0; i < nMs / 10; ++i) {
            for (int32_t n : Codes()) {
                if (n == nCode) return true;
            }
            KepKernel::SleepMs(10);
        }
        return false;
    }

private:
    std::mutex m_oLock;
    std::vector<int32_t> m_vetCodes;
    IKepDevice* m_pILast = nullptr;
};

// The server counts a host once its accept ran, which may trail the host's connect.
bool WaitAccepts(CSimDevice& oSim, int32_t nCount)
{
    for (int i = 0; i < 200; ++i) {
        if (oSim.Server().GetAcceptCount() == nCount) return true;
        KepKernel::SleepMs(10);
    }
    return false;
}

} // namespace

struct SInitCase {
    const char* szIP;
    int32_t nDeviceType;
    int32_t nExpectWidth;
    int32_t nExpectHeight;
};

// gtest prints each parameter through this overload, so failures name the case by its address
// instead of raw bytes.
void PrintTo(const SInitCase& s, std::ostream* pOut)
{
    *pOut << s.szIP;
}

class DeviceInitOrder : public ::testing::TestWithParam<SInitCase> {};

// With bits 8-11 of the type set the discovered size stays; without them the open record's size is used.
TEST_P(DeviceInitOrder, SendsInitialisationInOrderWithPayloads)
{
    const SInitCase& sCase = GetParam();
    SimParamConfig sConfig;
    // The Q matrix bytes are numbered from 1, and the 128 bytes are later compared raw against 16
    // doubles, so GetQMatrix must copy them unchanged.
    for (size_t i = 0; i < sConfig.byQMatrix.size(); ++i) sConfig.byQMatrix[i] = static_cast<uint8_t>(i + 1);
    // The left ROI starts at (10, 20) and the right at (30, 40), as the assertions at the end
    // expect.
    const std::vector<uint8_t> byRegions = Words({10, 600, 20, 400, 30, 610, 40, 410});
    std::memcpy(sConfig.byRegions.data(), byRegions.data(), 32);
    sConfig.vetVersions = {"app-1", "cam-2", "algo-3", "pkg-4", "DEVICE-ID-77", "wifi-6", "hdmi-7", "skip-8", "head-9",
                           "tenth-10"};
    sConfig.nRightOffsetX = 123;
    CSimDevice oSim(sCase.szIP, sCase.nDeviceType, sConfig);
    ASSERT_TRUE(oSim.Started());

    ASSERT_EQ(0, oSim.Open(640, 480, 7));
    const std::vector<SimPackage> vetSent = oSim.Take();
    EXPECT_EQ(kInitKeys, Keys(vetSent));
    ASSERT_FALSE(vetSent.empty());
    // Only the first initialisation command carries a payload: width, height and the 7 passed to
    // Open.
    EXPECT_EQ(Words({sCase.nExpectWidth, sCase.nExpectHeight, 7}), vetSent[0].byPayload);
    for (size_t i = 1; i < vetSent.size(); ++i) {
        EXPECT_TRUE(vetSent[i].byPayload.empty()) << Key(vetSent[i]);
    }

    CKepOrviCBDevice* pDev = oSim.Dev();
    EXPECT_TRUE(TA::Initialised(pDev));
    SKepVideoResolution sRes;
    pDev->GetResolution(&sRes);
    EXPECT_EQ(sCase.nExpectWidth, sRes.nWidth);
    EXPECT_EQ(sCase.nExpectHeight, sRes.nHeight);
    double dQ[16];
    EXPECT_EQ(0, pDev->GetQMatrix(dQ));
    EXPECT_EQ(0, std::memcmp(dQ, sConfig.byQMatrix.data(), 128));
    EXPECT_EQ(123, pDev->GetRightOffsetX());
    EXPECT_STREQ("DEVICE-ID-77", pDev->GetDeviceInfo()->szDevID);
    EXPECT_STREQ("tenth-10", pDev->GetDeviceInfo()->szVersion);
    EXPECT_TRUE(oSim.Take().empty()) << "GetDeviceInfo must not query the version";
    SKepROI sLeft, sRight;
    EXPECT_EQ(0, pDev->GetROI(&sLeft, &sRight));
    EXPECT_EQ(10, sLeft.nX);
    EXPECT_EQ(20, sLeft.nY);
    EXPECT_EQ(30, sRight.nX);
    EXPECT_EQ(40, sRight.nY);
}

// Type 0x110 has bit 8 set and keeps 1280 x 960. Type 0x010 takes the 640 x 480 given to Open.
INSTANTIATE_TEST_SUITE_P(Capability, DeviceInitOrder,
                         ::testing::Values(SInitCase{"127.0.6.1", 0x110, 1280, 960},   // discovered size kept
                                           SInitCase{"127.0.6.2", 0x010, 640, 480}),   // open record's size
                         [](const auto& info) { return info.param.nDeviceType == 0x110 ? "Kept" : "FromOpen"; });

TEST(DeviceOpen, OpenTwiceSendsNothingAndReopenSkipsInitialisation)
{
    CSimDevice oSim("127.0.6.3");
    ASSERT_TRUE(oSim.Started());
    ASSERT_EQ(0, oSim.Open());
    oSim.Take();
    EXPECT_TRUE(oSim.Dev()->IsOpen());
    // A second Open on an open device sends nothing.
    EXPECT_EQ(0, oSim.Open());
    EXPECT_TRUE(oSim.Take().empty());

    oSim.Dev()->Close();
    EXPECT_FALSE(oSim.Dev()->IsOpen());
    ASSERT_TRUE(oSim.Server().WaitNoClient(2000));
    // A device already initialised skips initialisation on reopen, and an accept count of 2
    // confirms that a new connection was made.
    ASSERT_EQ(0, oSim.Open());
    EXPECT_TRUE(oSim.Dev()->IsOpen());
    EXPECT_TRUE(oSim.Take().empty());
    EXPECT_TRUE(WaitAccepts(oSim, 2));
}

TEST(DeviceOpen, FailedInitialisationIsRepeatedByTheNextOpen)
{
    CSimDevice oSim("127.0.6.4");
    ASSERT_TRUE(oSim.Started());
    // Failing 2-7-3 with -5 makes Open answer -5, log two errors and stay open but uninitialised.
    oSim.Sim().UpdateFaults([](SimFaults& s) { s.mapStatus[SimKey(2, 7, 3)] = -5; });
    CDeviceLogCapture oLog;
    EXPECT_EQ(-5, oSim.Open());
    EXPECT_EQ(1, oLog.Count("Update ROI Failed!"));
    EXPECT_EQ(1, oLog.Count("Update Device Info Failed"));
    EXPECT_FALSE(TA::Initialised(oSim.Dev()));
    EXPECT_TRUE(oSim.Dev()->IsOpen());

    oSim.Sim().UpdateFaults([](SimFaults& s) { s.mapStatus.clear(); });
    oSim.Dev()->Close();
    ASSERT_TRUE(oSim.Server().WaitNoClient(2000));
    oSim.Take();
    // After the fault is cleared, the next Open sends the whole initialisation sequence again.
    EXPECT_EQ(0, oSim.Open());
    EXPECT_EQ(kInitKeys, Keys(oSim.Take()));
}

TEST(DeviceOpen, OpenWithoutDeviceFailsAndCommandsReportNotConnected)
{
    KepPtr<IKepMemBlockPool> pPool;
    KepPtr<IKepSurfacePool> pSurfaces;
    ASSERT_TRUE(KepKernel::KepCreateMemBlockPool(pPool.Out()));
    ASSERT_TRUE(KepKernel::KepCreateSurfacePool(pSurfaces.Out()));
    const SDaxOrviCBDeviceInfoEx sInfo = MakeDeviceInfo("127.0.6.5");
    KepPtr<CKepOrviCBDevice> pDev;
    ASSERT_TRUE(KepCreateObject<CKepOrviCBDevice>(pDev.Out(), &sInfo, pSurfaces.Get(), pPool.Get()));
    SKepOrviCBOpenParam sParam{640, 480, 0, 0};
    // No simulator listens at this address, so Open answers -69999 and commands and Reconnect
    // answer -79996.
    EXPECT_EQ(-69999, pDev->Open(&sParam));
    EXPECT_FALSE(pDev->IsOpen());
    EXPECT_EQ(-79996, pDev->ExecuteCommand(eCmdStop, nullptr, 0, true, -1));
    EXPECT_EQ(-79996, pDev->Reconnect());
    // A null open parameter is refused with -79993.
    EXPECT_EQ(-79993, pDev->Open(nullptr));
    int32_t nStatus = 1;
    EXPECT_FALSE(pDev->Get_6_22(&nStatus));
    EXPECT_EQ(-79996, nStatus);
}

TEST(DeviceOpen, CreationRefusesOtherRecordKindsWithoutKeepingPools)
{
    KepPtr<IKepMemBlockPool> pPool;
    KepPtr<IKepSurfacePool> pSurfaces;
    ASSERT_TRUE(KepKernel::KepCreateMemBlockPool(pPool.Out()));
    ASSERT_TRUE(KepKernel::KepCreateSurfacePool(pSurfaces.Out()));
    for (int32_t nKind : {0, 2}) {
        SDaxOrviCBDeviceInfoEx sInfo = MakeDeviceInfo("127.0.6.6");
        sInfo.nInfoType = nKind;
        // The 0x1 start value shows that a refused creation writes null to the out pointer.
        CKepOrviCBDevice* pDev = reinterpret_cast<CKepOrviCBDevice*>(0x1);
        EXPECT_FALSE(KepCreateObject<CKepOrviCBDevice>(&pDev, &sInfo, pSurfaces.Get(), pPool.Get()));
        EXPECT_EQ(nullptr, pDev);
        // AddRef answers the count before it: only our own reference remains.
        EXPECT_EQ(1, pPool->AddRef());
        pPool->Release();
        EXPECT_EQ(1, pSurfaces->AddRef());
        pSurfaces->Release();
    }
}

TEST(DeviceOpen, StatusNotificationsAndDeviceEventsReachTheHost)
{
    CSimDevice oSim("127.0.6.7");
    ASSERT_TRUE(oSim.Started());
    ASSERT_EQ(0, oSim.Open());
    KepPtr<CNotifySink> pSink = KepPtr<CNotifySink>::Adopt(new CNotifySink());
    oSim.Dev()->SetNotify(pSink.Get());

    struct CRaw : IKepOrviCBDataCallBack {
        std::mutex oLock;
        std::vector<std::pair<int32_t, std::vector<uint8_t>>> vet;
        void OnData(int32_t nType, const uint8_t* p, int32_t n) override
        {
            std::lock_guard<std::mutex> oGuard(oLock);
            vet.emplace_back(nType, std::vector<uint8_t>(p, p + n));
        }
    } oRaw;
    oSim.Dev()->SetDataCallBack(&oRaw);

    // A pushed status of 1 reaches the host as notification code 1, with this device as sender.
    ASSERT_TRUE(SimPushStatus(oSim.Sim(), 1, 0, 1));
    EXPECT_TRUE(pSink->WaitFor(1, 2000));
    EXPECT_EQ(static_cast<IKepDevice*>(oSim.Dev()), pSink->Last());

    // Device events ride inside a command's answer.
    oSim.Sim().RegisterHandler(1, 11, 2, [](SimDevice&, const SimPackage&, SimReply& sReply) {
        // Device events 18 and 19 in the reply are reported as notification codes 13 and 14 and as
        // data types 136 and 137.
        sReply.vetPackages.push_back(SimDeviceEvent(18, {1, 2, 3}));
        sReply.vetPackages.push_back(SimDeviceEvent(19, {}));
    });
    int32_t nStatus = -1;
    oSim.Dev()->Get_1_11(&nStatus);
    EXPECT_EQ(0, nStatus);
    EXPECT_TRUE(pSink->WaitFor(13, 2000));
    EXPECT_TRUE(pSink->WaitFor(14, 2000));
    {
        std::lock_guard<std::mutex> oGuard(oRaw.oLock);
        ASSERT_EQ(2u, oRaw.vet.size());
        EXPECT_EQ(136, oRaw.vet[0].first);
        EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), oRaw.vet[0].second);
        EXPECT_EQ(137, oRaw.vet[1].first);
    }

    // A dropped connection is notified as code 4 and closes the device. Reconnect then opens it
    // again.
    oSim.Server().DropClient();
    EXPECT_TRUE(pSink->WaitFor(4, 2000));
    EXPECT_FALSE(oSim.Dev()->IsOpen());
    EXPECT_EQ(0, oSim.Dev()->Reconnect());
    EXPECT_TRUE(oSim.Dev()->IsOpen());
    oSim.Dev()->SetDataCallBack(nullptr);
    oSim.Dev()->SetNotify(nullptr);
    EXPECT_EQ(1, pSink->AddRef()); // the device gave its reference back
    pSink->Release();
}

TEST(DeviceOpen, LostConnectionDuringDetectionIsRetriedOnceAsResultQuery)
{
    CSimDevice oSim("127.0.6.8");
    ASSERT_TRUE(oSim.Started());
    ASSERT_EQ(0, oSim.Open());
    oSim.Take();
    // The connection closes during 1-7-3, yet the command answers 0. It is resent once as 5-17-2
    // carrying the same payload over a second connection.
    oSim.Sim().UpdateFaults([](SimFaults& s) { s.setCloseMidCommand.insert(SimKey(1, 7, 3)); });
    const std::vector<uint8_t> byPayload = {9, 8, 7};
    EXPECT_EQ(0, oSim.Dev()->ExecuteCommand(eCmdDetect, byPayload.data(), 3, true, -1));
    const std::vector<SimPackage> vetSent = oSim.Take();
    ASSERT_EQ((std::vector<std::string>{"1-7-3", "5-17-2"}), Keys(vetSent));
    EXPECT_EQ(byPayload, vetSent[1].byPayload);
    EXPECT_TRUE(WaitAccepts(oSim, 2));
}

TEST(DeviceOpen, FailedReconnectIsReturnedWithoutRetry)
{
    CSimDevice oSim("127.0.6.9");
    ASSERT_TRUE(oSim.Started());
    ASSERT_EQ(0, oSim.Open());
    // After the server stops, the test waits up to two seconds for the device to notice. The next
    // command's reconnect fails with -69999, and no further attempt is made.
    oSim.Server().Stop();
    for (int i = 0; i < 200 && oSim.Dev()->IsOpen(); ++i) {
        KepKernel::SleepMs(10);
    }
    ASSERT_FALSE(oSim.Dev()->IsOpen());
    EXPECT_EQ(-69999, oSim.Dev()->ExecuteCommand(eCmdStop, nullptr, 0, true, -1));
}

TEST(DeviceReset, UnreachableAddressAnswersConnectFailed)
{
    KepPtr<IKepMemBlockPool> pPool;
    KepPtr<IKepSurfacePool> pSurfaces;
    ASSERT_TRUE(KepKernel::KepCreateMemBlockPool(pPool.Out()));
    ASSERT_TRUE(KepKernel::KepCreateSurfacePool(pSurfaces.Out()));
    const SDaxOrviCBDeviceInfoEx sInfo = MakeDeviceInfo("127.0.6.10");
    // An unreachable address answers -69999. Info type 0 is refused with -1.
    EXPECT_EQ(-69999, CKepOrviCBDevice::Reset(&sInfo, pSurfaces.Get(), pPool.Get()));
    SDaxOrviCBDeviceInfoEx sBad = sInfo;
    sBad.nInfoType = 0;
    EXPECT_EQ(-1, CKepOrviCBDevice::Reset(&sBad, pSurfaces.Get(), pPool.Get()));
}

TEST(DeviceReset, SendsTheResetCommandAndAnswersItsStatus)
{
    CSimDevice oSim("127.0.6.11");
    ASSERT_TRUE(oSim.Started());
    KepPtr<IKepMemBlockPool> pPool;
    KepPtr<IKepSurfacePool> pSurfaces;
    ASSERT_TRUE(KepKernel::KepCreateMemBlockPool(pPool.Out()));
    ASSERT_TRUE(KepKernel::KepCreateSurfacePool(pSurfaces.Out()));
    const SDaxOrviCBDeviceInfoEx sInfo = MakeDeviceInfo("127.0.6.11");
    oSim.Sim().UpdateFaults([](SimFaults& s) { s.mapStatus[SimKey(3, 10, 1)] = -321; });
    // Reset sends only 3-10-1 and answers that command's status.
    EXPECT_EQ(-321, CKepOrviCBDevice::Reset(&sInfo, pSurfaces.Get(), pPool.Get()));
    EXPECT_EQ((std::vector<std::string>{"3-10-1"}), Keys(oSim.Take()));
}
