// Infrared-mark result: bounded copy of the mark records, a total sort order, optional images.
#include "kepdetectinfraredmarkresult.h"

#include "kepresultparse.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {
// -1, 0, 1 with NaN after every number and equal to NaN, so the order stays a strict weak one.
int32_t CompareKey(double a, double b)
{
    // NaN ranks after every number and equal to another NaN. For example, (NaN, 1.0) gives 1,
    // (1.0, NaN) gives -1 and (NaN, NaN) gives 0, so std::sort never sees an inconsistent order.
    const bool bNanA = std::isnan(a);
    const bool bNanB = std::isnan(b);
    if (bNanA || bNanB) {
        return bNanA == bNanB ? 0 : (bNanA ? 1 : -1);
    }
    return a < b ? -1 : (b < a ? 1 : 0);
}
} // namespace

CKepDetectInfraredMarkResult::~CKepDetectInfraredMarkResult()
{
    SafeRelease(m_pILeftSurface);
    SafeRelease(m_pIRightSurface);
}

// Drops both images and all marks, so a pooled result reused for another frame shows nothing of
// the last one.
void CKepDetectInfraredMarkResult::Reset()
{
    SafeRelease(m_pILeftSurface);
    SafeRelease(m_pIRightSurface);
    m_vetMarks.clear();
    m_llTimeStamp = 0;
}

// The count is written whenever pnCount is given, but the pointer is null for an empty result, so
// callers must check it before reading.
const SKepCircleMarkPosInfo* CKepDetectInfraredMarkResult::GetMarks(int32_t* pnCount)
{
    if (pnCount != nullptr) {
        *pnCount = static_cast<int32_t>(m_vetMarks.size());
    }
    return m_vetMarks.empty() ? nullptr : m_vetMarks.data();
}

bool CKepDetectInfraredMarkResult::MarkLess(const SKepCircleMarkPosInfo& a, const SKepCircleMarkPosInfo& b)
{
    // Sorts by y first, then x, then z. For example, a mark at (x=5, y=1) comes before one at
    // (x=0, y=2).
    int32_t n = CompareKey(a.dPosY, b.dPosY);
    if (n == 0) {
        n = CompareKey(a.dPosX, b.dPosX);
    }
    if (n == 0) {
        n = CompareKey(a.dPosZ, b.dPosZ);
    }
    return n < 0;
}

int32_t CKepDetectInfraredMarkResult::Parse(const uint8_t* pData, int32_t nLength, IKepSurfacePool* pISurfacePool,
                                            const SKepDetectCreateParam& sCreateParam)
{
    if (pData == nullptr || nLength <= 0) {
        return -79993;
    }
    KepResultParse::CKepByteReader oReader(pData, nLength);
    int32_t nValueCount = 0;
    if (!KepResultParse::SkipBlockHeader(oReader) || !oReader.Read(&nValueCount) || nValueCount < 0) {
        Reset();
        return -79993;
    }
    // The count word counts values, five per mark. A count of 12 gives 2 marks, and the leftover 2
    // values are ignored.
    const int32_t nMarks = nValueCount / 5;
    const uint8_t* pMarks = oReader.Current();
    KepResultParse::SKepImageSpans sImages;
    // The 64-bit product keeps a large count from overflowing. Skip refuses when the mark bytes do
    // not fit, before anything is allocated or copied.
    if (!oReader.Skip(static_cast<int64_t>(nMarks) * sizeof(SKepCircleMarkPosInfo)) ||
        !KepResultParse::LocateImages(oReader, &sImages)) {
        Reset();
        return -79993;
    }
    try {
        m_vetMarks.resize(static_cast<size_t>(nMarks));
    } catch (const std::bad_alloc&) {
        Reset();
        return -79993;
    }
    // Skipped for zero marks, because data() of an empty vector may be null.
    if (nMarks > 0) {
        std::memcpy(m_vetMarks.data(), pMarks, static_cast<size_t>(nMarks) * sizeof(SKepCircleMarkPosInfo));
    }
    std::sort(m_vetMarks.begin(), m_vetMarks.end(), MarkLess);
    // The old images are released before decoding, so an image that fails to decode leaves a null
    // surface and not the previous frame's.
    SafeRelease(m_pILeftSurface);
    SafeRelease(m_pIRightSurface);
    KepResultParse::DecodeImage(sImages.pLeft, sImages.nLeftLength, sCreateParam.sLeftOriPos.Origin(), pISurfacePool,
                                &m_pILeftSurface);
    KepResultParse::DecodeImage(sImages.pRight, sImages.nRightLength, sCreateParam.sRightOriPos.Origin(),
                                pISurfacePool, &m_pIRightSurface);
    m_llTimeStamp = static_cast<uint64_t>(sCreateParam.llTimeStamp);
    m_llFrameIdx = static_cast<uint64_t>(sCreateParam.llFrameIdx);
    return 0;
}
