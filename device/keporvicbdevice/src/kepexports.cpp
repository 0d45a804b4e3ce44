// The library's four exported functions.
#include "KepOrviCBDevice.h"

#include "keporvicbdevice.h"
#include "kepudporvicbenumrator.h"

KEPORVICB_API bool KepCreateOrviCBDevice(const SDaxOrviCBDeviceInfoEx* pDeviceInfo, IKepSurfacePool* pISurfacePool,
                                         IKepMemBlockPool* pIMemBlockPool, IKepOrviCBDevice** ppIDevice)
{
    // Forwards to the device class and returns its answer unchanged.
    return CKepOrviCBDevice::Create(pDeviceInfo, pISurfacePool, pIMemBlockPool, ppIDevice);
}

KEPORVICB_API int32_t KepResetOrviCBDevice(const SDaxOrviCBDeviceInfoEx* pDeviceInfo, IKepSurfacePool* pISurfacePool,
                                           IKepMemBlockPool* pIMemBlockPool)
{
    // Reset forwards the same way.
    return CKepOrviCBDevice::Reset(pDeviceInfo, pISurfacePool, pIMemBlockPool);
}

// Replays a laser-line file; the replay itself comes with the intake of measurement data.
KEPORVICB_API int32_t KepTestLaserData(const char* szFileName)
{
    try {
        // A device is made only for this replay; any exception is swallowed, and the function
        // answers 0 whatever happened.
        KepPtr<CKepOrviCBDevice> pDevice = KepPtr<CKepOrviCBDevice>::Adopt(new CKepOrviCBDevice());
        pDevice->ReplayLaserData(szFileName);
    } catch (...) {
    }
    return 0;
}

KEPORVICB_API bool KepCreateOrviCBEnumrator(IKepOrviCBDeviceEnumrator** ppIEnumrator)
{
    // Exceptions become false, so none leaves the library.
    try {
        return KepCreateUDPOrviCBEnumrator(ppIEnumrator);
    } catch (...) {
        return false;
    }
}
