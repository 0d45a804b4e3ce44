// Measurement intake and extended data through the SDK's exports only, as a host sees them.
#include "KepOrviCBDevice.h"
#include "simparams.h"
#include "simserver.h"
#include "simstream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {
// Test rig that starts a simulated device server on 127.0.7.nHost with version parameters and a
// profile stream installed, creates the memory-block and surface pools, and then creates the SDK
// device for that address. Each test passes its own host number, so no two rigs share an address.
class CApiRig {
public:
    explicit CApiRig(int nHost)
    {
        m_szIP = "127.0.7." + std::to_string(nHost);
        orvicbsim::SimConfig sSim;
        sSim.szAddress = m_szIP;
        sSim.nDeviceType = 1;
        m_pServer = std::make_unique<orvicbsim::SimServer>(sSim);
        orvicbsim::SimParamConfig sParams;
        sParams.vetVersions = {"app", "camera", "algo", "package", "API-DEV"};
        orvicbsim::SimInstallParams(m_pServer->Device(), sParams);
        orvicbsim::SimStreamConfig sStream;
        sStream.nPointsPerProfile = 128;
        sStream.dFrameRate = 500.0;
        sStream.nMaxFrames = 30;
        // The stream yields at most 30 frames of 128 points at 500 frames per second; the
        // streaming test reads exactly those 30 frames.
        m_pStream = orvicbsim::SimStream::Install(m_pServer->Device(), sStream);
        m_bStarted = m_pServer->Start();
        KepKernel::KepCreateMemBlockPool(&m_pIMemPool);
        KepKernel::KepCreateSurfacePool(&m_pISurfacePool);
        SDaxOrviCBDeviceInfoEx sInfo{};
        sInfo.nSize = sizeof(sInfo);
        sInfo.nInfoType = 1;
        // Copying at most size - 1 bytes into the value-initialised struct leaves the last byte
        // zero, so szIP stays terminated even for a long address.
        std::strncpy(sInfo.szIP, m_szIP.c_str(), sizeof(sInfo.szIP) - 1);
        sInfo.nProtocolVersion = 3;
        sInfo.nDeviceType = 1;
        KepCreateOrviCBDevice(&sInfo, m_pISurfacePool, m_pIMemPool, &m_pIDevice);
    }
    // Teardown runs in the reverse order of setup. Pushing stops first, and the device is released
    // while the server still runs. The pools go last because the device was created from them.
    ~CApiRig()
    {
        m_pStream->StopPushing();
        SafeRelease(m_pIDevice);
        m_pServer->Stop();
        SafeRelease(m_pISurfacePool);
        SafeRelease(m_pIMemPool);
    }
    // Gives false, without calling Open, when the server failed to start or device creation left
    // no device. Otherwise it is true only when Open returns 0.
    bool Open()
    {
        if (!m_bStarted || m_pIDevice == nullptr) {
            return false;
        }
        SKepOrviCBOpenParam sParam{640, 480, 1000, 0};
        return m_pIDevice->Open(&sParam) == 0;
    }
    IKepOrviCBDevice* Dev() { return m_pIDevice; }
    orvicbsim::SimStream& Stream() { return *m_pStream; }

private:
    std::string m_szIP;
    std::unique_ptr<orvicbsim::SimServer> m_pServer;
    std::shared_ptr<orvicbsim::SimStream> m_pStream;
    bool m_bStarted = false;
    IKepMemBlockPool* m_pIMemPool = nullptr;
    IKepSurfacePool* m_pISurfacePool = nullptr;
    IKepOrviCBDevice* m_pIDevice = nullptr;
};

// These log lines are shared between the sink and CountLog, and the mutex guards every access to
// them.
std::mutex g_oLogLock;
std::vector<std::string> g_vetLog;
void LogSink(int32_t, const char* szLine, void*)
{
    std::lock_guard<std::mutex> oGuard(g_oLogLock);
    g_vetLog.emplace_back(szLine);
}
// Counts the captured lines that contain szNeedle, not the occurrences, so a line holding it twice
// counts once.
int CountLog(const char* szNeedle)
{
    std::lock_guard<std::mutex> oGuard(g_oLogLock);
    int n = 0;
    for (const auto& s : g_vetLog) {
        n += s.find(szNeedle) != std::string::npos ? 1 : 0;
    }
    return n;
}
} // namespace

// Each of the 30 results must be a laser result with 128 positions and a timestamp above the one
// before it. Each result is released before the next one is read.
TEST(IntakeApi, StreamThroughThePublicInterface)
{
    CApiRig oRig(40);
    ASSERT_TRUE(oRig.Open());
    ASSERT_EQ(oRig.Dev()->SetDetectType(0, nullptr, 0), 0);
    ASSERT_EQ(oRig.Dev()->StartDetect(0), 0);
    uint64_t llLast = 0;
    for (int i = 0; i < 30; ++i) {
        IKepDetectResult* pIResult = nullptr;
        ASSERT_EQ(oRig.Dev()->GetDetectResult(&pIResult, 5000), 0) << i;
        auto* pILaser = dynamic_cast<IKepDetectLaserResult*>(pIResult);
        ASSERT_NE(pILaser, nullptr);
        int32_t nCount = 0;
        ASSERT_NE(pILaser->Get3DPositions(0, &nCount), nullptr);
        EXPECT_EQ(nCount, 128);
        // llLast starts at 0, so even the first timestamp must be nonzero.
        EXPECT_GT(pIResult->GetTimeStamp(), llLast);
        llLast = pIResult->GetTimeStamp();
        pIResult->Release();
    }
    EXPECT_EQ(oRig.Dev()->StopDetect(), 0);
}

TEST(IntakeApi, DataExInterfaceIsReachedByCast)
{
    CApiRig oRig(41);
    // The stream is given 77 bytes named "table" before Open, so the device can fetch them once it
    // is opened.
    oRig.Stream().SetNamedData("table", std::vector<uint8_t>(77, 5));
    ASSERT_TRUE(oRig.Open());
    auto* pIDataEx = dynamic_cast<IKepOrviCBDataExInterface*>(oRig.Dev());
    ASSERT_NE(pIDataEx, nullptr);
    int32_t nLength = 0;
    // A null buffer still reports the stored length, which lets a host size its buffer first.
    ASSERT_EQ(pIDataEx->GetNamedData("table", nullptr, &nLength), 0);
    EXPECT_EQ(nLength, 77);
}

TEST(IntakeApi, TestLaserDataReplaysTheFile)
{
    const std::string sPath = testing::TempDir() + "intakeapi_replay.txt";
    FILE* p = fopen(sPath.c_str(), "wb");
    ASSERT_NE(p, nullptr);
    // A header line and two data lines. Exactly one log line containing "ErrorData" must come out
    // of the replay.
    fputs("{\"head\":1}\nLine_100_5__LineNO:1\nLine_50_5__LineNO:2\n", p);
    fclose(p);
    KepLogUtils::SetLogLevel(2);
    KepLogUtils::SetLogSink(&LogSink, nullptr);
    EXPECT_EQ(KepTestLaserData(sPath.c_str()), 0);
    EXPECT_EQ(CountLog("ErrorData"), 1);
    // A missing file and a null path also return 0, and neither adds an "ErrorData" line, so the
    // count stays at 1.
    EXPECT_EQ(KepTestLaserData((sPath + ".missing").c_str()), 0);
    EXPECT_EQ(KepTestLaserData(nullptr), 0);
    EXPECT_EQ(CountLog("ErrorData"), 1);
    // The sink is detached before the test ends, so later tests never write into g_vetLog.
    KepLogUtils::SetLogSink(nullptr, nullptr);
    remove(sPath.c_str());
}
