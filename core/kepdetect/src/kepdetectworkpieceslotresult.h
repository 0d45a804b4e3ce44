// Work-piece slot result (type 7): slot lines and points in the left image and in space.
#pragma once

#include "kepobjectresultbase.h"

#include <vector>

class CKepDetectWorkPieceSlotResult final : public CKepObjectResultBase<IKepDetectWorkPieceSlotResult> {
public:
    void Reset() override;
    int32_t GetDetectType() override { return eKepDetectWorkPieceSlot; }
    uint64_t GetTimeStamp() override { return static_cast<uint64_t>(static_cast<int64_t>(m_nTimeStamp)); }
    void GetName(char* szName) override { KepCopyResultName(szName, "WorkPiece Slot"); }

    const SDax3DLineResult* Get3DLines(int32_t* pnCount) override { return KepHandOut(m_vet3DLines, pnCount); }
    const SDax2DLineResult* Get2DLines(int32_t* pnCount) override { return KepHandOut(m_vet2DLines, pnCount); }
    const SDax3DPosition* Get3DPositions(int32_t* pnCount) override { return KepHandOut(m_vet3DPositions, pnCount); }
    const SDax2DPosition* Get2DPositions(int32_t* pnCount) override { return KepHandOut(m_vet2DPositions, pnCount); }

    virtual void SetSurface(IKepSurface* pISurface) { ReplaceSurface(pISurface); } // slot 16
    virtual void SetTimeStamp(int32_t nTimeStamp) { m_nTimeStamp = nTimeStamp; }  // slot 17
    virtual void SetReserved(int32_t nValue) { m_nReserved = nValue; }           // slot 18
    virtual int32_t GetReserved() { return m_nReserved; }                        // slot 19

    // 4 skipped bytes, slot count and 96-byte slots, point count and 40-byte points, image. -1 without bytes or
    // when a list does not fit (result empty).
    int32_t Parse(const uint8_t* pData, int32_t nLength, IKepSurfacePool* pISurfacePool);

private:
    std::vector<SDax3DLineResult> m_vet3DLines;
    std::vector<SDax2DLineResult> m_vet2DLines;
    std::vector<SDax3DPosition> m_vet3DPositions;
    std::vector<SDax2DPosition> m_vet2DPositions;
    int32_t m_nTimeStamp = 0;
    int32_t m_nReserved = 0;
};

using CKepWpSlotResultAlloc = CKepElementAlloc<CKepDetectWorkPieceSlotResult>;
