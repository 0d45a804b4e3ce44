// Circle object result (type 12): nested objects, circles and points, projected into both images.
#pragma once

#include "KepOrviCBObjectResults.h"
#include "kepdetectresultbase.h"
#include "keppool.h"

#include <vector>

class CKepDetectCircleResult final : public CKepPoolElementImpl<IKepDetectCircleResult> {
public:
    ~CKepDetectCircleResult() override;

    void Reset() override;
    int32_t GetDetectType() override { return eKepDetectCircle; }
    // Left and right image; false and nothing written when ppISurface is null.
    bool GetSurface(IKepSurface** ppISurface, IKepSurface** ppISurface2) override;
    uint64_t GetTimeStamp() override { return m_llTimeStamp; }
    uint64_t GetFrameIdx() override { return m_llFrameIdx; }
    void GetName(char* /*szName*/) override {}
    bool IsValid() override { return true; }
    bool HasError() override { return false; }

    int32_t GetObjectCount() override { return static_cast<int32_t>(m_vet3DObjects.size()); }
    const SDax3DCircleObjectResult* Get3DObjects(int32_t* pnCount) override;
    const SDax2DCircleObjectResult* Get2DObjects(int32_t* pnCount) override;

    virtual void SetTimeStamp(uint32_t nTimeStamp) { m_llTimeStamp = nTimeStamp; } // slot 15
    virtual void SetReservedFlag(bool bFlag) { m_bReservedFlag = bFlag; }          // slot 16
    virtual bool GetReservedFlag() { return m_bReservedFlag; }                     // slot 17

    // Block header, object list, optional images. -59998 without bytes or when the header, a count word or an
    // image does not fit; -59997 for a negative circle count or a list longer than the bytes. The result is then
    // empty.
    int32_t Parse(const uint8_t* pData, int32_t nLength, IKepSurfacePool* pISurfacePool,
                  const SKepDetectCreateParam& sCreateParam);

private:
    struct SKepCircleTotals;
    int32_t Measure(const uint8_t* pData, int32_t nLength, SKepCircleTotals* pTotals) const;
    void Fill(const uint8_t* pData, int32_t nLength, const SKepCircleTotals& sTotals);

    IKepSurface* m_pILeftSurface = nullptr;
    IKepSurface* m_pIRightSurface = nullptr;
    uint64_t m_llTimeStamp = 0;
    uint64_t m_llFrameIdx = 0;
    bool m_bReservedFlag = true;
    std::vector<SDax3DCircleObjectResult> m_vet3DObjects;
    std::vector<SDax2DCircleObjectResult> m_vet2DObjects;
    double m_dQMatrix[16] = {};

    // Storage the public records point into, sized once per parse.
    std::vector<SDax3DCircle> m_vet3DCircles;
    std::vector<SDax2DCircle> m_vet2DCircles;
    std::vector<SDax3DFloatPoint> m_vetPoints;
    std::vector<SDax3DFloatPoint> m_vetCompanions;
    std::vector<SDax2DPoint> m_vetLeftPixels;
    std::vector<SDax2DPoint> m_vetRightPixels;
};

using CKepCircleResultAlloc = CKepElementAlloc<CKepDetectCircleResult>;
