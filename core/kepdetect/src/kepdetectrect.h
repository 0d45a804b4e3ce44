// Rectangle detection configuration object (type 5).
#pragma once

#include "kepdetectconfigbase.h"

#include <vector>

class CKepDetectRect final : public CKepDetectConfigBase<IKepDetectRect> {
public:
    // Sends 4, 1, the region count and the regions (65).
    int32_t ApplyDetect() override;
    // -1 detached, for an unchanged pair or min >= max; else sends 4, 0, min, max (71).
    int32_t SetDetectDistance(int32_t nMin, int32_t nMax) override;
    void GetDetectDistance(int32_t* pnMin, int32_t* pnMax) override;
    void SetShapeParam(int32_t nParam) override { m_nShapeParam = nParam; }
    int32_t GetShapeParam() override { return m_nShapeParam; }
    int32_t SetRects(const std::vector<SKepDetectRegion>& vetRects) override;
    void GetRects(std::vector<SKepDetectRegion>* pvetRects) override;

private:
    int32_t m_nMinDistance = 0;
    int32_t m_nMaxDistance = 0;
    std::vector<SKepDetectRegion> m_vetRects;
    int32_t m_nShapeParam = 0;
    CKepCommandPayload m_oPayload{1024};
};
