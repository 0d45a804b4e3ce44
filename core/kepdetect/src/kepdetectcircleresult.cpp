// Circle object result: a measuring pass bounds every count by the bytes present, a filling pass decodes.
#include "kepdetectcircleresult.h"

#include "kepresultparse.h"

#include <cstring>
#include <new>

using KepResultParse::CKepByteReader;

namespace {
// This is 36 bytes: skipped as a whole in Measure and read field by field in Fill.
constexpr int32_t kObjectHeadSize = 4 + 16 + 16; // value, field A, field B
// This is 40 bytes: a 4-byte value and three 12-byte float triples.
constexpr int32_t kCircleHeadSize = 4 + 3 * 12;  // value, centre, second and third triple
// This is 24 bytes: two float triples per point.
constexpr int32_t kPointSize = 24;               // point and companion triple

// The reads are unchecked because Measure has already walked the same bytes.
SDax3DFloatPoint ReadTriple(CKepByteReader& oReader)
{
    SDax3DFloatPoint s;
    oReader.Read(&s.fX);
    oReader.Read(&s.fY);
    oReader.Read(&s.fZ);
    return s;
}
} // namespace

// These are the sums gathered by Measure. Fill uses them to size its flat arrays exactly once.
struct CKepDetectCircleResult::SKepCircleTotals {
    int32_t nObjects = 0;
    size_t nCircles = 0;
    size_t nPoints = 0;
    KepResultParse::SKepImageSpans sImages;
};

CKepDetectCircleResult::~CKepDetectCircleResult()
{
    // Both images are released because each holds its own reference.
    SafeRelease(m_pILeftSurface);
    SafeRelease(m_pIRightSurface);
}

// Besides the data, Reset zeroes the projection matrix and sets the reserved flag back to true.
void CKepDetectCircleResult::Reset()
{
    SafeRelease(m_pILeftSurface);
    SafeRelease(m_pIRightSurface);
    m_llFrameIdx = 0;
    m_llTimeStamp = 0;
    m_bReservedFlag = true;
    m_vet3DObjects.clear();
    m_vet2DObjects.clear();
    m_vet3DCircles.clear();
    m_vet2DCircles.clear();
    m_vetPoints.clear();
    m_vetCompanions.clear();
    m_vetLeftPixels.clear();
    m_vetRightPixels.clear();
    std::memset(m_dQMatrix, 0, sizeof(m_dQMatrix));
}

// Every surface handed out gets an AddRef, so the caller owns one reference to each. The result
// reports only the left image; the right one may be null even when true is returned.
bool CKepDetectCircleResult::GetSurface(IKepSurface** ppISurface, IKepSurface** ppISurface2)
{
    if (ppISurface == nullptr) {
        return false;
    }
    *ppISurface = m_pILeftSurface;
    if (m_pILeftSurface != nullptr) {
        m_pILeftSurface->AddRef();
    }
    if (ppISurface2 != nullptr) {
        *ppISurface2 = m_pIRightSurface;
        if (m_pIRightSurface != nullptr) {
            m_pIRightSurface->AddRef();
        }
    }
    return m_pILeftSurface != nullptr;
}

// An empty list returns null with a count of 0.
const SDax3DCircleObjectResult* CKepDetectCircleResult::Get3DObjects(int32_t* pnCount)
{
    if (pnCount != nullptr) {
        *pnCount = static_cast<int32_t>(m_vet3DObjects.size());
    }
    return m_vet3DObjects.empty() ? nullptr : m_vet3DObjects.data();
}

const SDax2DCircleObjectResult* CKepDetectCircleResult::Get2DObjects(int32_t* pnCount)
{
    if (pnCount != nullptr) {
        *pnCount = static_cast<int32_t>(m_vet2DObjects.size());
    }
    return m_vet2DObjects.empty() ? nullptr : m_vet2DObjects.data();
}

// Measure walks exactly the layout that Fill reads, storing nothing. It accumulates the totals so
// that Fill never reads past the bytes.
int32_t CKepDetectCircleResult::Measure(const uint8_t* pData, int32_t nLength, SKepCircleTotals* pTotals) const
{
    CKepByteReader oReader(pData, nLength);
    if (!KepResultParse::SkipBlockHeader(oReader)) {
        return -59998;
    }
    int32_t nObjects = 0;
    if (!oReader.Read(&nObjects)) {
        return -59998;
    }
    // A negative object count is treated as an empty list, not as an error.
    pTotals->nObjects = nObjects > 0 ? nObjects : 0;
    for (int32_t i = 0; i < pTotals->nObjects; ++i) {
        int32_t nCircles = 0;
        if (!oReader.Skip(kObjectHeadSize) || !oReader.Read(&nCircles)) {
            return -59997;
        }
        // Each circle needs its head and count word: a count the bytes cannot hold is refused before any array.
        if (nCircles < 0 || !oReader.Has(static_cast<int64_t>(nCircles) * (kCircleHeadSize + 4))) {
            return -59997;
        }
        pTotals->nCircles += static_cast<size_t>(nCircles);
        for (int32_t j = 0; j < nCircles; ++j) {
            uint32_t nPoints = 0;
            // The point count is unsigned. The length of its run is computed in 64 bits before
            // skipping.
            if (!oReader.Skip(kCircleHeadSize) || !oReader.Read(&nPoints) ||
                !oReader.Skip(static_cast<int64_t>(nPoints) * kPointSize)) {
                return -59997;
            }
            pTotals->nPoints += nPoints;
        }
    }
    // The image spans start right after the last object.
    if (!KepResultParse::LocateImages(oReader, &pTotals->sImages)) {
        return -59998;
    }
    return 0;
}

// Objects point into the circle arrays, and circles point into the point arrays. These pointers
// stay valid only until the next Reset or Parse resizes or clears those arrays.
void CKepDetectCircleResult::Fill(const uint8_t* pData, int32_t nLength, const SKepCircleTotals& sTotals)
{
    m_vet3DObjects.resize(static_cast<size_t>(sTotals.nObjects));
    m_vet2DObjects.resize(static_cast<size_t>(sTotals.nObjects));
    m_vet3DCircles.resize(sTotals.nCircles);
    m_vet2DCircles.resize(sTotals.nCircles);
    m_vetPoints.resize(sTotals.nPoints);
    m_vetCompanions.resize(sTotals.nPoints);
    m_vetLeftPixels.resize(sTotals.nPoints);
    m_vetRightPixels.resize(sTotals.nPoints);

    CKepByteReader oReader(pData, nLength);
    // Return values are ignored because Measure already accepted these same bytes.
    KepResultParse::SkipBlockHeader(oReader);
    oReader.Skip(4); // object count, already measured
    size_t nCircle = 0;
    size_t nPoint = 0;
    for (int32_t i = 0; i < sTotals.nObjects; ++i) {
        SDax3DCircleObjectResult& s3DObject = m_vet3DObjects[i];
        SDax2DCircleObjectResult& s2DObject = m_vet2DObjects[i];
        oReader.Read(&s3DObject.nObjectValue);
        oReader.ReadBytes(s3DObject.byFieldA, 16);
        oReader.ReadBytes(s3DObject.byFieldB, 16);
        // The 2D object mirrors the 3D object's value and both 16-byte fields.
        s2DObject.nObjectValue = s3DObject.nObjectValue;
        std::memcpy(s2DObject.byFieldA, s3DObject.byFieldA, 16);
        std::memcpy(s2DObject.byFieldB, s3DObject.byFieldB, 16);
        int32_t nCircles = 0;
        oReader.Read(&nCircles);
        s3DObject.nCircleCount = s2DObject.nCircleCount = nCircles;
        // nCircle runs across all objects. For example, if object 0 has 2 circles it uses slots 0
        // and 1, and object 1 starts at slot 2.
        s3DObject.pCircles = nCircles > 0 ? &m_vet3DCircles[nCircle] : nullptr;
        s2DObject.pCircles = nCircles > 0 ? &m_vet2DCircles[nCircle] : nullptr;
        for (int32_t j = 0; j < nCircles; ++j, ++nCircle) {
            SDax3DCircle& s3D = m_vet3DCircles[nCircle];
            SDax2DCircle& s2D = m_vet2DCircles[nCircle];
            oReader.Read(&s3D.fValue);
            s3D.sCentre = ReadTriple(oReader);
            s3D.sSecond = ReadTriple(oReader);
            s3D.sThird = ReadTriple(oReader);
            s2D.dValue = s3D.fValue;
            // The centre is projected with m_dQMatrix into the left and right images, so the
            // matrix must be set before Fill runs.
            KepResultParse::ProjectPoint(m_dQMatrix, s3D.sCentre.fX, s3D.sCentre.fY, s3D.sCentre.fZ, 0,
                                         &s2D.ptLeftCentre, &s2D.ptRightCentre);
            uint32_t nPoints = 0;
            oReader.Read(&nPoints);
            // The unsigned point count is stored as a signed count in both records.
            s3D.nPointCount = s2D.nPointCount = static_cast<int32_t>(nPoints);
            const bool bAny = nPoints > 0;
            s3D.pPoints = bAny ? &m_vetPoints[nPoint] : nullptr;
            s3D.pCompanions = bAny ? &m_vetCompanions[nPoint] : nullptr;
            s2D.pLeftPoints = bAny ? &m_vetLeftPixels[nPoint] : nullptr;
            s2D.pRightPoints = bAny ? &m_vetRightPixels[nPoint] : nullptr;
            for (uint32_t k = 0; k < nPoints; ++k, ++nPoint) {
                const SDax3DFloatPoint sPoint = ReadTriple(oReader);
                m_vetPoints[nPoint] = sPoint;
                m_vetCompanions[nPoint] = ReadTriple(oReader);
                // Only the point itself is projected; its companion triple is stored as read.
                KepResultParse::ProjectPoint(m_dQMatrix, sPoint.fX, sPoint.fY, sPoint.fZ, 0, &m_vetLeftPixels[nPoint],
                                             &m_vetRightPixels[nPoint]);
            }
        }
    }
}

int32_t CKepDetectCircleResult::Parse(const uint8_t* pData, int32_t nLength, IKepSurfacePool* pISurfacePool,
                                      const SKepDetectCreateParam& sCreateParam)
{
    if (pData == nullptr || nLength <= 0) {
        return -59998;
    }
    // Reset runs first, so any failure below leaves the result empty.
    Reset();
    SKepCircleTotals sTotals;
    // Measure runs before any array or the matrix is touched. Its status codes are returned
    // unchanged.
    const int32_t nStatus = Measure(pData, nLength, &sTotals);
    if (nStatus != 0) {
        return nStatus;
    }
    // The matrix is copied before Fill because Fill projects every centre and point with it.
    std::memcpy(m_dQMatrix, sCreateParam.dQMatrix, sizeof(m_dQMatrix));
    try {
        Fill(pData, nLength, sTotals);
    } catch (const std::bad_alloc&) {
        // Reset drops the partially filled arrays.
        Reset();
        return -59998;
    }
    const KepResultParse::SKepImageSpans& sImages = sTotals.sImages;
    // The left and right images are decoded independently, each placed at its own origin.
    KepResultParse::DecodeImage(sImages.pLeft, sImages.nLeftLength, sCreateParam.sLeftOriPos.Origin(), pISurfacePool,
                                &m_pILeftSurface);
    KepResultParse::DecodeImage(sImages.pRight, sImages.nRightLength, sCreateParam.sRightOriPos.Origin(),
                                pISurfacePool, &m_pIRightSurface);
    // The timestamp and frame index come from the create parameters and are set only on success.
    m_llTimeStamp = static_cast<uint64_t>(sCreateParam.llTimeStamp);
    m_llFrameIdx = static_cast<uint64_t>(sCreateParam.llFrameIdx);
    return 0;
}
