// Cow nipple result. The entries are read in place from the payload: an address field inside device data is
// never followed.
#include "kepdetectcownippleresult.h"

#include <new>

namespace {
constexpr int32_t kEntrySize = 128;
constexpr int32_t kEntriesOffset = 8;
} // namespace

void CKepDetectCowNippleResult::Reset()
{
    m_vet2DPositions.clear();
    m_vet3DPositions.clear();
    SafeRelease(m_pISurface); // a reused result must not show the previous owner's image
}

int32_t CKepDetectCowNippleResult::Parse(const uint8_t* pData, int32_t nLength, IKepSurfacePool* pISurfacePool)
{
    if (pData == nullptr || nLength < 16) {
        Reset();
        return -1;
    }
    const int32_t nCapacity = KepResultParse::LoadAt<int32_t>(pData, 0);
    const int32_t nCount = KepResultParse::LoadAt<int32_t>(pData, 4);
    const int64_t llImageOffset = kEntriesOffset + static_cast<int64_t>(nCapacity) * kEntrySize;
    if (nCount < 0 || nCapacity < nCount || llImageOffset > nLength) {
        Reset();
        return -1;
    }
    try {
        m_vet2DPositions.resize(static_cast<size_t>(nCount));
        m_vet3DPositions.resize(static_cast<size_t>(nCount));
    } catch (const std::bad_alloc&) {
        Reset();
        return -1;
    }
    for (int32_t i = 0; i < nCount; ++i) {
        KepRecordToPositions(pData + kEntriesOffset + static_cast<size_t>(i) * kEntrySize, &m_vet3DPositions[i],
                             &m_vet2DPositions[i]);
    }
    SafeRelease(m_pISurface);
    DecodeTrailingImage(pData + llImageOffset, nLength - static_cast<int32_t>(llImageOffset), pISurfacePool,
                        "kepdetectcownippleresult");
    return 0;
}
