// Result base interfaces shared by every result kind, and the laser profile result and laser detect block.
#pragma once

#include "KepKernel.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------------------------------------------------------------
// Detection kinds
// ---------------------------------------------------------------------------------------------------------------------

// The kind of detection the device runs and each result reports (GetDetectType). Values 13 to 16 name no kind.
enum EKepDetectType : int32_t {
    eKepDetectLaser = 0,
    eKepDetectLaserPlain = 1,        // laser profile; has no configuration object
    eKepDetectLaserObject = 2,
    eKepDetectPeakValley = 3,
    eKepDetectLine = 4,
    eKepDetectRect = 5,
    eKepDetectTriangle = 6,
    eKepDetectWorkPieceSlot = 7,
    eKepDetectCowNipple = 8,
    eKepDetectRedDates = 9,
    eKepDetectAsparagus = 10,
    eKepDetect3DObject = 11,
    eKepDetectCircle = 12,
    eKepDetectLaserDeviceMode0 = 17, // laser profile; the device runs its detection mode 0
    eKepDetectInfraredMark = 18,
    eKepDetectInfraredMarkMode = 19, // infrared marks; the device mode comes with the setting's addition data
    eKepDetectLaserDeviceMode3 = 20, // laser profile; the device runs its detection mode 3
    eKepDetectLaserAlt = 21,         // laser profile
};

// ---------------------------------------------------------------------------------------------------------------------
// Pooled results
// ---------------------------------------------------------------------------------------------------------------------

class IKepPoolUnknown;

// A result object that lives in a pool of its kind. When the host drops its last reference the result is
// cleared and goes back to the pool for a later frame; the pool outlives every result it handed out.
class IKepPoolElement : public IKepUnknown {
public:
    // Slot 2: pool-aware; returns the count after the decrement.
    int32_t Release() override = 0;
    // Slot 3: clears the content (the pool calls it when the result comes back).
    virtual void Reset() = 0;
    // Slot 4: the pool this element belongs to while handed out; null detaches it. Used by the library.
    virtual void SetPool(IKepPoolUnknown* pIPool) = 0;
};

// What every result kind answers. Results are read on one thread at a time; releasing a result may happen on
// any thread.
class IKepDetectResult : public IKepPoolElement {
public:
    // Slot 5: the EKepDetectType of this kind.
    virtual int32_t GetDetectType() = 0;
    // Slot 6: the result's image(s), one added reference each; true when the first exists. Kinds with one image
    // write only the first pointer; kinds without images write nothing and answer false.
    virtual bool GetSurface(IKepSurface** ppISurface, IKepSurface** ppISurface2) = 0;
    // Slot 7: time stamp of the data block in microseconds.
    virtual uint64_t GetTimeStamp() = 0;
    // Slot 8: frame index of the data block (0 in kinds that keep none).
    virtual uint64_t GetFrameIdx() = 0;
    // Slot 9: copies the kind's name into szName (at least 256 bytes).
    virtual void GetName(char* szName) = 0;
    // Slot 10
    virtual bool IsValid() = 0;
    // Slot 11
    virtual bool HasError() = 0;
};

// ---------------------------------------------------------------------------------------------------------------------
// Laser profile records
// ---------------------------------------------------------------------------------------------------------------------

// One profile point located in the left and the right camera image (pixels).
struct SDax2DPosition {
    int32_t nIndex = 0;
    SDax2DPoint ptLeft;
    SDax2DPoint ptRight;
};
static_assert(sizeof(SDax2DPosition) == 20, "SDax2DPosition layout");

// One profile point in space; the same byte positions as the point record on the wire.
struct SDax3DPosition {
    int32_t nIndex = 0;
    int32_t nReserved = 0;
    double dX = 0.0;
    double dY = 0.0;
    double dZ = 0.0;
};
static_assert(sizeof(SDax3DPosition) == 32, "SDax3DPosition layout");
static_assert(offsetof(SDax3DPosition, dX) == 8 && offsetof(SDax3DPosition, dY) == 16 &&
                  offsetof(SDax3DPosition, dZ) == 24,
              "SDax3DPosition offsets");

// One profile point in space in single precision (mode 1 of the laser profile result).
struct SDax3DFloatPoint {
    float fX = 0.0f;
    float fY = 0.0f;
    float fZ = 0.0f;
};
static_assert(sizeof(SDax3DFloatPoint) == 12, "SDax3DFloatPoint layout");

// Post-processing applied to a laser profile: coordinate transform with an x window, range filter, x offset
// and flip of y. Active when bEnableTransform, nFilterFlags or nFlipY is set.
struct SKepLaserResultAfterProcParam {
    // Range filter bits: "inside" keeps low < v < high, "outside" keeps v < low or v > high.
    enum : int32_t {
        eFilterYInside = 0x1,
        eFilterYOutside = 0x2,
        eFilterZInside = 0x10,
        eFilterZOutside = 0x20,
        eFilterXInside = 0x100,
        eFilterXOutside = 0x200,
    };

    // A value record: copied, never deleted through a base, so IsEqual keeps slot 0 (no virtual destructor).
    SKepLaserResultAfterProcParam() = default;
    SKepLaserResultAfterProcParam(const SKepLaserResultAfterProcParam&) = default;
    SKepLaserResultAfterProcParam& operator=(const SKepLaserResultAfterProcParam&) = default;

    // Slot 0: equal within 1e-8 on every float; of the three ranges only the one the filter bits use first
    // (y, else z, else x) is compared.
    virtual bool IsEqual(const SKepLaserResultAfterProcParam& sOther) const
    {
        const auto Near = [](double a, double b) { return std::fabs(a - b) <= 1e-8; };
        if (bEnableTransform != sOther.bEnableTransform || std::memcmp(dRotate, sOther.dRotate, sizeof(dRotate)) != 0 ||
            !Near(dXCenter, sOther.dXCenter) || !Near(dZBase, sOther.dZBase) || !Near(dZScale, sOther.dZScale) ||
            !Near(dXHalfWidth, sOther.dXHalfWidth) || nFilterFlags != sOther.nFilterFlags) {
            return false;
        }
        const double* pdMine = nullptr;
        const double* pdTheirs = nullptr;
        if ((nFilterFlags & (eFilterYInside | eFilterYOutside)) != 0) {
            pdMine = dYRange;
            pdTheirs = sOther.dYRange;
        } else if ((nFilterFlags & (eFilterZInside | eFilterZOutside)) != 0) {
            pdMine = dZRange;
            pdTheirs = sOther.dZRange;
        } else if ((nFilterFlags & (eFilterXInside | eFilterXOutside)) != 0) {
            pdMine = dXRange;
            pdTheirs = sOther.dXRange;
        }
        if (pdMine != nullptr && (!Near(pdMine[0], pdTheirs[0]) || !Near(pdMine[1], pdTheirs[1]))) {
            return false;
        }
        return Near(dOffset2, sOther.dOffset2) && Near(dXOffset, sOther.dXOffset) && nFlipY == sOther.nFlipY &&
               nReserved1 == sOther.nReserved1 && bReserved2 == sOther.bReserved2 &&
               nReserved3 == sOther.nReserved3 && nReserved4 == sOther.nReserved4;
    }

    bool IsActive() const { return bEnableTransform || nFilterFlags != 0 || nFlipY != 0; }

    bool bEnableTransform = false;   // transform and x window
    double dRotate[9] = {};          // 3x3, row-major
    double dXCenter = 0.0;           // centre of the x window
    double dZBase = 0.0;             // z' = (dZBase - row 3 of dRotate . p) * dZScale
    double dZScale = 0.0;
    double dXHalfWidth = 0.0;        // half width of the x window
    int32_t nFilterFlags = 0;        // eFilter* bits
    double dZRange[2] = {};          // low, high
    double dYRange[2] = {};
    double dXRange[2] = {};
    double dOffset2 = 0.0;           // reported by GetAfterProcOffset, not applied
    double dXOffset = 0.0;           // added to every x
    int32_t nFlipY = 0;              // 1: negate y of kept points
    int32_t nReserved1 = 1;
    bool bReserved2 = false;
    int32_t nReserved3 = 0;
    int32_t nReserved4 = 0;
    bool bReserved5 = true;          // not compared
};

// ---------------------------------------------------------------------------------------------------------------------
// Laser profile result
// ---------------------------------------------------------------------------------------------------------------------

// One laser profile. It decodes its payload the first time points or images are asked for, and again after a
// parameter change. Mode 0 computes in double precision, mode 1 in single precision. Returned arrays belong to
// the result and stay valid until the next decode or until the result is released.
class IKepDetectLaserResult : public IKepDetectResult {
public:
    // Slot 12: takes the parameters when they differ from the held ones (the next access decodes again); 0.
    virtual int32_t SetAfterProcParam(const SKepLaserResultAfterProcParam& sParam) = 0;
    // Slot 13: reserved.
    virtual void Reserved13(void* pReserved) = 0;
    // Slot 14: decodes with nMode if needed; *pnCount points and the first of them. In mode 1 the points are the
    // double-precision records as received (plus the x offset), or, after post-processing, the single-precision
    // results widened to double. A failed decode gives 0 points.
    virtual const SDax3DPosition* Get3DPositions(int32_t nMode, int32_t* pnCount) = 0;
    // Slot 15: the same points as pixels in the left and the right image.
    virtual const SDax2DPosition* Get2DPositions(int32_t nMode, int32_t* pnCount) = 0;
    // Slot 16: the parameters' x offset and second offset.
    virtual void GetAfterProcOffset(double* pdXOffset, double* pdOffset2) = 0;
    // Slots 17 to 21: reserved.
    virtual int64_t Reserved17() = 0;
    virtual void Reserved18(char* szText) = 0;
    virtual bool Reserved19() = 0;
    virtual void Reserved20() = 0;
    virtual void Reserved21(void* pReserved) = 0;
    // Slot 22: decodes with mode 1 if needed; the single-precision points.
    virtual const SDax3DFloatPoint* Get3DFloatPoints(int32_t* pnCount) = 0;
    // Slot 23: decodes with mode 1 if needed; the left and right pixels of the single-precision points.
    virtual int32_t GetFloatPointPixels(const SDax2DPoint** ppLeft, const SDax2DPoint** ppRight) = 0;
};

// ---------------------------------------------------------------------------------------------------------------------
// Laser detect block
// ---------------------------------------------------------------------------------------------------------------------

// Root of the data blocks handed to a laser block callback.
class IKepDataBlock : public IKepUnknown {};

class IKepBaseDataBlock : public IKepDataBlock {
public:
    // Slot 3: decodes (layout 0) if needed; the left and right image with one added reference each, null where
    // absent. Always true.
    virtual bool GetSurface(IKepSurface** ppILeft, IKepSurface** ppIRight) = 0;
    // Slot 4: reserved.
    virtual void Reserved4(void* pReserved) = 0;
    // Slot 5
    virtual int64_t GetFrameIdx() = 0;
    // Slot 6: microseconds.
    virtual int64_t GetTimeStamp() = 0;
};

// One laser profile decoded into a flat buffer in a layout the caller picks (0 to 6):
//   layout 0: 3D record 32 bytes (int32 index, 4 bytes as received, x, y, z double), 2D record 20 bytes
//             (int32 index, left x, y, right x, y);
//   layout 1: 3D record 12 bytes (x, y, z float), 2D record 16 bytes (left x, y, right x, y);
//   layouts 2, 3, 4: 3D record 16 bytes (x, y, z float, 4 bytes zero), 2D record 16 bytes;
//   layout 5: 3D record 32 bytes (x, y, z float, 20 bytes zero), 2D record 16 bytes;
//   layout 6: 3D record 32 bytes (x, y, z double, 8 bytes zero), 2D record 16 bytes.
// Layouts 1 to 5 compute in single precision, 0 and 6 in double precision. Returned pointers stay valid until the
// next decode with another layout or after a parameter change. Used on the thread that received the block.
class IKepLaserOrviResultBlock : public IKepBaseDataBlock {
public:
    // Slot 7: takes the parameters when they differ from the held ones (the next access decodes again).
    virtual void SetAfterProcParam(const SKepLaserResultAfterProcParam& sParam) = 0;
    // Slot 8, 9: low 32 bits.
    virtual uint32_t GetTimeStamp32() = 0;
    virtual uint32_t GetFrameIdx32() = 0;
    // Slots 10 to 14: reserved.
    virtual int64_t Reserved10() = 0;
    virtual void Reserved11(char* szText) = 0;
    virtual void Reserved12(bool bReserved) = 0;
    virtual bool Reserved13() = 0;
    virtual bool Reserved14() = 0;
    // Slot 15: the parameters' x offset and second offset.
    virtual void GetAfterProcOffset(double* pdXOffset, double* pdOffset2) = 0;
    // Slot 16: decodes with nLayout if needed; *pnCount kept points and the first 3D record (null when none).
    virtual const void* GetPoints3D(int32_t nLayout, int32_t* pnCount) = 0;
    // Slot 17: the same, with the first 2D record.
    virtual const void* GetPoints2D(int32_t nLayout, int32_t* pnCount) = 0;
    // Slots 18 to 21: reserved.
    virtual int32_t Reserved18(int32_t nReserved, void* pReserved1, void* pReserved2) = 0;
    virtual bool Reserved19() = 0;
    virtual int64_t Reserved20() = 0;
    virtual void Reserved21(intptr_t nReserved1, intptr_t nReserved2, intptr_t nReserved3) = 0;
    // Slot 22: points kept by the last decode.
    virtual int32_t GetPointCount() = 0;
    // Slots 23 to 28: reserved.
    virtual void Reserved23(void* pReserved1, void* pReserved2) = 0;
    virtual int64_t Reserved24() = 0;
    virtual bool Reserved25() = 0;
    virtual void Reserved26(void* pReserved) = 0;
    virtual bool Reserved27(void* pReserved) = 0;
    virtual void Reserved28(void* pReserved) = 0;
};
