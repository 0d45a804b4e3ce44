// A simulated device with its measurement stream on one loopback address, and a device object opened on it.
#pragma once

#include "keporvicbdevice.h"
#include "simparams.h"
#include "simserver.h"
#include "simstream.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Handed to the simulator as the last version string, while the discovery info below carries
// "DISCOVERED" as its device ID.
constexpr char kIntakeDevID[] = "SIMDEV-77";

// A stereo pair with focal length 1000 px, baseline 100 mm and the principal point at (320, 240).
inline std::array<uint8_t, 128> IntakeQMatrix()
{
    // Sixteen doubles of 8 bytes fill the 128-byte array exactly; only indices 3, 7, 11 and 14 are
    // set, and 0.01 is 1/100 from the 100 mm baseline.
    double dQ[16] = {};
    dQ[3] = -320.0;
    dQ[7] = -240.0;
    dQ[11] = 1000.0;
    dQ[14] = 0.01;
    std::array<uint8_t, 128> by{};
    // memcpy keeps the host byte order of the doubles.
    std::memcpy(by.data(), dQ, sizeof(dQ));
    return by;
}

// Left origin (10, 20), right origin (30, 40).
inline std::array<uint8_t, 32> IntakeRegions()
{
    // Four int32 per side; entries 0 and 2 of each quadruple are the origin x and y, the same
    // layout the image-pair test hands to KepRoiOrigin.
    const int32_t nRegions[8] = {10, 160, 20, 120, 30, 160, 40, 120};
    std::array<uint8_t, 32> by{};
    std::memcpy(by.data(), nRegions, sizeof(nRegions));
    return by;
}

// The constructor installs parameters and stream on the simulated device before Start, and creates
// both pools before the device object that receives them; it checks none of these steps, and Open
// reports the outcome.
class CIntakeRig {
public:
    // nHost: the last byte of this test case's address 127.0.7.nHost.
    CIntakeRig(int nHost, int32_t nDeviceType, int32_t nProtocolVersion, const orvicbsim::SimStreamConfig& sStream)
    {
        // Two rigs given the same nHost end up on the same address.
        m_szIP = "127.0.7." + std::to_string(nHost);
        orvicbsim::SimConfig sSim;
        sSim.szAddress = m_szIP;
        sSim.nProtocolVersion = nProtocolVersion;
        sSim.nDeviceType = nDeviceType;
        m_pServer = std::make_unique<orvicbsim::SimServer>(sSim);
        orvicbsim::SimParamConfig sParams;
        sParams.byQMatrix = IntakeQMatrix();
        sParams.byRegions = IntakeRegions();
        sParams.vetVersions = {"app", "camera", "algo", "package", kIntakeDevID};
        m_pParams = orvicbsim::SimInstallParams(m_pServer->Device(), sParams);
        m_pStream = orvicbsim::SimStream::Install(m_pServer->Device(), sStream);
        m_bStarted = m_pServer->Start();
        KepKernel::KepCreateMemBlockPool(m_pMemPool.Out());
        KepKernel::KepCreateSurfacePool(m_pSurfacePool.Out());
        SDaxOrviCBDeviceInfoEx sInfo{};
        sInfo.nSize = sizeof(sInfo);
        sInfo.nInfoType = 1;
        // The struct is zero-initialized and at most size - 1 bytes are copied, so both strings
        // stay terminated.
        std::strncpy(sInfo.szIP, m_szIP.c_str(), sizeof(sInfo.szIP) - 1);
        std::strncpy(sInfo.szDevID, "DISCOVERED", sizeof(sInfo.szDevID) - 1);
        sInfo.nProtocolVersion = nProtocolVersion;
        sInfo.nDeviceType = nDeviceType;
        sInfo.nImageWidth = 640;
        sInfo.nImageHeight = 480;
        KepCreateObject<CKepOrviCBDevice>(m_pDevice.Out(), &sInfo, m_pSurfacePool.Get(), m_pMemPool.Get());
    }
    // Detection is stopped and pushing is ended before the device is released, and the device is
    // released before the server stops.
    ~CIntakeRig()
    {
        if (m_pDevice && m_pDevice->IsDetecting()) {
            m_pDevice->StopDetect();
        }
        m_pStream->StopPushing();
        m_pDevice.Reset();
        m_pServer->Stop();
        m_pStream->StopPushing();
    }
    CIntakeRig(const CIntakeRig&) = delete;
    CIntakeRig& operator=(const CIntakeRig&) = delete;

    // Starts the simulator and opens the device; false (with a test failure) when either fails.
    bool Open()
    {
        EXPECT_TRUE(m_bStarted) << m_szIP;
        EXPECT_TRUE(m_pDevice);
        if (!m_bStarted || !m_pDevice) {
            return false;
        }
        // 640 by 480 matches the image size given in the discovery info.
        SKepOrviCBOpenParam sParam{640, 480, 1000, 0};
        const int32_t nStatus = m_pDevice->Open(&sParam);
        EXPECT_EQ(nStatus, 0);
        return nStatus == 0;
    }

    CKepOrviCBDevice* Dev() { return m_pDevice.Get(); }
    orvicbsim::SimDevice& Sim() { return m_pServer->Device(); }
    orvicbsim::SimServer& Server() { return *m_pServer; }
    orvicbsim::SimStream& Stream() { return *m_pStream; }
    IKepSurfacePool* SurfacePool() { return m_pSurfacePool.Get(); }
    IKepMemBlockPool* MemPool() { return m_pMemPool.Get(); }

    // Commands of the given key the simulator received so far.
    size_t CountReceived(int32_t nCmd, int32_t nItem, int32_t nAction) const
    {
        size_t n = 0;
        for (const auto& s : m_pServer->Device().GetReceived()) {
            n += (s.nCmd == nCmd && s.nItem == nItem && s.nAction == nAction) ? 1 : 0;
        }
        return n;
    }

private:
    std::string m_szIP;
    std::unique_ptr<orvicbsim::SimServer> m_pServer;
    std::shared_ptr<orvicbsim::SimParamModel> m_pParams;
    std::shared_ptr<orvicbsim::SimStream> m_pStream;
    bool m_bStarted = false;
    KepPtr<IKepMemBlockPool> m_pMemPool;
    KepPtr<IKepSurfacePool> m_pSurfacePool;
    KepPtr<CKepOrviCBDevice> m_pDevice;
};
