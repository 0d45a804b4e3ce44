// Simulated device model without sockets: what it answers to each command, its state and its fault switches.
#pragma once

#include "simfaults.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvicbsim {

// One package as it travels on the wire.
struct SimPackage {
    int32_t nCmd = 0; // command group
    int32_t nItem = 0;
    int32_t nAction = 0;
    uint32_t nUniqueID = 0;
    std::vector<uint8_t> byPayload;

    uint32_t Key() const { return SimKey(nCmd, nItem, nAction); }
};

// Little-endian helpers for payload builders.
void SimPutI32(std::vector<uint8_t>& byOut, int32_t nValue);
void SimPutU32(std::vector<uint8_t>& byOut, uint32_t nValue);
int32_t SimGetI32(const uint8_t* p);

// The bytes of a package: "cmds", id, group/action/item, 0xFFFFFFFF, length, payload, "cmde".
std::vector<uint8_t> SimEncode(const SimPackage& sPackage);
std::vector<uint8_t> SimEncode(const SimPackage& sPackage, std::optional<int32_t> nLengthField, bool bWrongTail);

// Device configuration; later options (frame rate, points per profile, image size) go here.
struct SimConfig {
    std::string szAddress = "127.0.0.1";
    uint16_t nPort = 6677;
    int32_t nProtocolVersion = 3;
    int32_t nDeviceType = 0;
    int32_t nFrameRate = 10;
    int32_t nPointsPerProfile = 1280;
    int32_t nImageWidth = 1280;
    int32_t nImageHeight = 1024;
};

// What a handler makes of one command: the packages sent between the begin and the end report and the end
// status. bNoReports: the command is acknowledged only (the reports are left out).
struct SimReply {
    int32_t nStatus = 0;
    std::vector<SimPackage> vetPackages;
    bool bNoReports = false;
};

class SimDevice;
using SimHandler = std::function<void(SimDevice& oDevice, const SimPackage& sCommand, SimReply& sReply)>;

// One piece of output for the server to write.
struct SimOutput {
    std::vector<uint8_t> byBytes;
    // Written instead of byBytes when set, lent for the one call (a sink must not keep it): a generator sends a
    // buffer it reuses without copying it first.
    const std::vector<uint8_t>* pLent = nullptr;
    const std::vector<uint8_t>& Bytes() const { return pLent != nullptr ? *pLent : byBytes; }
    bool bSplitBytes = false; // write one byte at a time
    bool bCloseAfter = false; // close the connection after writing
    int32_t nDelayBeforeMs = 0;
};

// Thread-safe: the server's connection thread calls OnPackage, tests and generators call the rest.
class SimDevice {
public:
    explicit SimDevice(SimConfig sConfig = {});
    ~SimDevice();
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    const SimConfig& Config() const { return m_sConfig; }
    void SetProtocolVersion(int32_t nVersion);
    int32_t GetProtocolVersion() const;

    // Replaces the handler of one command (group, item, action of the package the host sends).
    void RegisterHandler(int32_t nGroup, int32_t nItem, int32_t nAction, SimHandler fnHandler);
    void RemoveHandler(int32_t nGroup, int32_t nItem, int32_t nAction);

    // Fault switches: read-modify-write under the device lock.
    void SetFaults(const SimFaults& sFaults);
    SimFaults GetFaults() const;
    void UpdateFaults(const std::function<void(SimFaults&)>& fnChange);

    // The answer to one received package, in write order. Logs the package first.
    std::vector<SimOutput> OnPackage(const SimPackage& sReceived);

    // Sends a package to the connected host (any thread). False when no host is connected.
    bool Push(const SimPackage& sPackage);
    bool PushBytes(const std::vector<uint8_t>& byBytes, bool bSplitBytes = false);
    // As PushBytes, without a copy: the bytes are written before the call returns.
    bool PushLent(const std::vector<uint8_t>& byBytes);
    // Set by the server: where pushed output goes.
    void SetPushSink(std::function<bool(const SimOutput&)> fnSink);

    // Log of every package received, in order.
    std::vector<SimPackage> GetReceived() const;
    size_t GetReceivedCount() const;
    void ClearReceived();
    // Waits until at least nCount packages were received; false after nTimeoutMs.
    bool WaitReceived(size_t nCount, int32_t nTimeoutMs) const;

    // Parameter state: a set stores its payload under (group, item), a later get answers it.
    void SetParam(int32_t nGroup, int32_t nItem, std::vector<uint8_t> byValue);
    bool GetParam(int32_t nGroup, int32_t nItem, std::vector<uint8_t>* pbyValue) const;

    // Room for extensions (parameter models, generators) to keep their own state in the device.
    template <class T>
    std::shared_ptr<T> Extension(const std::string& szName)
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        auto& pSlot = m_mapExtensions[szName];
        if (!pSlot) {
            pSlot = std::make_shared<T>();
        }
        return std::static_pointer_cast<T>(pSlot);
    }

private:
    SimOutput _Encode(const SimPackage& sPackage, SimFaults& sFaults) const;

    SimConfig m_sConfig;
    mutable std::mutex m_oLock;
    mutable std::condition_variable m_oReceivedCond;
    std::map<uint32_t, SimHandler> m_mapHandlers;
    SimFaults m_sFaults;
    std::vector<SimPackage> m_vetReceived;
    std::map<uint32_t, std::vector<uint8_t>> m_mapParams;
    std::map<std::string, std::shared_ptr<void>> m_mapExtensions;
    std::mutex m_oSinkLock;
    std::function<bool(const SimOutput&)> m_fnPushSink;
};

} // namespace orvicbsim
