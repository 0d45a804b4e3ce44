// Asparagus result (type 10): three values from a 104-byte header, and one image.
#pragma once

#include "kepobjectresultbase.h"

class CKepDetectAsparagusResult final : public CKepObjectResultBase<IKepDetectAsparagusResult> {
public:
    void Reset() override { SafeRelease(m_pISurface); }
    int32_t GetDetectType() override { return eKepDetectAsparagus; }
    uint64_t GetTimeStamp() override { return static_cast<uint64_t>(static_cast<int64_t>(m_nTimeStamp)); }
    void GetName(char* szName) override { KepCopyResultName(szName, "Asparagus"); }

    void GetValuesAB(int32_t* pnA1, int32_t* pnA2) override;
    double GetValueC() override { return m_dA3; }

    virtual void SetTimeStamp(int32_t nTimeStamp) { m_nTimeStamp = nTimeStamp; } // slot 14
    virtual void SetReserved(int32_t nValue) { m_nReserved = nValue; }          // slot 15
    virtual int32_t GetReserved() { return m_nReserved; }                       // slot 16

    // a1 = 32-bit value at 16, a2 = float at 0 truncated toward zero, a3 = float at 8. -1 without bytes or under
    // 104 bytes.
    int32_t Parse(const uint8_t* pData, int32_t nLength, IKepSurfacePool* pISurfacePool);

private:
    int32_t m_nTimeStamp = 0;
    int32_t m_nReserved = 0;
    int32_t m_nA1 = 0;
    int32_t m_nA2 = 0;
    double m_dA3 = 0.0;
};

using CKepAspargusResultAlloc = CKepElementAlloc<CKepDetectAsparagusResult>;
