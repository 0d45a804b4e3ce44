// Device discovery: the enumerator a host creates to find the devices on its networks.
#pragma once

#include "KepKernel.h"
#include "KepOrviCBDeviceInfo.h"

#include <cstdint>

#ifndef KEPORVICB_API
#include "KepOrviCBDevice.h"
#endif

// Finds devices by broadcasting a discovery request on every physical network card (or on the cards that
// KEP_NETCARDS lists) and keeps one record per device address, in the order in which the devices first answered.
// Call it from one thread; the read operations must not run while EnumDevices does.
class IKepOrviCBDeviceEnumrator : public IKepUnknown {
public:
    // Slot 3: empties the list and searches; blocks until no reply has come for 800 ms (at least 800 ms).
    virtual void EnumDevices() = 0;
    // Slot 4: the number of devices in the list.
    virtual int GetDeviceCount() = 0;
    // Slot 5: copies record nIndex (bEnumerated 1) into *pDeviceInfo; false for an index out of range or a null
    // pointer, leaving *pDeviceInfo unchanged.
    virtual bool GetDeviceInfo(int nIndex, SDaxOrviCBDeviceInfoEx* pDeviceInfo) = 0;
    // Slot 6: empties the list.
    virtual void ClearDevices() = 0;
};

// Creates an enumerator with an empty list. *ppIEnumrator gets it with one reference, or null. Any thread.
KEPORVICB_API bool KepCreateOrviCBEnumrator(IKepOrviCBDeviceEnumrator** ppIEnumrator);
