// The laser profile payload: block header, point list and trailing images, the stereo projection and the
// post-processing of points. Shared by the laser profile result, the laser detect block and the kinds that
// reuse the block header, the images or the projection.
#pragma once

#include "KepOrviCBLaserResults.h"
#include "KepOrviCBStatus.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__) || defined(_M_X64)
#    include <emmintrin.h>
#endif

constexpr int32_t KEP_LASER_POINT_SIZE = 32; // wire point record: index, 4 unread bytes, x, y, z as doubles

inline int32_t KepReadInt32LE(const uint8_t* p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

// The library runs on little-endian hosts only (asserted where wire records are copied whole).
inline double KepReadDoubleLE(const uint8_t* p)
{
    double d;
    std::memcpy(&d, p, sizeof(d));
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

// Truncates toward zero after adding 0.5 (as the device does). Values that are no pixel at all (not finite,
// beyond 32 bits) give INT32_MIN, the processor's own answer on x86, without a branch.
inline int32_t KepPixelFromDouble(double d)
{
#if defined(__SSE2__) || defined(_M_X64)
    return _mm_cvttsd_si32(_mm_set_sd(d + 0.5));
#else
    const double dRounded = d + 0.5;
    if (!(dRounded > -2147483649.0 && dRounded < 2147483648.0)) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(dRounded);
#endif
}

// Narrows to single precision; out-of-range values become infinities (the processor's rounding), never an
// undefined conversion.
inline float KepToFloat(double d)
{
#if defined(__SSE2__) || defined(_M_X64)
    return _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(d)));
#else
    if (d > 3.4028234663852886e38) {
        return HUGE_VALF;
    }
    if (d < -3.4028234663852886e38) {
        return -HUGE_VALF;
    }
    return static_cast<float>(d);
#endif
}

// Projects 3D points into their left and right image pixels with the 4x4 Q matrix (row-major) and the right
// image's x offset. d is the disparity between the two images. Keeps its few matrix entries by value so that
// a decode loop holds them in registers.
struct SKepProjector {
    SKepProjector(const double* pdQ, int32_t nRightOffset)
        : q3(pdQ[3]), q7(pdQ[7]), q11(pdQ[11]), q14(pdQ[14]), q15(pdQ[15]),
          nOffset(static_cast<uint32_t>(nRightOffset))
    {
    }

    void Project(double x, double y, double z, SDax2DPoint* pLeft, SDax2DPoint* pRight) const
    {
        const double d = (q11 - z * q15) / (z * q14);
        const double w = d * q14 + q15;
        const double u = x * w - q3;
        const double v = y * w - q7;
        pLeft->x = KepPixelFromDouble(u);
        pLeft->y = KepPixelFromDouble(v);
        // Wraps like 32-bit arithmetic, without an overflow.
        pRight->x = static_cast<int32_t>(static_cast<uint32_t>(KepPixelFromDouble(u - d)) + nOffset);
        pRight->y = pLeft->y;
    }

    // Two points at once, with the same arithmetic as Project (bit for bit).
    void ProjectPair(const double* pdX, const double* pdY, const double* pdZ, SDax2DPoint* pLeft,
                     SDax2DPoint* pRight) const
    {
#if defined(__SSE2__) || defined(_M_X64)
        const __m128d vZ = _mm_set_pd(pdZ[1], pdZ[0]);
        const __m128d vQ14 = _mm_set1_pd(q14);
        const __m128d vQ15 = _mm_set1_pd(q15);
        const __m128d vHalf = _mm_set1_pd(0.5);
        const __m128d vD = _mm_div_pd(_mm_sub_pd(_mm_set1_pd(q11), _mm_mul_pd(vZ, vQ15)), _mm_mul_pd(vZ, vQ14));
        const __m128d vW = _mm_add_pd(_mm_mul_pd(vD, vQ14), vQ15);
        const __m128d vU = _mm_sub_pd(_mm_mul_pd(_mm_set_pd(pdX[1], pdX[0]), vW), _mm_set1_pd(q3));
        const __m128d vV = _mm_sub_pd(_mm_mul_pd(_mm_set_pd(pdY[1], pdY[0]), vW), _mm_set1_pd(q7));
        alignas(16) int32_t aLeftX[4];
        alignas(16) int32_t aLeftY[4];
        alignas(16) int32_t aRightX[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(aLeftX), _mm_cvttpd_epi32(_mm_add_pd(vU, vHalf)));
        _mm_store_si128(reinterpret_cast<__m128i*>(aLeftY), _mm_cvttpd_epi32(_mm_add_pd(vV, vHalf)));
        _mm_store_si128(reinterpret_cast<__m128i*>(aRightX),
                        _mm_add_epi32(_mm_cvttpd_epi32(_mm_add_pd(_mm_sub_pd(vU, vD), vHalf)),
                                      _mm_set1_epi32(static_cast<int32_t>(nOffset))));
        for (int i = 0; i < 2; ++i) {
            pLeft[i].x = aLeftX[i];
            pLeft[i].y = aLeftY[i];
            pRight[i].x = aRightX[i];
            pRight[i].y = aLeftY[i];
        }
#else
        Project(pdX[0], pdY[0], pdZ[0], &pLeft[0], &pRight[0]);
        Project(pdX[1], pdY[1], pdZ[1], &pLeft[1], &pRight[1]);
#endif
    }

#if defined(__SSE2__) || defined(_M_X64)
    // Two points held in vectors: their left x, left y (also the right y) and right x pixels in lanes 0 and 1.
    void ProjectVec(__m128d vX, __m128d vY, __m128d vZ, __m128i* pLeftX, __m128i* pLeftY, __m128i* pRightX) const
    {
        const __m128d vQ14 = _mm_set1_pd(q14);
        const __m128d vQ15 = _mm_set1_pd(q15);
        const __m128d vHalf = _mm_set1_pd(0.5);
        const __m128d vD = _mm_div_pd(_mm_sub_pd(_mm_set1_pd(q11), _mm_mul_pd(vZ, vQ15)), _mm_mul_pd(vZ, vQ14));
        const __m128d vW = _mm_add_pd(_mm_mul_pd(vD, vQ14), vQ15);
        const __m128d vU = _mm_sub_pd(_mm_mul_pd(vX, vW), _mm_set1_pd(q3));
        const __m128d vV = _mm_sub_pd(_mm_mul_pd(vY, vW), _mm_set1_pd(q7));
        *pLeftX = _mm_cvttpd_epi32(_mm_add_pd(vU, vHalf));
        *pLeftY = _mm_cvttpd_epi32(_mm_add_pd(vV, vHalf));
        *pRightX = _mm_add_epi32(_mm_cvttpd_epi32(_mm_add_pd(_mm_sub_pd(vU, vD), vHalf)),
                                 _mm_set1_epi32(static_cast<int32_t>(nOffset)));
    }
#endif

    double q3, q7, q11, q14, q15;
    uint32_t nOffset;
};

#if defined(__SSE2__) || defined(_M_X64)
#    define KEP_LASER_VECTOR 1

// Two consecutive wire records: their four 16-byte halves and x, y, z of both points in lanes 0 and 1.
struct SKepRecordPair {
    explicit SKepRecordPair(const uint8_t* p)
        : vA0(_mm_loadu_pd(reinterpret_cast<const double*>(p))),
          vB0(_mm_loadu_pd(reinterpret_cast<const double*>(p + 16))),
          vA1(_mm_loadu_pd(reinterpret_cast<const double*>(p + KEP_LASER_POINT_SIZE))),
          vB1(_mm_loadu_pd(reinterpret_cast<const double*>(p + KEP_LASER_POINT_SIZE + 16))),
          vX(_mm_unpackhi_pd(vA0, vA1)), vY(_mm_unpacklo_pd(vB0, vB1)), vZ(_mm_unpackhi_pd(vB0, vB1))
    {
    }

    __m128d vA0, vB0, vA1, vB1; // index and unread bytes as the low half of vA0/vA1: moved, never computed on
    __m128d vX, vY, vZ;
};

// Left pixel and right pixel of two points as 16-byte records (left x, left y, right x, right y).
inline void KepPixelRecords(__m128i vLeftX, __m128i vLeftY, __m128i vRightX, __m128i* pFirst, __m128i* pSecond)
{
    const __m128i vLeft = _mm_unpacklo_epi32(vLeftX, vLeftY);   // lx0 ly0 lx1 ly1
    const __m128i vRight = _mm_unpacklo_epi32(vRightX, vLeftY); // rx0 ly0 rx1 ly1
    *pFirst = _mm_unpacklo_epi64(vLeft, vRight);
    *pSecond = _mm_unpackhi_epi64(vLeft, vRight);
}

// Two 20-byte 2D positions (index, left pixel, right pixel) with the indexes nIndex and nIndex + 1.
inline void KepStorePositionPair(uint8_t* p, int32_t nIndex, __m128i vLeftX, __m128i vLeftY, __m128i vRightX)
{
    __m128i vFirst, vSecond;
    KepPixelRecords(vLeftX, vLeftY, vRightX, &vFirst, &vSecond);
    const int32_t nNext = nIndex + 1;
    std::memcpy(p, &nIndex, 4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 4), vFirst);
    std::memcpy(p + 20, &nNext, 4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 24), vSecond);
}
#endif

inline void KepProjectPoint(const double* pdQ, double x, double y, double z, int32_t nRightOffset, SDax2DPoint* pLeft,
                            SDax2DPoint* pRight)
{
    SKepProjector(pdQ, nRightOffset).Project(x, y, z, pLeft, pRight);
}

#ifdef KEP_LASER_VECTOR
// Lane-wise operations in either precision, so that one post-processing routine serves both.
namespace kepvec {
inline __m128d Set1(double d) { return _mm_set1_pd(d); }
inline __m128 Set1(float f) { return _mm_set1_ps(f); }
inline __m128d Add(__m128d a, __m128d b) { return _mm_add_pd(a, b); }
inline __m128 Add(__m128 a, __m128 b) { return _mm_add_ps(a, b); }
inline __m128d Sub(__m128d a, __m128d b) { return _mm_sub_pd(a, b); }
inline __m128 Sub(__m128 a, __m128 b) { return _mm_sub_ps(a, b); }
inline __m128d Mul(__m128d a, __m128d b) { return _mm_mul_pd(a, b); }
inline __m128 Mul(__m128 a, __m128 b) { return _mm_mul_ps(a, b); }
inline __m128d Lt(__m128d a, __m128d b) { return _mm_cmplt_pd(a, b); }
inline __m128 Lt(__m128 a, __m128 b) { return _mm_cmplt_ps(a, b); }
inline __m128d And(__m128d a, __m128d b) { return _mm_and_pd(a, b); }
inline __m128 And(__m128 a, __m128 b) { return _mm_and_ps(a, b); }
inline __m128d AndNot(__m128d a, __m128d b) { return _mm_andnot_pd(a, b); }
inline __m128 AndNot(__m128 a, __m128 b) { return _mm_andnot_ps(a, b); }
inline __m128d Or(__m128d a, __m128d b) { return _mm_or_pd(a, b); }
inline __m128 Or(__m128 a, __m128 b) { return _mm_or_ps(a, b); }
inline __m128d Xor(__m128d a, __m128d b) { return _mm_xor_pd(a, b); }
inline __m128 Xor(__m128 a, __m128 b) { return _mm_xor_ps(a, b); }
inline int Mask(__m128d a) { return _mm_movemask_pd(a); }
inline int Mask(__m128 a) { return _mm_movemask_ps(a) & 3; }
template <class T>
struct VectorOf;
template <>
struct VectorOf<double> {
    using Type = __m128d;
};
template <>
struct VectorOf<float> {
    using Type = __m128;
};
} // namespace kepvec
#endif

// The post-processing parameters in the precision T of one decode.
template <class T>
struct SKepAfterProc {
    explicit SKepAfterProc(const SKepLaserResultAfterProcParam& s)
        : bActive(s.IsActive()), bTransform(s.bEnableTransform), bFlip(s.nFlipY == 1), nFlags(s.nFilterFlags),
          tXCenter(T(s.dXCenter)), tZBase(T(s.dZBase)), tZScale(T(s.dZScale)), tXHalfWidth(T(s.dXHalfWidth)),
          tXOffset(T(s.dXOffset)), bPlain(!s.bEnableTransform && s.nFilterFlags == 0 && s.nFlipY != 1)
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
        if (bPlain) {
            x += tXOffset;
            return true;
        }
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

#ifdef KEP_LASER_VECTOR
    using V = typename kepvec::VectorOf<T>::Type;

    static V RangeKeepsPair(int32_t nFlags, int32_t nInside, int32_t nOutside, V v, const T* pRange, V vAll)
    {
        using namespace kepvec;
        if ((nFlags & nOutside) != 0) {
            return Or(Lt(v, Set1(pRange[0])), Lt(Set1(pRange[1]), v));
        }
        if ((nFlags & nInside) != 0) {
            return And(Lt(Set1(pRange[0]), v), Lt(v, Set1(pRange[1])));
        }
        return vAll;
    }

    // Apply on the two points in lanes 0 and 1, with the same arithmetic; bit j of the answer is set when
    // point j is kept.
    int ApplyPair(V& x, V& y, V& z) const
    {
        using namespace kepvec;
        const V vSign = Set1(T(-0.0));
        V vKeep = Lt(Set1(T(0)), Set1(T(1))); // all lanes set
        if (bTransform) {
            const V tX = Add(Add(Mul(Set1(tRotate[0]), x), Mul(Set1(tRotate[1]), y)), Mul(Set1(tRotate[2]), z));
            const V tY = Add(Add(Mul(Set1(tRotate[3]), x), Mul(Set1(tRotate[4]), y)), Mul(Set1(tRotate[5]), z));
            const V tZ = Mul(Sub(Set1(tZBase), Add(Add(Mul(Set1(tRotate[6]), x), Mul(Set1(tRotate[7]), y)),
                                                   Mul(Set1(tRotate[8]), z))),
                             Set1(tZScale));
            x = tX;
            y = tY;
            z = tZ;
        }
        x = Add(x, Set1(tXOffset));
        if (bTransform) {
            vKeep = AndNot(Lt(Set1(tXHalfWidth), AndNot(vSign, Sub(x, Set1(tXCenter)))), vKeep);
        }
        if (nFlags != 0) {
            using P = SKepLaserResultAfterProcParam;
            vKeep = And(vKeep, RangeKeepsPair(nFlags, P::eFilterYInside, P::eFilterYOutside, y, tYRange, vKeep));
            vKeep = And(vKeep, RangeKeepsPair(nFlags, P::eFilterZInside, P::eFilterZOutside, z, tZRange, vKeep));
            vKeep = And(vKeep, RangeKeepsPair(nFlags, P::eFilterXInside, P::eFilterXOutside, x, tXRange, vKeep));
        }
        if (bFlip) {
            y = Xor(y, vSign);
        }
        return Mask(vKeep);
    }
#endif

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
    bool bPlain; // nothing but the offset
};

// Walks the wire point records in precision T, two at a time where vectors are at hand: projects each point
// from its values as read, post-processes it, and hands each kept one to fnPoint(record index, x, y, z, left
// pixel, right pixel) with its processed values, in order.
template <class T, class F>
inline void KepForEachKeptPoint(const uint8_t* pPoints, int32_t nPoints, const SKepProjector& oCallerProjector,
                                const SKepAfterProc<T>& sCallerProc, F&& fnPoint)
{
    // Local copies: the byte stores of fnPoint could alias the caller's and reload them per point.
    const SKepProjector oProjector = oCallerProjector;
    const SKepAfterProc<T> sProc = sCallerProc;
    int32_t i = 0;
#ifdef KEP_LASER_VECTOR
    for (; i + 2 <= nPoints; i += 2) {
        const SKepRecordPair sPair(pPoints + static_cast<size_t>(i) * KEP_LASER_POINT_SIZE);
        typename SKepAfterProc<T>::V vX, vY, vZ;
        __m128i vLeftX, vLeftY, vRightX;
        if constexpr (std::is_same_v<T, float>) {
            vX = _mm_cvtpd_ps(sPair.vX);
            vY = _mm_cvtpd_ps(sPair.vY);
            vZ = _mm_cvtpd_ps(sPair.vZ);
            oProjector.ProjectVec(_mm_cvtps_pd(vX), _mm_cvtps_pd(vY), _mm_cvtps_pd(vZ), &vLeftX, &vLeftY, &vRightX);
        } else {
            vX = sPair.vX;
            vY = sPair.vY;
            vZ = sPair.vZ;
            oProjector.ProjectVec(vX, vY, vZ, &vLeftX, &vLeftY, &vRightX);
        }
        const int nKeep = sProc.ApplyPair(vX, vY, vZ);
        if (nKeep == 0) {
            continue;
        }
        alignas(16) T aX[16 / sizeof(T)], aY[16 / sizeof(T)], aZ[16 / sizeof(T)];
        alignas(16) int32_t aLeftX[4], aLeftY[4], aRightX[4];
        if constexpr (std::is_same_v<T, float>) {
            _mm_store_ps(aX, vX);
            _mm_store_ps(aY, vY);
            _mm_store_ps(aZ, vZ);
        } else {
            _mm_store_pd(aX, vX);
            _mm_store_pd(aY, vY);
            _mm_store_pd(aZ, vZ);
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(aLeftX), vLeftX);
        _mm_store_si128(reinterpret_cast<__m128i*>(aLeftY), vLeftY);
        _mm_store_si128(reinterpret_cast<__m128i*>(aRightX), vRightX);
        for (int32_t j = 0; j < 2; ++j) {
            if ((nKeep >> j) & 1) {
                fnPoint(i + j, aX[j], aY[j], aZ[j], SDax2DPoint{aLeftX[j], aLeftY[j]},
                        SDax2DPoint{aRightX[j], aLeftY[j]});
            }
        }
    }
#endif
    for (; i < nPoints; ++i) {
        const uint8_t* pRecord = pPoints + static_cast<size_t>(i) * KEP_LASER_POINT_SIZE;
        T x, y, z;
        if constexpr (std::is_same_v<T, float>) {
            x = KepToFloat(KepReadDoubleLE(pRecord + 8));
            y = KepToFloat(KepReadDoubleLE(pRecord + 16));
            z = KepToFloat(KepReadDoubleLE(pRecord + 24));
        } else {
            x = KepReadDoubleLE(pRecord + 8);
            y = KepReadDoubleLE(pRecord + 16);
            z = KepReadDoubleLE(pRecord + 24);
        }
        SDax2DPoint ptLeft, ptRight;
        oProjector.Project(x, y, z, &ptLeft, &ptRight);
        if (sProc.Apply(x, y, z)) {
            fnPoint(i, x, y, z, ptLeft, ptRight);
        }
    }
}
