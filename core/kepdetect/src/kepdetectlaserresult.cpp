// The laser profile result: binding, decoding on demand, post-processing and its accessors.
#include "kepdetectlaserresult.h"

#include "keplaserpayload.h"

#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "wire point records are copied as they are");

namespace {
constexpr const char* kSource = "kepdetectlaserresult";
constexpr size_t kKeepPoints = 16384;

template <class V>
void EnsureSize(std::vector<V>& vet, int32_t nPoints)
{
    if (vet.size() < static_cast<size_t>(nPoints)) {
        vet.resize(static_cast<size_t>(nPoints));
    }
}

} // namespace

int32_t CKepDetectLaserResult::Bind(IKepOrviCBResultDataMemBlock* pIDataBlock, IKepSurfacePool* pISurfacePool,
                                    const SKepDetectCreateParam& sCreateParam)
{
    m_sBinding.Bind(pIDataBlock, pISurfacePool, sCreateParam);
    // Nothing of an earlier decode may point into the window just let go.
    m_nPointCount = 0;
    m_b2DPending = false;
    m_p3DInPayload = nullptr;
    return 0;
}

// The arrays keep their size and capacity: the point count says what is valid, and a steady stream of
// profiles then neither allocates nor clears memory per frame. Only an unusually long profile's memory is
// given back, so that an idle pooled result does not hoard it.
void CKepDetectLaserResult::Reset()
{
    if (m_vet3DPositions.size() > kKeepPoints || m_vetFloatPoints.size() > kKeepPoints) {
        std::vector<SDax2DPosition>().swap(m_vet2DPositions);
        std::vector<SDax3DPosition>().swap(m_vet3DPositions);
        std::vector<SDax3DFloatPoint>().swap(m_vetFloatPoints);
        std::vector<SDax2DPoint>().swap(m_vetLeftPixels);
        std::vector<SDax2DPoint>().swap(m_vetRightPixels);
    }
    m_sBinding.Unbind();
    m_nPointCount = 0;
    m_b2DPending = false;
    m_p3DInPayload = nullptr;
}

int32_t CKepDetectLaserResult::EnsureDecoded(int32_t nMode)
{
    if (nMode == m_nCurMode && !m_sBinding.bDirty) {
        return 0;
    }
    int32_t nResult = -1;
    if (nMode == 0 || nMode == 1) {
        try {
            nResult = Decode(nMode);
        } catch (...) {
            ClearDecoded();
            nResult = eKepInvalidArgument;
        }
    }
    // A failed decode stays failed for this mode until the parameters change or the result is reset.
    m_sBinding.bDirty = false;
    m_nCurMode = nMode;
    return nResult;
}

void CKepDetectLaserResult::ClearDecoded()
{
    m_nPointCount = 0;
    m_b2DPending = false;
    m_p3DInPayload = nullptr;
    m_sBinding.ReleaseImages();
}

int32_t CKepDetectLaserResult::Decode(int32_t nMode)
{
    ++m_nDecodeCount;
    m_nPointCount = 0;
    m_b2DPending = false;
    m_p3DInPayload = nullptr;
    if (m_sBinding.pIDataBlock == nullptr) {
        ClearDecoded();
        return eKepResultPayloadShort;
    }
    SKepMemBlockData sData;
    m_sBinding.pIDataBlock->GetData(&sData);
    const bool bActive = m_sBinding.sAfterProcParam.IsActive();
    SKepLaserPayload sPayload;
    const int32_t nResult = KepParseLaserPayload(sData.pData, sData.nSize,
                                                 bActive ? eKepTruncatedPoints : eKepResultListFailed, true, kSource,
                                                 &sPayload);
    if (nResult != eKepOK) {
        ClearDecoded();
        m_sBinding.pIDataBlock->Unlock();
        return nResult;
    }
    if (!bActive) {
        DecodePlain(sPayload.pPoints, sPayload.nPoints, nMode == 1);
    } else if (nMode == 0) {
        DecodeDouble(sPayload.pPoints, sPayload.nPoints);
    } else {
        DecodeSingle(sPayload.pPoints, sPayload.nPoints);
    }
    m_sBinding.DecodeImagesOnce(sPayload);
    m_sBinding.pIDataBlock->Unlock();
    return eKepOK;
}

// Without post-processing both modes give the points as received, their x shifted by the offset. The pixels are
// projected from the unshifted x, in mode 0 only once the host asks for them: most hosts read the points alone.
void CKepDetectLaserResult::DecodePlain(const uint8_t* pPoints, int32_t nPoints, bool bSingle)
{
    const double dXOffset = m_sBinding.sAfterProcParam.dXOffset;
    m_nPointCount = nPoints;
    m_b2DPending = true;
    // Without an offset the wire records are the output records: the host reads them in the payload, which the
    // result holds until it is released. Saves a copy of every profile.
    if (!bSingle && dXOffset == 0.0 && reinterpret_cast<uintptr_t>(pPoints) % alignof(SDax3DPosition) == 0) {
        m_p3DInPayload = reinterpret_cast<const SDax3DPosition*>(pPoints);
        return;
    }
    EnsureSize(m_vet3DPositions, nPoints);
    uint8_t* p3D = reinterpret_cast<uint8_t*>(m_vet3DPositions.data());
    int32_t i = 0;
#ifdef KEP_LASER_VECTOR
    const __m128d vXOffset = _mm_set1_pd(dXOffset);
    for (; i + 2 <= nPoints; i += 2) {
        const SKepRecordPair sPair(pPoints + static_cast<size_t>(i) * KEP_LASER_POINT_SIZE);
        const __m128d vX = _mm_add_pd(sPair.vX, vXOffset);
        double* pdOut = reinterpret_cast<double*>(p3D + static_cast<size_t>(i) * sizeof(SDax3DPosition));
        _mm_storeu_pd(pdOut, _mm_unpacklo_pd(sPair.vA0, vX));
        _mm_storeu_pd(pdOut + 2, sPair.vB0);
        _mm_storeu_pd(pdOut + 4, _mm_shuffle_pd(sPair.vA1, vX, 2));
        _mm_storeu_pd(pdOut + 6, sPair.vB1);
    }
#endif
    for (; i < nPoints; ++i) {
        SDax3DPosition s3D;
        std::memcpy(&s3D, pPoints + static_cast<size_t>(i) * KEP_LASER_POINT_SIZE, sizeof(s3D));
        s3D.dX += dXOffset;
        std::memcpy(p3D + static_cast<size_t>(i) * sizeof(SDax3DPosition), &s3D, sizeof(s3D));
    }
    if (bSingle) {
        ProjectPlain(pPoints, nPoints);
        EnsureSize(m_vetFloatPoints, nPoints);
        EnsureSize(m_vetLeftPixels, nPoints);
        EnsureSize(m_vetRightPixels, nPoints);
        for (size_t j = 0; j < static_cast<size_t>(nPoints); ++j) {
            const SDax3DPosition& s3D = m_vet3DPositions[j];
            m_vetFloatPoints[j] = SDax3DFloatPoint{KepToFloat(s3D.dX), KepToFloat(s3D.dY), KepToFloat(s3D.dZ)};
            m_vetLeftPixels[j] = m_vet2DPositions[j].ptLeft;
            m_vetRightPixels[j] = m_vet2DPositions[j].ptRight;
        }
    }
}

void CKepDetectLaserResult::ProjectPlain(const uint8_t* pPoints, int32_t nPoints)
{
    EnsureSize(m_vet2DPositions, nPoints);
    const SKepProjector oProjector(m_sBinding.dQMatrix, m_sBinding.nRightOffsetX);
    uint8_t* p2D = reinterpret_cast<uint8_t*>(m_vet2DPositions.data());
    int32_t i = 0;
#ifdef KEP_LASER_VECTOR
    for (; i + 2 <= nPoints; i += 2) {
        const SKepRecordPair sPair(pPoints + static_cast<size_t>(i) * KEP_LASER_POINT_SIZE);
        __m128i vLeftX, vLeftY, vRightX;
        oProjector.ProjectVec(sPair.vX, sPair.vY, sPair.vZ, &vLeftX, &vLeftY, &vRightX);
        KepStorePositionPair(p2D + static_cast<size_t>(i) * sizeof(SDax2DPosition), i, vLeftX, vLeftY, vRightX);
    }
#endif
    for (; i < nPoints; ++i) {
        const uint8_t* pIn = pPoints + static_cast<size_t>(i) * KEP_LASER_POINT_SIZE;
        SDax2DPosition s2D{i, {}, {}};
        oProjector.Project(KepReadDoubleLE(pIn + 8), KepReadDoubleLE(pIn + 16), KepReadDoubleLE(pIn + 24), &s2D.ptLeft,
                           &s2D.ptRight);
        std::memcpy(p2D + static_cast<size_t>(i) * sizeof(SDax2DPosition), &s2D, sizeof(s2D));
    }
    m_b2DPending = false;
}

// The pixels a plain mode-0 decode left for later, from the same payload.
void CKepDetectLaserResult::EnsurePixels()
{
    if (!m_b2DPending || m_sBinding.pIDataBlock == nullptr) {
        return;
    }
    SKepMemBlockData sData;
    m_sBinding.pIDataBlock->GetData(&sData);
    SKepLaserPayload sPayload;
    if (KepParseLaserPayload(sData.pData, sData.nSize, eKepResultListFailed, true, kSource, &sPayload) == eKepOK &&
        sPayload.nPoints == m_nPointCount) {
        ProjectPlain(sPayload.pPoints, sPayload.nPoints);
    } else {
        ClearDecoded(); // never hand out a count the pixel array does not hold
    }
    m_sBinding.pIDataBlock->Unlock();
}

void CKepDetectLaserResult::DecodeDouble(const uint8_t* pPoints, int32_t nPoints)
{
    EnsureSize(m_vet3DPositions, nPoints);
    EnsureSize(m_vet2DPositions, nPoints);
    const SKepAfterProc<double> sProc(m_sBinding.sAfterProcParam);
    SDax3DPosition* p3D = m_vet3DPositions.data();
    SDax2DPosition* p2D = m_vet2DPositions.data();
    int32_t k = 0;
    KepForEachKeptPoint<double>(
        pPoints, nPoints, SKepProjector(m_sBinding.dQMatrix, m_sBinding.nRightOffsetX), sProc,
        [&](int32_t i, double x, double y, double z, SDax2DPoint ptLeft, SDax2DPoint ptRight) {
            // The record as received (its unread bytes included) with the output index and the processed values.
            std::memcpy(&p3D[k], pPoints + static_cast<size_t>(i) * KEP_LASER_POINT_SIZE, sizeof(SDax3DPosition));
            p3D[k].nIndex = k;
            p3D[k].dX = x;
            p3D[k].dY = y;
            p3D[k].dZ = z;
            p2D[k] = SDax2DPosition{k, ptLeft, ptRight};
            ++k;
        });
    m_nPointCount = k;
}

// Single precision throughout; the kept points are also widened into the 3D and 2D positions so that every
// accessor hands out the points of the last decode.
void CKepDetectLaserResult::DecodeSingle(const uint8_t* pPoints, int32_t nPoints)
{
    EnsureSize(m_vetFloatPoints, nPoints);
    EnsureSize(m_vetLeftPixels, nPoints);
    EnsureSize(m_vetRightPixels, nPoints);
    EnsureSize(m_vet3DPositions, nPoints);
    EnsureSize(m_vet2DPositions, nPoints);
    const SKepAfterProc<float> sProc(m_sBinding.sAfterProcParam);
    int32_t k = 0;
    KepForEachKeptPoint<float>(
        pPoints, nPoints, SKepProjector(m_sBinding.dQMatrix, m_sBinding.nRightOffsetX), sProc,
        [&](int32_t, float x, float y, float z, SDax2DPoint ptLeft, SDax2DPoint ptRight) {
            const size_t nAt = static_cast<size_t>(k);
            m_vetFloatPoints[nAt] = SDax3DFloatPoint{x, y, z};
            m_vetLeftPixels[nAt] = ptLeft;
            m_vetRightPixels[nAt] = ptRight;
            m_vet3DPositions[nAt] = SDax3DPosition{k, 0, x, y, z};
            m_vet2DPositions[nAt] = SDax2DPosition{k, ptLeft, ptRight};
            ++k;
        });
    m_nPointCount = k;
}

bool CKepDetectLaserResult::GetSurface(IKepSurface** ppILeft, IKepSurface** ppIRight)
{
    // Keep a decoded mode: the images do not depend on it and the host may be reading its points.
    EnsureDecoded(m_nCurMode == 1 ? 1 : 0);
    m_sBinding.LendSurfaces(ppILeft, ppIRight);
    return m_sBinding.pILeftSurface != nullptr;
}

int32_t CKepDetectLaserResult::SetAfterProcParam(const SKepLaserResultAfterProcParam& sParam)
{
    m_sBinding.SetAfterProcParam(sParam);
    return 0;
}

const SDax3DPosition* CKepDetectLaserResult::Get3DPositions(int32_t nMode, int32_t* pnCount)
{
    EnsureDecoded(nMode);
    if (pnCount != nullptr) {
        *pnCount = m_nPointCount;
    }
    return m_p3DInPayload != nullptr ? m_p3DInPayload : m_vet3DPositions.data();
}

const SDax2DPosition* CKepDetectLaserResult::Get2DPositions(int32_t nMode, int32_t* pnCount)
{
    EnsureDecoded(nMode);
    EnsurePixels();
    if (pnCount != nullptr) {
        *pnCount = m_nPointCount;
    }
    return m_vet2DPositions.data();
}

void CKepDetectLaserResult::GetAfterProcOffset(double* pdXOffset, double* pdOffset2)
{
    m_sBinding.GetAfterProcOffset(pdXOffset, pdOffset2);
}

const SDax3DFloatPoint* CKepDetectLaserResult::Get3DFloatPoints(int32_t* pnCount)
{
    EnsureDecoded(1);
    if (pnCount != nullptr) {
        *pnCount = m_nCurMode == 1 ? m_nPointCount : 0;
    }
    return m_vetFloatPoints.data();
}

int32_t CKepDetectLaserResult::GetFloatPointPixels(const SDax2DPoint** ppLeft, const SDax2DPoint** ppRight)
{
    EnsureDecoded(1);
    if (ppLeft != nullptr) {
        *ppLeft = m_vetLeftPixels.data();
    }
    if (ppRight != nullptr) {
        *ppRight = m_vetRightPixels.data();
    }
    return m_nCurMode == 1 ? m_nPointCount : 0;
}
