// The laser detect block: decoding a laser profile into the seven output layouts, and its images.
#include "keporvicbdetectlaserblock.h"

#include "keplaserpayload.h"

#include <algorithm>
#include <cstring>

namespace {
// Source tag passed to KepParseLaserPayload on every decode.
constexpr const char* kSource = "keporvicbdetectlaserblock";

template <class V>
inline void Put(uint8_t* p, V v)
{
    // Copies the bytes of v into the byte buffer at any alignment, without a typed store through a
    // cast pointer.
    std::memcpy(p, &v, sizeof(v));
}

#ifdef KEP_LASER_VECTOR
// The layouts without post-processing beyond the x offset: nPairPoints (even) points, all kept; answers the
// count written. Same arithmetic and bytes as the per-point path below.
template <int L>
int32_t ConvertPlainPairs(const uint8_t* pPoints, int32_t nPairPoints, const SKepProjector& oCallerProjector,
                          std::conditional_t<L == 0 || L == 6, double, float> tXOffset, uint8_t* p3D, uint8_t* p2D)
{
    // A local copy: the byte stores below could alias the caller's, which would reload the matrix per point.
    const SKepProjector oProjector = oCallerProjector;
    // Record sizes are compile-time constants per layout, so every stride below is fixed at
    // compile time.
    constexpr int32_t n3DSize = CKepOrviCBDetectLaserBlock::kRecord3DSize[L];
    constexpr int32_t n2DSize = CKepOrviCBDetectLaserBlock::kRecord2DSize[L];
    // Points i and i + 1 are loaded and written together, which is why the count handed in must be
    // even.
    for (int32_t i = 0; i < nPairPoints; i += 2) {
        // One pair: the doubles of points i and i + 1 side by side, one vector lane per point.
        const SKepRecordPair sPair(pPoints + static_cast<size_t>(i) * KEP_LASER_POINT_SIZE);
        uint8_t* p3 = p3D + static_cast<size_t>(i) * n3DSize;
        uint8_t* p2 = p2D + static_cast<size_t>(i) * n2DSize;
        __m128i vLeftX, vLeftY, vRightX;
        if constexpr (L == 0 || L == 6) {
            // Pixels are projected from the coordinates before the x offset is added; only the
            // stored x carries the offset.
            oProjector.ProjectVec(sPair.vX, sPair.vY, sPair.vZ, &vLeftX, &vLeftY, &vRightX);
            const __m128d vX = _mm_add_pd(sPair.vX, _mm_set1_pd(tXOffset));
            double* pd = reinterpret_cast<double*>(p3);
            if constexpr (L == 0) {
                // Layout 0 keeps a source point's shape: the first 8 bytes of point i, then x plus
                // offset; vB0 is stored as loaded.
                _mm_storeu_pd(pd, _mm_unpacklo_pd(sPair.vA0, vX));
                _mm_storeu_pd(pd + 2, sPair.vB0);
                // Immediate 2 takes the low lane of vA1 and the high lane of vX, giving the second
                // point's first 8 bytes and its offset x.
                _mm_storeu_pd(pd + 4, _mm_shuffle_pd(sPair.vA1, vX, 2));
                _mm_storeu_pd(pd + 6, sPair.vB1);
                const int32_t nNext = i + 1;
                // The first 4 bytes of each record are overwritten with its index; layout 0 gets
                // no quad pass, so here the index equals the source position.
                std::memcpy(p3, &i, 4);
                std::memcpy(p3 + KEP_LASER_POINT_SIZE, &nNext, 4);
                // Layout 0's 2D records are 20 bytes with the index in front, so they are written
                // here and the 16-byte stores at the loop end are skipped.
                KepStorePositionPair(p2, i, vLeftX, vLeftY, vRightX);
                continue;
            } else {
                const __m128d vZero = _mm_setzero_pd();
                // Layout 6: x plus offset, y, z and a zero double in each 32-byte record.
                _mm_storeu_pd(pd, _mm_unpacklo_pd(vX, sPair.vY));
                _mm_storeu_pd(pd + 2, _mm_unpacklo_pd(sPair.vZ, vZero));
                _mm_storeu_pd(pd + 4, _mm_unpackhi_pd(vX, sPair.vY));
                _mm_storeu_pd(pd + 6, _mm_unpackhi_pd(sPair.vZ, vZero));
            }
        } else {
            // Single precision: narrowed values, projected from their exact widening.
            const __m128 vXF = _mm_cvtpd_ps(sPair.vX);
            const __m128 vYF = _mm_cvtpd_ps(sPair.vY);
            const __m128 vZF = _mm_cvtpd_ps(sPair.vZ);
            // Projecting the widened floats makes the pixels follow the stored float values rather
            // than the original doubles.
            oProjector.ProjectVec(_mm_cvtps_pd(vXF), _mm_cvtps_pd(vYF), _mm_cvtps_pd(vZF), &vLeftX, &vLeftY,
                                  &vRightX);
            const __m128 vX = _mm_add_ps(vXF, _mm_set1_ps(tXOffset));
            const __m128 vXY = _mm_unpacklo_ps(vX, vYF); // x0 y0 x1 y1
            float* pf = reinterpret_cast<float*>(p3);
            if constexpr (L == 1) {
                const __m128 vZX = _mm_unpacklo_ps(vZF, vX); // z0 x0 z1 x1
                // _MM_SHUFFLE(3, 0, 1, 0) takes x0 y0 from vXY and z0 x1 from vZX; with the 8-byte
                // store below, two 12-byte records fill 24 bytes.
                _mm_storeu_ps(pf, _mm_shuffle_ps(vXY, vZX, _MM_SHUFFLE(3, 0, 1, 0))); // x0 y0 z0 x1
                _mm_storeh_pi(reinterpret_cast<__m64*>(pf + 4), _mm_unpacklo_ps(vYF, vZF)); // y1 z1
            } else {
                const __m128 vZ0 = _mm_unpacklo_ps(vZF, _mm_setzero_ps()); // z0 0 z1 0
                _mm_storeu_ps(pf, _mm_movelh_ps(vXY, vZ0));
                // n3DSize / 4 floats is one record, so the second point's x y z 0 lands at the
                // start of its own record.
                _mm_storeu_ps(pf + n3DSize / 4, _mm_movehl_ps(vZ0, vXY));
                // Layout 5 has 32-byte float records: floats 4 to 7 and 12 to 15, the upper halves
                // of both records, are zeroed.
                if constexpr (n3DSize == 32) {
                    _mm_storeu_ps(pf + 4, _mm_setzero_ps());
                    _mm_storeu_ps(pf + 12, _mm_setzero_ps());
                }
            }
        }
        __m128i vFirst, vSecond;
        // Two 16-byte pixel records, one per point, written back to back.
        KepPixelRecords(vLeftX, vLeftY, vRightX, &vFirst, &vSecond);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p2), vFirst);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p2 + 16), vSecond);
    }
    return nPairPoints;
}
#endif

#if defined(KEP_LASER_VECTOR) && defined(__GNUC__) && defined(__x86_64__) && !defined(__AVX__)
// Defined only for vector builds on x86-64 with GCC-style builtins and AVX not enabled for the
// whole build, so the 256-bit loop is picked at run time.
#    define KEP_LASER_AVX_DISPATCH 1
#    include <immintrin.h>

// Whether this machine runs 256-bit vector code; asked once.
bool HasAvx()
{
    // A function-local static is initialised once, even with concurrent first calls, so the CPU
    // query runs a single time.
    static const bool s_bAvx = __builtin_cpu_supports("avx") != 0;
    return s_bAvx;
}

// The single-precision layouts without post-processing beyond the x offset, four points per step in 256-bit
// vectors where the machine has them (the narrowing and widening dominate there). Every lane runs the
// operations of ConvertPlainPairs, so the bytes are the same. nQuadPoints is a multiple of 4.
template <int L>
__attribute__((target("avx"))) int32_t ConvertPlainQuadsAvx(const uint8_t* pPoints, int32_t nQuadPoints,
                                                             const SKepProjector& oCallerProjector, float fXOffset,
                                                             uint8_t* p3D, uint8_t* p2D)
{
    constexpr int32_t n3DSize = CKepOrviCBDetectLaserBlock::kRecord3DSize[L];
    static_assert(CKepOrviCBDetectLaserBlock::kRecord2DSize[L] == 16, "pixel records of 16 bytes");
    const SKepProjector o = oCallerProjector;
    // The five projector values the formula below uses, broadcast once outside the loop along with
    // 0.5 for rounding and the right-image offset.
    const __m256d vQ3 = _mm256_set1_pd(o.q3);
    const __m256d vQ7 = _mm256_set1_pd(o.q7);
    const __m256d vQ11 = _mm256_set1_pd(o.q11);
    const __m256d vQ14 = _mm256_set1_pd(o.q14);
    const __m256d vQ15 = _mm256_set1_pd(o.q15);
    const __m256d vHalf = _mm256_set1_pd(0.5);
    const __m128i vOffset = _mm_set1_epi32(static_cast<int32_t>(o.nOffset));
    const __m128 vXOffset = _mm_set1_ps(fXOffset);
    const __m128 vZero = _mm_setzero_ps();
    for (int32_t i = 0; i < nQuadPoints; i += 4) {
        // Four source points from i, 32 bytes each; the unpacking below reads x from double 1, y
        // from double 2 and z from double 3 of a point.
        const double* pd = reinterpret_cast<const double*>(pPoints + static_cast<size_t>(i) * KEP_LASER_POINT_SIZE);
        // Records 0 and 2 in one register, 1 and 3 in the other, so that in-lane unpacking gathers x, y, z.
        const __m256d vA02 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(pd)), _mm_loadu_pd(pd + 8), 1);
        const __m256d vA13 =
            _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(pd + 4)), _mm_loadu_pd(pd + 12), 1);
        const __m256d vB02 =
            _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(pd + 2)), _mm_loadu_pd(pd + 10), 1);
        const __m256d vB13 =
            _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(pd + 6)), _mm_loadu_pd(pd + 14), 1);
        // Unpacking within each 128-bit lane yields records 0 and 1 low and 2 and 3 high, so x
        // arrives in order x0 x1 x2 x3; y and z follow the same way.
        const __m128 vXF = _mm256_cvtpd_ps(_mm256_unpackhi_pd(vA02, vA13));
        const __m128 vYF = _mm256_cvtpd_ps(_mm256_unpacklo_pd(vB02, vB13));
        const __m128 vZF = _mm256_cvtpd_ps(_mm256_unpackhi_pd(vB02, vB13));
        const __m256d vX = _mm256_cvtps_pd(vXF);
        const __m256d vY = _mm256_cvtps_pd(vYF);
        const __m256d vZ = _mm256_cvtps_pd(vZF);
        // d = (q11 − z·q15) / (z·q14), w = d·q14 + q15, u = x·w − q3, v = y·w − q7; left pixel (u,
        // v), right x is u − d plus nOffset.
        const __m256d vD =
            _mm256_div_pd(_mm256_sub_pd(vQ11, _mm256_mul_pd(vZ, vQ15)), _mm256_mul_pd(vZ, vQ14));
        const __m256d vW = _mm256_add_pd(_mm256_mul_pd(vD, vQ14), vQ15);
        const __m256d vU = _mm256_sub_pd(_mm256_mul_pd(vX, vW), vQ3);
        const __m256d vV = _mm256_sub_pd(_mm256_mul_pd(vY, vW), vQ7);
        // Adding 0.5 and truncating rounds non-negative values to nearest, halves up: u = 12.3
        // gives 12, u = 12.5 gives 13.
        const __m128i vLeftX = _mm256_cvttpd_epi32(_mm256_add_pd(vU, vHalf));
        const __m128i vLeftY = _mm256_cvttpd_epi32(_mm256_add_pd(vV, vHalf));
        const __m128i vRightX =
            _mm_add_epi32(_mm256_cvttpd_epi32(_mm256_add_pd(_mm256_sub_pd(vU, vD), vHalf)), vOffset);

        __m128i* p2 = reinterpret_cast<__m128i*>(p2D + static_cast<size_t>(i) * 16);
        // Each pixel record is left x, left y, right x, then left y again: vLeft01 is lx0 ly0 lx1
        // ly1, vRight01 is rx0 ly0 rx1 ly1, and each 64-bit unpack joins one point's halves.
        const __m128i vLeft01 = _mm_unpacklo_epi32(vLeftX, vLeftY);
        const __m128i vRight01 = _mm_unpacklo_epi32(vRightX, vLeftY);
        const __m128i vLeft23 = _mm_unpackhi_epi32(vLeftX, vLeftY);
        const __m128i vRight23 = _mm_unpackhi_epi32(vRightX, vLeftY);
        _mm_storeu_si128(p2, _mm_unpacklo_epi64(vLeft01, vRight01));
        _mm_storeu_si128(p2 + 1, _mm_unpackhi_epi64(vLeft01, vRight01));
        _mm_storeu_si128(p2 + 2, _mm_unpacklo_epi64(vLeft23, vRight23));
        _mm_storeu_si128(p2 + 3, _mm_unpackhi_epi64(vLeft23, vRight23));

        // As on the pair path, the x offset goes into the stored x only, after projection.
        const __m128 vXO = _mm_add_ps(vXF, vXOffset);
        const __m128 vXY01 = _mm_unpacklo_ps(vXO, vYF);  // x0 y0 x1 y1
        const __m128 vZ01 = _mm_unpacklo_ps(vZF, vZero); // z0 0 z1 0
        const __m128 vXY23 = _mm_unpackhi_ps(vXO, vYF);
        const __m128 vZ23 = _mm_unpackhi_ps(vZF, vZero);
        // movelh and movehl split each interleaved pair into two x y z 0 records.
        const __m128 vRec0 = _mm_movelh_ps(vXY01, vZ01); // x y z 0
        const __m128 vRec1 = _mm_movehl_ps(vZ01, vXY01);
        const __m128 vRec2 = _mm_movelh_ps(vXY23, vZ23);
        const __m128 vRec3 = _mm_movehl_ps(vZ23, vXY23);
        float* pf = reinterpret_cast<float*>(p3D + static_cast<size_t>(i) * n3DSize);
        if constexpr (L == 1) {
            // Packed 12-byte records: x0 y0 z0 x1 | y1 z1 x2 y2 | z2 x3 y3 z3.
            const __m128 vZ0X1 = _mm_shuffle_ps(vRec0, vRec1, _MM_SHUFFLE(0, 0, 2, 2));
            const __m128 vZ2X3 = _mm_shuffle_ps(vRec2, vRec3, _MM_SHUFFLE(0, 0, 2, 2));
            // x0 y0 from vRec0 and z0 x1 from vZ0X1, which holds z0 z0 x1 x1.
            _mm_storeu_ps(pf, _mm_shuffle_ps(vRec0, vZ0X1, _MM_SHUFFLE(2, 0, 1, 0)));
            // y1 z1 from vRec1, then x2 y2 from vRec2.
            _mm_storeu_ps(pf + 4, _mm_shuffle_ps(vRec1, vRec2, _MM_SHUFFLE(1, 0, 2, 1)));
            // z2 x3 from vZ2X3, which holds z2 z2 x3 x3, then y3 z3 from vRec3.
            _mm_storeu_ps(pf + 8, _mm_shuffle_ps(vZ2X3, vRec3, _MM_SHUFFLE(2, 1, 2, 0)));
        } else {
            // 16-byte layouts take each x y z 0 record whole; the 32-byte one also zeroes the
            // upper 16 bytes of each below.
            constexpr int32_t nStep = n3DSize / 4;
            _mm_storeu_ps(pf, vRec0);
            _mm_storeu_ps(pf + nStep, vRec1);
            _mm_storeu_ps(pf + 2 * nStep, vRec2);
            _mm_storeu_ps(pf + 3 * nStep, vRec3);
            if constexpr (n3DSize == 32) {
                _mm_storeu_ps(pf + 4, vZero);
                _mm_storeu_ps(pf + 4 + nStep, vZero);
                _mm_storeu_ps(pf + 4 + 2 * nStep, vZero);
                _mm_storeu_ps(pf + 4 + 3 * nStep, vZero);
            }
        }
    }
    return nQuadPoints;
}
#endif

// Writes the kept points of one layout: L 0 and 6 compute in double precision, 1 to 5 in single precision.
// Bytes of a record that carry no value are zeroed so that no stale buffer content leaks out.
template <int L>
int32_t ConvertPoints(const uint8_t* pPoints, int32_t nPoints, const SKepLaserResultAfterProcParam& sParam,
                      const double* pdQ, int32_t nRightOffset, uint8_t* p3D, uint8_t* p2D)
{
    using T = std::conditional_t<L == 0 || L == 6, double, float>;
    constexpr int32_t n3DSize = CKepOrviCBDetectLaserBlock::kRecord3DSize[L];
    constexpr int32_t n2DSize = CKepOrviCBDetectLaserBlock::kRecord2DSize[L];
    // Supplies tXOffset and bPlain; when bPlain is false every point goes through
    // KepForEachKeptPoint, which may drop points.
    const SKepAfterProc<T> sProc(sParam);
    const SKepProjector oProjector(pdQ, nRightOffset);
    // Records written so far; output is packed by k, so once points are dropped a record's index
    // is below its source position.
    int32_t k = 0;
#ifdef KEP_LASER_VECTOR
    if (sProc.bPlain) {
        // Every point is kept: two at a time in vectors, the odd last one below.
#    ifdef KEP_LASER_AVX_DISPATCH
        if constexpr (L >= 1 && L <= 5) {
            if (HasAvx()) {
                // Whole quads only: nPoints = 11 gives 8 here.
                k = ConvertPlainQuadsAvx<L>(pPoints, nPoints & ~3, oProjector, sProc.tXOffset, p3D, p2D);
            }
        }
#    endif
        // Input and output advance by k together, which holds because nothing was dropped. With 11
        // points and AVX, (11 − 8) & ~1 = 2 more make k = 10; without AVX, 11 & ~1 = 10 at once.
        k += ConvertPlainPairs<L>(pPoints + static_cast<size_t>(k) * KEP_LASER_POINT_SIZE, (nPoints - k) & ~1,
                                  oProjector, sProc.tXOffset, p3D + static_cast<size_t>(k) * n3DSize,
                                  p2D + static_cast<size_t>(k) * n2DSize);
    }
#endif
    const int32_t nDone = k;
    const uint8_t* pRest = pPoints + static_cast<size_t>(nDone) * KEP_LASER_POINT_SIZE;
    // The remainder: the last odd point on the plain path, or every point otherwise; nRest counts
    // from pRest.
    KepForEachKeptPoint<T>(pRest, nPoints - nDone, oProjector, sProc, [&](int32_t nRest, T x, T y, T z,
                                                                           SDax2DPoint ptLeft, SDax2DPoint ptRight) {
        const int32_t i = nDone + nRest;
        uint8_t* p3 = p3D + static_cast<size_t>(k) * n3DSize;
        uint8_t* p2 = p2D + static_cast<size_t>(k) * n2DSize;
        if constexpr (L == 0) {
            // Layout 0 starts from a raw copy of the source point, so bytes not written below keep
            // the source's values.
            std::memcpy(p3, pPoints + static_cast<size_t>(i) * KEP_LASER_POINT_SIZE, KEP_LASER_POINT_SIZE);
            Put<int32_t>(p3, k);
            Put<T>(p3 + 8, x);
            Put<T>(p3 + 16, y);
            Put<T>(p3 + 24, z);
            // The 2D record also leads with k, shifting the pixels by 4 bytes to make 20.
            Put<int32_t>(p2, k);
            p2 += 4;
        } else {
            Put<T>(p3, x);
            Put<T>(p3 + sizeof(T), y);
            Put<T>(p3 + 2 * sizeof(T), z);
            // Padding after x y z: 4 bytes for layouts 2 to 4, 20 for layout 5, 8 for layout 6,
            // none for packed layout 1.
            if constexpr (n3DSize > 3 * static_cast<int32_t>(sizeof(T))) {
                std::memset(p3 + 3 * sizeof(T), 0, n3DSize - 3 * sizeof(T));
            }
        }
        Put<int32_t>(p2, ptLeft.x);
        Put<int32_t>(p2 + 4, ptLeft.y);
        Put<int32_t>(p2 + 8, ptRight.x);
        Put<int32_t>(p2 + 12, ptRight.y);
        ++k;
    });
    // The number of points kept, which Decode hands out as the count of both arrays.
    return k;
}

using ConvertFn = int32_t (*)(const uint8_t*, int32_t, const SKepLaserResultAfterProcParam&, const double*, int32_t,
                              uint8_t*, uint8_t*);
// Indexed by layout; Decode checks the range before calling through it.
constexpr ConvertFn kConvert[CKepOrviCBDetectLaserBlock::kLayoutCount] = {
    ConvertPoints<0>, ConvertPoints<1>, ConvertPoints<2>, ConvertPoints<3>,
    ConvertPoints<4>, ConvertPoints<5>, ConvertPoints<6>,
};
} // namespace

CKepOrviCBDetectLaserBlock::~CKepOrviCBDetectLaserBlock()
{
    // The working buffer is held locked while owned, so it is unlocked before its reference is
    // released.
    if (m_pIWorkBuffer != nullptr) {
        m_pIWorkBuffer->Unlock();
    }
    SafeRelease(m_pIWorkBuffer);
    SafeRelease(m_pIMemBlockPool);
}

bool CKepOrviCBDetectLaserBlock::Init(IKepMemBlockPool* pIMemBlockPool, IKepOrviCBResultDataMemBlock* pIDataBlock,
                                      IKepSurfacePool* pISurfacePool, const SKepDetectCreateParam& sCreateParam)
{
    // The pool reference is released in the destructor.
    SKepLaserBinding::Keep(m_pIMemBlockPool, pIMemBlockPool);
    m_sBinding.Bind(pIDataBlock, pISurfacePool, sCreateParam);
    // Always reports success; the data block and surface pool go to the binding.
    return true;
}

void CKepOrviCBDetectLaserBlock::Reset()
{
    // Unlike the destructor, keeps the working buffer and m_nCurLayout for the next binding.
    m_sBinding.Unbind();
    m_nPointCount = 0;
    m_p3DOutput = nullptr;
    m_p2DOutput = nullptr;
}

void CKepOrviCBDetectLaserBlock::ClearDecoded()
{
    m_nPointCount = 0;
    m_p3DOutput = nullptr;
    m_p2DOutput = nullptr;
    // Images of the last decode are released too, not only the records.
    m_sBinding.ReleaseImages();
}

int32_t CKepOrviCBDetectLaserBlock::EnsureDecoded(int32_t nLayout)
{
    // Same layout on unchanged data: pointers already handed out stay valid and nothing is redone.
    if (nLayout == m_nCurLayout && !m_sBinding.bDirty) {
        return 0;
    }
    int32_t nResult;
    try {
        nResult = Decode(nLayout);
    } catch (...) {
        // Any exception from parsing or conversion drops the decoded state and is reported as an
        // invalid argument.
        ClearDecoded();
        nResult = eKepInvalidArgument;
    }
    // Marked current and clean even on failure, so asking again for the same layout returns 0
    // without retrying until the binding is dirtied or another layout is asked for; the outputs
    // stay null with count 0.
    m_sBinding.bDirty = false;
    m_nCurLayout = nLayout;
    return nResult;
}

// The working buffer stays locked while the block holds it: the host reads the decoded records through the
// pointers handed out.
bool CKepOrviCBDetectLaserBlock::PrepareWorkBuffer(int32_t nSize, uint8_t** ppBuffer)
{
    // The buffer only grows: a big enough one is reused, a smaller one is unlocked and dropped.
    if (m_pIWorkBuffer != nullptr && m_pIWorkBuffer->GetSize() < nSize) {
        m_pIWorkBuffer->Unlock();
        SafeRelease(m_pIWorkBuffer);
    }
    if (m_pIWorkBuffer == nullptr) {
        if (m_pIMemBlockPool == nullptr || !m_pIMemBlockPool->CreateMemBlock(nSize, &m_pIWorkBuffer) ||
            m_pIWorkBuffer == nullptr) {
            m_pIWorkBuffer = nullptr;
            return false;
        }
        SKepMemBlockData sWork;
        if (!m_pIWorkBuffer->Lock(&sWork) || sWork.pData == nullptr || sWork.nSize < nSize) {
            m_pIWorkBuffer->Unlock();
            SafeRelease(m_pIWorkBuffer);
            return false;
        }
        // The locked address is kept so that later decodes reuse the buffer without locking again.
        m_pWorkData = sWork.pData;
    }
    *ppBuffer = m_pWorkData;
    return true;
}

int32_t CKepOrviCBDetectLaserBlock::Decode(int32_t nLayout)
{
    // Counts real decodes, not cache hits, so tests can tell whether EnsureDecoded reused a
    // result.
    ++m_nDecodeCount;
    // Cleared first so every early return hands out null pointers with count 0.
    m_nPointCount = 0;
    m_p3DOutput = nullptr;
    m_p2DOutput = nullptr;
    if (m_sBinding.pIDataBlock == nullptr) {
        ClearDecoded();
        return eKepResultPayloadShort;
    }
    SKepMemBlockData sData;
    // GetData locks the underlying block; every return from here on unlocks it.
    m_sBinding.pIDataBlock->GetData(&sData);
    SKepLaserPayload sPayload;
    const int32_t nParse =
        KepParseLaserPayload(sData.pData, sData.nSize, eKepTruncatedPoints, false, kSource, &sPayload);
    // A payload with no points returns nParse, here eKepOK, with count 0 and no images.
    if (nParse != eKepOK || sPayload.nPoints == 0) {
        // Nothing to hand out: a malformed payload, or no points (whose images are not decoded).
        ClearDecoded();
        m_sBinding.pIDataBlock->Unlock();
        return nParse;
    }
    // Checked only after a successful parse, so a malformed payload reports its parse error even
    // for an unknown layout; this return keeps earlier images.
    if (nLayout < 0 || nLayout >= kLayoutCount) {
        m_sBinding.pIDataBlock->Unlock();
        return -1;
    }
    // Room for at least 2048 points; a longer profile gets a bigger buffer.
    const int64_t llSize = static_cast<int64_t>(std::max(sPayload.nPoints, kMinBufferPoints)) *
                           (kRecord3DSize[nLayout] + kRecord2DSize[nLayout]);
    uint8_t* pBuffer = nullptr;
    // Layout 1 takes 12 + 16 = 28 bytes per point, so 1000 points reserve 2048 × 28 = 57344 bytes;
    // 5000 points in layout 0 need 5000 × 52 = 260000. Sizes past INT32_MAX are refused before the
    // narrowing cast.
    if (llSize > INT32_MAX || !PrepareWorkBuffer(static_cast<int32_t>(llSize), &pBuffer)) {
        KepLogUtils::PrintLog(1, "Laser block: no working buffer of %lld bytes", static_cast<long long>(llSize));
        m_sBinding.pIDataBlock->Unlock();
        return eKepNoMemBlock;
    }
    uint8_t* p3D = pBuffer;
    // The 2D array starts after nPoints 3D records, e.g. byte 12000 for 1000 points in layout 1,
    // even if fewer points are kept.
    uint8_t* p2D = pBuffer + static_cast<size_t>(sPayload.nPoints) * kRecord3DSize[nLayout];
    m_nPointCount = kConvert[nLayout](sPayload.pPoints, sPayload.nPoints, m_sBinding.sAfterProcParam, m_sBinding.dQMatrix,
                                      m_sBinding.nRightOffsetX, p3D, p2D);
    m_p3DOutput = p3D;
    m_p2DOutput = p2D;
    // Images are decoded from the same payload while it is still locked.
    m_sBinding.DecodeImagesOnce(sPayload);
    m_sBinding.pIDataBlock->Unlock();
    return eKepOK;
}

bool CKepOrviCBDetectLaserBlock::GetSurface(IKepSurface** ppILeft, IKepSurface** ppIRight)
{
    // Keep a decoded layout: the images do not depend on it and the host may be reading its records.
    EnsureDecoded(m_nCurLayout >= 0 && m_nCurLayout < kLayoutCount ? m_nCurLayout : 0);
    // Surfaces are lent even when decoding failed; the method always answers true.
    m_sBinding.LendSurfaces(ppILeft, ppIRight);
    return true;
}

void CKepOrviCBDetectLaserBlock::SetAfterProcParam(const SKepLaserResultAfterProcParam& sParam)
{
    m_sBinding.SetAfterProcParam(sParam);
}

void CKepOrviCBDetectLaserBlock::GetAfterProcOffset(double* pdXOffset, double* pdOffset2)
{
    m_sBinding.GetAfterProcOffset(pdXOffset, pdOffset2);
}

const void* CKepOrviCBDetectLaserBlock::GetPoints3D(int32_t nLayout, int32_t* pnCount)
{
    // A different layout re-decodes into the same working buffer, overwriting records that an
    // earlier layout's pointers still address.
    EnsureDecoded(nLayout);
    if (pnCount != nullptr) {
        *pnCount = m_p3DOutput != nullptr ? m_nPointCount : 0;
    }
    return m_p3DOutput;
}

const void* CKepOrviCBDetectLaserBlock::GetPoints2D(int32_t nLayout, int32_t* pnCount)
{
    EnsureDecoded(nLayout);
    // Shares m_nPointCount with GetPoints3D, so both arrays of one layout line up record for
    // record.
    if (pnCount != nullptr) {
        *pnCount = m_p2DOutput != nullptr ? m_nPointCount : 0;
    }
    return m_p2DOutput;
}

bool KepCreateDetectLaserBlock(IKepOrviCBResultDataMemBlock* pIDataBlock, IKepMemBlockPool* pIMemBlockPool,
                               IKepSurfacePool* pISurfacePool, const SKepDetectCreateParam& sCreateParam,
                               IKepLaserOrviResultBlock** ppIBlock)
{
    // Arguments are reordered to Init's order, memory pool first.
    return KepCreateObject<CKepOrviCBDetectLaserBlock>(ppIBlock, pIMemBlockPool, pIDataBlock, pISurfacePool,
                                                       sCreateParam);
}
