// Device enumerator: the host's face of discovery, one record per device address.
#pragma once

#include "KepOrviCBDevice.h"
#include "kepudpdevicefinder.h"

#include <vector>

class CKepUDPOrviCBEnumrator : public IKepOrviCBDeviceEnumrator, public IKepDeviceFinderNotify {
public:
    CKepUDPOrviCBEnumrator() = default;
    ~CKepUDPOrviCBEnumrator() override;

    bool Init();

    void EnumDevices() override;
    int GetDeviceCount() override;
    bool GetDeviceInfo(int nIndex, SDaxOrviCBDeviceInfoEx* pDeviceInfo) override;
    void ClearDevices() override;

    void Reserved1() override {}
    void OnFindDevice(const SDaxOrviCBDeviceInfoEx* pDeviceInfo) override;
    void Reserved2(int /*nValue*/) override {}

private:
    CKepUDPDeviceFinder* m_pFinder = nullptr;
    std::vector<SDaxOrviCBDeviceInfoEx> m_vetDevices;
};

// The library's own creation of the enumerator (the export wraps it).
bool KepCreateUDPOrviCBEnumrator(IKepOrviCBDeviceEnumrator** ppIEnumrator);
