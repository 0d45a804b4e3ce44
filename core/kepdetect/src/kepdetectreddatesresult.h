// Red dates result (type 9): four values and a 16-byte block from a 104-byte header, and one image.
#pragma once

#include "kepobjectresultbase.h"

class CKepDetectRedDatesResult final : public CKepObjectResultBase<IKepDetectRedResult> {
public:
    // Reset releases only the image. The values, block, timestamp and reserved word keep their
    // contents until the next Parse overwrites or clears them.
    void Reset() override { SafeRelease(m_pISurface); }
    int32_t GetDetectType() override { return eKepDetectRedDates; }
    bool GetSurface(IKepSurface** ppISurface, IKepSurface** ppISurface2) override;
    // The 32-bit stamp is sign-extended before becoming unsigned, so -1 becomes 0xFFFFFFFFFFFFFFFF
    // rather than 0xFFFFFFFF.
    uint64_t GetTimeStamp() override { return static_cast<uint64_t>(static_cast<int64_t>(m_nTimeStamp)); }
    void GetName(char* szName) override { KepCopyResultName(szName, "RedDates"); }

    double GetValue1() override { return m_dValue1; }
    void GetValues234(double* pdValue2, double* pdValue3, double* pdValue4) override;
    void GetBlock(void* pBuffer16) override;

    virtual void SetTimeStamp(int32_t nTimeStamp) { m_nTimeStamp = nTimeStamp; } // slot 15
    virtual void SetReserved(int32_t nValue) { m_nReserved = nValue; }          // slot 16
    virtual int32_t GetReserved() { return m_nReserved; }                       // slot 17

    // -1 without bytes or under 104 bytes.
    int32_t Parse(const uint8_t* pData, int32_t nLength, IKepSurfacePool* pISurfacePool);

private:
    // Set through SetTimeStamp only; Parse does not read a timestamp from the message.
    int32_t m_nTimeStamp = 0;
    int32_t m_nReserved = 0;
    double m_dValue1 = 0.0;
    double m_dValues234[3] = {};
    // The 16 raw header bytes that GetBlock copies out unchanged.
    uint8_t m_byBlock[16] = {};
};

using CKepRedDatesResultAlloc = CKepElementAlloc<CKepDetectRedDatesResult>;
