// Asparagus result: fixed header fields and the image behind them.
#include "kepdetectasparagusresult.h"

using KepResultParse::LoadAt;

void CKepDetectAsparagusResult::GetValuesAB(int32_t* pnA1, int32_t* pnA2)
{
    if (pnA1 != nullptr) {
        *pnA1 = m_nA1;
    }
    if (pnA2 != nullptr) {
        *pnA2 = m_nA2;
    }
}

int32_t CKepDetectAsparagusResult::Parse(const uint8_t* pData, int32_t nLength, IKepSurfacePool* pISurfacePool)
{
    constexpr int32_t kHeaderSize = 104;
    if (pData == nullptr || nLength < kHeaderSize) {
        // A pooled result refused a message: nothing of its previous one may show.
        m_nA1 = 0;
        m_nA2 = 0;
        m_dA3 = 0.0;
        SafeRelease(m_pISurface);
        return -1;
    }
    m_nA1 = LoadAt<int32_t>(pData, 16);
    m_nA2 = KepResultParse::TruncToInt32(LoadAt<double>(pData, 0));
    m_dA3 = LoadAt<double>(pData, 8);
    DecodeTrailingImage(pData + kHeaderSize, nLength - kHeaderSize, pISurfacePool, "kepdetectasparagusresult");
    return 0;
}
