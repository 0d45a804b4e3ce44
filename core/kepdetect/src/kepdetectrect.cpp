// Rectangle detection configuration object.
#include "kepdetectrect.h"

#include <climits>

int32_t CKepDetectRect::ApplyDetect()
{
    if (m_pIDevice == nullptr) {
        return -1;
    }
    // The payload length is a 32-bit value.
    if (m_vetRects.size() > static_cast<size_t>((INT32_MAX - 12) / sizeof(SKepDetectRegion))) {
        return -1;
    }
    // The cap above keeps nCount times the region size plus the 12 bytes of the three leading ints
    // within INT32_MAX, so the cast and the multiplication below stay in range. An empty list
    // still sends a count of 0 and no region bytes.
    const int32_t nCount = static_cast<int32_t>(m_vetRects.size());
    m_oPayload.Reset().Ints({4, 1, nCount});
    m_oPayload.Bytes(m_vetRects.data(), nCount * static_cast<int32_t>(sizeof(SKepDetectRegion)));
    return Send(eCmdDetectModeRect, m_oPayload.Data(), m_oPayload.Size());
}

int32_t CKepDetectRect::SetDetectDistance(int32_t nMin, int32_t nMax)
{
    // If any check fails, nothing is stored and the previous pair stays.
    if (m_pIDevice == nullptr || (nMin == m_nMinDistance && nMax == m_nMaxDistance) || nMin >= nMax) {
        return -1;
    }
    // The pair is stored before sending, so a failed send still keeps it. An identical retry then
    // returns -1 without sending.
    m_nMinDistance = nMin;
    m_nMaxDistance = nMax;
    m_oPayload.Reset().Ints({4, 0, nMin, nMax});
    return Send(eCmdDetectParamRect, m_oPayload.Data(), m_oPayload.Size());
}

void CKepDetectRect::GetDetectDistance(int32_t* pnMin, int32_t* pnMax)
{
    if (pnMin != nullptr) {
        *pnMin = m_nMinDistance;
    }
    if (pnMax != nullptr) {
        *pnMax = m_nMaxDistance;
    }
}

// Only copies the list; nothing reaches the device until ApplyDetect. A detached object or a
// failed copy returns -1.
int32_t CKepDetectRect::SetRects(const std::vector<SKepDetectRegion>& vetRects)
{
    if (m_pIDevice == nullptr) {
        return -1;
    }
    try {
        m_vetRects = vetRects;
    } catch (...) {
        return -1;
    }
    return 0;
}

// A null pointer is ignored. If the copy throws, the output is cleared, so the caller gets an
// empty list rather than a partial one.
void CKepDetectRect::GetRects(std::vector<SKepDetectRegion>* pvetRects)
{
    if (pvetRects != nullptr) {
        try {
            *pvetRects = m_vetRects;
        } catch (...) {
            pvetRects->clear();
        }
    }
}
