// Cow nipple result (type 8): positions from the device's 128-byte entries, and one image.
#pragma once

#include "kepobjectresultbase.h"

#include <vector>

class CKepDetectCowNippleResult final : public CKepObjectResultBase<IKepDetectCowNippleResult> {
public:
    void Reset() override;
    int32_t GetDetectType() override { return eKepDetectCowNipple; }
    uint64_t GetTimeStamp() override { return static_cast<uint64_t>(static_cast<int64_t>(m_nTimeStamp)); }
    void GetName(char* szName) override { KepCopyResultName(szName, "Cow Nipple"); }

    const SDax3DPosition* Get3DPositions(int32_t* pnCount) override { return KepHandOut(m_vet3DPositions, pnCount); }
    const SDax2DPosition* Get2DPositions(int32_t* pnCount) override { return KepHandOut(m_vet2DPositions, pnCount); }

    virtual void SetSurface(IKepSurface* pISurface) { ReplaceSurface(pISurface); } // slot 14
    virtual void SetTimeStamp(int32_t nTimeStamp) { m_nTimeStamp = nTimeStamp; }  // slot 15
    virtual void SetReserved(int32_t nValue) { m_nReserved = nValue; }           // slot 16
    virtual int32_t GetReserved() { return m_nReserved; }                        // slot 17

    // Capacity a and count n at 0 and 4, then a entries of 128 bytes in place from offset 8 (the first n are
    // read), then the image. -1 without bytes, under 16 bytes, for n < 0, a < n, or entries beyond the bytes
    // (result empty).
    int32_t Parse(const uint8_t* pData, int32_t nLength, IKepSurfacePool* pISurfacePool);

private:
    int32_t m_nTimeStamp = 0;
    int32_t m_nReserved = 0;
    std::vector<SDax2DPosition> m_vet2DPositions;
    std::vector<SDax3DPosition> m_vet3DPositions;
};

using CKepCowNippleResultAlloc = CKepElementAlloc<CKepDetectCowNippleResult>;
