// Full simulated device: parameter state for every set and get, the initialisation answers, the wireless list,
// and pushed rebar results, device events and status notifications.
#pragma once

#include "simdevice.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvicbsim {

// What the device answers to the queries of the initialisation and to the fixed queries.
struct SimParamConfig {
    int32_t nSystemStatus = 0;
    std::array<uint8_t, 128> byQMatrix{};
    std::array<uint8_t, 32> byRegions{}; // left region (16 bytes), right region (16 bytes)
    // Up to ten version texts, each sent as a 100-byte record; byVersionPayload replaces them when set.
    std::vector<std::string> vetVersions;
    std::optional<std::vector<uint8_t>> byVersionPayload;
    int32_t nRightOffsetX = 0;
    // The wireless list as the device sends it; unset: built from the last wireless setting.
    std::optional<std::string> szWifiList;
    // Head address (text order), head hardware address and box address before any setting.
    std::array<uint8_t, 4> byHeadIP{};
    std::array<uint8_t, 6> byHeadMAC{};
    std::array<uint8_t, 4> byBoxIP{};
};

// Shared between the installed handlers and the test: change the answers at any time.
class SimParamModel {
public:
    SimParamConfig Get() const;
    void Set(const SimParamConfig& sConfig);

private:
    mutable std::mutex m_oLock;
    SimParamConfig m_sConfig;
};

// Registers a handler for every set and get of the parameter catalogue on the device. What a set stores, the
// matching get answers in the reply layout the host expects.
std::shared_ptr<SimParamModel> SimInstallParams(SimDevice& oDevice, const SimParamConfig& sConfig = {});

// The 100-byte version records of up to ten texts.
std::vector<uint8_t> SimVersionPayload(const std::vector<std::string>& vetVersions);

// Pushed packages (false when no host is connected).
bool SimPushStatus(SimDevice& oDevice, int32_t nType, int32_t nSubType, int32_t nValue);
bool SimPushRebar(SimDevice& oDevice, const std::vector<uint8_t>& byPayload);
SimPackage SimDeviceEvent(int32_t nEvent, const std::vector<uint8_t>& byPayload); // 5-18-4 or 5-19-4

// A rebar payload: layout word (protocol version 4 and above only), count, leading value, records, point record,
// extra block, image bytes. bOldLayout writes 48-byte records.
struct SimRebarRecord {
    int32_t nV1 = 0;
    int32_t nV2 = 0;
    float fV3 = 0.0f;
    double dV4 = 0.0;
    int32_t nV5 = 0;
    int32_t nV6 = 0;
    double dV7[3] = {};
};
struct SimRebarPoint {
    int32_t nID = 0;
    double dLeftX = 0, dLeftY = 0, dRightX = 0, dRightY = 0;
    double d3D[3] = {};
};
std::vector<uint8_t> SimRebarPayload(int32_t nProtocolVersion, bool bOldLayout, int32_t nLeading,
                                     const std::vector<SimRebarRecord>& vetRecords, const SimRebarPoint& sPoint,
                                     const std::array<uint8_t, 56>& byExtra, const std::vector<uint8_t>& byImage);

} // namespace orvicbsim
