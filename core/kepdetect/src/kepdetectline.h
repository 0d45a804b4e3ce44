// Line detection configuration object (type 4).
#pragma once

#include "kepdetectconfigbase.h"

class CKepDetectLine final : public CKepDetectConfigBase<IKepDetectLine> {
public:
    int32_t ApplyDetect() override;
    // -1 detached or min >= max; 0 without sending for an unchanged pair; else stops the device (19) and sends the
    // range (70), answering the latter's status.
    int32_t SetDetectDistance(int32_t nMin, int32_t nMax) override;
    void GetDetectDistance(int32_t* pnMin, int32_t* pnMax) override;
    void SetShapeParam(int32_t nParam) override { m_nShapeParam = nParam; }
    int32_t GetShapeParam() override { return m_nShapeParam; }

private:
    int32_t m_nMinDistance = 0;
    int32_t m_nMaxDistance = 0;
    int32_t m_nShapeParam = 0;
    CKepCommandPayload m_oPayload{1024};
};
