// Windows Sockets 2 operations of the TCP client: non-blocking connect, select-based waits, event-selected receive.
#include "kepsocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace {

SOCKET Sock(KepSocketHandle h)
{
    // SOCKET is an unsigned pointer-sized type, so KEP_INVALID_SOCKET (-1) converts to
    // INVALID_SOCKET.
    return static_cast<SOCKET>(h);
}

WSAEVENT Event(intptr_t h)
{
    // The waker keeps its WSAEVENT handles in intptr_t fields; this turns them back into events.
    return reinterpret_cast<WSAEVENT>(h);
}

bool SetNonBlocking(SOCKET s, bool bOn)
{
    u_long nMode = bOn ? 1 : 0;
    // FIONBIO takes 1 for non-blocking and 0 for blocking; false when ioctlsocket fails.
    return ioctlsocket(s, FIONBIO, &nMode) == 0;
}

timeval MsToTimeval(int32_t nMs)
{
    timeval sTime{};
    // For example, 1500 ms gives 1 second and 500000 microseconds.
    sTime.tv_sec = nMs / 1000;
    sTime.tv_usec = (nMs % 1000) * 1000;
    return sTime;
}

} // namespace

namespace KepSocket {

bool Startup()
{
    WSADATA sData;
    // Requests Winsock 2.2; Winsock counts successful starts, so each one needs its own Cleanup.
    return WSAStartup(MAKEWORD(2, 2), &sData) == 0;
}

void Cleanup()
{
    WSACleanup();
}

KepSocketHandle CreateTCP()
{
    // Winsock raises no signal on a closed peer, so unlike the POSIX path no SIGPIPE option is set
    // here.
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        return KEP_INVALID_SOCKET;
    }
    return static_cast<KepSocketHandle>(s);
}

void CloseSocket(KepSocketHandle hSocket)
{
    if (hSocket != KEP_INVALID_SOCKET) {
        closesocket(Sock(hSocket));
    }
}

void Shutdown(KepSocketHandle hSocket)
{
    if (hSocket != KEP_INVALID_SOCKET) {
        shutdown(Sock(hSocket), SD_BOTH);
    }
}

bool SetRecvBufferSize(KepSocketHandle hSocket, int32_t nBytes)
{
    return setsockopt(Sock(hSocket), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&nBytes), sizeof(nBytes)) ==
           0;
}

int32_t ConnectTimeout(KepSocketHandle hSocket, const char* szIP, int32_t nPort, int32_t nTimeoutMs,
                       int32_t* pnError)
{
    const SOCKET s = Sock(hSocket);
    int32_t nError = 0;
    sockaddr_in sAddr{};
    sAddr.sin_family = AF_INET;
    sAddr.sin_port = htons(static_cast<u_short>(nPort));
    if (szIP == nullptr || inet_pton(AF_INET, szIP, &sAddr.sin_addr) != 1 || nPort <= 0 || nPort > 65535) {
        if (pnError != nullptr) {
            *pnError = WSAEINVAL;
        }
        return -1;
    }
    SetNonBlocking(s, true);
    int nRet = connect(s, reinterpret_cast<const sockaddr*>(&sAddr), sizeof(sAddr));
    if (nRet != 0) {
        // WSAEWOULDBLOCK means the connect is in progress; any other error is final and stays in
        // nError.
        nError = WSAGetLastError();
        if (nError == WSAEWOULDBLOCK) {
            nError = 0;
            // Windows reports a refused connect in the exception set, not as writable.
            fd_set sWrite;
            fd_set sExcept;
            FD_ZERO(&sWrite);
            FD_ZERO(&sExcept);
            FD_SET(s, &sWrite);
            FD_SET(s, &sExcept);
            timeval sTime = MsToTimeval(nTimeoutMs);
            // Winsock ignores the first argument of select; the time-out bounds the wait for
            // either set.
            const int nWait = select(0, nullptr, &sWrite, &sExcept, &sTime);
            if (nWait > 0) {
                int nSoError = 0;
                int nLen = sizeof(nSoError);
                // Success needs both SO_ERROR 0 and the socket in the writable set; when only the
                // exception set fired with SO_ERROR 0, WSAECONNREFUSED is reported.
                if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&nSoError), &nLen) == 0 &&
                    nSoError == 0 && FD_ISSET(s, &sWrite)) {
                    nRet = 0;
                } else {
                    nError = nSoError != 0 ? nSoError : WSAECONNREFUSED;
                }
            } else {
                // select returning 0 becomes WSAETIMEDOUT; SOCKET_ERROR keeps the Winsock error.
                nError = nWait == 0 ? WSAETIMEDOUT : WSAGetLastError();
            }
        }
    }
    // Restored on success and failure alike, as the socket header states.
    SetNonBlocking(s, false);
    if (nRet == 0) {
        // Commands are small and answered one at a time; Nagle would only delay them.
        const BOOL bOne = TRUE;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&bOne), sizeof(bOne));
    }
    if (pnError != nullptr) {
        *pnError = nError;
    }
    return nRet == 0 ? 0 : -1;
}

int32_t RecvNow(KepSocketHandle hSocket, void* pBuffer, int32_t nLength)
{
    // The receive thread's event selection has made the socket non-blocking.
    const int nRet = recv(Sock(hSocket), static_cast<char*>(pBuffer), nLength, 0);
    // A result of 0 is the peer's orderly close and is passed through as 0.
    if (nRet >= 0) {
        return nRet;
    }
    return WSAGetLastError() == WSAEWOULDBLOCK ? KEP_SOCK_WOULDBLOCK : KEP_SOCK_ERROR;
}

ESendFailure SendAll(KepSocketHandle hSocket, const uint8_t* pData, uint32_t nLength, int32_t nWaitMs,
                     int32_t* pnDetail)
{
    const SOCKET s = Sock(hSocket);
    // Non-blocking even before the receive thread's event selection makes it so: a send never hangs.
    SetNonBlocking(s, true);
    uint32_t nSent = 0;
    // A socket with room takes the bytes at once; the writable-wait is only needed when it has none.
    bool bWait = false;
    while (nSent < nLength) {
        if (bWait) {
            fd_set sWrite;
            FD_ZERO(&sWrite);
            FD_SET(s, &sWrite);
            timeval sTime = MsToTimeval(nWaitMs);
            const int nWait = select(0, nullptr, &sWrite, nullptr, &sTime);
            if (nWait < 0) {
                if (pnDetail != nullptr) {
                    *pnDetail = nWait;
                }
                return ESendFailure::eWaitFailed;
            }
            if (nWait == 0) {
                return ESendFailure::eWaitTimeout;
            }
        }
        // send takes an int length, so each piece is at most 0x40000000 bytes; for example
        // 3000000000 bytes go out as 1073741824, 1073741824 and 852516352, if send takes each in
        // full.
        const uint32_t nPiece = nLength - nSent > 0x40000000u ? 0x40000000u : nLength - nSent;
        const int nRet = send(s, reinterpret_cast<const char*>(pData + nSent), static_cast<int>(nPiece), 0);
        // Only a full buffer makes the next pass wait; every other error, or a result of 0, ends
        // the send below.
        if (nRet < 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
            bWait = true;
            continue;
        }
        if (nRet <= 0) {
            if (pnDetail != nullptr) {
                *pnDetail = nRet;
            }
            return ESendFailure::eSendFailed;
        }
        nSent += static_cast<uint32_t>(nRet);
        bWait = nSent < nLength;
    }
    return ESendFailure::eNone;
}

bool GetLocalAddress(KepSocketHandle hSocket, char* szOut, int32_t nOutSize)
{
    sockaddr_in sAddr{};
    int nLen = sizeof(sAddr);
    if (szOut == nullptr || nOutSize < INET_ADDRSTRLEN ||
        getsockname(Sock(hSocket), reinterpret_cast<sockaddr*>(&sAddr), &nLen) != 0 || sAddr.sin_family != AF_INET) {
        return false;
    }
    return inet_ntop(AF_INET, &sAddr.sin_addr, szOut, static_cast<size_t>(nOutSize)) != nullptr;
}

int32_t LastError()
{
    return WSAGetLastError();
}

} // namespace KepSocket

// m_hWakeRead holds the network event (FD_READ and FD_CLOSE of the socket), m_hWakeWrite the wake-up event.
CKepSocketWaker::~CKepSocketWaker()
{
    Close();
}

bool CKepSocketWaker::Open()
{
    Close();
    // WSACreateEvent makes manual-reset events that start unsignalled, so a set event stays set
    // until it is reset explicitly.
    const WSAEVENT hNetwork = WSACreateEvent();
    if (hNetwork == WSA_INVALID_EVENT) {
        return false;
    }
    const WSAEVENT hWake = WSACreateEvent();
    if (hWake == WSA_INVALID_EVENT) {
        // When the second event cannot be made, the first is closed so that a failed Open holds
        // nothing.
        WSACloseEvent(hNetwork);
        return false;
    }
    m_hWakeRead = reinterpret_cast<intptr_t>(hNetwork);
    m_hWakeWrite = reinterpret_cast<intptr_t>(hWake);
    // No socket is selected yet, so the first Wait ties the network event to its socket.
    m_hSelected = KEP_INVALID_SOCKET;
    return true;
}

void CKepSocketWaker::Close()
{
    // Event selection is undone only while the network event still exists, before that event is
    // closed below.
    if (m_hSelected != KEP_INVALID_SOCKET && m_hWakeRead != -1) {
        // Hands the socket back without event selection (a closed socket has dropped it already).
        WSAEventSelect(Sock(m_hSelected), nullptr, 0);
    }
    if (m_hWakeRead != -1) {
        WSACloseEvent(Event(m_hWakeRead));
    }
    if (m_hWakeWrite != -1) {
        WSACloseEvent(Event(m_hWakeWrite));
    }
    m_hWakeRead = -1;
    m_hWakeWrite = -1;
    m_hSelected = KEP_INVALID_SOCKET;
}

void CKepSocketWaker::Wake()
{
    if (m_hWakeWrite != -1) {
        // The manual-reset event stays set, so each later Wait returns eWoken until Clear resets
        // it.
        WSASetEvent(Event(m_hWakeWrite));
    }
}

void CKepSocketWaker::Clear()
{
    if (m_hWakeWrite != -1) {
        WSAResetEvent(Event(m_hWakeWrite));
    }
}

CKepSocketWaker::EWait CKepSocketWaker::Wait(KepSocketHandle hSocket, int32_t nTimeoutMs)
{
    if (m_hWakeRead == -1 || m_hWakeWrite == -1) {
        return EWait::eFailed;
    }
    // A socket is selected once and remembered in m_hSelected; WSAEventSelect also makes the
    // socket non-blocking, which RecvNow relies on.
    if (hSocket != m_hSelected) {
        if (WSAEventSelect(Sock(hSocket), Event(m_hWakeRead), FD_READ | FD_CLOSE) != 0) {
            return EWait::eFailed;
        }
        m_hSelected = hSocket;
    }
    // The wake event sits at index 0 and WSAWaitForMultipleEvents reports the lowest signalled
    // index, so a pending wake wins over readable data.
    const WSAEVENT hEvents[2] = {Event(m_hWakeWrite), Event(m_hWakeRead)};
    // Any negative time-out means no limit, not only -1.
    const DWORD nRet = WSAWaitForMultipleEvents(2, hEvents, FALSE, nTimeoutMs < 0 ? WSA_INFINITE
                                                                                 : static_cast<DWORD>(nTimeoutMs),
                                                FALSE);
    if (nRet == WSA_WAIT_EVENT_0) {
        return EWait::eWoken;
    }
    if (nRet == WSA_WAIT_TIMEOUT) {
        return EWait::eTimeout;
    }
    // Wait failures and any other return value become eFailed.
    if (nRet != WSA_WAIT_EVENT_0 + 1) {
        return EWait::eFailed;
    }
    // Reading the record resets the event; FD_READ comes again after each recv while bytes remain, and a
    // close is seen by the next read returning 0 once the bytes before it are taken.
    WSANETWORKEVENTS sEvents{};
    // The returned record is not inspected; the call is made to reset the network event for the
    // next wait.
    WSAEnumNetworkEvents(Sock(hSocket), Event(m_hWakeRead), &sEvents);
    return EWait::eReadable;
}
