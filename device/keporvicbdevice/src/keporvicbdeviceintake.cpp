// Measurement intake of the device: detection start and stop, pushed and synchronous results, the result queue,
// the laser block callback, time-stamp reconstruction and the laser-line replay.
#include "keporvicbdevice.h"

#include "kepdetectfactory.h"
#include "kepmessagebox.h"
#include "keplaserreplay.h"
#include "keptimestamp.h"

#include <cstring>

namespace {
// Takes measurement data from the receive thread and hands it to the host in one of three forms.
// During continuous detection, _OnDetectData turns each pushed package into a detect result for
// the queue that GetDetectResult drains. When a callback is registered, it builds a laser block
// and passes it straight on instead. A single Detect or DetectLaserBlock has _OnDetectResult build
// one result, kept in a member for the caller. The start calls clear m_bDetectStopped before their
// command and set it again on failure or stop; pushed data is refused while it is set.
constexpr uint32_t kStartDetectOn = 1;
// Bodies of the start and stop detect commands, sent as 4-byte values.
constexpr uint32_t kStopDetectOff = 0;
// Results a burst may queue before a waiting host is woken anyway.
constexpr int32_t kResultWakeBatch = 8;

// Reads through memcpy, so the payload needs no 4-byte alignment.
uint32_t ReadU32(const uint8_t* p)
{
    uint32_t n = 0;
    std::memcpy(&n, p, 4);
    return n;
}

// The payload of a package block as a window: its offset inside the block's data and its length, checked
// against the bytes the block holds.
struct SKepPayloadWindow {
    // Offset of the payload from the start of the block's data; with nLength it goes to
    // KepCreateResultDataMemBlock together with the block.
    int32_t nOffset = 0;
    int32_t nLength = 0;
    SKepCommand sCommand;
    uint32_t nFirstWords[3] = {}; // the first payload words, for the raw counters
    // How many entries of nFirstWords were filled, from 0 to 3.
    int32_t nFirstWordCount = 0;
};

// Applies the same checks as KepWithPayload, but records where the payload lies instead of reading
// it under the lock, so the caller can wrap the block afterwards. After Lock is tried, Unlock is
// called on each path.
bool LocatePayload(const CKepPackageParser* pIParser, IKepMemBlock* pIMemBlock, SKepPayloadWindow* pWindow)
{
    if (pIParser == nullptr || pIMemBlock == nullptr) {
        return false;
    }
    SKepMemBlockData sData;
    if (!pIMemBlock->Lock(&sData)) {
        pIMemBlock->Unlock();
        return false;
    }
    bool bOK = false;
    void* pStruct = nullptr;
    int32_t nLength = 0;
    if (sData.pData != nullptr && sData.nSize >= KEP_PACKAGE_OVERHEAD &&
        pIParser->ParsePackage(sData.pData, sData.nSize, &pWindow->sCommand, &pStruct, &nLength) && nLength >= 0 &&
        nLength <= sData.nSize - KEP_PACKAGE_OVERHEAD) {
        const auto* pPayload = static_cast<const uint8_t*>(pStruct);
        pWindow->nOffset = static_cast<int32_t>(pPayload - sData.pData);
        pWindow->nLength = nLength;
        // A 10-byte payload gives 2 words; any payload of 12 bytes or more gives 3.
        pWindow->nFirstWordCount = nLength / 4 < 3 ? nLength / 4 : 3;
        for (int32_t i = 0; i < pWindow->nFirstWordCount; ++i) {
            pWindow->nFirstWords[i] = ReadU32(pPayload + 4 * i);
        }
        bOK = true;
    }
    pIMemBlock->Unlock();
    return bOK;
}
} // namespace

// Copies the clock members into an SKepClockState, lets KepCalcTimeStamp advance it, and writes it
// back. Whether a notify sink exists is read under its own lock and passed in. The return value
// tells the caller to raise a notification. The clock members are not locked here; _OnDetectData
// calls this under m_oResultLock.
bool CKepOrviCBDevice::CalcTimeStamp(uint32_t nRawTimeStamp, uint32_t nRawFrameIdx, uint64_t* pllTimeStamp,
                                     uint64_t* pllFrameIdx)
{
    bool bHasNotify = false;
    {
        std::lock_guard<std::mutex> oGuard(m_oNotifyLock);
        bHasNotify = m_pINotify != nullptr;
    }
    SKepClockState sState;
    sState.nPreTimeStamp = m_nPreTimeStamp;
    sState.nPreFrameIdx = m_nPreFrameIdx;
    sState.llTimeStamp = m_llTimeStamp;
    sState.llFrameIdx = m_llFrameIdx;
    sState.nTimeStampStep = m_nTimeStampStep;
    const bool bNotify =
        KepCalcTimeStamp(this, m_nClockType, bHasNotify, sState, nRawTimeStamp, nRawFrameIdx, pllTimeStamp, pllFrameIdx);
    m_nPreTimeStamp = sState.nPreTimeStamp;
    m_nPreFrameIdx = sState.nPreFrameIdx;
    m_llTimeStamp = sState.llTimeStamp;
    m_llFrameIdx = sState.llFrameIdx;
    m_nTimeStampStep = sState.nTimeStampStep;
    return bNotify;
}

// Zeroes the rebuilt counters and sets both previous raw values to 0xFFFFFFFF; StartDetect does
// this under the result lock before each run.
void CKepOrviCBDevice::_ResetTimeStamps()
{
    m_llTimeStamp = 0;
    m_llFrameIdx = 0;
    m_nPreFrameIdx = 0xFFFFFFFFu;
    m_nPreTimeStamp = 0xFFFFFFFFu;
    m_nTimeStampStep = 0;
}

// The QMatrix bytes and both ROIs are copied under the geometry lock, so a result is built from
// one consistent geometry. Each ROI is reordered to X, width, Y, height.
void CKepOrviCBDevice::_FillCreateParam(int64_t llTimeStamp, int64_t llFrameIdx, SKepDetectCreateParam* pParam) const
{
    std::lock_guard<std::mutex> oGuard(m_oGeometryLock);
    std::memcpy(pParam->dQMatrix, m_byQMatrix, sizeof(pParam->dQMatrix));
    pParam->llTimeStamp = llTimeStamp;
    pParam->llFrameIdx = llFrameIdx;
    pParam->sLeftOriPos = {m_sLeftROI.nX, m_sLeftROI.nWidth, m_sLeftROI.nY, m_sLeftROI.nHeight};
    pParam->sRightOriPos = {m_sRightROI.nX, m_sRightROI.nWidth, m_sRightROI.nY, m_sRightROI.nHeight};
    pParam->nRightOffsetX = m_nRightOffsetX.load();
}

// Does nothing when _Transfer yields no transfer.
void CKepOrviCBDevice::_SetDispatchAll(bool bDispatchAll)
{
    if (KepPtr<CKepOrviCBCmdTransfer> pITransfer = _Transfer()) {
        pITransfer->SetDispatchAll(bDispatchAll);
    }
}

int32_t CKepOrviCBDevice::_OnDetectData(SKepProcFunParam* pParam)
{
    // Runs on the receive thread for each pushed package. A stopped device refuses it; a package
    // that does not parse or cannot be wrapped is dropped but still answered with eKepOK.
    if (m_bDetectStopped.load()) {
        return eKepNotAccepted;
    }
    SKepPayloadWindow sWindow;
    if (!LocatePayload(m_pIPackageParser, pParam->pIMemBlock, &sWindow)) {
        return eKepOK;
    }
    KepPtr<IKepOrviCBResultDataMemBlock> pIDataBlock;
    if (!KepCreateResultDataMemBlock(pParam->pIMemBlock, sWindow.nOffset, sWindow.nLength, pIDataBlock.Out())) {
        return eKepOK;
    }

    uint32_t nRawTimeStamp = 0;
    uint32_t nRawFrameIdx = 0;
    // From protocol 3 on, the raw counters are used only when the payload's first word has a
    // non-zero top byte and zero low 24 bits. 0x01000000 qualifies; 0x01000001 does not, and
    // leaves both counters at 0. Older protocols take the time stamp from the command's unique ID.
    if (m_sDeviceInfo.nProtocolVersion > 2) {
        const uint32_t nWord = sWindow.nFirstWords[0];
        if (sWindow.nFirstWordCount == 3 && (nWord >> 24) != 0 && (nWord & 0xFFFFFFu) == 0) {
            nRawTimeStamp = sWindow.nFirstWords[1];
            nRawFrameIdx = sWindow.nFirstWords[2];
        }
    } else {
        nRawTimeStamp = sWindow.sCommand.nUniqueID;
    }

    bool bNotify = false;
    try {
        std::lock_guard<std::mutex> oGuard(m_oResultLock);
        // The reconstruction runs under the result lock so that a restart on a host thread never meets a late
        // message half-way.
        uint64_t llTimeStamp = 0;
        uint64_t llFrameIdx = 0;
        bNotify = CalcTimeStamp(nRawTimeStamp, nRawFrameIdx, &llTimeStamp, &llFrameIdx);
        SKepDetectCreateParam sCreateParam;
        _FillCreateParam(static_cast<int64_t>(llTimeStamp), static_cast<int64_t>(llFrameIdx), &sCreateParam);

        // With a callback registered, each block goes straight to the host and nothing is queued.
        // The callback runs under the result lock, which StopDetectWithCallBack relies on.
        if (IKepLaserBlockCallBack* pICallBack = m_pILaserBlockCallBack.load()) {
            IKepLaserOrviResultBlock* pIBlock = nullptr;
            if (m_pIDetectFactory != nullptr &&
                m_pIDetectFactory->CreateLaserResultBlock(pIDataBlock.Get(), m_pIMemBlockPool, m_pISurfacePool,
                                                          sCreateParam, &pIBlock) &&
                pIBlock != nullptr) {
                try {
                    pICallBack->OnLaserBlock(pIBlock);
                } catch (...) {
                    // A host exception must not end the receive thread.
                }
                SafeRelease(pIBlock);
            }
        } else {
            IKepDetectResult* pIResult = nullptr;
            if (m_pIDetectFactory != nullptr &&
                m_pIDetectFactory->CreateDetectResult(m_nDetectType, pIDataBlock.Get(), m_pISurfacePool, sCreateParam,
                                                      &pIResult) &&
                pIResult != nullptr) {
                if (m_dqDetectResult.full()) {
                    // The host is not keeping up: the oldest result makes room.
                    SafeRelease(m_dqDetectResult.front());
                    m_dqDetectResult.pop_front();
                    --m_nResultCount;
                    // The count is compared before it is incremented, so the log appears on the
                    // 1st, 1001st, 2001st drop and so on.
                    if (m_nDroppedResults++ % 1000 == 0) {
                        KepLogUtils::PrintLog(2, "Device %p: result queue full, %u oldest results dropped",
                                              static_cast<void*>(this), m_nDroppedResults);
                    }
                }
                m_dqDetectResult.push_back(pIResult);
                ++m_nResultCount;
                // Waiters are woken in batches of kResultWakeBatch; a smaller tail is signalled by
                // OnRecvIdle.
                if (++m_nUnsignalledResults >= kResultWakeBatch) {
                    _SignalResults();
                }
            }
        }
    } catch (...) {
        // Out of memory while queueing: the message is dropped.
    }
    // The notification is raised only after the result lock is released.
    if (bNotify) {
        _Notify(8);
    }
    return eKepOK;
}

// Called with m_oResultLock held. It restarts the batch count and sets the event only when the
// queue holds something.
void CKepOrviCBDevice::_SignalResults()
{
    m_nUnsignalledResults = 0;
    if (m_pIResultEvent != nullptr && m_nResultCount.load() > 0) {
        m_pIResultEvent->Set();
    }
}

// Flushes a partial batch, so fewer than kResultWakeBatch queued results still wake a waiting
// host.
void CKepOrviCBDevice::OnRecvIdle()
{
    std::lock_guard<std::mutex> oGuard(m_oResultLock);
    if (m_nUnsignalledResults > 0) {
        _SignalResults();
    }
}

int32_t CKepOrviCBDevice::_OnDetectResult(SKepProcFunParam* pParam)
{
    {
        // Handles the reply to Detect and DetectLaserBlock. The previous result is released first,
        // so a reply that fails to parse leaves m_pIDetectResult null rather than stale.
        std::lock_guard<std::mutex> oGuard(m_oResultLock);
        SafeRelease(m_pIDetectResult);
    }
    SKepPayloadWindow sWindow;
    if (!LocatePayload(m_pIPackageParser, pParam->pIMemBlock, &sWindow)) {
        return eKepNotAccepted;
    }
    KepPtr<IKepOrviCBResultDataMemBlock> pIDataBlock;
    if (!KepCreateResultDataMemBlock(pParam->pIMemBlock, sWindow.nOffset, sWindow.nLength, pIDataBlock.Out())) {
        return eKepNotAccepted;
    }
    SKepDetectCreateParam sCreateParam;
    // Before protocol 3 the time stamp is the command's unique ID, otherwise 0; the frame index is
    // always 0 and no clock state is touched.
    const int64_t llTimeStamp = m_sDeviceInfo.nProtocolVersion < 3 ? static_cast<int64_t>(sWindow.sCommand.nUniqueID) : 0;
    _FillCreateParam(llTimeStamp, 0, &sCreateParam);

    std::lock_guard<std::mutex> oGuard(m_oResultLock);
    if (m_pIDetectFactory == nullptr) {
        return eKepNoResult;
    }
    // m_bDetectLaserBlock, set by Detect or DetectLaserBlock, picks the kind. A failed laser block
    // returns eKepNotAccepted; a failed result returns eKepNoResult.
    if (m_bDetectLaserBlock) {
        SafeRelease(m_pIDetectLaserBlock);
        return m_pIDetectFactory->CreateLaserResultBlock(pIDataBlock.Get(), m_pIMemBlockPool, m_pISurfacePool,
                                                         sCreateParam, &m_pIDetectLaserBlock)
                   ? eKepOK
                   : eKepNotAccepted;
    }
    return m_pIDetectFactory->CreateDetectResult(m_nDetectType, pIDataBlock.Get(), m_pISurfacePool, sCreateParam,
                                                 &m_pIDetectResult)
               ? eKepOK
               : eKepNoResult;
}

int32_t CKepOrviCBDevice::StartDetect(int32_t)
{
    if (IsDetecting()) {
        return eKepRefusedWhileDetecting;
    }
    // The QMatrix is refreshed and eCmdStop is sent before anything is reset; a failure of either
    // returns at once.
    int32_t nStatus = _UpdateQMatrix();
    if (nStatus != eKepOK) {
        KepLogUtils::PrintLog(1, "Update QMatrix Failed");
        return nStatus;
    }
    nStatus = ExecuteCommand(eCmdStop, nullptr, 0, true, -1);
    if (nStatus != eKepOK) {
        KepLogUtils::PrintLog(1, "Start Detect Failed");
        return nStatus;
    }
    {
        // Time stamps are reset, last run's queued results are released and the event is cleared
        // under the result lock, so the new run starts from an empty queue.
        std::lock_guard<std::mutex> oGuard(m_oResultLock);
        _ResetTimeStamps();
        for (IKepDetectResult*& pIResult : m_dqDetectResult) {
            SafeRelease(pIResult);
        }
        m_dqDetectResult.clear();
        m_nResultCount = 0;
        if (m_pIResultEvent != nullptr) {
            m_pIResultEvent->Reset();
        }
    }
    _SetDispatchAll(true);
    // The stopped flag is cleared before the start command, so data arriving right after it is not
    // refused by _OnDetectData. A failed start restores the flag and the dispatch mode.
    m_bDetectStopped = false;
    // Sent without the result lock: the data it starts is taken in under that lock on the receive thread.
    const uint32_t nOn = kStartDetectOn;
    nStatus = ExecuteCommand(eCmdStartDetect, &nOn, sizeof(nOn), true, -1);
    if (nStatus != eKepOK) {
        _SetDispatchAll(false);
        m_bDetectStopped = true;
    }
    return nStatus;
}

// Dispatch mode and the stopped flag change only when the device accepts the stop; queued results
// remain for GetDetectResult.
int32_t CKepOrviCBDevice::StopDetect()
{
    const uint32_t nOff = kStopDetectOff;
    const int32_t nStatus = ExecuteCommand(eCmdStopDetect, &nOff, sizeof(nOff), true, -1);
    if (nStatus == eKepOK) {
        _SetDispatchAll(false);
        m_bDetectStopped = true;
    }
    return nStatus;
}

int32_t CKepOrviCBDevice::StartDetectWithCallBack(IKepLaserBlockCallBack* pICallBack, int32_t nUnused)
{
    // The callback is stored before starting, so the first block already goes to it rather than
    // into the queue.
    m_pILaserBlockCallBack.store(pICallBack);
    return StartDetect(nUnused);
}

int32_t CKepOrviCBDevice::StopDetectWithCallBack()
{
    const int32_t nStatus = StopDetect();
    // After a failed stop, the callback stays registered.
    if (nStatus == eKepOK) {
        // Taking the result lock waits for a callback still running on the receive thread.
        std::lock_guard<std::mutex> oGuard(m_oResultLock);
        m_pILaserBlockCallBack.store(nullptr);
    }
    return nStatus;
}

// Unlike StartDetect, it neither refreshes the QMatrix nor clears the queue, and returns eKepOK
// while detection already runs; only the time-stamp step is reset.
int32_t CKepOrviCBDevice::Start()
{
    if (IsDetecting()) {
        return eKepOK;
    }
    _SetDispatchAll(true);
    {
        std::lock_guard<std::mutex> oGuard(m_oResultLock);
        m_nTimeStampStep = 0;
    }
    m_bDetectStopped = false;
    const int32_t nStatus = ExecuteCommand(eCmdStart, nullptr, 0, true, -1);
    if (nStatus != eKepOK) {
        _SetDispatchAll(false);
        m_bDetectStopped = true;
    }
    return nStatus;
}

int32_t CKepOrviCBDevice::Stop()
{
    const int32_t nStatus = ExecuteCommand(eCmdStop, nullptr, 0, true, -1);
    {
        // The pending image block is released whatever the stop command returned.
        std::lock_guard<std::mutex> oGuard(m_oImageLock);
        SafeRelease(m_pIImageMemBlock);
    }
    if (nStatus == eKepOK) {
        _SetDispatchAll(false);
        m_bDetectStopped = true;
    }
    return nStatus;
}

int32_t CKepOrviCBDevice::GetDetectResult(IKepDetectResult** ppIResult, uint32_t nTimeout)
{
    if (ppIResult == nullptr || m_pIResultEvent == nullptr) {
        return eKepInvalidArgument;
    }
    // Waits only on an empty queue. The lock is taken afterwards, and another reader may empty the
    // queue in between; that case returns eKepQueueEmpty and resets the event.
    if (m_nResultCount.load() == 0) {
        if (!m_pIResultEvent->Wait(nTimeout)) {
            return eKepTimeout;
        }
    }
    std::lock_guard<std::mutex> oGuard(m_oResultLock);
    if (m_dqDetectResult.empty()) {
        m_pIResultEvent->Reset();
        return eKepQueueEmpty;
    }
    *ppIResult = m_dqDetectResult.front();
    // The caller takes over the reference the queue held.
    m_dqDetectResult.pop_front();
    // The event is never left set over an empty queue, so a waiter never wakes to nothing.
    if (--m_nResultCount == 0) {
        m_pIResultEvent->Reset();
    }
    return eKepOK;
}

void CKepOrviCBDevice::_SaveErrorImages(IKepDetectResult* pIResult)
{
    const SKepGlobalSetting* pSetting = KepGlobalSetting::GetSetting();
    // Runs only when the global debug profile asks for error images.
    if (pIResult == nullptr || pSetting == nullptr || pSetting->pIDebugProfile == nullptr ||
        !pSetting->pIDebugProfile->IsSaveErrorImages()) {
        return;
    }
    KepPtr<IKepSurface> pILeft;
    KepPtr<IKepSurface> pIRight;
    pIResult->GetSurface(pILeft.Out(), pIRight.Out());
    if (!pILeft || !pIRight) {
        return;
    }
    const SKepVideoResolution sResolution{m_sDeviceInfo.nImageWidth, m_sDeviceInfo.nImageHeight};
    KepPtr<IKepSurface> pIFullLeft;
    KepPtr<IKepSurface> pIFullRight;
    // Each side is filled out to the full image resolution before saving. Both file names must be
    // made, and the message shows the left path.
    KepImageUtils::FillImage(pILeft.Get(), m_pISurfacePool, sResolution, pIFullLeft.Out());
    KepImageUtils::FillImage(pIRight.Get(), m_pISurfacePool, sResolution, pIFullRight.Out());
    char szLeft[1024] = {};
    char szRight[1024] = {};
    if (!KepFilesUtils::MakeCurDirFileName("ErrLeftImage", "png", szLeft, sizeof(szLeft)) ||
        !KepFilesUtils::MakeCurDirFileName("ErrRightImage", "png", szRight, sizeof(szRight))) {
        return;
    }
    if (pIFullLeft) {
        KepImageUtils::SaveImage(szLeft, pIFullLeft.Get(), nullptr);
    }
    if (pIFullRight) {
        KepImageUtils::SaveImage(szRight, pIFullRight.Get(), nullptr);
    }
    KepShowErrorImageMessage(szLeft);
}

int32_t CKepOrviCBDevice::Detect(const void* pData, int32_t nLength, IKepDetectResult** ppIResult)
{
    if (ppIResult == nullptr || nLength < 0 || (nLength > 0 && pData == nullptr)) {
        return eKepInvalidArgument;
    }
    {
        std::lock_guard<std::mutex> oGuard(m_oResultLock);
        // Clearing m_bDetectLaserBlock makes _OnDetectResult build a detect result. Earlier
        // results are released so this call cannot hand back an old one.
        m_bDetectLaserBlock = false;
        SafeRelease(m_pIDetectLaserBlock);
        SafeRelease(m_pIDetectResult);
    }
    int32_t nStatus = _UpdateQMatrix();
    if (nStatus != eKepOK) {
        KepLogUtils::PrintLog(1, "Update QMatrix Failed");
        return nStatus;
    }
    // The stop's status is ignored; eCmdDetect carries the caller's data.
    ExecuteCommand(eCmdStop, nullptr, 0, true, -1);
    nStatus = ExecuteCommand(eCmdDetect, pData, nLength, true, -1);

    KepPtr<IKepDetectResult> pIResult;
    {
        std::lock_guard<std::mutex> oGuard(m_oResultLock);
        // Read after the command returns, whatever its status, so a failed detect still hands out
        // what the reply built, or null. _SaveErrorImages also receives this result.
        pIResult = KepPtr<IKepDetectResult>(m_pIDetectResult);
    }
    if (nStatus != eKepOK) {
        _SaveErrorImages(pIResult.Get());
        KepLogUtils::PrintLog(1, "Detect Failed");
    }
    *ppIResult = pIResult.Detach();
    return nStatus;
}

int32_t CKepOrviCBDevice::DetectLaserBlock(IKepLaserOrviResultBlock** ppIBlock)
{
    if (ppIBlock == nullptr) {
        return eKepInvalidArgument;
    }
    {
        std::lock_guard<std::mutex> oGuard(m_oResultLock);
        m_bDetectLaserBlock = true;
        SafeRelease(m_pIDetectLaserBlock);
        SafeRelease(m_pIDetectResult);
    }
    int32_t nStatus = _UpdateQMatrix();
    if (nStatus != eKepOK) {
        KepLogUtils::PrintLog(1, "Update QMatrix Failed");
        return nStatus;
    }
    ExecuteCommand(eCmdStop, nullptr, 0, true, -1);
    nStatus = ExecuteCommand(eCmdDetect, nullptr, 0, true, -1);
    std::lock_guard<std::mutex> oGuard(m_oResultLock);
    *ppIBlock = m_pIDetectLaserBlock;
    // The member keeps its own reference, so the copy given to the caller gets its own AddRef.
    if (*ppIBlock != nullptr) {
        (*ppIBlock)->AddRef();
    }
    return nStatus;
}

// Feeds each raw time stamp from the file through CalcTimeStamp with frame index 0 and discards
// the outputs, so only the clock state advances. The return is true whatever the replay does.
bool CKepOrviCBDevice::ReplayLaserData(const char* szFileName)
{
    KepReplayLaserFile(szFileName, [this](uint32_t nRawTimeStamp) {
        uint64_t llTimeStamp = 0;
        uint64_t llFrameIdx = 0;
        CalcTimeStamp(nRawTimeStamp, 0, &llTimeStamp, &llFrameIdx);
    });
    return true;
}
