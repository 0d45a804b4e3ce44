// The laser profile payload: block header, point list and trailing images, the stereo projection and the
// post-processing of points. Shared by the laser profile result, the laser detect block and the kinds that
// reuse the block header, the images or the projection.
#pragma once

#include "KepOrviCBLaserResults.h"
#include "KepOrviCBStatus.h"

#include <cmath>
#include <cstdint>
#include <cstring>

constexpr int32_t KEP_LASER_POINT_SIZE = 32; // wire point record: index, 4 unread bytes, x, y, z as doubles

inline int32_t KepReadInt32LE(const uint8_t* p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

inline double KepReadDoubleLE(const uint8_t* p)
{
    uint64_t nBits = 0;
    for (int i = 7; i >= 0; --i) {
        nBits = (nBits << 8) | p[i];
    }
    double d;
    std::memcpy(&d, &nBits, sizeof(d));
    return d;
}

// Size of the block header (0, 4 or 12 bytes) given its first 32-bit word: no header when the top byte is
// zero (the word is then the point count), 4 bytes when the low 24 bits are set, else 12 bytes.
inline int32_t KepBlockHeaderSize(uint32_t nFirstWord)
{
    if ((nFirstWord >> 24) == 0) {
        return 0;
    }
    return (nFirstWord & 0x00FFFFFFu) != 0 ? 4 : 12;
}

// Byte range of an optional image.
struct SKepImageBytes {
    const uint8_t* pData = nullptr;
    int32_t nLength = 0;
};

// The trailing left and right images. A length word is read only when more than 4 bytes remain; a length of
// 0 means no image. False when an image claims more bytes than remain.
bool KepParseTrailingImages(const uint8_t* pData, int32_t nRemain, const char* szSource, SKepImageBytes* pLeft,
                            SKepImageBytes* pRight);

// Decodes the images that are present into new surfaces (null where absent or undecodable); any surface held
// in *ppILeft / *ppIRight is released first.
void KepDecodeTrailingImages(const SKepImageBytes& sLeft, const SKepImageBytes& sRight, SDax2DPoint ptLeftOri,
                             SDax2DPoint ptRightOri, IKepSurfacePool* pISurfacePool, IKepSurface** ppILeft,
                             IKepSurface** ppIRight);

// A whole laser profile payload, checked: every range lies inside the payload.
struct SKepLaserPayload {
    const uint8_t* pPoints = nullptr; // n records of KEP_LASER_POINT_SIZE bytes
    int32_t nPoints = 0;
    SKepImageBytes sLeftImage;
    SKepImageBytes sRightImage;
};

// Checks the layout of a payload: 0, -59998 (no payload or fewer than 4 bytes) or nMalformedCode (truncated
// header, negative count, point list or image longer than the payload). Nothing is handed out on failure.
// bImagesWithoutPoints false skips the images when the count is 0. szSource names the caller in assertions.
int32_t KepParseLaserPayload(const uint8_t* pData, int32_t nSize, int32_t nMalformedCode, bool bImagesWithoutPoints,
                             const char* szSource, SKepLaserPayload* pPayload);

// Truncates toward zero after adding 0.5 (as the device does); values that are no pixel at all (not finite,
// beyond 32 bits) saturate, and NaN gives 0.
inline int32_t KepPixelFromDouble(double d)
{
    const double dRounded = d + 0.5;
    if (!(dRounded == dRounded)) {
        return 0;
    }
    if (dRounded >= 2147483647.0) {
        return INT32_MAX;
    }
    if (dRounded <= -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(dRounded);
}

// Projects a 3D point into its left and right image pixel with the 4x4 Q matrix (row-major) and the right
// image's x offset. d is the disparity between the two images.
inline void KepProjectPoint(const double* pdQ, double x, double y, double z, int32_t nRightOffset, SDax2DPoint* pLeft,
                            SDax2DPoint* pRight)
{
    const double d = (pdQ[11] - z * pdQ[15]) / (z * pdQ[14]);
    const double w = d * pdQ[14] + pdQ[15];
    const double u = x * w - pdQ[3];
    const double v = y * w - pdQ[7];
    pLeft->x = KepPixelFromDouble(u);
    pLeft->y = KepPixelFromDouble(v);
    const int64_t llRight = static_cast<int64_t>(KepPixelFromDouble(u - d)) + nRightOffset;
    pRight->x = static_cast<int32_t>(llRight > INT32_MAX ? INT32_MAX : (llRight < INT32_MIN ? INT32_MIN : llRight));
    pRight->y = pLeft->y;
}

// The post-processing parameters in the precision T of one decode.
template <class T>
struct SKepAfterProc {
    explicit SKepAfterProc(const SKepLaserResultAfterProcParam& s)
        : bActive(s.IsActive()), bTransform(s.bEnableTransform), bFlip(s.nFlipY == 1), nFlags(s.nFilterFlags),
          tXCenter(T(s.dXCenter)), tZBase(T(s.dZBase)), tZScale(T(s.dZScale)), tXHalfWidth(T(s.dXHalfWidth)),
          tXOffset(T(s.dXOffset))
    {
        for (int i = 0; i < 9; ++i) {
            tRotate[i] = T(s.dRotate[i]);
        }
        for (int i = 0; i < 2; ++i) {
            tZRange[i] = T(s.dZRange[i]);
            tYRange[i] = T(s.dYRange[i]);
            tXRange[i] = T(s.dXRange[i]);
        }
    }

    static bool RangeKeeps(int32_t nFlags, int32_t nInside, int32_t nOutside, T v, const T* pRange)
    {
        if ((nFlags & nOutside) != 0) {
            return v < pRange[0] || v > pRange[1];
        }
        if ((nFlags & nInside) != 0) {
            return pRange[0] < v && v < pRange[1];
        }
        return true;
    }

    // Transform, x offset, filter and flip of one point in place; false when the filter rejects it.
    bool Apply(T& x, T& y, T& z) const
    {
        if (bTransform) {
            const T tX = tRotate[0] * x + tRotate[1] * y + tRotate[2] * z;
            const T tY = tRotate[3] * x + tRotate[4] * y + tRotate[5] * z;
            const T tZ = (tZBase - (tRotate[6] * x + tRotate[7] * y + tRotate[8] * z)) * tZScale;
            x = tX;
            y = tY;
            z = tZ;
        }
        x += tXOffset;
        if (bTransform && std::fabs(x - tXCenter) > tXHalfWidth) {
            return false;
        }
        if (nFlags != 0) {
            using P = SKepLaserResultAfterProcParam;
            if (!RangeKeeps(nFlags, P::eFilterYInside, P::eFilterYOutside, y, tYRange) ||
                !RangeKeeps(nFlags, P::eFilterZInside, P::eFilterZOutside, z, tZRange) ||
                !RangeKeeps(nFlags, P::eFilterXInside, P::eFilterXOutside, x, tXRange)) {
                return false;
            }
        }
        if (bFlip) {
            y = -y;
        }
        return true;
    }

    bool bActive;
    bool bTransform;
    bool bFlip;
    int32_t nFlags;
    T tRotate[9];
    T tXCenter;
    T tZBase;
    T tZScale;
    T tXHalfWidth;
    T tXOffset;
    T tZRange[2];
    T tYRange[2];
    T tXRange[2];
};
