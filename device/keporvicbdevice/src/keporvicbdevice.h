// The device object behind IKepOrviCBDevice: its state, connection, handler registry and operations.
#pragma once

#include "KepOrviCBDevice.h"
#include "kepobject.h"
#include "keporvicbcmdtransfer.h"
#include "keppackageparser.h"
#include "kepresultqueue.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Declares the device object that serves three roles at once: the host-facing device and detection
// operations, the command-transfer callback that runs on the receive thread, and the extended-data
// interface. Host calls send commands through the transfer object. Replies and pushed messages
// come back through OnCommand, which finds a handler in m_mapProcFun by command, item and action.
// The handler then fills the shared reply buffer, keeps memory blocks, updates atomics or queues
// results. Each group of state shared between host threads and the receive thread has its own
// mutex, and single flags and counters are atomics.
class IKepDetectFactory;
struct SKepDetectCreateParam;
class CKepOrviCBDeviceTestAccess;

// Payload of the initialisation command.
struct SKepInitParam {
    int32_t nWidth;
    int32_t nHeight;
    int32_t nMode;
};
// The static check pins the payload at three 4-byte integers with no padding, so a field added or
// retyped here fails the build instead of changing what is sent.
static_assert(sizeof(SKepInitParam) == 12, "SKepInitParam layout");

// One 108-byte record of the device's record list.
struct SKepRecordItem {
    // _OnRecordList copies records byte for byte as count times this size, so the width must match
    // the device's record: with a count of 3 it reads the 324 bytes after the 4-byte count.
    uint8_t byData[108];
};
static_assert(sizeof(SKepRecordItem) == 108, "SKepRecordItem size");

using KepProcFun = std::function<int32_t(SKepProcFunParam*)>;

// Results waiting for the host at most; about 64 MiB of 2048-point profiles.
constexpr size_t KEP_MAX_QUEUED_RESULTS = 1024;

// One object is called from host threads and from the receive thread alike, which is why most
// shared members below are atomics or sit behind a mutex.
class CKepOrviCBDevice : public IKepOrviCBDevice, public IKepCmdTransferCallBack, public IKepOrviCBDataExInterface {
    // Lets the test helper reach private state and handlers directly.
    friend class CKepOrviCBDeviceTestAccess;

public:
    CKepOrviCBDevice();
    ~CKepOrviCBDevice() override;

    bool Init(const SDaxOrviCBDeviceInfoEx* pDeviceInfo, IKepSurfacePool* pISurfacePool,
              IKepMemBlockPool* pIMemBlockPool);
    int32_t InitDevice();
    int32_t ResetDevice();
    // The bodies of the creation and reset exports.
    static bool Create(const SDaxOrviCBDeviceInfoEx* pDeviceInfo, IKepSurfacePool* pISurfacePool,
                       IKepMemBlockPool* pIMemBlockPool, IKepOrviCBDevice** ppIDevice);
    static int32_t Reset(const SDaxOrviCBDeviceInfoEx* pDeviceInfo, IKepSurfacePool* pISurfacePool,
                         IKepMemBlockPool* pIMemBlockPool);
    bool ReplayLaserData(const char* szFileName);
    // Rebuilds the 64-bit time stamp (microseconds) and frame index of one raw sample; true when the sample
    // broke the learned step and the host is to be told (notify code 8). Receive thread, or the replay.
    bool CalcTimeStamp(uint32_t nRawTimeStamp, uint32_t nRawFrameIdx, uint64_t* pllTimeStamp, uint64_t* pllFrameIdx);

    // IKepDevice
    int32_t GetDeviceType() override;
    SDaxOrviCBDeviceInfoEx* GetDeviceInfo() override;
    int32_t Open(SKepOrviCBOpenParam* pParam) override;
    void Close() override;
    bool IsOpen() override;
    void Reserved8() override {}
    void SetNotify(IKepDeviceNotify* pINotify) override;
    void Reserved10(void*) override {}
    int32_t GetDeviceClass() override { return 13; }
    void GetResolution(SKepVideoResolution* pResolution) override;
    // The host lock is recursive, so a thread that already holds it may lock again, and each Lock
    // needs its own matching Unlock.
    void Lock() override { m_oHostLock.lock(); }
    void Unlock() override { m_oHostLock.unlock(); }
    int32_t GetDataEx(int32_t nKind, void* pBuffer, int32_t nLength, int32_t* pnOutLength) override;
    int32_t SetDataEx(int32_t nKind, const void* pData, uint32_t nLength) override;
    int32_t GetCustomData(int32_t nIndex, void* pBuffer, int32_t nLength) override;
    int32_t SetCustomData(int32_t nIndex, const void* pData, uint32_t nLength) override;
    void GetFixedParams(int32_t* pnFirst, int32_t* pnSecond) override;

    // IKepOrviDevice
    int32_t GetVersion(SKepVersionDesc* pVersion) override;
    int32_t Set_4_15(bool bValue) override;
    bool Reserved22() override { return false; }
    int32_t Set_4_16(int32_t nFirst, int32_t nSecond) override;
    int32_t Get_4_18(int32_t* pnFirst, int32_t* pnSecond) override;
    int32_t SetROI(const SKepROI* pLeft, const SKepROI* pRight) override;
    int32_t GetROI(SKepROI* pLeft, SKepROI* pRight) override;
    int32_t SetCameraGain(int32_t nCamera, uint16_t nGain) override;
    int32_t GetCameraGain(int32_t nCamera, uint16_t* pnGain) override;
    int32_t GetImage(IKepSurface** ppILeft, IKepSurface** ppIRight, int32_t nTimeout) override;
    int32_t Reserved30() override { return 0; }
    int32_t SetFrameRate(uint16_t nRate) override;
    int32_t GetFrameRate(uint16_t* pnRate) override;
    int32_t GetQMatrix(double* pdQMatrix) override;
    int32_t Reserved34(void*) override { return eKepNotSupported; }
    void Reserved35(void*) override {}
    int32_t Reserved36(void*) override { return eKepNotSupported; }
    int32_t Reserved37(void*) override { return eKepNotSupported; }
    int32_t Reserved38(void*) override { return eKepNotSupported; }
    bool CheckSystemStatus() override;
    int32_t Reconnect() override;

    // IKepOrviCBDetectDevice
    int32_t ExecuteCommand(EKepOrviCBDeviceCmd eCmd, const void* pData, int32_t nLength, bool bWait,
                           int32_t nTimeout) override;
    int32_t ExecuteCommandEx(EKepOrviCBDeviceCmd eCmd, const void* pData, int32_t nLength,
                             SKepOrviCBNotifyData* pReply) override;

    // IKepOrviCBDevice
    int32_t Reserved43() override;
    int32_t Detect(const void* pData, int32_t nLength, IKepDetectResult** ppIResult) override;
    int32_t DetectLaserBlock(IKepLaserOrviResultBlock** ppIBlock) override;
    // Stored as given with no range check; the field starts at 2.
    void SetImageCompress(int32_t nMode) override { m_eImageCompress.store(nMode); }
    int32_t GetImageCompress() override { return m_eImageCompress.load(); }
    int32_t GetSystemStatus() override { return m_nSystemStatus.load(); }
    int32_t Set_8_8(double dValue) override;
    int32_t Set_8_18(int32_t nValue) override;
    void GetRebarResult(SKepRebarResult* pResult) override;
    int32_t SetDetectType(uint32_t nType, const void* pAddition, int32_t nAdditionLength) override;
    int32_t Set_4_13(bool bValue) override;
    int32_t Get_4_13(uint8_t* pbyValue) override;
    int32_t Set_6_19(uint8_t byValue) override;
    int32_t Set_6_18(uint8_t byValue) override;
    int32_t Exec_1_11(bool bValue) override;
    bool Get_1_11(int32_t* pnStatus) override;
    int32_t Start() override;
    int32_t GetDetectImage(IKepSurface** ppILeft, IKepSurface** ppIRight, uint32_t nTimeout) override;
    int32_t Stop() override;
    int32_t StartDetect(int32_t nUnused) override;
    int32_t GetDetectResult(IKepDetectResult** ppIResult, uint32_t nTimeout) override;
    int32_t StopDetect() override;
    // m_bDetectStopped starts true, so a newly built device reports that it is not detecting.
    bool IsDetecting() override { return !m_bDetectStopped.load(); }
    int32_t Reserved66() override { return 0; }
    int32_t StartDetectWithCallBack(IKepLaserBlockCallBack* pICallBack, int32_t nUnused) override;
    int32_t Reserved68(void*, int32_t) override { return 0; }
    int32_t StopDetectWithCallBack() override;
    int32_t SetTriggerMode(int32_t nMode) override;
    int32_t Get_6_37(uint8_t* pbyValue4) override;
    int32_t SetDetectParamRange(int32_t nLower, int32_t nUpper) override;
    int32_t SetDetectParamTriple(double d1, double d2, double d3) override;
    int32_t SetDetectParamValue(int32_t nValue) override;
    int32_t SetDetectParamRegions(const SKepDetectParamRegion* pRegions, int32_t nCount) override;
    int32_t Set_6_21(int32_t nValue) override;
    int32_t Set_2_2(int32_t nFirst, int32_t nSecond) override;
    int32_t Get_2_2(int32_t* pnFirst, int32_t* pnSecond) override;
    int32_t Set_7_19(bool bValue) override;
    int32_t Get_7_18(uint8_t* pbyValue) override;
    int32_t Set_4_17(bool bValue) override;
    int32_t Get_4_17(uint8_t* pbyValue) override;
    int32_t Set_7_21(int32_t nValue, int32_t nSecond) override;
    int32_t Get_7_20(int32_t* pnValue, int32_t* pnSecond) override;
    int32_t SetNetwork(const uint8_t* pbyHeadIP, const uint8_t* pbyHeadMAC, const uint8_t* pbyBoxIP) override;
    int32_t GetNetwork(uint8_t* pbyHeadIP, uint8_t* pbyHeadMAC, uint8_t* pbyBoxIP) override;
    int32_t Set_7_32(int32_t nUnused, const uint8_t* pbyIP) override;
    int32_t Get_7_32(int32_t nUnused, uint8_t* pbyIP) override;
    int32_t SetPicTrans(const uint8_t* pbyIP, int32_t nValue, bool bEnable) override;
    int32_t GetPicTrans(uint8_t* pbyIP, int32_t* pnValue, uint8_t* pbyEnable) override;
    int32_t SetWifiInfo(const char* szSSID, const char* szPassword, const char* szMAC, const char* szCipher) override;
    int32_t GetWifiInfo(char* szSSID, char* szPassword, uint8_t* pbyMAC, char* szCipher) override;
    int32_t Set_1_128(const char* szText) override;
    int32_t Set_6_22(bool bValue) override;
    bool Get_6_22(int32_t* pnStatus) override;
    int32_t Set_6_23(bool bValue) override;
    bool Get_6_23(int32_t* pnStatus) override;
    int32_t Set_3_14(int32_t nValue) override;
    int32_t Get_3_14(int32_t* pnStatus) override;
    int32_t Reserved100(bool) override;
    // Handlers load the pointer once per message, so a callback set here takes effect from the
    // next message, and a null pointer switches forwarding off.
    void SetDataCallBack(IKepOrviCBDataCallBack* pICallBack) override { m_pIDataCallBack.store(pICallBack); }
    int32_t Set_6_32(const uint8_t* pbyBlock128) override;
    int32_t Get_6_32(uint8_t* pbyBlock128) override;
    int32_t Exec_6_33(bool bValue) override;
    int32_t Set_8_22(int32_t nValue) override;
    // Written on the receive thread by _OnRightOffsetX from a 4-byte reply and read here without a
    // lock.
    int32_t GetRightOffsetX() override { return m_nRightOffsetX.load(); }

    // The class's own operations.
    virtual int32_t UpdateROI();
    virtual int32_t Exec_1_11Direct(bool bValue);
    virtual int32_t UpdateSystemStatus();

    // IKepCmdTransferCallBack, on the receive thread.
    int32_t OnCommand(const SKepCommand* pCommand, SKepProcFunParam* pParam) override;
    void OnStatus(int32_t nStatus) override;
    void OnRecvIdle() override;

    // IKepOrviCBDataExInterface
    int32_t GetRecordList(void* pBuffer, uint32_t* pnCount) override;
    int32_t GetNamedData(const char* szName, void* pBuffer, int32_t* pnLength) override;
    int32_t SetMultiOrviData(const void* pData, uint32_t nLength) override;
    int32_t GetMultiOrviData(void* pBuffer, int32_t* pnLength) override;

private:
    // keporvicbdevice.cpp
    int32_t _CreateTransfer();
    int32_t _UpdateQMatrix();
    KepPtr<CKepOrviCBCmdTransfer> _Transfer();

    // keporvicbdevicehandlers.cpp
    void _RegisterHandlers();
    int32_t _OnSystemStatus(SKepProcFunParam* pParam);
    int32_t _OnNetwork(SKepProcFunParam* pParam);
    int32_t _OnKeepImage(SKepProcFunParam* pParam);
    int32_t _OnPushedImage(SKepProcFunParam* pParam);
    int32_t _OnRebar(SKepProcFunParam* pParam);
    int32_t _OnVersion(SKepProcFunParam* pParam);
    int32_t _OnAddressText16(SKepProcFunParam* pParam);
    int32_t _OnAddressText64(SKepProcFunParam* pParam);
    int32_t _OnWifiList(SKepProcFunParam* pParam);
    int32_t _OnNamedData(SKepProcFunParam* pParam);
    int32_t _OnData6_1(SKepProcFunParam* pParam);
    int32_t _OnData6_25(SKepProcFunParam* pParam);
    int32_t _OnRecordList(SKepProcFunParam* pParam);
    int32_t _OnDataBlock(SKepProcFunParam* pParam);
    int32_t _OnEvent18(SKepProcFunParam* pParam);
    int32_t _OnEvent19(SKepProcFunParam* pParam);
    int32_t _OnCustomData(SKepProcFunParam* pParam);
    int32_t _OnKeyData(SKepProcFunParam* pParam);
    int32_t _OnKernelData(SKepProcFunParam* pParam);
    int32_t _OnRightOffsetX(SKepProcFunParam* pParam);
    void _OnDeviceEvent(SKepProcFunParam* pParam, int32_t nDataType, int32_t nNotify);
    void _Notify(int32_t nStatus);

    // keporvicbdeviceintake.cpp
    int32_t _OnDetectResult(SKepProcFunParam* pParam);
    int32_t _OnDetectData(SKepProcFunParam* pParam);
    void _ResetTimeStamps();
    void _FillCreateParam(int64_t llTimeStamp, int64_t llFrameIdx, SKepDetectCreateParam* pParam) const;
    void _SetDispatchAll(bool bDispatchAll);
    void _SignalResults(); // under m_oResultLock
    void _SaveErrorImages(IKepDetectResult* pIResult);

    // keporvicbdeviceimages.cpp
    int32_t BuildImages(IKepMemBlock* pIMemBlock, IKepSurface** ppILeft, IKepSurface** ppIRight);
    int32_t _TakeDataBlock(IKepMemBlock*& pIMember, KepPtr<IKepMemBlock>* pIBlock);
    int32_t _GetIndexedData(EKepOrviCBDeviceCmd eCmd, IKepMemBlock*& pIMember, int32_t nIndex, void* pBuffer,
                            int32_t nLength, int32_t* pnOutLength);
    int32_t _SetIndexedData(EKepOrviCBDeviceCmd eCmd, int32_t nIndex, const void* pData, uint32_t nLength);
    int32_t _GetPrivateData(const char* szName, std::vector<uint8_t>& vetStore, bool& bFetched, void* pBuffer,
                            int32_t nLength, int32_t* pnOutLength);
    int32_t _SetPrivateData(const char* szName, std::vector<uint8_t>& vetStore, const void* pData, uint32_t nLength);

    // keporvicbdeviceops.cpp: the shared shapes of the parameter operations.
    bool _Refused() { return IsDetecting(); }
    int32_t _Set(EKepOrviCBDeviceCmd eCmd, const void* pData, int32_t nLength, bool bGuarded);
    int32_t _SetWord(EKepOrviCBDeviceCmd eCmd, int32_t nValue, bool bGuarded);
    int32_t _SetRetry(EKepOrviCBDeviceCmd eCmd, const void* pData, int32_t nLength);
    int32_t _Get(EKepOrviCBDeviceCmd eCmd, bool bGuarded, int32_t nOffset, void* pOut, int32_t nSize);
    int32_t _GetWord(EKepOrviCBDeviceCmd eCmd, bool bGuarded, int32_t* pnOut);
    int32_t _GetFlag(EKepOrviCBDeviceCmd eCmd, bool bGuarded, int32_t* pnStatus);

    // State, in the order the device model lists it.
    std::map<std::string, KepProcFun, std::less<>> m_mapProcFun; // found by a character key without a copy
    SDaxOrviCBDeviceInfoEx m_sDeviceInfo{};
    // Swapped by Open and Close under m_oTransferLock, as the comment further down states.
    CKepOrviCBCmdTransfer* m_pICmdTransfer = nullptr;
    CKepPackageParser* m_pIPackageParser = nullptr;
    std::recursive_mutex m_oHostLock;
    IKepDetectFactory* m_pIDetectFactory = nullptr;
    IKepMemBlockPool* m_pIMemBlockPool = nullptr;
    IKepSurfacePool* m_pISurfacePool = nullptr;
    std::atomic<int32_t> m_eImageCompress{2};
    SKepVersionDesc m_sVersionDesc{};
    // Replaced by SetNotify and read by the receive thread when it forwards, both under
    // m_oNotifyLock.
    IKepDeviceNotify* m_pINotify = nullptr;
    IKepDetectResult* m_pIDetectResult = nullptr;
    // The reply buffer: table handlers on the receive thread copy a reply's payload into byData,
    // and a host thread holding m_oCommandLock copies it out afterwards. Bytes beyond a reply's
    // own length keep whatever an earlier reply left there.
    SKepOrviCBNotifyData m_sNotifyData{};
    // Set from the 4-byte system status reply and read by GetSystemStatus without a lock.
    std::atomic<int32_t> m_nSystemStatus{0};
    // Cleared and reparsed for each rebar message under m_oRebarLock, so a host copying it under
    // the same lock never sees a mix of two messages.
    SKepRebarResult m_sRebarResult;
    // Starts true; IsDetecting and _Refused report its negation.
    std::atomic<bool> m_bDetectStopped{true};
    std::atomic<int32_t> m_nDetectType{-1};
    int32_t m_nCapability = 0;
    int32_t m_nClockType = 0;
    // The regions and the Q matrix: written by host threads, read by the receive thread for every result.
    mutable std::mutex m_oGeometryLock;
    SKepROI m_sLeftROI{};
    SKepROI m_sRightROI{};
    // Raw 32-bit time stamp and frame index of the previous sample, starting at the all-ones
    // value; CalcTimeStamp widens the raw counters into the 64-bit totals below.
    uint32_t m_nPreTimeStamp = 0xFFFFFFFFu;
    uint32_t m_nPreFrameIdx = 0xFFFFFFFFu;
    uint64_t m_llTimeStamp = 0;
    uint64_t m_llFrameIdx = 0;
    std::atomic<bool> m_bQMatrixValid{false};
    uint8_t m_byQMatrix[128] = {};
    // Filled by _OnNamedData from the payload named "KepMatrixData"; _GetPrivateData takes each
    // store together with its fetched flag.
    std::vector<uint8_t> m_vetMatrixData;
    bool m_bMatrixDataFetched = false;
    // Filled by _OnNamedData from the payload named "KepMultiOrviData".
    std::vector<uint8_t> m_vetMultiOrviData;
    bool m_bMultiOrviDataFetched = false;
    // Rebuilt by _OnRecordList on every accepted reply; a count of 0 empties it.
    std::vector<SKepRecordItem> m_vetRecordList;
    bool m_bRecordListFetched = false;
    char m_szDataName[64] = {};
    // Holds one reference to the latest block from the data-block reply; a new block replaces it
    // and the previous reference is released.
    IKepMemBlock* m_pIDataMemBlock = nullptr;
    // Set by _OnPushedImage only after a pushed image has been stored, so a host woken by it finds
    // the block in m_pIImageMemBlock.
    IKepEvent* m_pIImageEvent = nullptr;
    std::mutex m_oImageLock;
    // Latest kept image, holding one reference, swapped under m_oImageLock by _OnKeepImage.
    IKepMemBlock* m_pIImageMemBlock = nullptr;
    std::mutex m_oDataExLock;
    // These three hold one reference each to the latest custom, key and kernel blocks, replaced
    // under m_oDataExLock; a message with no block leaves the old one in place.
    IKepMemBlock* m_pICustomData = nullptr;
    IKepMemBlock* m_pIKeyData = nullptr;
    IKepMemBlock* m_pIKernelData = nullptr;
    // Guards the result queue together with the dropped and unsignalled counters below.
    std::mutex m_oResultLock;
    // Bounded: a host that stops taking results loses the oldest ones instead of the process's memory.
    CKepRingQueue<IKepDetectResult*> m_dqDetectResult{KEP_MAX_QUEUED_RESULTS};
    std::atomic<int32_t> m_nResultCount{0};
    IKepEvent* m_pIResultEvent = nullptr;
    int32_t m_nOpenMode = 0;
    bool m_bInit = false;
    bool m_bRangeSet = false;
    int32_t m_nRangeLower = 0;
    int32_t m_nRangeUpper = 0;
    // The learned step that CalcTimeStamp measures each sample against when deciding whether to
    // notify.
    uint32_t m_nTimeStampStep = 0;
    std::atomic<int32_t> m_nRightOffsetX{0};
    std::atomic<IKepOrviCBDataCallBack*> m_pIDataCallBack{nullptr};
    IKepLaserOrviResultBlock* m_pIDetectLaserBlock = nullptr;
    std::atomic<IKepLaserBlockCallBack*> m_pILaserBlockCallBack{nullptr};
    bool m_bDetectLaserBlock = false;

    // Beyond the model: the transfer pointer is swapped by Open and Close while other host threads may send,
    // the notify sink by SetNotify while the receive thread forwards, and the rebar record is rewritten on the
    // receive thread while a host copies it.
    std::mutex m_oTransferLock;
    // Held from a query's send until its reply is copied out, so one host thread's copy of the reply buffer
    // never overlaps another thread's reply being written. Never taken on the receive thread.
    std::recursive_mutex m_oCommandLock;
    std::mutex m_oNotifyLock;
    std::mutex m_oRebarLock;
    uint32_t m_nDroppedResults = 0; // results dropped from the full queue, under m_oResultLock
    // Results queued since the last wake-up of a waiting host, under m_oResultLock: a burst read off the socket
    // wakes the host once, when the burst ends or the batch is full, not once per profile.
    int32_t m_nUnsignalledResults = 0;
};
