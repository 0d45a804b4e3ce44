// Measurement data intake and synchronous detection of the device: not supported yet.
#include "keporvicbdevice.h"

int32_t CKepOrviCBDevice::Detect(const void*, int32_t, IKepDetectResult**) { return eKepNotSupported; }
int32_t CKepOrviCBDevice::DetectLaserBlock(IKepLaserOrviResultBlock**) { return eKepNotSupported; }
int32_t CKepOrviCBDevice::Start() { return eKepNotSupported; }
int32_t CKepOrviCBDevice::Stop() { return eKepNotSupported; }
int32_t CKepOrviCBDevice::StartDetect(int32_t) { return eKepNotSupported; }
int32_t CKepOrviCBDevice::GetDetectResult(IKepDetectResult**, uint32_t) { return eKepNotSupported; }
int32_t CKepOrviCBDevice::StopDetect() { return eKepNotSupported; }
int32_t CKepOrviCBDevice::StartDetectWithCallBack(IKepLaserBlockCallBack*, int32_t) { return eKepNotSupported; }
int32_t CKepOrviCBDevice::StopDetectWithCallBack() { return eKepNotSupported; }
int32_t CKepOrviCBDevice::_OnDetectResult(SKepProcFunParam*) { return eKepOK; }
int32_t CKepOrviCBDevice::_OnDetectData(SKepProcFunParam*) { return eKepOK; }
bool CKepOrviCBDevice::ReplayLaserData(const char*) { return false; }
