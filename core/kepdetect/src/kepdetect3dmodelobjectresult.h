// 3D model object result (type 11): models with their 3D and 2D descriptions, fitted lines and one image.
#pragma once

#include "kepobjectresultbase.h"

#include <vector>

class CKepDetect3DModelObjectResult final : public CKepObjectResultBase<IKepDetect3DObjectResult> {
public:
    void Reset() override;
    int32_t GetDetectType() override { return eKepDetect3DObject; }
    uint64_t GetTimeStamp() override { return m_nTimeStamp; }
    void GetName(char* szName) override { KepCopyResultName(szName, "3DObject"); }

    int32_t GetObjectCount() override { return static_cast<int32_t>(m_vetDetect3DObjResult.size()); }
    int32_t GetObjectId(int32_t nIndex) override;
    const SKep3DModelPart* GetObject3D(int32_t nIndex) override;
    const SKep2DModelPart* GetObject2D(int32_t nIndex) override;
    const SKep3DModelPart* GetObjectModel(int32_t nIndex) override { return GetObject3D(nIndex); }
    const SDax3DLineResult* Get3DLines(int32_t* pnCount) override { return KepHandOut(m_vet3DLines, pnCount); }
    const SDax2DLineResult* Get2DLines(int32_t* pnCount) override { return KepHandOut(m_vet2DLines, pnCount); }

    virtual void SetTimeStamp(uint32_t nTimeStamp) { m_nTimeStamp = nTimeStamp; } // slot 19
    virtual void SetReservedFlag(bool bFlag) { m_bReservedFlag = bFlag; }         // slot 20
    virtual bool GetReservedFlag() { return m_bReservedFlag; }                    // slot 21

    // Header, models, 2D records, line list, image. -59998 without bytes, when any part does not fit its bytes or
    // the 2D count differs from the model count; the result is then empty.
    int32_t Parse(const uint8_t* pData, int32_t nLength, IKepSurfacePool* pISurfacePool);

private:
    const SKep3DModelInfo* At(int32_t nIndex) const;

    uint32_t m_nTimeStamp = 0;
    bool m_bReservedFlag = true;
    std::vector<SKep3DModelInfo> m_vetDetect3DObjResult;
    std::vector<SDax3DLineResult> m_vet3DLines;
    std::vector<SDax2DLineResult> m_vet2DLines;
};

using CKep3DModelObjectResultAlloc = CKepElementAlloc<CKepDetect3DModelObjectResult>;
