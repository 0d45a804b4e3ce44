// The device interfaces a host works with, their callbacks and records, and the device exports.
#pragma once

#include "KepKernel.h"
#include "KepOrviCBCommands.h"
#include "KepOrviCBDeviceInfo.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#ifndef KEPORVICB_API
#include "KepOrviCBDevice.h"
#endif

// Thread notes used below:
//   "any host thread" - blocks while its commands are in flight; commands of one device are serialised.
//   "receive thread"  - the device's network receive thread; a callback running there must not send a
//                       command of the same device and wait for it.

class IKepDevice;
class IKepDetectResult;          // result interfaces: KepOrviCBLaserResults.h
class IKepLaserOrviResultBlock;

// ---------------------------------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------------------------------

// Argument of IKepDevice::Open.
struct SKepOrviCBOpenParam {
    int32_t nWidth = 0;   // image size to initialise with when the device type does not fix it
    int32_t nHeight = 0;
    int32_t nTimeout = 0; // accepted, not used
    int32_t nMode = 0;    // open mode handed to the device
};
static_assert(sizeof(SKepOrviCBOpenParam) == 16, "SKepOrviCBOpenParam layout");

// Version texts of the device. Bit 0x1 of nMask marks szVersion[0]; then, in order, 0x2 application, 0x4 camera,
// 0x8 algorithm, 0x10 package, 0x20 device identifier, 0x40 wireless, 0x80 display link, 0x100 head,
// 0x200 firmware.
enum EKepVersionField : int32_t {
    eKepVersionFirst = 0,
    eKepVersionApp,
    eKepVersionCamera,
    eKepVersionAlgo,
    eKepVersionPackage,
    eKepVersionDevID,
    eKepVersionWifi,
    eKepVersionDisplay,
    eKepVersionHead,
    eKepVersionFirmware,
    eKepVersionFieldCount
};
struct SKepVersionDesc {
    uint32_t nMask;
    char szVersion[eKepVersionFieldCount][64];
};
static_assert(sizeof(SKepVersionDesc) == 644, "SKepVersionDesc size");
static_assert(offsetof(SKepVersionDesc, szVersion) == 4, "SKepVersionDesc fields");

// The 648-byte reply buffer of ExecuteCommandEx: the decoded reply of the command's answer message at its start.
struct SKepOrviCBNotifyData {
    uint8_t byData[648];
};
static_assert(sizeof(SKepOrviCBNotifyData) == 648, "SKepOrviCBNotifyData size");

// A camera's region of interest. nX and nY are the image origin on the sensor; the other two words are carried
// unchanged.
struct SKepROI {
    int32_t nX;
    int32_t nWidth;
    int32_t nY;
    int32_t nHeight;
};
static_assert(sizeof(SKepROI) == 16, "SKepROI size");
static_assert(offsetof(SKepROI, nY) == 8, "SKepROI origin y");

// One rebar (56 bytes). The meaning of the values belongs to the device; they are carried unchanged.
#pragma pack(push, 1)
struct SKepRebarInfo {
    int32_t nV1;
    int32_t nV2;
    float fV3;       // -1.0 for records of the older layout
    double dV4;
    int32_t nV5;
    int32_t nV6;
    int32_t nReserved;
    double dV7[3];
};
#pragma pack(pop)
static_assert(sizeof(SKepRebarInfo) == 56, "SKepRebarInfo size");
static_assert(offsetof(SKepRebarInfo, dV4) == 12, "SKepRebarInfo v4");
static_assert(offsetof(SKepRebarInfo, nV5) == 20, "SKepRebarInfo v5");
static_assert(offsetof(SKepRebarInfo, dV7) == 32, "SKepRebarInfo v7");

struct SKepRebarPoint {
    int32_t nID = 0;
    SDax2DPoint sLeft;
    SDax2DPoint sRight;
    double d3D[3] = {};
};

// The device's last rebar measurement (GetRebarResult).
struct SKepRebarResult {
    int32_t nLeading = 0;
    std::vector<SKepRebarInfo> vetRebar;
    std::vector<SKepRebarPoint> vetPoint;   // one entry after a parse
    uint8_t byExtra[56] = {};
    IKepSurface* pISurface = nullptr;       // owned by the device; see GetRebarResult
};

// One sub-list of a detection region: n items of 4 bytes.
struct SKepDetectParamSubList {
    int32_t nCount;
    const void* pItems;
};

// One detection region for SetDetectParamRegions. Item sizes: list A 24 bytes, B 24 bytes, C 8 bytes.
struct SKepDetectParamRegion {
    int32_t nID;
    const void* pItemsA;
    int32_t nCountA;
    const void* pItemsB;
    int32_t nCountB;
    const void* pItemsC;
    int32_t nCountC;
    const SKepDetectParamSubList* pSubLists;
    int32_t nSubListCount;
};

// ---------------------------------------------------------------------------------------------------------------------
// Host callbacks
// ---------------------------------------------------------------------------------------------------------------------

// Status codes given to IKepDeviceNotify::OnDeviceNotify.
enum EKepDeviceNotify : int32_t {
    eKepNotifyOnline = 1,
    eKepNotifyReconnected = 2,
    eKepNotifyDisconnected = 4,
    eKepNotifyHeadTimeout = 5,
    eKepNotifyHeadUnstable = 6,
    eKepNotifyMemoryFull = 7,
    eKepNotifyTimeStampError = 8,
    eKepNotifyTaskFull = 11,
    eKepNotifyImageError = 12,
    eKepNotifyEvent18 = 13,
    eKepNotifyEvent19 = 14,
};

// Host status sink (SetNotify). The device keeps one reference. Called on the receive thread.
class IKepDeviceNotify : public IKepUnknown {
public:
    virtual void OnDeviceNotify(IKepDevice* pIDevice, int32_t nStatus) = 0; // slot 3
};

// Host raw data sink (SetDataCallBack), kept without a reference. Types 131, 135, 136 and 137; the bytes are
// valid only during the call, which runs on the receive thread.
class IKepOrviCBDataCallBack {
public:
    virtual void OnData(int32_t nType, const uint8_t* pData, int32_t nLength) = 0; // slot 0

protected:
    ~IKepOrviCBDataCallBack() = default;
};

// Host laser block sink (StartDetectWithCallBack), kept without a reference. OnLaserBlock runs on the receive
// thread with the result lock held: it must neither call GetDetectResult nor send a command. The device drops
// its own reference after the call; AddRef the block to keep it.
class IKepLaserBlockCallBack {
public:
    virtual void Reserved0() {}                                           // slot 0
    virtual void Reserved1() {}                                           // slot 1
    virtual void OnLaserBlock(IKepLaserOrviResultBlock* pIBlock) = 0;     // slot 2

protected:
    ~IKepLaserBlockCallBack() = default;
};

// ---------------------------------------------------------------------------------------------------------------------
// Device interface chain. Every operation may be called from any host thread unless its note says otherwise;
// results are 0 or a status code (KepOrviCBStatus.h) or the device's own status. "Guarded" operations answer
// -79971 and send nothing while continuous detection runs.
// ---------------------------------------------------------------------------------------------------------------------

class IKepDevice : public IKepUnknown {
public:
    // Slot 3: the kind of device record (1).
    virtual int32_t GetDeviceType() = 0;
    // Slot 4: the device's information record, valid while the device lives.
    virtual SDaxOrviCBDeviceInfoEx* GetDeviceInfo() = 0;
    // Slot 5: connects over TCP and initialises the device once per object. 0 when already open; -69999 when
    // the connection fails; -79993 for a null argument; else the first failing command's status.
    virtual int32_t Open(SKepOrviCBOpenParam* pParam) = 0;
    // Slot 6: drops the connection; state, caches and callbacks stay.
    virtual void Close() = 0;
    // Slot 7: true while connected.
    virtual bool IsOpen() = 0;
    virtual void Reserved8() = 0;                                   // slot 8: no effect
    // Slot 9: replaces the status sink (null clears it); the device keeps one reference.
    virtual void SetNotify(IKepDeviceNotify* pINotify) = 0;
    virtual void Reserved10(void* p) = 0;                           // slot 10: no effect
    // Slot 11: always 13.
    virtual int32_t GetDeviceClass() = 0;
    // Slot 12: the image size the device works with.
    virtual void GetResolution(SKepVideoResolution* pResolution) = 0;
    // Slots 13, 14: a recursive lock for the host's own use; the library never takes it.
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    // Slot 15: kind 1 private matrix data, 2 key data, 3 kernel data into pBuffer (nLength bytes); the size held
    // by the device into *pnOutLength when given.
    virtual int32_t GetDataEx(int32_t nKind, void* pBuffer, int32_t nLength, int32_t* pnOutLength) = 0;
    // Slot 16: writes data of the kind (1, 2 or 3) to the device.
    virtual int32_t SetDataEx(int32_t nKind, const void* pData, uint32_t nLength) = 0;
    // Slot 17: reads nLength bytes of custom data block nIndex; -59986 when the device holds another length.
    virtual int32_t GetCustomData(int32_t nIndex, void* pBuffer, int32_t nLength) = 0;
    // Slot 18: writes custom data block nIndex.
    virtual int32_t SetCustomData(int32_t nIndex, const void* pData, uint32_t nLength) = 0;
    // Slot 19: stores 65 and 131072.
    virtual void GetFixedParams(int32_t* pnFirst, int32_t* pnSecond) = 0;
};

class IKepOrviDevice : public IKepDevice {
public:
    // Slot 20: queries the version texts (guarded) and copies them out.
    virtual int32_t GetVersion(SKepVersionDesc* pVersion) = 0;
    virtual int32_t Set_4_15(bool bValue) = 0;                      // slot 21: guarded
    virtual bool Reserved22() = 0;                                  // slot 22: false
    // Slot 23: guarded; retried while the device answers -10014 (three sends at most).
    virtual int32_t Set_4_16(int32_t nFirst, int32_t nSecond) = 0;
    virtual int32_t Get_4_18(int32_t* pnFirst, int32_t* pnSecond) = 0; // slot 24: guarded
    // Slot 25: guarded; sends nothing when both regions equal the cached ones; retried on -10014; refreshes the
    // cache from the device after a change.
    virtual int32_t SetROI(const SKepROI* pLeft, const SKepROI* pRight) = 0;
    // Slot 26: queries the regions and copies them out.
    virtual int32_t GetROI(SKepROI* pLeft, SKepROI* pRight) = 0;
    virtual int32_t SetCameraGain(int32_t nCamera, uint16_t nGain) = 0;   // slot 27: guarded; nCamera not used
    virtual int32_t GetCameraGain(int32_t nCamera, uint16_t* pnGain) = 0; // slot 28: nCamera not used
    // Slot 29: guarded; captures one image pair; the host releases both surfaces.
    virtual int32_t GetImage(IKepSurface** ppILeft, IKepSurface** ppIRight, int32_t nTimeout) = 0;
    virtual int32_t Reserved30() = 0;                               // slot 30: 0
    virtual int32_t SetFrameRate(uint16_t nRate) = 0;               // slot 31: guarded
    virtual int32_t GetFrameRate(uint16_t* pnRate) = 0;             // slot 32: guarded
    // Slot 33: the cached reprojection matrix (16 doubles); sends nothing.
    virtual int32_t GetQMatrix(double* pdQMatrix) = 0;
    virtual int32_t Reserved34(void* p) = 0;                        // slot 34: -80000
    virtual void Reserved35(void* p) = 0;                           // slot 35: no effect
    virtual int32_t Reserved36(void* p) = 0;                        // slot 36: -80000
    virtual int32_t Reserved37(void* p) = 0;                        // slot 37: -80000
    virtual int32_t Reserved38(void* p) = 0;                        // slot 38: -80000
    // Slot 39: true when the device reports system status 0.
    virtual bool CheckSystemStatus() = 0;
    // Slot 40: reconnects a lost connection; 0 when connected; -79996 before the first Open.
    virtual int32_t Reconnect() = 0;
};

class IKepOrviCBDetectDevice : public IKepOrviDevice {
public:
    // Slot 41: sends any catalogued command and waits for its end (bWait is not used: every command is awaited).
    // nTimeout in ms, -1 for no limit. A lost connection is repaired once and the command sent again.
    virtual int32_t ExecuteCommand(EKepOrviCBDeviceCmd eCmd, const void* pData, int32_t nLength, bool bWait,
                                   int32_t nTimeout) = 0;
    // Slot 42: as ExecuteCommand, then copies the reply buffer into *pReply on success.
    virtual int32_t ExecuteCommandEx(EKepOrviCBDeviceCmd eCmd, const void* pData, int32_t nLength,
                                     SKepOrviCBNotifyData* pReply) = 0;
};

class IKepOrviCBDevice : public IKepOrviCBDetectDevice {
public:
    virtual int32_t Reserved43() = 0;                               // slot 43: 0
    // Slot 44: one synchronous detection with the given payload; *ppIResult gets the result (or null).
    virtual int32_t Detect(const void* pData, int32_t nLength, IKepDetectResult** ppIResult) = 0;
    // Slot 45: one synchronous detection answered as a laser result block.
    virtual int32_t DetectLaserBlock(IKepLaserOrviResultBlock** ppIBlock) = 0;
    // Slots 46, 47: image compression mode (0 PNG, 1 JPEG high quality, 2 JPEG standard).
    virtual void SetImageCompress(int32_t nMode) = 0;
    virtual int32_t GetImageCompress() = 0;
    // Slot 48: the last system status word the device reported; sends nothing.
    virtual int32_t GetSystemStatus() = 0;
    virtual int32_t Set_8_8(double dValue) = 0;                     // slot 49: guarded
    virtual int32_t Set_8_18(int32_t nValue) = 0;                   // slot 50: guarded
    // Slot 51: copies the last rebar result. The surface pointer is lent, without a reference, until the next
    // rebar message arrives; AddRef it to keep it.
    virtual void GetRebarResult(SKepRebarResult* pResult) = 0;
    // Slot 52: selects the detection type; types 18 and 19 need one 32-bit mode word as addition data.
    virtual int32_t SetDetectType(uint32_t nType, const void* pAddition, int32_t nAdditionLength) = 0;
    virtual int32_t Set_4_13(bool bValue) = 0;                      // slot 53: guarded
    virtual int32_t Get_4_13(uint8_t* pbyValue) = 0;                // slot 54: guarded
    virtual int32_t Set_6_19(uint8_t byValue) = 0;                  // slot 55: guarded
    virtual int32_t Set_6_18(uint8_t byValue) = 0;                  // slot 56: guarded
    virtual int32_t Exec_1_11(bool bValue) = 0;                     // slot 57: guarded
    // Slot 58: guarded (false, status untouched, while detecting); the status into *pnStatus when given.
    virtual bool Get_1_11(int32_t* pnStatus) = 0;
    virtual int32_t Start() = 0;                                    // slot 59
    // Slot 60: the next image pair pushed during detection; -79970 when not detecting, -79997 on time-out.
    virtual int32_t GetDetectImage(IKepSurface** ppILeft, IKepSurface** ppIRight, uint32_t nTimeout) = 0;
    virtual int32_t Stop() = 0;                                     // slot 61
    // Slot 62: starts continuous detection; results queue up for GetDetectResult.
    virtual int32_t StartDetect(int32_t nUnused) = 0;
    // Slot 63: the oldest queued result (the host releases it); -79997 when none arrives in nTimeout ms
    // (0xFFFFFFFF waits forever).
    virtual int32_t GetDetectResult(IKepDetectResult** ppIResult, uint32_t nTimeout) = 0;
    virtual int32_t StopDetect() = 0;                               // slot 64
    virtual bool IsDetecting() = 0;                                 // slot 65: any thread, never blocks
    virtual int32_t Reserved66() = 0;                               // slot 66: 0
    // Slot 67: as StartDetect, each result handed to pICallBack on the receive thread instead of queued.
    virtual int32_t StartDetectWithCallBack(IKepLaserBlockCallBack* pICallBack, int32_t nUnused) = 0;
    virtual int32_t Reserved68(void* p, int32_t n) = 0;             // slot 68: 0
    virtual int32_t StopDetectWithCallBack() = 0;                   // slot 69
    virtual int32_t SetTriggerMode(int32_t nMode) = 0;              // slot 70: guarded
    virtual int32_t Get_6_37(uint8_t* pbyValue4) = 0;               // slot 71: guarded, 4 bytes out
    // Slot 72: guarded; -79993 unless nLower < nUpper; repeating the last accepted range sends nothing.
    virtual int32_t SetDetectParamRange(int32_t nLower, int32_t nUpper) = 0;
    virtual int32_t SetDetectParamTriple(double d1, double d2, double d3) = 0; // slot 73: guarded
    virtual int32_t SetDetectParamValue(int32_t nValue) = 0;        // slot 74: guarded
    // Slot 75: guarded; -79993 for a null list, a count of 0 or a region with negative or missing items.
    virtual int32_t SetDetectParamRegions(const SKepDetectParamRegion* pRegions, int32_t nCount) = 0;
    virtual int32_t Set_6_21(int32_t nValue) = 0;                   // slot 76
    virtual int32_t Set_2_2(int32_t nFirst, int32_t nSecond) = 0;   // slot 77
    virtual int32_t Get_2_2(int32_t* pnFirst, int32_t* pnSecond) = 0; // slot 78
    virtual int32_t Set_7_19(bool bValue) = 0;                      // slot 79
    virtual int32_t Get_7_18(uint8_t* pbyValue) = 0;                // slot 80
    virtual int32_t Set_4_17(bool bValue) = 0;                      // slot 81
    virtual int32_t Get_4_17(uint8_t* pbyValue) = 0;                // slot 82
    // Slot 83: sets the first value; when it is 0 also sets the second.
    virtual int32_t Set_7_21(int32_t nValue, int32_t nSecond) = 0;
    virtual int32_t Get_7_20(int32_t* pnValue, int32_t* pnSecond) = 0; // slot 84
    // Slot 85: head address (4 bytes, text order), head hardware address (6) and box address (4). Always 0:
    // the box changes its address and drops the connection.
    virtual int32_t SetNetwork(const uint8_t* pbyHeadIP, const uint8_t* pbyHeadMAC, const uint8_t* pbyBoxIP) = 0;
    virtual int32_t GetNetwork(uint8_t* pbyHeadIP, uint8_t* pbyHeadMAC, uint8_t* pbyBoxIP) = 0; // slot 86
    virtual int32_t Set_7_32(int32_t nUnused, const uint8_t* pbyIP) = 0;  // slot 87
    virtual int32_t Get_7_32(int32_t nUnused, uint8_t* pbyIP) = 0;        // slot 88
    // Slot 89: image transfer target, value and switch; always 0.
    virtual int32_t SetPicTrans(const uint8_t* pbyIP, int32_t nValue, bool bEnable) = 0;
    // Slot 90: the three values; the status of the last query.
    virtual int32_t GetPicTrans(uint8_t* pbyIP, int32_t* pnValue, uint8_t* pbyEnable) = 0;
    // Slot 91: wireless settings as terminated texts; -79993 when together they exceed 127 characters.
    virtual int32_t SetWifiInfo(const char* szSSID, const char* szPassword, const char* szMAC,
                                const char* szCipher) = 0;
    // Slot 92: SSID, password and cipher into 32-byte buffers (cut at 31 characters), hardware address into 6.
    virtual int32_t GetWifiInfo(char* szSSID, char* szPassword, uint8_t* pbyMAC, char* szCipher) = 0;
    virtual int32_t Set_1_128(const char* szText) = 0;              // slot 93
    virtual int32_t Set_6_22(bool bValue) = 0;                      // slot 94
    virtual bool Get_6_22(int32_t* pnStatus) = 0;                   // slot 95
    virtual int32_t Set_6_23(bool bValue) = 0;                      // slot 96
    virtual bool Get_6_23(int32_t* pnStatus) = 0;                   // slot 97
    virtual int32_t Set_3_14(int32_t nValue) = 0;                   // slot 98
    virtual int32_t Get_3_14(int32_t* pnStatus) = 0;                // slot 99: the value, 0 on failure
    virtual int32_t Reserved100(bool b) = 0;                        // slot 100: -80000
    // Slot 101: raw data sink, kept without a reference (null clears it).
    virtual void SetDataCallBack(IKepOrviCBDataCallBack* pICallBack) = 0;
    virtual int32_t Set_6_32(const uint8_t* pbyBlock128) = 0;       // slot 102: guarded
    virtual int32_t Get_6_32(uint8_t* pbyBlock128) = 0;             // slot 103: guarded
    virtual int32_t Exec_6_33(bool bValue) = 0;                     // slot 104: guarded
    virtual int32_t Set_8_22(int32_t nValue) = 0;                   // slot 105: guarded
    virtual int32_t GetRightOffsetX() = 0;                          // slot 106: cached, sends nothing
};

// Second interface of the device object: no reference count of its own, valid while the device lives. A host
// reaches it from its device pointer with
//     IKepOrviCBDataExInterface* pIDataEx = dynamic_cast<IKepOrviCBDataExInterface*>(pIDevice);
// and keeps the device's reference for as long as it uses it (do not Release through it). Host threads; the
// operations send commands and block like the device's own.
class IKepOrviCBDataExInterface {
public:
    // Slot 0: guarded; 108-byte records into pBuffer when *pnCount records fit the list; the list size into
    // *pnCount.
    virtual int32_t GetRecordList(void* pBuffer, uint32_t* pnCount) = 0;
    // Slot 1: guarded; the named data block (name shorter than 64 characters) into pBuffer; its size into
    // *pnLength. Null pBuffer asks for the size only. With a buffer, *pnLength must hold the buffer's size on
    // entry: a block that does not fit is not copied and the call answers -79993 with the needed size.
    virtual int32_t GetNamedData(const char* szName, void* pBuffer, int32_t* pnLength) = 0;
    virtual int32_t SetMultiOrviData(const void* pData, uint32_t nLength) = 0; // slot 2
    // Slot 3: the multi-head data into pBuffer (*pnLength bytes at most); the stored size into *pnLength.
    virtual int32_t GetMultiOrviData(void* pBuffer, int32_t* pnLength) = 0;

protected:
    ~IKepOrviCBDataExInterface() = default;
};

// ---------------------------------------------------------------------------------------------------------------------
// Exports
// ---------------------------------------------------------------------------------------------------------------------

// Creates a device for a record found by discovery (nInfoType 1) without touching the network. The device keeps
// one reference to each pool. *ppIDevice gets the device with one reference, or null. Any thread.
KEPORVICB_API bool KepCreateOrviCBDevice(const SDaxOrviCBDeviceInfoEx* pDeviceInfo, IKepSurfacePool* pISurfacePool,
                                         IKepMemBlockPool* pIMemBlockPool, IKepOrviCBDevice** ppIDevice);

// Connects to the device, sends the reset command (5 s limit) and disconnects. The device's status; -1 for an
// unacceptable record; -69999 when the connection fails. Any thread.
KEPORVICB_API int32_t KepResetOrviCBDevice(const SDaxOrviCBDeviceInfoEx* pDeviceInfo, IKepSurfacePool* pISurfacePool,
                                           IKepMemBlockPool* pIMemBlockPool);

// Replays a laser-line text file through the time-stamp reconstruction and logs its anomalies. Returns 0.
KEPORVICB_API int32_t KepTestLaserData(const char* szFileName);
