// Peak/valley result (type 3): peak and valley points of a profile.
#pragma once

#include "kepobjectresultbase.h"

#include <vector>

class CKepDetectLaserPeakValleyResult final : public CKepObjectResultBase<IKepDetectLaserPeakValleyResult> {
public:
    void Reset() override;
    int32_t GetDetectType() override { return eKepDetectPeakValley; }
    uint64_t GetTimeStamp() override { return static_cast<uint64_t>(static_cast<int64_t>(m_nTimeStamp)); }
    void GetName(char* szName) override { KepCopyResultName(szName, "Laser"); }

    const SDax3DPosition* Get3DPeaks(int32_t* pnCount) override { return KepHandOut(m_vet3DPeaks, pnCount); }
    const SDax3DPosition* Get3DValleys(int32_t* pnCount) override { return KepHandOut(m_vet3DValleys, pnCount); }
    const SDax2DPosition* Get2DPeaks(int32_t* pnCount) override { return KepHandOut(m_vet2DPeaks, pnCount); }
    const SDax2DPosition* Get2DValleys(int32_t* pnCount) override { return KepHandOut(m_vet2DValleys, pnCount); }

    virtual void SetSurface(IKepSurface* pISurface) { ReplaceSurface(pISurface); } // slot 16
    virtual void SetTimeStamp(int32_t nTimeStamp) { m_nTimeStamp = nTimeStamp; }  // slot 17
    virtual void SetReserved(int32_t nValue) { m_nReserved = nValue; }           // slot 18
    virtual int32_t GetReserved() { return m_nReserved; }                        // slot 19

    // Peak count, peak point records, valley count, valley point records. -59998 without bytes; -59997 when a
    // count is missing, negative or longer than the bytes (result empty); -59996 when both lists are empty.
    int32_t Parse(const uint8_t* pData, int32_t nLength);

private:
    std::vector<SDax2DPosition> m_vet2DPeaks;
    std::vector<SDax3DPosition> m_vet3DPeaks;
    std::vector<SDax2DPosition> m_vet2DValleys;
    std::vector<SDax3DPosition> m_vet3DValleys;
    int32_t m_nTimeStamp = 0;
    int32_t m_nReserved = 0;
};

using CKepLaserPeakValleyResultAlloc = CKepElementAlloc<CKepDetectLaserPeakValleyResult>;
