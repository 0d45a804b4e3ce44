// Cow nipple detection configuration object (type 8).
#pragma once

#include "kepdetectconfigbase.h"

class CKepDetectCowNipple final : public CKepDetectConfigBase<IKepDetectCowNipple> {
public:
    int32_t ApplyDetect() override;
    int32_t SetDetectDistance(int32_t nMin, int32_t nMax) override;
    int32_t GetDetectDistance(int32_t* pnMin, int32_t* pnMax) override;

private:
    // These are the cached distances: returned by GetDetectDistance and compared against to skip
    // resending.
    int32_t m_nMinDistance = 0;
    int32_t m_nMaxDistance = 0;
    // This is the payload buffer, reused for every send after Reset.
    CKepCommandPayload m_oPayload{256};
};
