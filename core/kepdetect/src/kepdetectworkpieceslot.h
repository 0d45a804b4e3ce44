// Work-piece slot detection configuration object (type 7).
#pragma once

#include "kepdetectconfigbase.h"

class CKepDetectWorkpieceSlot final : public CKepDetectConfigBase<IKepDetectWorkPieceSlot> {
public:
    // Also asks the device for its switch state (80); that answer is not used.
    int32_t Attach(IKepDevice* pDevice) override;
    int32_t ApplyDetect() override;
    // -1 detached, for an unchanged pair or min >= max; else sends the range as configuration text (76).
    int32_t SetDetectDistance(int32_t nMin, int32_t nMax) override;
    void GetDetectDistance(int32_t* pnMin, int32_t* pnMax) override;
    void SetShapeParam(int32_t nParam) override { m_nShapeParam = nParam; }
    int32_t GetShapeParam() override { return m_nShapeParam; }
    int32_t SetSwitch(bool bOn) override;
    bool GetSwitch() override { return m_bSwitch; }
    void SendFileA(const char* szPath) override;
    void SendFileB(const char* szPath) override;

    // Files above this size are not sent (the device's package limit).
    static constexpr int64_t kMaxFileSize = 64ll * 1024 * 1024;

private:
    void SendFile(EKepOrviCBDeviceCmd eCmd, const char* szPath);

    int32_t m_nMinDistance = 0;
    int32_t m_nMaxDistance = 0;
    int32_t m_nShapeParam = 0;
    bool m_bSwitch = false;
};
