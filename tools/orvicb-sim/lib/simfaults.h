// Fault switches of the simulated device: what a test can make it do wrong.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace orvicbsim {

// Command key as on the wire: group << 24 | action << 16 | item.
constexpr uint32_t SimKey(int32_t nGroup, int32_t nItem, int32_t nAction)
{
    return (static_cast<uint32_t>(nGroup) & 0xFF) << 24 | (static_cast<uint32_t>(nAction) & 0xFF) << 16 |
           (static_cast<uint32_t>(nItem) & 0xFFFF);
}

struct SimFaults {
    // End-report status per command key (default 0, or what the command's handler gives).
    std::map<uint32_t, int32_t> mapStatus;
    // When not 0: the status of every command without an entry of its own.
    int32_t nStatusAll = 0;
    // Commands acknowledged and begun but never ended; bNeverEndAll for every command.
    std::set<uint32_t> setNeverEnd;
    bool bNeverEndAll = false;
    // Commands after whose acknowledgement and begin report the connection is closed.
    std::set<uint32_t> setCloseMidCommand;
    // Sent once in front of the next package that goes out.
    std::vector<uint8_t> byGarbageOnce;
    // Every write goes out one byte at a time.
    bool bSplitWrites = false;
    // The next package that goes out carries this payload length field (its real payload is unchanged).
    std::optional<int32_t> nLengthFieldOnce;
    // The next package that goes out ends with a wrong tail marker.
    bool bWrongTailOnce = false;
    // Added to the unique id of acknowledgements, and of begin and end reports.
    uint32_t nAckIdDelta = 0;
    uint32_t nReportIdDelta = 0;
    // Acknowledgement and reports carry unique id 0 instead of the command's (as a protocol-version-2
    // device does); also on when the device's protocol version is 2 or below.
    bool bNoIdEcho = false;
    // Time between the begin and the end report, in ms.
    int32_t nEndDelayMs = 0;
    // Commands that are logged but get no answer at all.
    bool bSilent = false;
};

} // namespace orvicbsim
