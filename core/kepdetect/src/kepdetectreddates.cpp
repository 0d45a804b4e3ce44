// Red dates detection configuration object.
#include "kepdetectreddates.h"

int32_t CKepDetectRedDates::ApplyDetect()
{
    if (m_pIDevice == nullptr) {
        return -1;
    }
    return Send(eCmdDetectModeApplication);
}
