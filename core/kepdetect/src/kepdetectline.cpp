// Line detection configuration object.
#include "kepdetectline.h"

// Sends the line detect-mode command whose payload is the single int 1. A detached object (no
// device) returns -1 and sends nothing.
int32_t CKepDetectLine::ApplyDetect()
{
    if (m_pIDevice == nullptr) {
        return -1;
    }
    m_oPayload.Reset().Ints({1});
    return Send(eCmdDetectModeLine, m_oPayload.Data(), m_oPayload.Size());
}

int32_t CKepDetectLine::SetDetectDistance(int32_t nMin, int32_t nMax)
{
    if (m_pIDevice == nullptr || nMin >= nMax) {
        return -1;
    }
    // An unchanged pair returns 0 before anything is stored or sent, so repeating a call costs no
    // device traffic.
    if (nMin == m_nMinDistance && nMax == m_nMaxDistance) {
        return 0;
    }
    // The pair is stored before the commands go out, so GetDetectDistance reports it even when the
    // device then rejects it.
    m_nMinDistance = nMin;
    m_nMaxDistance = nMax;
    Send(eCmdStop); // its answer does not decide anything
    m_oPayload.Reset().Ints({1, 0, nMin, nMax});
    return Send(eCmdDetectParamLine, m_oPayload.Data(), m_oPayload.Size());
}

void CKepDetectLine::GetDetectDistance(int32_t* pnMin, int32_t* pnMax)
{
    if (pnMin != nullptr) {
        *pnMin = m_nMinDistance;
    }
    if (pnMax != nullptr) {
        *pnMax = m_nMaxDistance;
    }
}
