// Images, matrices and extended data of the device: not supported yet.
#include "keporvicbdevice.h"

int32_t CKepOrviCBDevice::GetDataEx(int32_t, void*, int32_t, int32_t*) { return eKepNotSupported; }
int32_t CKepOrviCBDevice::SetDataEx(int32_t, const void*, uint32_t) { return eKepNotSupported; }
int32_t CKepOrviCBDevice::GetCustomData(int32_t, void*, int32_t) { return eKepNotSupported; }
int32_t CKepOrviCBDevice::SetCustomData(int32_t, const void*, uint32_t) { return eKepNotSupported; }
int32_t CKepOrviCBDevice::GetImage(IKepSurface**, IKepSurface**, int32_t) { return eKepNotSupported; }
int32_t CKepOrviCBDevice::GetDetectImage(IKepSurface**, IKepSurface**, uint32_t) { return eKepNotSupported; }
int32_t CKepOrviCBDevice::GetRecordList(void*, uint32_t*) { return eKepNotSupported; }
int32_t CKepOrviCBDevice::GetNamedData(const char*, void*, int32_t*) { return eKepNotSupported; }
int32_t CKepOrviCBDevice::SetMultiOrviData(const void*, uint32_t) { return eKepNotSupported; }
int32_t CKepOrviCBDevice::GetMultiOrviData(void*, int32_t*) { return eKepNotSupported; }
