// UDP transfer: card binding, the paused/running receive loop and its listener, sending and broadcasting.
#include "kepudptransfer.h"

#include "kepobject.h"

#include <cstring>
#include <functional>

bool KepCreateUDPTransfer(int nType, IKepUDPTransfer** ppTransfer, bool bFlag)
{
    return KepCreateObject<CKepUDPTransfer>(ppTransfer, nType, bFlag);
}

bool CKepUDPTransfer::Init(int nType, bool bFlag)
{
    // Type 1 makes Start open the socket in broadcast mode; bFlag is kept as 1 or 0.
    m_nBroadcastMode = nType;
    m_nModeFlags = bFlag ? 1 : 0;
    if (!KepUDPSocket::Startup()) {
        return false;
    }
    // Makes the destructor call Cleanup only after a successful Startup.
    m_bStarted = true;
    // Start and Stop use both events without null checks, so they need an Init that succeeded.
    return KepKernel::KepCreateEvent(true, false, &m_pIRunEvent) &&
           KepKernel::KepCreateEvent(true, true, &m_pIIdleEvent);
}

CKepUDPTransfer::~CKepUDPTransfer()
{
    Stop();
    SafeRelease(m_pIRunEvent);
    SafeRelease(m_pIIdleEvent);
    if (m_bStarted) {
        KepUDPSocket::Cleanup();
    }
}

// Pauses the receive loop, waits until it reports idle, then lets it run again. Returns at once
// when the events are missing.
void CKepUDPTransfer::WaitRecvIdle()
{
    if (m_pIRunEvent == nullptr || m_pIIdleEvent == nullptr) {
        return;
    }
    m_pIRunEvent->Reset();
    m_pIIdleEvent->Wait(KEP_INFINITE);
    m_pIRunEvent->Set();
}

bool CKepUDPTransfer::SetNetCard(const SKepNetCardInfo* pCard, int nPort, int nBindPort)
{
    // Card and ports can change only while the socket is closed.
    if (IsOpen() || pCard == nullptr) {
        return false;
    }
    m_nPort = nPort;
    m_nBindPort = nBindPort;
    m_sCard = *pCard;
    return true;
}

bool CKepUDPTransfer::Start(IKepUDPTransferNotify* pNotify)
{
    if (IsOpen()) {
        return false;
    }
    // A bind port of -1 means no bind and no receive thread: the socket can only send.
    const bool bBind = m_nBindPort != -1;
    int nBindErr = 0;
    const intptr_t hSocket = KepUDPSocket::Open(m_nBroadcastMode == 1, bBind ? m_sCard.byIP : nullptr,
                                                bBind ? m_nBindPort : 0, &nBindErr);
    if (hSocket == KepUDPSocket::kInvalid) {
        if (nBindErr != 0) {
            KepLogUtils::PrintLog(3, "Bind Err %d", nBindErr);
        }
        return false;
    }
    m_hSocket = hSocket;
    m_bBound = bBind;
    // The listener is in place before the loop can read it.
    m_pNotify = pNotify;
    // Only a bound socket gets a receive thread; nothing would be heard on an unbound one.
    if (bBind) {
        IKepThread* pIThread = nullptr;
        const bool bThread =
            KepKernel::KepCreateThread(&pIThread, 0xFFFFFFFFu) &&
            pIThread->SetRoutine(std::bind(&CKepUDPTransfer::_OnRecvLoop, this, std::placeholders::_1,
                                           std::placeholders::_2),
                                 nullptr,
                                 "std::bind(&CKepUDPTransfer::_OnRecvLoop, this, std::placeholders::_1, "
                                 "std::placeholders::_2)") &&
            pIThread->Start(0);
        if (!bThread) {
            // Also covers the null left when thread creation itself failed.
            SafeRelease(pIThread);
            KepUDPSocket::Close(m_hSocket);
            m_hSocket = KepUDPSocket::kInvalid;
            m_bBound = false;
            m_pNotify = nullptr;
            return false;
        }
        m_pIRecvThread = pIThread;
        // The loop stays paused until the run event is set here, after the thread and the listener
        // are in place.
        m_pIRunEvent->Set();
    }
    return true;
}

bool CKepUDPTransfer::SendTo(const char* szIP, const char* pData, int nLength)
{
    // A destination port of 0, left by SetNetCard, refuses every send.
    if (!IsOpen() || m_nPort == 0 || szIP == nullptr) {
        return false;
    }
    return SendBytes(szIP, pData, nLength);
}

bool CKepUDPTransfer::Broadcast(const char* pData, int nLength)
{
    if (!IsOpen() || m_nPort == 0) {
        return false;
    }
    uint8_t byBroadcast[4];
    KepNetworkUtils::GetBroadcastAddr(m_sCard.byIP, m_sCard.byMask, byBroadcast);
    char szBroadcast[KEP_IP_TEXT_SIZE];
    KepNetworkUtils::IPToString(byBroadcast, szBroadcast);
    return SendBytes(szBroadcast, pData, nLength);
}

bool CKepUDPTransfer::SendBytes(const char* szIP, const char* pData, int nLength)
{
    // A negative length or missing data fails; a length of 0 succeeds without touching the socket.
    if (nLength < 0 || (nLength > 0 && pData == nullptr)) {
        return false;
    }
    if (nLength == 0) {
        return true;
    }
    return KepUDPSocket::SendTo(m_hSocket, szIP, m_nPort, pData, nLength);
}

bool CKepUDPTransfer::Stop()
{
    if (!IsOpen()) {
        return true;
    }
    // Pauses the loop before the thread is stopped. The socket is closed only after the wait, or
    // after 2000 ms if the thread has not ended.
    m_pIRunEvent->Reset();
    if (m_pIRecvThread != nullptr) {
        m_pIRecvThread->Stop();
        if (!m_pIRecvThread->Wait(2000)) {
            KepLogUtils::PrintLog(1, "UDP receive loop did not end within 2000 ms");
        }
        SafeRelease(m_pIRecvThread);
    }
    KepUDPSocket::Close(m_hSocket);
    // Set so that a WaitRecvIdle caller is not left waiting on a loop that is gone.
    m_pIIdleEvent->Set();
    m_pIRunEvent->Reset();
    m_hSocket = KepUDPSocket::kInvalid;
    m_pNotify = nullptr;
    m_bBound = false;
    return true;
}

bool CKepUDPTransfer::IsBound()
{
    return m_bBound;
}

bool CKepUDPTransfer::IsOpen()
{
    return m_hSocket != KepUDPSocket::kInvalid;
}

unsigned CKepUDPTransfer::_OnRecvLoop(void* /*pParam*/, IKepEvent* pIExitEvent)
{
    // One datagram per read; the buffer lives on this thread's stack.
    char chRecvBuffer[KepUDPSocket::kRecvBufferSize];
    for (;;) {
        if (pIExitEvent != nullptr && pIExitEvent->Wait(0)) {
            break;
        }
        // While the run event stays unset, the loop polls every 2 ms and keeps reporting idle.
        if (!m_pIRunEvent->Wait(2)) {
            m_pIIdleEvent->Set();
            continue;
        }
        m_pIIdleEvent->Reset();
        if (m_hSocket == KepUDPSocket::kInvalid) {
            continue;
        }
        // The 200 ms limit lets the exit event be seen about five times a second even without
        // traffic; a negative result ends the loop.
        const int nReady = KepUDPSocket::WaitReadable(m_hSocket, 200);
        if (nReady < 0) {
            break;
        }
        if (nReady == 0) {
            KepKernel::SleepMs(1);
            continue;
        }
        // Zeroed for every datagram, so bytes past nLength read as zero rather than as an earlier
        // datagram.
        std::memset(chRecvBuffer, 0, sizeof chRecvBuffer);
        int nLength = 0;
        SKepHostInfo sHost = {};
        const KepUDPSocket::ERecv eRecv =
            KepUDPSocket::RecvFrom(m_hSocket, chRecvBuffer, static_cast<int>(sizeof chRecvBuffer), &nLength, &sHost);
        if (eRecv == KepUDPSocket::ERecv::eFatal) {
            break;
        }
        // An oversized datagram is dropped alone: every later reply still arrives.
        if (eRecv != KepUDPSocket::ERecv::eData || nLength <= 0) {
            continue;
        }
        if (m_pNotify != nullptr) {
            SKepReplyMsg sReply = {};
            // The reply record is handed to the listener and not used afterwards here.
            m_pNotify->OnRecvData(chRecvBuffer, nLength, &sHost, &m_sCard, &sReply);
        }
    }
    // Idle is reported on exit so that WaitRecvIdle does not block on an ended loop.
    m_pIIdleEvent->Set();
    return 0;
}
