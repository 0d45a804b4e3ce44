// Triangle detection configuration object (type 6).
#pragma once

#include "kepdetectconfigbase.h"

#include <vector>

class CKepDetectTriangle final : public CKepDetectConfigBase<IKepDetectTriangle> {
public:
    // Sends 3, 1, the triangle count and the triangles (66).
    int32_t ApplyDetect() override;
    // -1 detached; otherwise always sends 3, 0, min, max (84), even for an unchanged pair.
    int32_t SetDetectDistance(int32_t nMin, int32_t nMax) override;
    void GetDetectDistance(int32_t* pnMin, int32_t* pnMax) override;
    void SetShapeParam(int32_t nParam) override { m_nShapeParam = nParam; }
    int32_t GetShapeParam() override { return m_nShapeParam; }
    int32_t SetTriangles(const std::vector<SKepDetectTriangleRegion>& vetTriangles) override;
    void GetTriangles(std::vector<SKepDetectTriangleRegion>* pvetTriangles) override;

private:
    int32_t m_nMinDistance = 0;
    int32_t m_nMaxDistance = 0;
    std::vector<SKepDetectTriangleRegion> m_vetTriangles;
    int32_t m_nShapeParam = 0;
    CKepCommandPayload m_oPayload{1024};
};
