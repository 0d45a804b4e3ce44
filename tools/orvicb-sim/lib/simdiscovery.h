// Discovery face of a simulated device: answers the discovery request on UDP port 6679 with its announce.
#pragma once

#include "simserver.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvicbsim {

constexpr uint16_t SIM_DISCOVERY_PORT = 6679;
constexpr size_t SIM_ANNOUNCE_SIZE = 602;

// The announce record's fields.
struct SimAnnounce {
    std::string szDevID;
    std::string szInfo1;
    std::string szInfo2;
    std::string szIP;
    std::string szMAC;
    std::string szInfo3;
    std::string szIP2;
    std::string szMAC2;
    int32_t nProtocolVersion = 3;
    int32_t nDeviceType = 0;
};

// The 602-byte announce record, written out by its table: texts NUL-terminated within their widths (cut to
// fit). bUnterminated fills every text field to its full width instead (the text, then 'x'), with no NUL.
std::vector<uint8_t> SimEncodeAnnounce(const SimAnnounce& sAnnounce, bool bUnterminated = false);

// What a test can make the responder do wrong.
struct SimDiscoveryFaults {
    bool bSilent = false;          // requests are counted, not answered
    int32_t nReplyDelayMs = 0;     // before the first answer
    int32_t nReplyCount = 1;       // answers per request (at most 100)
    int32_t nReplyIntervalMs = 0;  // between answers
    bool bWrongTail = false;       // answers end with a wrong tail marker
    bool bOversizedFirst = false;  // a 2000-byte package goes out before each answer
    int32_t nPayloadLength = -1;   // answers carry only this many announce bytes (a well-formed, short package)
    bool bUnterminatedTexts = false;
};

struct SimDiscoveryOptions {
    // The device's subnet. A request reaches the device at its own address or at the directed broadcast
    // address of this subnet; tests give each discovery its own small subnet so parallel runs stay apart.
    int32_t nPrefix = 8;
    // Texts left empty are filled from the device's configuration; the protocol version and type code come
    // from the configuration too unless the bKeep* switches keep the values given here.
    SimAnnounce sAnnounce;
    bool bKeepProtocolVersion = false;
    bool bKeepDeviceType = false;
};

// On loopback a directed broadcast such as 127.0.8.31 is routed as a local unicast address, so it reaches
// exactly one socket bound to it. One listener per broadcast address in this process therefore takes the
// requests and hands each to every device of that subnet; each device also listens on its own address and
// answers from there, so the reply's source is the device.
class SimDiscovery : public ISimService {
public:
    explicit SimDiscovery(SimDiscoveryOptions sOptions = {});
    ~SimDiscovery() override;
    SimDiscovery(const SimDiscovery&) = delete;
    SimDiscovery& operator=(const SimDiscovery&) = delete;

    bool Start(SimDevice& oDevice, const SimConfig& sConfig) override;
    // Without the rest of a device.
    bool Start(const SimConfig& sConfig);
    void Stop() override;

    void SetFaults(const SimDiscoveryFaults& sFaults);
    SimAnnounce GetAnnounce() const;
    int32_t GetRequestCount() const;
    int32_t GetReplyCount() const;
    // Directed broadcast address of the device's subnet (empty before Start).
    std::string GetBroadcastAddress() const;

    // Opaque; public only so that the shared broadcast listeners can hold devices.
    struct Impl;

private:
    std::unique_ptr<Impl> m_pImpl;
};

} // namespace orvicbsim
