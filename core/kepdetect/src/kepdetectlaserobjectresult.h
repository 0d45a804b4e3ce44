// Laser-object result (type 2): a run of consecutive laser profiles with points above a height threshold.
#pragma once

#include "KepOrviCBObjectResults.h"
#include "kepdetectresultbase.h"
#include "keppool.h"

#include <vector>

class CKepDetectLaserObjectResult final : public CKepPoolElementImpl<IKepDetectLaserObjectResult> {
public:
    // AddLaserResult appends while the list holds at most this many, so up to 8001 profiles are
    // kept. Further ones are dropped without a reference.
    static constexpr size_t kMaxProfiles = 8000;

    ~CKepDetectLaserObjectResult() override { ReleaseProfiles(); }

    void Reset() override;
    int32_t GetDetectType() override { return eKepDetectLaserObject; }
    bool GetSurface(IKepSurface** /*ppISurface*/, IKepSurface** /*ppISurface2*/) override { return false; }
    // The signed stamp is sign-extended, so -1 becomes the largest 64-bit value.
    uint64_t GetTimeStamp() override { return static_cast<uint64_t>(static_cast<int64_t>(m_nTimeStamp)); }
    uint64_t GetFrameIdx() override { return 0; }
    void GetName(char* szName) override { KepCopyResultName(szName, "LaserObject"); }
    bool IsValid() override { return true; }
    bool HasError() override { return false; }

    int32_t AddLaserResult(IKepDetectLaserResult* pILaserResult) override;
    const SKepLaserObjectProfile* GetObjectProfiles(int32_t* pnCount) override;
    void SetHeightThreshold(double dThreshold) override { m_dHeightThreshold = dThreshold; }

    virtual void SetTimeStamp(int32_t nTimeStamp) { m_nTimeStamp = nTimeStamp; } // slot 15
    virtual void SetReservedFlag(bool bFlag) { m_bReservedFlag = bFlag; }        // slot 16
    virtual bool GetReservedFlag() { return m_bReservedFlag; }                   // slot 17

private:
    void ReleaseProfiles();

    // ReleaseProfiles swaps the list out before releasing, so releasing a profile never sees a
    // half-cleared list.
    std::vector<IKepDetectLaserResult*> m_vetProfiles; // one reference each
    // Rebuilt on each GetObjectProfiles call. Its point pointers stay valid only while the
    // profiles above are held.
    std::vector<SKepLaserObjectProfile> m_vetProfileTable;
    int32_t m_nTimeStamp = 0;
    // Starts true, but Reset sets it false, so a reset result reads false.
    bool m_bReservedFlag = true;
    // True while the latest profile had a point above the threshold. Profiles are handed out only
    // once it turns false and more than 4 are held.
    bool m_bInObject = false;
    double m_dHeightThreshold = 0.0;
};

using CKepLaserObjectResultAlloc = CKepElementAlloc<CKepDetectLaserObjectResult>;
