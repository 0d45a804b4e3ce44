// Finding devices and opening one by its address, as any host of the SDK does it.
#pragma once

#include "toolcommon.h"

#include <string>
#include <vector>

namespace orvicb {

// Runs one discovery (KEP_NETCARDS restricts it to the listed networks) and returns the records found.
std::vector<SDaxOrviCBDeviceInfoEx> DiscoverDevices();

// How the tool comes by the device record for an address.
struct SConnectOptions {
    std::string szAddress;
    int32_t nProtocolVersion = -1; // given: the record is filled by hand, no discovery
    int32_t nDeviceType = -1;      // given: the record is filled by hand, no discovery
    bool bNoDiscover = false;
    int32_t nWidth = 0;            // image size for devices whose type code does not fix it
    int32_t nHeight = 0;
};

// The record for opening the device at the address: the discovery answer of that address when there is one,
// else one filled by hand (protocol version 3, type code 0 unless given).
SDaxOrviCBDeviceInfoEx MakeDeviceRecord(const SConnectOptions& sOptions, bool* pbDiscovered);

// An open device. The destructor stops a running detection and closes the connection.
class CDeviceSession {
public:
    explicit CDeviceSession(const SConnectOptions& sOptions);
    ~CDeviceSession();
    CDeviceSession(const CDeviceSession&) = delete;
    CDeviceSession& operator=(const CDeviceSession&) = delete;

    IKepOrviCBDevice* operator->() const { return m_pIDevice.Get(); }
    IKepOrviCBDevice* Device() const { return m_pIDevice.Get(); }
    const SDaxOrviCBDeviceInfoEx& Record() const { return m_sRecord; }
    bool WasDiscovered() const { return m_bDiscovered; }
    IKepSurfacePool* Surfaces() const { return m_oPools.Surfaces(); }
    const std::string& Address() const { return m_szAddress; }

private:
    CPools m_oPools;
    SDaxOrviCBDeviceInfoEx m_sRecord{};
    bool m_bDiscovered = false;
    std::string m_szAddress;
    CRef<IKepOrviCBDevice> m_pIDevice;
};

} // namespace orvicb
