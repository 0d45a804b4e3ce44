// Cow nipple detection configuration object.
#include "kepdetectcownipple.h"

int32_t CKepDetectCowNipple::ApplyDetect()
{
    if (m_pIDevice == nullptr) {
        return -1;
    }
    return Send(eCmdDetectModeApplication);
}

// An unchanged pair returns 0 without checking for a device. Otherwise max must be at least min
// and a device must be attached. The values are stored before sending three ints: 0, min and max.
int32_t CKepDetectCowNipple::SetDetectDistance(int32_t nMin, int32_t nMax)
{
    if (nMin == m_nMinDistance && nMax == m_nMaxDistance) {
        return 0;
    }
    if (nMax < nMin || m_pIDevice == nullptr) {
        return -1;
    }
    m_nMinDistance = nMin;
    m_nMaxDistance = nMax;
    m_oPayload.Reset().Ints({0, nMin, nMax});
    // A failed payload write gives Size -1, which Send refuses without sending.
    Send(eCmdDetectParamCowNipple, m_oPayload.Data(), m_oPayload.Size());
    return 0; // the device's answer is not passed on
}

int32_t CKepDetectCowNipple::GetDetectDistance(int32_t* pnMin, int32_t* pnMax)
{
    if (pnMin != nullptr) {
        *pnMin = m_nMinDistance;
    }
    if (pnMax != nullptr) {
        *pnMax = m_nMaxDistance;
    }
    return 0;
}
