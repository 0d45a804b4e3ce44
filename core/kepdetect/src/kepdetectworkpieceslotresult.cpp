// Work-piece slot result: counted slot and point lists, then one image.
#include "kepdetectworkpieceslotresult.h"

#include <new>

using KepResultParse::LoadAt;

namespace {
// Each slot record is 96 bytes: its first 8 bytes are not read, the value sits at 8, the 3D start
// at 16, 24 and 32, the left-image start at 40 and 48, the 3D end at 56, 64 and 72, and the
// left-image end at 80 and 88.
constexpr int32_t kSlotSize = 96;
// Each point record holds the left-image x and y at 0 and 8, then the 3D x, y and z at 16, 24 and
// 32.
constexpr int32_t kPointSize = 40;
} // namespace

void CKepDetectWorkPieceSlotResult::Reset()
{
    m_vet3DLines.clear();
    m_vet2DLines.clear();
    m_vet3DPositions.clear();
    m_vet2DPositions.clear();
    SafeRelease(m_pISurface);
}

int32_t CKepDetectWorkPieceSlotResult::Parse(const uint8_t* pData, int32_t nLength, IKepSurfacePool* pISurfacePool)
{
    if (pData == nullptr || nLength <= 0) {
        return -1;
    }
    // A null or empty input returns before this point and keeps the previous result; every later
    // failure returns with the lists empty and the surface released.
    Reset();
    KepResultParse::CKepByteReader oReader(pData, nLength);
    uint32_t nSlots = 0;
    // The product is formed in 64 bits, so a count near 2^32 cannot wrap around and pass the
    // check; for example, 3 slots need 288 bytes after the count.
    if (!oReader.Skip(4) || !oReader.Read(&nSlots) || !oReader.Has(static_cast<int64_t>(nSlots) * kSlotSize)) {
        return -1;
    }
    const uint8_t* pSlots = oReader.Current();
    oReader.Skip(static_cast<int64_t>(nSlots) * kSlotSize);
    uint32_t nPoints = 0;
    if (!oReader.Read(&nPoints) || !oReader.Has(static_cast<int64_t>(nPoints) * kPointSize)) {
        return -1;
    }
    // Large counts that fit the buffer can still fail to allocate, and that failure becomes -1
    // rather than an exception.
    try {
        m_vet3DLines.resize(nSlots);
        m_vet2DLines.resize(nSlots);
        m_vet3DPositions.resize(nPoints);
        m_vet2DPositions.resize(nPoints);
    } catch (const std::bad_alloc&) {
        Reset();
        return -1;
    }
    for (uint32_t i = 0; i < nSlots; ++i) {
        const uint8_t* p = pSlots + static_cast<size_t>(i) * kSlotSize;
        SDax3DLineResult& s3D = m_vet3DLines[i];
        SDax2DLineResult& s2D = m_vet2DLines[i];
        s3D.dValue = s2D.dValue = LoadAt<double>(p, 8);
        s3D.dStartX = LoadAt<double>(p, 16);
        s3D.dStartY = LoadAt<double>(p, 24);
        s3D.dStartZ = LoadAt<double>(p, 32);
        s2D.ptLeftStart = KepResultParse::TruncPoint(LoadAt<double>(p, 40), LoadAt<double>(p, 48));
        s3D.dEndX = LoadAt<double>(p, 56);
        s3D.dEndY = LoadAt<double>(p, 64);
        s3D.dEndZ = LoadAt<double>(p, 72);
        s2D.ptLeftEnd = KepResultParse::TruncPoint(LoadAt<double>(p, 80), LoadAt<double>(p, 88));
    }
    // The reader advances 40 bytes per point, so after the loop its position is the first byte of
    // the image.
    for (uint32_t j = 0; j < nPoints; ++j) {
        const uint8_t* p = oReader.Current();
        SDax2DPosition& s2D = m_vet2DPositions[j];
        SDax3DPosition& s3D = m_vet3DPositions[j];
        s2D.nIndex = s3D.nIndex = static_cast<int32_t>(j);
        s2D.ptLeft = KepResultParse::TruncPoint(LoadAt<double>(p, 0), LoadAt<double>(p, 8));
        s3D.dX = LoadAt<double>(p, 16);
        s3D.dY = LoadAt<double>(p, 24);
        s3D.dZ = LoadAt<double>(p, 32);
        oReader.Skip(kPointSize);
    }
    // The outcome of the image decode does not change the return value.
    DecodeTrailingImage(oReader.Current(), oReader.Remain(), pISurfacePool, "kepdetectworkpieceslotresult");
    return 0;
}
