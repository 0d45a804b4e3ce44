// Device object: construction, creation checks, open and close, one-time initialisation, the command path.
#include "keporvicbdevice.h"

#include "kepdetectfactory.h"
#include "keprebarparser.h"

#include <cstring>
#include <new>

namespace {

// Every transfer that _CreateTransfer makes connects to this port; the device record supplies only
// the address.
constexpr int32_t KEP_DEVICE_PORT = 6677;
// ResetDevice passes this limit to ExecuteCommand; the transfer counts it from the last package
// received, not from the send.
constexpr uint32_t KEP_RESET_TIMEOUT_MS = 5000;

// Version fields logged after initialisation, in the order they are tested.
struct SKepVersionLabel {
    // nBit is the bit tested in SKepVersionDesc::nMask, nField the index into its szVersion
    // strings, and szFormat the log format for that string.
    uint32_t nBit;
    int32_t nField;
    const char* szFormat;
};
// InitDevice walks this table in order and logs each field whose bit is set; bit 0x1 has no entry,
// so it is never logged, and 0x20 also fills the device id.
constexpr SKepVersionLabel s_arrVersionLabels[] = {
    {0x2, eKepVersionApp, "App Ver:%s"},           {0x4, eKepVersionCamera, "Camera Ver:%s"},
    {0x8, eKepVersionAlgo, "Algo Ver:%s"},         {0x10, eKepVersionPackage, "Apk Ver:%s"},
    {0x20, eKepVersionDevID, "DevID :%s"},         {0x40, eKepVersionWifi, "Wifi Ver:%s"},
    {0x80, eKepVersionDisplay, "HDMI Ver:%s"},     {0x100, eKepVersionHead, "DrovoOrvi Ver:%s"},
    {0x200, eKepVersionFirmware, "FW Ver:%s"},
};

} // namespace

CKepOrviCBDevice::CKepOrviCBDevice()
{
    // GetDeviceInfo asks for the version only while this mask reads 0, so a freshly built device
    // does not send eCmdGetVersion from there.
    m_sVersionDesc.nMask = 0xFFFFFFFFu;
}

CKepOrviCBDevice::~CKepOrviCBDevice()
{
    {
        std::lock_guard<std::mutex> oGuard(m_oTransferLock);
        if (m_pICmdTransfer != nullptr) {
            // The transfer does not reference its callback, so it is cleared first: a receive
            // thread still running on a transfer held elsewhere then no longer calls into this
            // device.
            m_pICmdTransfer->SetCallBack(nullptr);
        }
        SafeRelease(m_pICmdTransfer);
    }
    {
        std::lock_guard<std::mutex> oGuard(m_oImageLock);
        SafeRelease(m_pIImageMemBlock);
    }
    {
        std::lock_guard<std::mutex> oGuard(m_oDataExLock);
        SafeRelease(m_pICustomData);
        SafeRelease(m_pIKeyData);
        SafeRelease(m_pIKernelData);
    }
    SafeRelease(m_pIMemBlockPool);
    // The rebar surface came from the surface pool; it goes back before the pool reference is dropped.
    SafeRelease(m_sRebarResult.pISurface);
    SafeRelease(m_pISurfacePool);
    SafeRelease(m_pIDetectFactory);
    SafeRelease(m_pIDetectResult);
    SafeRelease(m_pIResultEvent);
    SafeRelease(m_pIImageEvent);
    SafeRelease(m_pIPackageParser);
    SafeRelease(m_pINotify);
    SafeRelease(m_pIDataMemBlock);
    SafeRelease(m_pIDetectLaserBlock);
    // Each held detection result is released before the deque is emptied.
    for (IKepDetectResult*& pIResult : m_dqDetectResult) {
        SafeRelease(pIResult);
    }
    m_dqDetectResult.clear();
}

bool CKepOrviCBDevice::Init(const SDaxOrviCBDeviceInfoEx* pDeviceInfo, IKepSurfacePool* pISurfacePool,
                            IKepMemBlockPool* pIMemBlockPool)
{
    // Only records with nInfoType 1 are accepted, so GetDeviceType returns 1 for any device whose
    // Init succeeded.
    if (pDeviceInfo == nullptr || pDeviceInfo->nInfoType != 1) {
        return false;
    }
    // Bits 8 to 11 give the capability and bits 0 to 3 the clock type; for example, nDeviceType
    // 0x305 gives capability 0x300 and clock type 5.
    m_nCapability = pDeviceInfo->nDeviceType & 0xf00;
    m_nClockType = pDeviceInfo->nDeviceType & 0xf;
    m_pISurfacePool = pISurfacePool;
    if (m_pISurfacePool != nullptr) {
        m_pISurfacePool->AddRef();
    }
    m_pIMemBlockPool = pIMemBlockPool;
    if (m_pIMemBlockPool != nullptr) {
        m_pIMemBlockPool->AddRef();
    }
    KepKernel::KepCreateEvent(true, false, &m_pIImageEvent);
    KepKernel::KepCreateEvent(true, false, &m_pIResultEvent);
    // The record is kept whole, so that the address, protocol version and image size can be read
    // later by _CreateTransfer, Open and GetResolution.
    std::memcpy(&m_sDeviceInfo, pDeviceInfo, sizeof(m_sDeviceInfo));
    // The parser and factory are made only when absent; a second Init keeps the existing ones.
    if (m_pIPackageParser == nullptr) {
        KepCreatePackageParser(&m_pIPackageParser);
    }
    if (m_pIDetectFactory == nullptr) {
        KepCreateDetectFactory(&m_pIDetectFactory);
    }
    _RegisterHandlers();
    return true;
}

// The KepPtr is built under m_oTransferLock, so reading the member is ordered against Close and
// _CreateTransfer replacing it.
KepPtr<CKepOrviCBCmdTransfer> CKepOrviCBDevice::_Transfer()
{
    std::lock_guard<std::mutex> oGuard(m_oTransferLock);
    return KepPtr<CKepOrviCBCmdTransfer>(m_pICmdTransfer);
}

int32_t CKepOrviCBDevice::_CreateTransfer()
{
    // The address field may lack its terminator in a record the host built itself.
    char szIP[sizeof(m_sDeviceInfo.szIP) + 1] = {};
    // The buffer is one byte longer than the field and zero-filled, so even an address that fills
    // the whole field ends in a terminator.
    std::memcpy(szIP, m_sDeviceInfo.szIP, sizeof(m_sDeviceInfo.szIP));

    CKepOrviCBCmdTransfer* pITransfer = nullptr;
    {
        // A disconnected transfer of an earlier connection goes first.
        std::lock_guard<std::mutex> oGuard(m_oTransferLock);
        SafeRelease(m_pICmdTransfer);
    }
    // pnStatus is not passed, so the transfer's own status code is lost, and any failure is
    // reported as eKepConnectFailed.
    if (!KepCreateOrviCBCmdTransfer(m_pIMemBlockPool, szIP, KEP_DEVICE_PORT, m_sDeviceInfo.nProtocolVersion,
                                    &pITransfer) ||
        pITransfer == nullptr) {
        return eKepConnectFailed;
    }
    pITransfer->SetCallBack(static_cast<IKepCmdTransferCallBack*>(this));
    std::lock_guard<std::mutex> oGuard(m_oTransferLock);
    // Another thread may have stored a transfer between the two locked sections; releasing it here
    // keeps it from being overwritten while still held.
    SafeRelease(m_pICmdTransfer);
    m_pICmdTransfer = pITransfer;
    return eKepOK;
}

int32_t CKepOrviCBDevice::GetDeviceType()
{
    return m_sDeviceInfo.nInfoType;
}

SDaxOrviCBDeviceInfoEx* CKepOrviCBDevice::GetDeviceInfo()
{
    // The command's status is ignored, and the returned pointer aims at the member, so callers see
    // later changes such as the device id.
    if (m_sVersionDesc.nMask == 0) {
        ExecuteCommand(eCmdGetVersion, nullptr, 0, true, -1);
    }
    return &m_sDeviceInfo;
}

int32_t CKepOrviCBDevice::Open(SKepOrviCBOpenParam* pParam)
{
    if (pParam == nullptr) {
        return eKepInvalidArgument;
    }
    try {
        // An already connected device returns at once, keeping its earlier open mode and image
        // size.
        if (IsOpen()) {
            return eKepOK;
        }
        const int32_t nStatus = _CreateTransfer();
        if (nStatus != eKepOK) {
            return nStatus;
        }
        m_nOpenMode = pParam->nMode;
        // With capability bits 0, the image size comes from the open parameters; otherwise the
        // record's size is kept.
        if (m_nCapability == 0) {
            m_sDeviceInfo.nImageWidth = pParam->nWidth;
            m_sDeviceInfo.nImageHeight = pParam->nHeight;
        }
        // InitDevice is a no-op once m_bInit is set, so a reopen after Close does not send
        // eCmdInitDevice again.
        return InitDevice();
    } catch (...) {
        return eKepConnectFailed;
    }
}

void CKepOrviCBDevice::Close()
{
    // While disconnected, Close releases nothing: the dead transfer and the data blocks stay until
    // _CreateTransfer or the destructor releases them.
    if (!IsOpen()) {
        return;
    }
    {
        std::lock_guard<std::mutex> oGuard(m_oTransferLock);
        SafeRelease(m_pICmdTransfer);
    }
    {
        std::lock_guard<std::mutex> oGuard(m_oImageLock);
        SafeRelease(m_pIImageMemBlock);
    }
    std::lock_guard<std::mutex> oGuard(m_oDataExLock);
    SafeRelease(m_pICustomData);
    SafeRelease(m_pIKeyData);
    SafeRelease(m_pIKernelData);
}

bool CKepOrviCBDevice::IsOpen()
{
    KepPtr<CKepOrviCBCmdTransfer> pITransfer = _Transfer();
    // Open means there is a transfer and that transfer reports a live connection.
    return pITransfer && pITransfer->IsConnected();
}

void CKepOrviCBDevice::SetNotify(IKepDeviceNotify* pINotify)
{
    // The new notify object is referenced before the old one is dropped, so passing the current
    // object again cannot free it; the release happens outside the lock.
    if (pINotify != nullptr) {
        pINotify->AddRef();
    }
    IKepDeviceNotify* pIOld = nullptr;
    {
        std::lock_guard<std::mutex> oGuard(m_oNotifyLock);
        pIOld = m_pINotify;
        m_pINotify = pINotify;
    }
    SafeRelease(pIOld);
}

void CKepOrviCBDevice::GetResolution(SKepVideoResolution* pResolution)
{
    if (pResolution != nullptr) {
        pResolution->nWidth = m_sDeviceInfo.nImageWidth;
        pResolution->nHeight = m_sDeviceInfo.nImageHeight;
    }
}

void CKepOrviCBDevice::GetFixedParams(int32_t* pnFirst, int32_t* pnSecond)
{
    // Both outputs are fixed constants, and either pointer may be null.
    if (pnFirst != nullptr) {
        *pnFirst = 65;
    }
    if (pnSecond != nullptr) {
        *pnSecond = 0x20000;
    }
}

int32_t CKepOrviCBDevice::InitDevice()
{
    if (m_bInit) {
        return eKepOK;
    }
    // Initialisation runs in order: init command, system status, ROI and Q matrix, version log,
    // device id copy, then eCmdGet_3_16. m_bInit is set only when the steps before it succeed, so
    // after a failure the next Open repeats all of them.
    const SKepInitParam sInit{m_sDeviceInfo.nImageWidth, m_sDeviceInfo.nImageHeight, m_nOpenMode};
    int32_t nStatus = ExecuteCommand(eCmdInitDevice, &sInit, sizeof(sInit), true, -1);
    if (nStatus != eKepOK) {
        KepLogUtils::PrintLog(1, "Init Device Failed");
        return nStatus;
    }
    nStatus = UpdateSystemStatus();
    if (nStatus != eKepOK) {
        KepLogUtils::PrintLog(1, "Update Device Info Failed");
        return nStatus;
    }

    SKepVersionDesc sVersion{};
    GetVersion(&sVersion);
    for (const SKepVersionLabel& sLabel : s_arrVersionLabels) {
        if ((sVersion.nMask & sLabel.nBit) != 0) {
            KepLogUtils::PrintLog(3, sLabel.szFormat, sVersion.szVersion[sLabel.nField]);
        }
    }
    if ((sVersion.nMask & 0x20) != 0) {
        const char* szID = sVersion.szVersion[eKepVersionDevID];
        // The length is capped at one less than the field, leaving room for the terminator; in a
        // 16-byte field, a 20-character id keeps 15 characters with the terminator at index 15.
        const size_t nLen = strnlen(szID, sizeof(m_sDeviceInfo.szDevID) - 1);
        std::memcpy(m_sDeviceInfo.szDevID, szID, nLen);
        m_sDeviceInfo.szDevID[nLen] = '\0';
    }

    // The status of this command is ignored and does not block initialisation.
    ExecuteCommand(eCmdGet_3_16, nullptr, 0, true, -1);
    m_bInit = true;
    return eKepOK;
}

int32_t CKepOrviCBDevice::UpdateSystemStatus()
{
    // Each step runs only if the one before it succeeded; the first failure is logged and
    // returned.
    int32_t nStatus = ExecuteCommand(eCmdGetSystemStatus, nullptr, 0, true, -1);
    if (nStatus != eKepOK) {
        KepLogUtils::PrintLog(1, "Get System Status Failed!");
        return nStatus;
    }
    nStatus = UpdateROI();
    if (nStatus != eKepOK) {
        KepLogUtils::PrintLog(1, "Update ROI Failed!");
        return nStatus;
    }
    nStatus = _UpdateQMatrix();
    if (nStatus != eKepOK) {
        KepLogUtils::PrintLog(1, "Update QMatrix Failed!");
        return nStatus;
    }
    return eKepOK;
}

int32_t CKepOrviCBDevice::UpdateROI()
{
    SKepOrviCBNotifyData sReply;
    const int32_t nStatus = ExecuteCommandEx(eCmdExec_2_7, nullptr, 0, &sReply);
    if (nStatus == eKepOK) {
        std::lock_guard<std::mutex> oGuard(m_oGeometryLock);
        // The reply holds the left ROI followed at once by the right ROI; both are copied under
        // m_oGeometryLock.
        std::memcpy(&m_sLeftROI, sReply.byData, sizeof(m_sLeftROI));
        std::memcpy(&m_sRightROI, sReply.byData + sizeof(m_sLeftROI), sizeof(m_sRightROI));
    }
    return nStatus;
}

int32_t CKepOrviCBDevice::_UpdateQMatrix()
{
    // The Q matrix is fetched once; after a success, later calls skip the request.
    if (m_bQMatrixValid) {
        return eKepOK;
    }
    SKepOrviCBNotifyData sReply;
    const int32_t nStatus = ExecuteCommandEx(eCmdGet_8_3, nullptr, 0, &sReply);
    if (nStatus == eKepOK) {
        std::lock_guard<std::mutex> oGuard(m_oGeometryLock);
        std::memcpy(m_byQMatrix, sReply.byData, sizeof(m_byQMatrix));
        m_bQMatrixValid = true;
    }
    return nStatus;
}

int32_t CKepOrviCBDevice::ExecuteCommand(EKepOrviCBDeviceCmd eCmd, const void* pData, int32_t nLength, bool,
                                         int32_t nTimeout)
{
    // A null pData is allowed only with length 0. The unnamed bool is ignored.
    if (nLength < 0 || (nLength > 0 && pData == nullptr)) {
        return eKepInvalidArgument;
    }
    try {
        // The lock is recursive because ExecuteCommandEx holds it while calling in here; it also
        // serialises callers, as SendCommand requires.
        std::lock_guard<std::recursive_mutex> oCommand(m_oCommandLock);
        KepPtr<CKepOrviCBCmdTransfer> pITransfer = _Transfer();
        if (!pITransfer) {
            return eKepNotConnected;
        }
        // A negative time-out means no limit.
        const uint32_t nWait = nTimeout < 0 ? KEP_INFINITE : static_cast<uint32_t>(nTimeout);
        int32_t nStatus = pITransfer->SendCommand(eCmd, pData, nLength, nWait);
        // Only a lost connection leads to one reconnect and one resend; any other status, or a
        // second failure, is returned as is.
        if (nStatus != eKepNotConnected) {
            return nStatus;
        }
        const int32_t nReconnect = pITransfer->Reconnect();
        if (nReconnect != eKepOK) {
            return nReconnect;
        }
        // A detection cut off by the lost connection is not run again: its result is asked for instead.
        const EKepOrviCBDeviceCmd eRetry = eCmd == eCmdDetect ? eCmdGet_5_17 : eCmd;
        nStatus = pITransfer->SendCommand(eRetry, pData, nLength, nWait);
        return nStatus;
    } catch (...) {
        return eKepNotConnected;
    }
}

int32_t CKepOrviCBDevice::ExecuteCommandEx(EKepOrviCBDeviceCmd eCmd, const void* pData, int32_t nLength,
                                           SKepOrviCBNotifyData* pReply)
{
    if (pReply == nullptr) {
        return eKepInvalidArgument;
    }
    try {
        std::lock_guard<std::recursive_mutex> oCommand(m_oCommandLock);
        const int32_t nStatus = ExecuteCommand(eCmd, pData, nLength, true, -1);
        if (nStatus != eKepOK) {
            return nStatus;
        }
        // The copy is made while the command lock is still held, so no following command can
        // change m_sNotifyData before it is read.
        std::memcpy(pReply, &m_sNotifyData, sizeof(m_sNotifyData));
        return eKepOK;
    } catch (...) {
        return eKepNotConnected;
    }
}

int32_t CKepOrviCBDevice::Reconnect()
{
    KepPtr<CKepOrviCBCmdTransfer> pITransfer = _Transfer();
    if (!pITransfer) {
        return eKepNotConnected;
    }
    // Without a transfer there is nothing to reconnect, so eKepNotConnected is returned.
    return pITransfer->Reconnect();
}

int32_t CKepOrviCBDevice::ResetDevice()
{
    // Reset always opens a new transfer, even if the current one is connected, and then gives the
    // device KEP_RESET_TIMEOUT_MS to end the command.
    const int32_t nStatus = _CreateTransfer();
    if (nStatus != eKepOK) {
        return nStatus;
    }
    return ExecuteCommand(eCmdResetDevice, nullptr, 0, true, static_cast<int32_t>(KEP_RESET_TIMEOUT_MS));
}

bool CKepOrviCBDevice::Create(const SDaxOrviCBDeviceInfoEx* pDeviceInfo, IKepSurfacePool* pISurfacePool,
                              IKepMemBlockPool* pIMemBlockPool, IKepOrviCBDevice** ppIDevice)
{
    if (ppIDevice == nullptr) {
        return false;
    }
    *ppIDevice = nullptr;
    try {
        return KepCreateObject<CKepOrviCBDevice>(ppIDevice, pDeviceInfo, pISurfacePool, pIMemBlockPool);
    } catch (...) {
        return false;
    }
}

int32_t CKepOrviCBDevice::Reset(const SDaxOrviCBDeviceInfoEx* pDeviceInfo, IKepSurfacePool* pISurfacePool,
                                IKepMemBlockPool* pIMemBlockPool)
{
    try {
        KepPtr<CKepOrviCBDevice> pDevice;
        // The device exists only to send the reset over its own new connection; failing to build
        // it gives eKepNotAccepted.
        if (!KepCreateObject<CKepOrviCBDevice>(pDevice.Out(), pDeviceInfo, pISurfacePool, pIMemBlockPool)) {
            return eKepNotAccepted;
        }
        return pDevice->ResetDevice();
    } catch (...) {
        return eKepConnectFailed;
    }
}

void CKepOrviCBDevice::OnStatus(int32_t nStatus)
{
    // This runs on the receive thread with codes from status notifications or 4 on disconnection,
    // and is passed on unchanged.
    _Notify(nStatus);
}

void CKepOrviCBDevice::_Notify(int32_t nStatus)
{
    KepPtr<IKepDeviceNotify> pINotify;
    {
        std::lock_guard<std::mutex> oGuard(m_oNotifyLock);
        // The notify object is taken under the lock but called outside it, so SetNotify can swap
        // it meanwhile and the callee can call SetNotify without deadlocking.
        pINotify = KepPtr<IKepDeviceNotify>(m_pINotify);
    }
    if (pINotify) {
        pINotify->OnDeviceNotify(this, nStatus);
    }
}
