// Stream sockets of the simulator's TCP face (simtcp_posix.cpp, simtcp_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace orvicbsim::simtcp {

constexpr intptr_t kInvalid = -1;

// Listens on a loopback address (anything else is refused) with SO_REUSEADDR; kInvalid on failure (logged).
intptr_t Listen(const std::string& szAddress, uint16_t nPort);
// A waiting connection, made non-blocking with Nagle off; kInvalid when none.
intptr_t Accept(intptr_t hListen);
// Bytes read; 0 when the peer closed, -1 when nothing waits, -2 on error.
int64_t Recv(intptr_t hSocket, uint8_t* pBuffer, size_t nCapacity);
// Bytes taken; -1 when the socket takes nothing now, -2 on error. Never raises a signal.
int64_t Send(intptr_t hSocket, const uint8_t* pData, size_t nLength);
// True when the socket takes bytes again within nTimeoutMs.
bool WaitWritable(intptr_t hSocket, int32_t nTimeoutMs);
void Shutdown(intptr_t hSocket);
void Close(intptr_t hSocket);

// Ends the waits of the server's thread when the server stops.
class CStopSignal {
public:
    enum class EWait { eReadable, eStopped, eFailed };

    CStopSignal();
    ~CStopSignal();
    CStopSignal(const CStopSignal&) = delete;
    CStopSignal& operator=(const CStopSignal&) = delete;

    // Arms the signal for a new run; false when it cannot be made.
    bool Arm();
    void Raise();
    // Waits until the socket has bytes (or a connection) waiting, or the signal is raised.
    EWait WaitReadable(intptr_t hSocket);
    // Sleeps up to nMs; false when the signal is raised.
    bool Sleep(int32_t nMs);

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

} // namespace orvicbsim::simtcp
