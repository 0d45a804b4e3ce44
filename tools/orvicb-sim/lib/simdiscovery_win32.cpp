// Datagram sockets of the simulator's discovery face on Windows Sockets 2.
#include "simudp.h"

#include "KepKernel.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace orvicbsim::simudp {

namespace {

// The function-local static runs WSAStartup at most once, with thread-safe initialisation. Its
// result is cached, so a failed start keeps failing every later open without being retried.
bool StartWinsock()
{
    // Once per process, for the process's lifetime.
    static const bool bStarted = [] {
        WSADATA sData;
        return WSAStartup(MAKEWORD(2, 2), &sData) == 0;
    }();
    return bStarted;
}

} // namespace

intptr_t OpenBound(uint32_t nAddress, uint16_t nPort)
{
    // Every open goes through the cached start, so no caller has to initialise the socket library
    // first.
    if (!StartWinsock()) {
        KepLogUtils::PrintLog(1, "sim discovery: no socket library");
        return kInvalid;
    }
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        KepLogUtils::PrintLog(1, "sim discovery: socket failed (%d)", WSAGetLastError());
        return kInvalid;
    }
    // FIONBIO makes the socket non-blocking, matching SOCK_NONBLOCK on POSIX. Its result is not
    // checked.
    u_long nNonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nNonBlocking);
    // SO_REUSEADDR is set before bind, as on POSIX; a failure to set it is ignored.
    const BOOL bOne = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&bOne), sizeof bOne);
    sockaddr_in sAddr = {};
    sAddr.sin_family = AF_INET;
    sAddr.sin_port = htons(nPort);
    sAddr.sin_addr.s_addr = htonl(nAddress);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&sAddr), sizeof sAddr) != 0) {
        char szText[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &sAddr.sin_addr, szText, sizeof szText);
        KepLogUtils::PrintLog(1, "sim discovery: cannot bind %s:%u (%d)", szText, static_cast<unsigned>(nPort),
                              WSAGetLastError());
        ::closesocket(s);
        return kInvalid;
    }
    return static_cast<intptr_t>(s);
}

void Close(intptr_t hSocket)
{
    if (hSocket != kInvalid) {
        ::closesocket(static_cast<SOCKET>(hSocket));
    }
}

// Uses select, whose first argument Windows ignores. A negative timeout becomes 0 (an immediate
// check), and the result is 1 when readable, 0 on timeout or interruption and -1 on error, as in
// the POSIX version.
int WaitReadable(intptr_t hSocket, int32_t nTimeoutMs)
{
    fd_set sRead;
    FD_ZERO(&sRead);
    FD_SET(static_cast<SOCKET>(hSocket), &sRead);
    const int32_t nMs = nTimeoutMs < 0 ? 0 : nTimeoutMs;
    // Splits the milliseconds into seconds and microseconds; for example, 1500 ms becomes {1,
    // 500000}.
    timeval sTime = {nMs / 1000, (nMs % 1000) * 1000};
    const int nReady = ::select(0, &sRead, nullptr, nullptr, &sTime);
    if (nReady == SOCKET_ERROR) {
        // WSAEINTR maps to 0, the same as EINTR on POSIX, so callers retry as after a timeout.
        return WSAGetLastError() == WSAEINTR ? 0 : -1;
    }
    return nReady;
}

int RecvFrom(intptr_t hSocket, uint8_t* pBuffer, size_t nCapacity, uint32_t* pnAddress, uint16_t* pnPort)
{
    sockaddr_in sFrom = {};
    int nFromLen = sizeof sFrom;
    // recvfrom takes an int length, so a capacity above INT_MAX is clamped instead of wrapping
    // negative.
    const int nCap = nCapacity > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(nCapacity);
    const int nRead = ::recvfrom(static_cast<SOCKET>(hSocket), reinterpret_cast<char*>(pBuffer), nCap, 0,
                                 reinterpret_cast<sockaddr*>(&sFrom), &nFromLen);
    if (nRead == SOCKET_ERROR) {
        // A datagram larger than the buffer fails with WSAEMSGSIZE and is reported as -2, matching
        // the POSIX truncation code; the source outputs are not written.
        return WSAGetLastError() == WSAEMSGSIZE ? -2 : -1;
    }
    *pnAddress = ntohl(sFrom.sin_addr.s_addr);
    *pnPort = ntohs(sFrom.sin_port);
    return nRead;
}

bool SendTo(intptr_t hSocket, uint32_t nAddress, uint16_t nPort, const uint8_t* pData, size_t nLength)
{
    sockaddr_in sTo = {};
    sTo.sin_family = AF_INET;
    sTo.sin_port = htons(nPort);
    sTo.sin_addr.s_addr = htonl(nAddress);
    // Success means sendto reported the whole datagram length as sent.
    return ::sendto(static_cast<SOCKET>(hSocket), reinterpret_cast<const char*>(pData), static_cast<int>(nLength), 0,
                    reinterpret_cast<const sockaddr*>(&sTo), sizeof sTo) == static_cast<int>(nLength);
}

} // namespace orvicbsim::simudp
