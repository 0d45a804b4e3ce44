// Triangle detection configuration object.
#include "kepdetecttriangle.h"

#include <climits>

// An empty list is allowed and sends a count of 0 with no triangle bytes.
int32_t CKepDetectTriangle::ApplyDetect()
{
    if (m_pIDevice == nullptr) {
        return -1;
    }
    // The payload length is a 32-bit value.
    if (m_vetTriangles.size() > static_cast<size_t>((INT32_MAX - 12) / sizeof(SKepDetectTriangleRegion))) {
        return -1;
    }
    // The cap above keeps nCount times the region size plus the 12 bytes of the three leading ints
    // within INT32_MAX, so this cast and the multiplication stay in range.
    const int32_t nCount = static_cast<int32_t>(m_vetTriangles.size());
    m_oPayload.Reset().Ints({3, 1, nCount});
    m_oPayload.Bytes(m_vetTriangles.data(), nCount * static_cast<int32_t>(sizeof(SKepDetectTriangleRegion)));
    return Send(eCmdDetectModeTriangle, m_oPayload.Data(), m_oPayload.Size());
}

// Neither the order nor a change of the pair is checked, so min >= max is stored and sent exactly
// as given.
int32_t CKepDetectTriangle::SetDetectDistance(int32_t nMin, int32_t nMax)
{
    if (m_pIDevice == nullptr) {
        return -1;
    }
    // The pair is stored before the send, so GetDetectDistance reflects it even when the device
    // rejects it.
    m_nMinDistance = nMin;
    m_nMaxDistance = nMax;
    m_oPayload.Reset().Ints({3, 0, nMin, nMax});
    return Send(eCmdDetectParamTriangle, m_oPayload.Data(), m_oPayload.Size());
}

void CKepDetectTriangle::GetDetectDistance(int32_t* pnMin, int32_t* pnMax)
{
    if (pnMin != nullptr) {
        *pnMin = m_nMinDistance;
    }
    if (pnMax != nullptr) {
        *pnMax = m_nMaxDistance;
    }
}

// Only stores the list; ApplyDetect is what sends it. A detached object or a failed copy returns
// -1.
int32_t CKepDetectTriangle::SetTriangles(const std::vector<SKepDetectTriangleRegion>& vetTriangles)
{
    if (m_pIDevice == nullptr) {
        return -1;
    }
    try {
        m_vetTriangles = vetTriangles;
    } catch (...) {
        return -1;
    }
    return 0;
}

// A null pointer is ignored. A failed copy leaves the output empty rather than partial.
void CKepDetectTriangle::GetTriangles(std::vector<SKepDetectTriangleRegion>* pvetTriangles)
{
    if (pvetTriangles != nullptr) {
        try {
            *pvetTriangles = m_vetTriangles;
        } catch (...) {
            pvetTriangles->clear();
        }
    }
}
