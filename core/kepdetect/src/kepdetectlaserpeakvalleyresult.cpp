// Peak/valley result: two counted lists of point records.
#include "kepdetectlaserpeakvalleyresult.h"

#include <new>

namespace {
// The count is checked against the remaining bytes before either vector is resized. For example, a
// count of 3 needs 3 × KEP_POINT_RECORD_SIZE bytes, and a huge count fails without allocating.
bool ReadPositions(KepResultParse::CKepByteReader& oReader, std::vector<SDax2DPosition>* pvet2D,
                   std::vector<SDax3DPosition>* pvet3D)
{
    int32_t nCount = 0;
    if (!oReader.Read(&nCount) || nCount < 0 || !oReader.Has(static_cast<int64_t>(nCount) * KEP_POINT_RECORD_SIZE)) {
        return false;
    }
    // A resize may throw bad_alloc, which Parse catches and turns into an empty result.
    pvet2D->resize(static_cast<size_t>(nCount));
    pvet3D->resize(static_cast<size_t>(nCount));
    for (int32_t i = 0; i < nCount; ++i) {
        KepRecordToPositions(oReader.Current(), &(*pvet3D)[i], &(*pvet2D)[i]);
        oReader.Skip(KEP_POINT_RECORD_SIZE);
    }
    return true;
}
} // namespace

void CKepDetectLaserPeakValleyResult::Reset()
{
    m_vet2DPeaks.clear();
    m_vet3DPeaks.clear();
    m_vet2DValleys.clear();
    m_vet3DValleys.clear();
    SafeRelease(m_pISurface); // a reused result must not show the previous owner's image
}

int32_t CKepDetectLaserPeakValleyResult::Parse(const uint8_t* pData, int32_t nLength)
{
    if (pData == nullptr || nLength <= 0) {
        return -59998;
    }
    // Clearing first means a read that fails partway leaves no points or image from an earlier
    // owner.
    Reset();
    KepResultParse::CKepByteReader oReader(pData, nLength);
    try {
        if (!ReadPositions(oReader, &m_vet2DPeaks, &m_vet3DPeaks) ||
            !ReadPositions(oReader, &m_vet2DValleys, &m_vet3DValleys)) {
            Reset();
            return -59997;
        }
    } catch (const std::bad_alloc&) {
        Reset();
        return -59997;
    }
    // Parsing succeeded but found no points, which is reported separately from a malformed
    // payload.
    return (m_vet3DPeaks.empty() && m_vet3DValleys.empty()) ? -59996 : 0;
}
