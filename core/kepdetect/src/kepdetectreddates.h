// Red dates detection configuration object (type 9).
#pragma once

#include "kepdetectconfigbase.h"

class CKepDetectRedDates final : public CKepDetectConfigBase<IKepDetectRedDates> {
public:
    int32_t ApplyDetect() override;
    // Stored only: no command carries it.
    int32_t SetDetectParam(double dParam) override
    {
        m_dParam = dParam;
        return 0;
    }
    double GetDetectParam() const { return m_dParam; }

private:
    double m_dParam = 0.0;
};
