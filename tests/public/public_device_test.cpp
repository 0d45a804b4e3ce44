// The device through the SDK's public surface only: creation, open, a few operations, reset, bad arguments.
#include "KepOrviCBDevice.h"
#include "simparams.h"
#include "simserver.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Holds a memory-block pool and a surface pool for one test and releases both on destruction;
// creation results go unchecked, so a failed creation leaves that pointer null.
struct CPools {
    CPools()
    {
        KepKernel::KepCreateMemBlockPool(&pIMem);
        KepKernel::KepCreateSurfacePool(&pISurfaces);
    }
    ~CPools()
    {
        SafeRelease(pIMem);
        SafeRelease(pISurfaces);
    }
    IKepMemBlockPool* pIMem = nullptr;
    IKepSurfacePool* pISurfaces = nullptr;
};

// Builds a record with info type 1 and protocol version 3, taking the image size from the type
// code; strncpy copies at most size-1 bytes into a value-initialised array, so the IP stays
// terminated.
SDaxOrviCBDeviceInfoEx Record(const char* szIP, int32_t nDeviceType)
{
    SDaxOrviCBDeviceInfoEx sInfo{};
    sInfo.nSize = sizeof(sInfo);
    sInfo.nInfoType = 1;
    std::strncpy(sInfo.szIP, szIP, sizeof(sInfo.szIP) - 1);
    sInfo.nProtocolVersion = 3;
    sInfo.nDeviceType = nDeviceType;
    KepOrviCBImageSizeFromType(nDeviceType, &sInfo.nImageWidth, &sInfo.nImageHeight);
    return sInfo;
}

} // namespace

TEST(PublicDevice, CreateOpenOperateAndRelease)
{
    orvicbsim::SimConfig sSim;
    // The simulator listens on the loopback address the record names.
    sSim.szAddress = "127.0.6.40";
    orvicbsim::SimServer oServer(sSim);
    orvicbsim::SimParamConfig sParams;
    // The fifth version string comes back as the device id after Open.
    sParams.vetVersions = {"app", "cam", "algo", "pkg", "PUBLIC-ID"};
    orvicbsim::SimInstallParams(oServer.Device(), sParams);
    ASSERT_TRUE(oServer.Start());

    CPools oPools;
    const SDaxOrviCBDeviceInfoEx sInfo = Record("127.0.6.40", 0x10);
    IKepOrviCBDevice* pIDevice = nullptr;
    ASSERT_TRUE(KepCreateOrviCBDevice(&sInfo, oPools.pISurfaces, oPools.pIMem, &pIDevice));
    ASSERT_NE(nullptr, pIDevice);
    // Creation alone must send nothing to the simulator.
    EXPECT_EQ(0u, oServer.Device().GetReceivedCount()) << "creation must not touch the network";
    // Type code 0x10 reports device type 1 and class 13.
    EXPECT_EQ(1, pIDevice->GetDeviceType());
    EXPECT_EQ(13, pIDevice->GetDeviceClass());

    SKepOrviCBOpenParam sOpen{640, 480, 0, 0};
    ASSERT_EQ(0, pIDevice->Open(&sOpen));
    EXPECT_TRUE(pIDevice->IsOpen());
    EXPECT_STREQ("PUBLIC-ID", pIDevice->GetDeviceInfo()->szDevID);
    SKepVideoResolution sRes;
    pIDevice->GetResolution(&sRes);
    EXPECT_EQ(640, sRes.nWidth);

    EXPECT_EQ(0, pIDevice->Set_2_2(3, 4));
    int32_t a = 0, b = 0;
    EXPECT_EQ(0, pIDevice->Get_2_2(&a, &b));
    EXPECT_EQ(3, a);
    EXPECT_EQ(4, b);
    // The same code, -79993, answers a null output pointer and the argument pair (2, 1).
    EXPECT_EQ(-79993, pIDevice->Get_2_2(nullptr, &b));
    EXPECT_EQ(-79993, pIDevice->SetDetectParamRange(2, 1));
    // A null argument to this reserved entry answers -80000.
    EXPECT_EQ(-80000, pIDevice->Reserved34(nullptr));
    int32_t n1 = 0, n2 = 0;
    pIDevice->GetFixedParams(&n1, &n2);
    // The fixed parameters come back as 65 and 0x20000.
    EXPECT_EQ(65, n1);
    EXPECT_EQ(0x20000, n2);
    EXPECT_FALSE(pIDevice->IsDetecting());

    pIDevice->Close();
    EXPECT_FALSE(pIDevice->IsOpen());
    // Release answers 0 once the only reference is dropped.
    EXPECT_EQ(0, pIDevice->Release());
    oServer.Stop();
}

TEST(PublicDevice, BadRecordsAndUnreachableDevices)
{
    CPools oPools;
    SDaxOrviCBDeviceInfoEx sInfo = Record("127.0.6.41", 0);
    // A null output pointer is refused at creation, and resetting a record with type code 0 at an
    // address with no server answers -69999.
    EXPECT_FALSE(KepCreateOrviCBDevice(&sInfo, oPools.pISurfaces, oPools.pIMem, nullptr));
    EXPECT_EQ(-69999, KepResetOrviCBDevice(&sInfo, oPools.pISurfaces, oPools.pIMem));
    sInfo.nInfoType = 2;
    IKepOrviCBDevice* pIDevice = reinterpret_cast<IKepOrviCBDevice*>(0x1);
    // Info type 2 is refused, and creation writes null over the seeded pointer value 1.
    EXPECT_FALSE(KepCreateOrviCBDevice(&sInfo, oPools.pISurfaces, oPools.pIMem, &pIDevice));
    EXPECT_EQ(nullptr, pIDevice);
    EXPECT_EQ(-1, KepResetOrviCBDevice(&sInfo, oPools.pISurfaces, oPools.pIMem));
    EXPECT_FALSE(KepCreateOrviCBDevice(nullptr, oPools.pISurfaces, oPools.pIMem, &pIDevice));
    // A null record is refused by creation and answers -1 on reset.
    EXPECT_EQ(-1, KepResetOrviCBDevice(nullptr, oPools.pISurfaces, oPools.pIMem));
    // A laser file that does not exist yields 0.
    EXPECT_EQ(0, KepTestLaserData("/nonexistent/laser-lines.txt"));
}

TEST(PublicDeviceInfo, ImageSizeFromTypeCode)
{
    struct SCase {
        int32_t nType, nWidth, nHeight;
    };
    // Each type code maps to a width and height; codes 0x65 and 0 give 0 x 0, which overwrites the
    // -1 seeds instead of leaving them.
    const SCase arrCases[] = {{0x10, 1280, 960},  {0x25, 960, 1280}, {0x33, 2048, 1520}, {0x45, 1536, 2048},
                              {0x150, 4096, 3040}, {0x65, 0, 0},     {0x0, 0, 0}};
    for (const SCase& s : arrCases) {
        int32_t nWidth = -1, nHeight = -1;
        KepOrviCBImageSizeFromType(s.nType, &nWidth, &nHeight);
        EXPECT_EQ(s.nWidth, nWidth) << s.nType;
        EXPECT_EQ(s.nHeight, nHeight) << s.nType;
    }
}
