// The library's four exported functions.
#include "KepOrviCBDevice.h"

#include "keporvicbdevice.h"
#include "kepobject.h"
#include "kepudporvicbenumrator.h"

KEPORVICB_API bool KepCreateOrviCBDevice(const SDaxOrviCBDeviceInfoEx* pDeviceInfo, IKepSurfacePool* pISurfacePool,
                                         IKepMemBlockPool* pIMemBlockPool, IKepOrviCBDevice** ppIDevice)
{
    if (ppIDevice == nullptr) {
        return false;
    }
    *ppIDevice = nullptr;
    try {
        return KepCreateObject<CKepOrviCBDevice>(ppIDevice, pDeviceInfo, pISurfacePool, pIMemBlockPool);
    } catch (...) {
        return false;
    }
}

KEPORVICB_API int32_t KepResetOrviCBDevice(const SDaxOrviCBDeviceInfoEx* pDeviceInfo, IKepSurfacePool* pISurfacePool,
                                           IKepMemBlockPool* pIMemBlockPool)
{
    try {
        KepPtr<CKepOrviCBDevice> pDevice;
        if (!KepCreateObject<CKepOrviCBDevice>(pDevice.Out(), pDeviceInfo, pISurfacePool, pIMemBlockPool)) {
            return eKepNotAccepted;
        }
        return pDevice->ResetDevice();
    } catch (...) {
        return eKepConnectFailed;
    }
}

KEPORVICB_API int32_t KepTestLaserData(const char* szFileName)
{
    try {
        KepPtr<CKepOrviCBDevice> pDevice = KepPtr<CKepOrviCBDevice>::Adopt(new CKepOrviCBDevice());
        pDevice->ReplayLaserData(szFileName);
    } catch (...) {
    }
    return 0;
}

KEPORVICB_API bool KepCreateOrviCBEnumrator(IKepOrviCBDeviceEnumrator** ppIEnumrator)
{
    try {
        return KepCreateUDPOrviCBEnumrator(ppIEnumrator);
    } catch (...) {
        return false;
    }
}
