// Red dates result: fixed header fields and the image behind them.
#include "kepdetectreddatesresult.h"

using KepResultParse::LoadAt;

// A null first output trips a debug assertion and returns false. Otherwise the base class fills
// the outputs.
bool CKepDetectRedDatesResult::GetSurface(IKepSurface** ppISurface, IKepSurface** ppISurface2)
{
    if (ppISurface == nullptr) {
        KEP_DEBUG_ASSERT(false, "kepdetectreddatesresult", "false");
        return false;
    }
    return CKepObjectResultBase::GetSurface(ppISurface, ppISurface2);
}

// Each null pointer is skipped, so a caller may ask for any subset of the three values.
void CKepDetectRedDatesResult::GetValues234(double* pdValue2, double* pdValue3, double* pdValue4)
{
    if (pdValue2 != nullptr) {
        *pdValue2 = m_dValues234[0];
    }
    if (pdValue3 != nullptr) {
        *pdValue3 = m_dValues234[1];
    }
    if (pdValue4 != nullptr) {
        *pdValue4 = m_dValues234[2];
    }
}

void CKepDetectRedDatesResult::GetBlock(void* pBuffer16)
{
    if (pBuffer16 != nullptr) {
        std::memcpy(pBuffer16, m_byBlock, sizeof(m_byBlock));
    }
}

int32_t CKepDetectRedDatesResult::Parse(const uint8_t* pData, int32_t nLength, IKepSurfacePool* pISurfacePool)
{
    constexpr int32_t kHeaderSize = 104;
    // The header layout is: value 1 at byte 0, values 2 to 4 at 16, 24 and 32, and the block at 40
    // to 55. Bytes 8 to 15 and 56 to 103 are not read here.
    if (pData == nullptr || nLength < kHeaderSize) {
        // A pooled result refused a message: nothing of its previous one may show.
        m_dValue1 = 0.0;
        std::memset(m_dValues234, 0, sizeof(m_dValues234));
        std::memset(m_byBlock, 0, sizeof(m_byBlock));
        SafeRelease(m_pISurface);
        return -1;
    }
    m_dValue1 = LoadAt<double>(pData, 0);
    m_dValues234[0] = LoadAt<double>(pData, 16);
    m_dValues234[1] = LoadAt<double>(pData, 24);
    m_dValues234[2] = LoadAt<double>(pData, 32);
    std::memcpy(m_byBlock, pData + 40, sizeof(m_byBlock));
    // Everything after the 104-byte header goes to the image decoder; a message of exactly 104
    // bytes passes a length of 0. Parse returns 0 whatever that decode does, since its outcome is
    // not examined here.
    DecodeTrailingImage(pData + kHeaderSize, nLength - kHeaderSize, pISurfacePool, "kepdetectreddatesresult");
    return 0;
}
