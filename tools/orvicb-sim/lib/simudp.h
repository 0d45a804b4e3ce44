// Datagram sockets of the simulator's discovery face (simdiscovery_posix.cpp, later _win32).
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvicbsim::simudp {

constexpr intptr_t kInvalid = -1;

// A non-blocking socket bound to the address (host byte order) and port, with SO_REUSEADDR so that it lives
// beside other listeners of the port. kInvalid on failure (logged).
intptr_t OpenBound(uint32_t nAddress, uint16_t nPort);
void Close(intptr_t hSocket);
// Positive when a datagram waits, 0 after nTimeoutMs, negative on error.
int WaitReadable(intptr_t hSocket, int32_t nTimeoutMs);
// One datagram; its length, or -1 when none waits. A datagram larger than nCapacity is dropped (-2).
int RecvFrom(intptr_t hSocket, uint8_t* pBuffer, size_t nCapacity, uint32_t* pnAddress, uint16_t* pnPort);
bool SendTo(intptr_t hSocket, uint32_t nAddress, uint16_t nPort, const uint8_t* pData, size_t nLength);

} // namespace orvicbsim::simudp
