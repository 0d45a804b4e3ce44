// Shared pieces of the device tests: a simulated device on its own loopback address, a device opened on it,
// reach into the device's state, and log capture.
#pragma once

#include "keporvicbdevice.h"
#include "simparams.h"
#include "simserver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Reaches the device's private state for the tests.
class CKepOrviCBDeviceTestAccess {
public:
    // The device keeps a detect-stopped flag, so the negation is stored: detecting true writes
    // false.
    static void SetDetecting(CKepOrviCBDevice* p, bool bDetecting) { p->m_bDetectStopped.store(!bDetecting); }
    static const SKepVersionDesc& Version(CKepOrviCBDevice* p) { return p->m_sVersionDesc; }
    static const SKepOrviCBNotifyData& Reply(CKepOrviCBDevice* p) { return p->m_sNotifyData; }
    static SKepOrviCBNotifyData& MutableReply(CKepOrviCBDevice* p) { return p->m_sNotifyData; }
    static const std::vector<SKepRecordItem>& Records(CKepOrviCBDevice* p) { return p->m_vetRecordList; }
    static const std::vector<uint8_t>& MatrixData(CKepOrviCBDevice* p) { return p->m_vetMatrixData; }
    static const std::vector<uint8_t>& MultiOrviData(CKepOrviCBDevice* p) { return p->m_vetMultiOrviData; }
    static bool Initialised(CKepOrviCBDevice* p) { return p->m_bInit; }
    static int32_t DetectType(CKepOrviCBDevice* p) { return p->m_nDetectType; }
    static void SetDispatchAll(CKepOrviCBDevice* p, bool bOn)
    {
        // Does nothing when the device has no transfer object.
        KepPtr<CKepOrviCBCmdTransfer> pITransfer = p->_Transfer();
        if (pITransfer) {
            pITransfer->SetDispatchAll(bOn);
        }
    }
    static std::vector<std::string> HandlerKeys(CKepOrviCBDevice* p)
    {
        std::vector<std::string> vetKeys;
        // Keys come out in the map's iteration order.
        for (const auto& sEntry : p->m_mapProcFun) {
            vetKeys.push_back(sEntry.first);
        }
        return vetKeys;
    }
    // Runs one message through the registry as the receive thread would.
    static int32_t Dispatch(CKepOrviCBDevice* p, int32_t nCmd, int32_t nItem, int32_t nAction,
                            const std::vector<uint8_t>& byPayload)
    {
        SKepCommand sCommand(nCmd, nItem, nAction, 1);
        // The copy gives pData writable bytes that live until OnCommand returns; an empty payload
        // passes a null pointer and a length of 0.
        std::vector<uint8_t> byCopy = byPayload;
        SKepProcFunParam sParam;
        sParam.pData = byCopy.empty() ? nullptr : byCopy.data();
        sParam.nLength = static_cast<int32_t>(byCopy.size());
        return p->OnCommand(&sCommand, &sParam);
    }
};
using TA = CKepOrviCBDeviceTestAccess;

// Collects the library's log lines (each test case runs in its own process).
class CDeviceLogCapture {
public:
    CDeviceLogCapture()
    {
        // The previous level is saved here and restored by the destructor; while capturing, the
        // level is 3 and lines go to Sink with this as the user pointer.
        m_nOldLevel = KepLogUtils::GetLogLevel();
        KepLogUtils::SetLogLevel(3);
        KepLogUtils::SetLogSink(&CDeviceLogCapture::Sink, this);
    }
    ~CDeviceLogCapture()
    {
        // The sink is unhooked first, so no line reaches this object once its members are
        // destroyed.
        KepLogUtils::SetLogSink(nullptr, nullptr);
        KepLogUtils::SetLogLevel(m_nOldLevel);
    }
    // Copies are deleted because the library holds this object's address as the sink's user
    // pointer.
    CDeviceLogCapture(const CDeviceLogCapture&) = delete;
    CDeviceLogCapture& operator=(const CDeviceLogCapture&) = delete;

    // Counts matching lines, not occurrences, so a line with the needle twice counts once.
    int Count(const std::string& szNeedle) const
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        int n = 0;
        for (const std::string& sz : m_vetLines) {
            n += sz.find(szNeedle) != std::string::npos ? 1 : 0;
        }
        return n;
    }

private:
    // Appends under the same lock that Count takes, since lines may arrive on threads other than
    // the test's own.
    static void Sink(int32_t, const char* szLine, void* pUser)
    {
        auto* pThis = static_cast<CDeviceLogCapture*>(pUser);
        std::lock_guard<std::mutex> oGuard(pThis->m_oLock);
        pThis->m_vetLines.emplace_back(szLine);
    }
    mutable std::mutex m_oLock;
    std::vector<std::string> m_vetLines;
    int32_t m_nOldLevel = 2;
};

// Builds the description the device object is created from: the size is stamped, the IP and a
// fixed ID are copied, and the image size comes from the device type.
inline SDaxOrviCBDeviceInfoEx MakeDeviceInfo(const std::string& szIP, int32_t nDeviceType = 0,
                                             int32_t nProtocolVersion = 3)
{
    SDaxOrviCBDeviceInfoEx sInfo{};
    sInfo.nSize = sizeof(sInfo);
    sInfo.nInfoType = 1;
    // Copying at most size-1 bytes leaves the last byte at the zero set by {}, so the text stays
    // terminated.
    std::strncpy(sInfo.szIP, szIP.c_str(), sizeof(sInfo.szIP) - 1);
    std::strncpy(sInfo.szDevID, "SIMDEV01", sizeof(sInfo.szDevID) - 1);
    sInfo.nProtocolVersion = nProtocolVersion;
    sInfo.nDeviceType = nDeviceType;
    KepOrviCBImageSizeFromType(nDeviceType, &sInfo.nImageWidth, &sInfo.nImageHeight);
    return sInfo;
}

// A simulator with the full parameter model on one loopback address, and a device object for it.
class CSimDevice {
public:
    explicit CSimDevice(const std::string& szIP, int32_t nDeviceType = 0,
                        const orvicbsim::SimParamConfig& sConfig = {}, int32_t nProtocolVersion = 3)
    {
        orvicbsim::SimConfig sSim;
        sSim.szAddress = szIP;
        sSim.nProtocolVersion = nProtocolVersion;
        sSim.nDeviceType = nDeviceType;
        m_pServer = std::make_unique<orvicbsim::SimServer>(sSim);
        // Parameters are installed on the simulator's device before Start, so the model is in
        // place before any request can arrive.
        m_pModel = orvicbsim::SimInstallParams(m_pServer->Device(), sConfig);
        // A failed start is only recorded; Started() reports it together with whether the device
        // object was created.
        m_bStarted = m_pServer->Start();
        KepKernel::KepCreateMemBlockPool(m_pMemPool.Out());
        KepKernel::KepCreateSurfacePool(m_pSurfacePool.Out());
        const SDaxOrviCBDeviceInfoEx sInfo = MakeDeviceInfo(szIP, nDeviceType, nProtocolVersion);
        KepCreateObject<CKepOrviCBDevice>(m_pDevice.Out(), &sInfo, m_pSurfacePool.Get(), m_pMemPool.Get());
    }
    ~CSimDevice()
    {
        // The device object is released while the simulator is still running, and only then is the
        // server stopped.
        m_pDevice.Reset();
        m_pServer->Stop();
    }

    bool Started() const { return m_bStarted && m_pDevice; }
    int32_t Open(int32_t nWidth = 640, int32_t nHeight = 480, int32_t nMode = 0)
    {
        SKepOrviCBOpenParam sParam{nWidth, nHeight, 1000, nMode};
        return m_pDevice->Open(&sParam);
    }
    CKepOrviCBDevice* Dev() { return m_pDevice.Get(); }
    orvicbsim::SimDevice& Sim() { return m_pServer->Device(); }
    orvicbsim::SimServer& Server() { return *m_pServer; }
    orvicbsim::SimParamModel& Model() { return *m_pModel; }

    // Packages received since the last call.
    std::vector<orvicbsim::SimPackage> Take()
    {
        // Returns what was received and then clears it, so the next call sees only later packages.
        std::vector<orvicbsim::SimPackage> vet = Sim().GetReceived();
        Sim().ClearReceived();
        return vet;
    }
    std::vector<uint8_t> Stored(int32_t nGroup, int32_t nItem)
    {
        std::vector<uint8_t> by;
        // The vector stays empty if GetParam writes nothing into it.
        Sim().GetParam(nGroup, nItem, &by);
        return by;
    }

private:
    std::unique_ptr<orvicbsim::SimServer> m_pServer;
    std::shared_ptr<orvicbsim::SimParamModel> m_pModel;
    bool m_bStarted = false;
    KepPtr<IKepMemBlockPool> m_pMemPool;
    KepPtr<IKepSurfacePool> m_pSurfacePool;
    KepPtr<CKepOrviCBDevice> m_pDevice;
};

inline std::string Key(const orvicbsim::SimPackage& s)
{
    // Builds a "cmd-item-action" key such as "6-16-1", the form every comparison of sent traffic
    // uses.
    return std::to_string(s.nCmd) + "-" + std::to_string(s.nItem) + "-" + std::to_string(s.nAction);
}

inline std::vector<std::string> Keys(const std::vector<orvicbsim::SimPackage>& vet)
{
    std::vector<std::string> vetKeys;
    for (const auto& s : vet) {
        vetKeys.push_back(Key(s));
    }
    return vetKeys;
}

inline std::vector<uint8_t> Words(std::initializer_list<int32_t> lst)
{
    std::vector<uint8_t> by;
    for (int32_t n : lst) {
        // Each value is appended as four bytes by SimPutI32, so Words({1, 2}) is 8 bytes.
        orvicbsim::SimPutI32(by, n);
    }
    return by;
}
