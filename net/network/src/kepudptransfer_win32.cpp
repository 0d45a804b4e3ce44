// The UDP transfer's socket layer on Windows Sockets 2.
#include "kepudptransfer.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

namespace KepUDPSocket {

// Requests Winsock version 2.0. Winsock counts these starts, so each successful Startup needs one
// Cleanup.
bool Startup()
{
    WSADATA sData;
    return WSAStartup(MAKEWORD(2, 0), &sData) == 0;
}

void Cleanup()
{
    WSACleanup();
}

// Follows the same steps and error rules as the POSIX Open. The SOCKET handle is widened to
// intptr_t so that both layers share kInvalid.
intptr_t Open(bool bBroadcast, const uint8_t* pbyBindIP, int nBindPort, int* pnBindErr)
{
    if (pnBindErr != nullptr) {
        *pnBindErr = 0;
    }
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        return kInvalid;
    }
    // Winsock's setsockopt takes the option value as const char*, hence the BOOL passed through a
    // cast.
    const BOOL bOne = TRUE;
    if (bBroadcast &&
        ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&bOne), sizeof bOne) != 0) {
        ::closesocket(s);
        return kInvalid;
    }
    u_long nNonBlocking = 1;
    // FIONBIO with 1 makes recvfrom fail with WSAEWOULDBLOCK instead of waiting.
    if (::ioctlsocket(s, FIONBIO, &nNonBlocking) != 0) {
        ::closesocket(s);
        return kInvalid;
    }
    // Bursts of replies must not be dropped while the listener works; the system caps the request.
    const int nRecvBuf = 0x8000000;
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&nRecvBuf), sizeof nRecvBuf);
    if (pbyBindIP == nullptr) {
        return static_cast<intptr_t>(s);
    }
    sockaddr_in sAddr = {};
    sAddr.sin_family = AF_INET;
    sAddr.sin_port = htons(static_cast<u_short>(nBindPort));
    static const uint8_t byAll[4] = {255, 255, 255, 255};
    // Same byte-order rule as on POSIX: four 255 bytes bind to every local address, and any other
    // four bytes are used as given.
    if (std::memcmp(pbyBindIP, byAll, 4) == 0) {
        sAddr.sin_addr.s_addr = htonl(INADDR_ANY);
    } else {
        std::memcpy(&sAddr.sin_addr.s_addr, pbyBindIP, 4);
    }
    // The port range is checked before bind, and the system error is read before closesocket can
    // replace it.
    if (nBindPort < 0 || nBindPort > 65535 ||
        ::bind(s, reinterpret_cast<const sockaddr*>(&sAddr), sizeof sAddr) != 0) {
        if (pnBindErr != nullptr) {
            *pnBindErr = nBindPort < 0 || nBindPort > 65535 ? WSAEINVAL : static_cast<int>(::GetLastError());
        }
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

// select ignores its first argument on Windows. The timeout splits into seconds and microseconds:
// 2500000 gives 2 seconds and 500000 microseconds.
int WaitReadable(intptr_t hSocket, int nMicroseconds)
{
    fd_set sRead;
    FD_ZERO(&sRead);
    FD_SET(static_cast<SOCKET>(hSocket), &sRead);
    timeval sTimeout = {nMicroseconds / 1000000, nMicroseconds % 1000000};
    const int nReady = ::select(0, &sRead, nullptr, nullptr, &sTimeout);
    if (nReady == SOCKET_ERROR) {
        // An interrupted wait counts as a timeout, so the caller waits again.
        return WSAGetLastError() == WSAEINTR ? 0 : -1;
    }
    return nReady;
}

// recvfrom fails with WSAEMSGSIZE when the datagram is longer than nCapacity, and RecvFrom reports
// that as eDropped. Only the listed errors are passing; any other marks the socket as unusable.
ERecv RecvFrom(intptr_t hSocket, char* pBuffer, int nCapacity, int* pnLength, SKepHostInfo* pHost)
{
    *pnLength = 0;
    sockaddr_in sFrom = {};
    int nFromLen = sizeof sFrom;
    const int nRead = ::recvfrom(static_cast<SOCKET>(hSocket), pBuffer, nCapacity, 0,
                                 reinterpret_cast<sockaddr*>(&sFrom), &nFromLen);
    if (nRead == SOCKET_ERROR) {
        switch (WSAGetLastError()) {
        case WSAEMSGSIZE: // the datagram did not fit and is gone
            return ERecv::eDropped;
        case WSAEWOULDBLOCK:
        case WSAEINTR:
        // An earlier datagram to a port without a listener comes back as a reset on the next receive.
        case WSAECONNRESET:
        // Network errors left behind by earlier sends show up on a later receive, so they do not
        // end the socket.
        case WSAENETRESET:
        case WSAEHOSTUNREACH:
        case WSAENETUNREACH:
        case WSAENOBUFS:
            return ERecv::eNothing;
        default:
            return ERecv::eFatal;
        }
    }
    *pnLength = nRead;
    // On success the sender is filled in as on POSIX: zeroed dotted text and the port taken
    // unchanged from the socket address.
    if (pHost != nullptr) {
        std::memset(pHost->szIP, 0, sizeof pHost->szIP);
        ::inet_ntop(AF_INET, &sFrom.sin_addr, pHost->szIP, sizeof pHost->szIP);
        pHost->nPort = static_cast<int32_t>(sFrom.sin_port);
    }
    return ERecv::eData;
}

// The address and port checks match the POSIX SendTo. Windows raises no SIGPIPE, so no send flag
// is passed.
bool SendTo(intptr_t hSocket, const char* szIP, int nPort, const char* pData, int nLength)
{
    // A text that is not an address must not turn into 255.255.255.255, as inet_addr would make it.
    sockaddr_in sTo = {};
    sTo.sin_family = AF_INET;
    if (szIP == nullptr || ::inet_pton(AF_INET, szIP, &sTo.sin_addr) != 1 || nPort <= 0 || nPort > 65535) {
        return false;
    }
    sTo.sin_port = htons(static_cast<u_short>(nPort));
    const int nSent = ::sendto(static_cast<SOCKET>(hSocket), pData, nLength, 0,
                               reinterpret_cast<const sockaddr*>(&sTo), sizeof sTo);
    // A short send and SOCKET_ERROR both count as failure.
    return nSent == nLength;
}

} // namespace KepUDPSocket
