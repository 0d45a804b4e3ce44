// Discovery to measurement through the public API only: a simulated device is found, opened over TCP and
// measures.
#include "KepOrviCBDevice.h"

#include "simdiscovery.h"
#include "simparams.h"
#include "simserver.h"
#include "simstream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using namespace orvicbsim;

namespace {

constexpr char kAddress[] = "127.0.8.209";

// Holds one reference and releases it at the end of the scope.
template <class T>
struct SRef {
    T* p = nullptr;
    // Releases through SafeRelease when the scope ends, so an ASSERT that returns early still
    // drops the reference.
    ~SRef() { SafeRelease(p); }
};

} // namespace

TEST(DiscoveryEndToEnd, FoundDeviceOpensAndMeasures)
{
    ::setenv("KEP_NETCARDS", "127.0.8.208/28", 1);
    // Reload makes the card list just set in the environment take effect before enumeration
    // starts.
    KepGlobalSetting::Reload();

    SimConfig sConfig;
    sConfig.szAddress = kAddress;
    sConfig.nProtocolVersion = 3;
    sConfig.nDeviceType = 0x31;
    SimServer oServer(sConfig);
    SimParamConfig sParams;
    sParams.vetVersions = {"app", "camera", "algo", "package", "E2E-DEVICE"};
    auto pParams = SimInstallParams(oServer.Device(), sParams);
    SimStreamConfig sStream;
    sStream.nPointsPerProfile = 64;
    sStream.dFrameRate = 200.0;
    sStream.nMaxFrames = 200;
    auto pStream = SimStream::Install(oServer.Device(), sStream);
    SimDiscoveryOptions sDiscovery;
    // Prefix 28 matches the /28 card the host is given.
    sDiscovery.nPrefix = 28;
    sDiscovery.sAnnounce.szDevID = "E2E-DEVICE";
    oServer.AddService(std::make_unique<SimDiscovery>(sDiscovery));
    ASSERT_TRUE(oServer.Start());

    SRef<IKepOrviCBDeviceEnumrator> oEnum;
    ASSERT_TRUE(KepCreateOrviCBEnumrator(&oEnum.p));
    ASSERT_NE(oEnum.p, nullptr);
    // A null out parameter is refused.
    EXPECT_FALSE(KepCreateOrviCBEnumrator(nullptr));
    oEnum.p->EnumDevices();
    // Exactly one device must be found on that card.
    ASSERT_EQ(oEnum.p->GetDeviceCount(), 1);
    SDaxOrviCBDeviceInfoEx sInfo;
    ASSERT_TRUE(oEnum.p->GetDeviceInfo(0, &sInfo));
    EXPECT_STREQ(sInfo.szIP, kAddress);
    EXPECT_STREQ(sInfo.szDevID, "E2E-DEVICE");
    EXPECT_EQ(sInfo.bEnumerated, 1);
    EXPECT_EQ(sInfo.nImageWidth, 2048);
    EXPECT_EQ(sInfo.nImageHeight, 1520);

    SRef<IKepSurfacePool> oSurfaces;
    SRef<IKepMemBlockPool> oBlocks;
    ASSERT_TRUE(KepKernel::KepCreateSurfacePool(&oSurfaces.p));
    ASSERT_TRUE(KepKernel::KepCreateMemBlockPool(&oBlocks.p));
    {
        SRef<IKepOrviCBDevice> oDevice;
        ASSERT_TRUE(KepCreateOrviCBDevice(&sInfo, oSurfaces.p, oBlocks.p, &oDevice.p));
        SKepOrviCBOpenParam sOpen{640, 480, 1000, 0};
        ASSERT_EQ(oDevice.p->Open(&sOpen), 0);
        EXPECT_TRUE(oDevice.p->IsOpen());
        EXPECT_STREQ(oDevice.p->GetDeviceInfo()->szIP, kAddress);

        ASSERT_EQ(oDevice.p->SetDetectType(0, nullptr, 0), 0);
        ASSERT_EQ(oDevice.p->StartDetect(0), 0);
        for (int i = 0; i < 3; ++i) {
            IKepDetectResult* pIResult = nullptr;
            // Each result must arrive within 5 seconds, and its reference is released at once.
            ASSERT_EQ(oDevice.p->GetDetectResult(&pIResult, 5000), 0) << "result " << i;
            ASSERT_NE(pIResult, nullptr);
            EXPECT_EQ(pIResult->GetDetectType(), 0);
            pIResult->Release();
        }
        EXPECT_EQ(oDevice.p->StopDetect(), 0);
        // Simulated pushing stops before Close ends the device.
        pStream->StopPushing();
        oDevice.p->Close();
        EXPECT_FALSE(oDevice.p->IsOpen());
    }
    // The server stops only after the inner scope has released the device.
    oServer.Stop();
}
