// Simulator server: puts a simulated device behind a TCP socket on one loopback address (port 6677).
#pragma once

#include "simdevice.h"

#include <memory>
#include <string>
#include <vector>

namespace orvicbsim {

// A further face of the device started and stopped with the server (the discovery responder, for one).
class ISimService {
public:
    virtual ~ISimService() = default;
    virtual bool Start(SimDevice& oDevice, const SimConfig& sConfig) = 0;
    virtual void Stop() = 0;
};

// Serves one host at a time; a new host is accepted after the previous one left. Stop is bounded.
class SimServer {
public:
    explicit SimServer(SimConfig sConfig = {});
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Binds the configured address (or szAddress) on the configured port with SO_REUSEADDR and starts
    // serving. False when the address cannot be bound or a service fails to start.
    bool Start();
    bool Start(const std::string& szAddress);
    void Stop();
    bool IsRunning() const;

    SimDevice& Device() { return *m_pDevice; }
    const SimConfig& Config() const { return m_pDevice->Config(); }

    // Added before Start; started after the TCP side, stopped before it.
    void AddService(std::unique_ptr<ISimService> pService);

    // Sends to the connected host (any thread); false without one.
    bool Push(const SimPackage& sPackage) { return m_pDevice->Push(sPackage); }
    bool PushBytes(const std::vector<uint8_t>& byBytes) { return m_pDevice->PushBytes(byBytes); }

    bool IsClientConnected() const;
    // Waits until a host is connected (true) or nTimeoutMs pass.
    bool WaitClient(int32_t nTimeoutMs) const;
    // Waits until no host is connected.
    bool WaitNoClient(int32_t nTimeoutMs) const;
    // Closes the current host's connection (the server keeps listening).
    void DropClient();
    // Hosts accepted since Start.
    int32_t GetAcceptCount() const;

private:
    struct Impl; // the listening socket, the connection thread and the client socket
    std::unique_ptr<SimDevice> m_pDevice;
    std::vector<std::unique_ptr<ISimService>> m_vetServices;
    std::unique_ptr<Impl> m_pImpl;
};

// Reads packages out of a byte stream the way a device does: skips to the next head marker, refuses a
// negative or oversized length field (the connection is then to be closed).
class SimStreamReader {
public:
    enum class EResult { eOK, eBroken };
    EResult Feed(const uint8_t* pData, size_t nLength, std::vector<SimPackage>* pvetOut);
    void Reset() { m_byBuffer.clear(); }

private:
    std::vector<uint8_t> m_byBuffer;
};

} // namespace orvicbsim
