// Asparagus detection configuration object.
#include "kepdetectasparagus.h"

int32_t CKepDetectAsparagus::ApplyDetect()
{
    if (m_pIDevice == nullptr) {
        return -1;
    }
    return Send(eCmdDetectModeApplication);
}
