// TCP client: connect, send, close and the receive thread that hands whole packages to its receiver.
#include "keptcpclient.h"

#include "kepobject.h"

#include <cstring>
#include <functional>
#include <vector>

namespace {

// Kernel receive buffer requested for the socket, 0x400000 bytes (4 MiB); it is set before the
// connect attempt.
constexpr int32_t KEP_RECV_BUFFER_SIZE = 0x400000;
// Connect fails if the device has not accepted within this time; the half-made socket is then
// closed.
constexpr int32_t KEP_CONNECT_TIMEOUT_MS = 500;
// Upper limit handed to SendAll for waiting on a full socket; running out of it counts as a broken
// connection in Send.
constexpr int32_t KEP_SEND_WAIT_MS = 1000;
// Close waits this long for the receive thread to end, then releases the thread object whether or
// not it ended.
constexpr uint32_t KEP_RECV_THREAD_JOIN_MS = 2000;
// In discard mode, bytes are read in pieces of this size into the 8192-byte staging buffer and
// never reach the framer.
constexpr int32_t KEP_DISCARD_CHUNK = 1500;
// Small packages are read in batches through this buffer; a body with at least this much still missing is
// read straight into its block.
constexpr int32_t KEP_STAGE_SIZE = 8192;
// The receive thread normally sleeps until bytes arrive or Close wakes it; this only bounds how long a stop
// request that came without a wake-up can go unseen.
constexpr int32_t KEP_RECV_WAIT_MS = 500;

} // namespace

bool KepCreateTCPClient(IKepMemBlockPool* pIMemBlockPool, IKepTCPClient** ppClient)
{
    return KepCreateObject<CKepTCPClient>(ppClient, pIMemBlockPool);
}

CKepTCPClient::CKepTCPClient() = default;

CKepTCPClient::~CKepTCPClient()
{
    // Close runs first so the receive thread has stopped using the socket, the notify and the pool
    // before Cleanup and the pool release.
    Close();
    // Pairs with the KepSocket::Startup call in Init.
    KepSocket::Cleanup();
    SafeRelease(m_pIMemBlockPool);
}

bool CKepTCPClient::Init(IKepMemBlockPool* pIMemBlockPool)
{
    if (pIMemBlockPool == nullptr || !KepSocket::Startup()) {
        return false;
    }
    // Default description; SetProtocolInfo may replace it. The receive thread reads
    // m_sProtocolInfo only once, when it initialises its framer, so a change after Connect reaches
    // only the next connection.
    m_sProtocolInfo = SKepProtocolInfo::OrviCB();
    m_pIMemBlockPool = pIMemBlockPool;
    // The client keeps its own reference to the pool; the destructor drops it with SafeRelease.
    m_pIMemBlockPool->AddRef();
    return true;
}

void CKepTCPClient::SetProtocolInfo(const SKepProtocolInfo* pInfo)
{
    // A null pointer leaves the current description as it is.
    if (pInfo != nullptr) {
        m_sProtocolInfo = *pInfo;
    }
}

bool CKepTCPClient::Connect(const char* szIP, int32_t nPort, IKepTCPClientNotify* pNotify)
{
    // An existing connection wins: the address, port and pNotify of this call are ignored.
    if (m_hSocket != KEP_INVALID_SOCKET) {
        return true;
    }
    KepSocketHandle hSocket = KepSocket::CreateTCP();
    if (hSocket == KEP_INVALID_SOCKET) {
        return false;
    }
    // Set before connecting so the size is in place from the start of the connection.
    KepSocket::SetRecvBufferSize(hSocket, KEP_RECV_BUFFER_SIZE);
    KepLogUtils::PrintLog(3, "CONNETCT device ip : %s\n", szIP != nullptr ? szIP : "");
    int32_t nError = 0;
    // A nonzero result is failure; nError only feeds the log. m_hSocket stays invalid, so
    // IsConnected keeps reporting false.
    if (KepSocket::ConnectTimeout(hSocket, szIP, nPort, KEP_CONNECT_TIMEOUT_MS, &nError) != 0) {
        KepLogUtils::PrintLog(3, "[%d] connected fd = %d  nRet = %d errno : %d\n", __LINE__,
                              static_cast<int>(hSocket), -1, nError);
        KepSocket::CloseSocket(hSocket);
        KepLogUtils::PrintLog(1, "_connet error\n");
        return false;
    }
    // Stored before the thread starts, because the thread reads m_pNotify from its first pass.
    m_pNotify = pNotify;
    // The waker lives for one connection; Close or a failed thread start closes it again.
    if (!m_oWaker.Open()) {
        KepSocket::CloseSocket(hSocket);
        return false;
    }
    // Published before the thread starts because the thread reads m_hSocket; each failure below
    // closes it and sets it back to invalid.
    m_hSocket = hSocket;
    // Clears the flag left set by an earlier Close; otherwise the new thread would leave on its
    // first pass.
    m_bStopping.store(false);

    KepPtr<IKepThread> pThread;
    // KepPtr releases the thread object on the failure paths; Detach at the end hands its
    // reference to m_pIRecvThread, which Close releases.
    if (!KepKernel::KepCreateThread(pThread.Out(), 0xFFFFFFFFu) ||
        !pThread->SetRoutine(std::bind(&CKepTCPClient::_OnRecvProcLoop, this, std::placeholders::_1,
                                       std::placeholders::_2),
                             nullptr,
                             "std::bind(&CKepTCPClient::_OnRecvProcLoop, this, std::placeholders::_1, "
                             "std::placeholders::_2)")) {
        KepSocket::CloseSocket(m_hSocket);
        m_hSocket = KEP_INVALID_SOCKET;
        m_oWaker.Close();
        return false;
    }
    pThread->SetPriority(4);
    if (!pThread->Start(0)) {
        KepSocket::CloseSocket(m_hSocket);
        m_hSocket = KEP_INVALID_SOCKET;
        m_oWaker.Close();
        return false;
    }
    // Only after a successful start does Close have a thread to stop.
    m_pIRecvThread = pThread.Detach();
    return true;
}

bool CKepTCPClient::SendMemBlock(IKepMemBlock* pIMemBlock)
{
    if (pIMemBlock == nullptr) {
        return false;
    }
    SKepMemBlockData sData;
    // Lock exposes the block's bytes; the block stays locked until Send has returned.
    if (!pIMemBlock->Lock(&sData)) {
        return false;
    }
    // A negative block size becomes 0, which Send reports as success without sending anything.
    const bool bSent = Send(sData.pData, sData.nSize > 0 ? static_cast<uint32_t>(sData.nSize) : 0u);
    pIMemBlock->Unlock();
    return bSent;
}

bool CKepTCPClient::Send(const void* pData, uint32_t nLength)
{
    // Not connected is failure, but connected with nothing to send is success, and the socket is
    // not touched.
    if (m_hSocket == KEP_INVALID_SOCKET) {
        return false;
    }
    if (pData == nullptr || nLength == 0) {
        return true;
    }
    int32_t nDetail = 0;
    // The whole buffer goes out on the calling thread; nDetail carries an error value only for the
    // wait-failed and send-failed outcomes.
    switch (KepSocket::SendAll(m_hSocket, static_cast<const uint8_t*>(pData), nLength, KEP_SEND_WAIT_MS, &nDetail)) {
    case KepSocket::ESendFailure::eNone:
        return true;
    case KepSocket::ESendFailure::eWaitFailed:
        KepLogUtils::PrintLog(4, "Broken Send %d", nDetail);
        break;
    case KepSocket::ESendFailure::eWaitTimeout:
        KepLogUtils::PrintLog(4, "Broken Send TimeOut");
        break;
    case KepSocket::ESendFailure::eSendFailed:
        KepLogUtils::PrintLog(1, "Broken send return %d", nDetail);
        break;
    }
    // Every failure kind ends here: OnDisconnect(1) runs on the caller's thread. The socket stays
    // open, so Close is still needed.
    if (m_pNotify != nullptr) {
        m_pNotify->OnDisconnect(1);
    }
    return false;
}

void CKepTCPClient::Close()
{
    // Without a socket there is nothing to stop, so repeated calls and the destructor's call are
    // harmless.
    if (m_hSocket == KEP_INVALID_SOCKET) {
        return;
    }
    if (m_pIRecvThread != nullptr) {
        // Order matters: the flag is seen by the loop's cheap check, Stop signals the thread's
        // stop event, and Wake breaks the socket wait so the stop is seen without waiting out
        // KEP_RECV_WAIT_MS. The socket is closed only after this wait.
        m_bStopping.store(true);
        m_pIRecvThread->Stop();
        m_oWaker.Wake();
        m_pIRecvThread->Wait(KEP_RECV_THREAD_JOIN_MS);
        SafeRelease(m_pIRecvThread);
    }
    KepSocket::CloseSocket(m_hSocket);
    m_hSocket = KEP_INVALID_SOCKET;
    // The waker is closed last, after the thread no longer waits on it.
    m_oWaker.Close();
}

bool CKepTCPClient::IsConnected()
{
    return m_hSocket != KEP_INVALID_SOCKET;
}

void CKepTCPClient::SetDiscardReceive(int32_t bDiscard)
{
    // Any nonzero value turns discarding on; the receive loop checks it before every read.
    m_bDiscard.store(bDiscard);
}

const char* CKepTCPClient::GetLocalIP()
{
    // The text lands in m_szLocalIP, so the returned pointer stays valid until the next call or
    // the client's destruction.
    if (m_hSocket == KEP_INVALID_SOCKET ||
        !KepSocket::GetLocalAddress(m_hSocket, m_szLocalIP, static_cast<int32_t>(sizeof(m_szLocalIP)))) {
        return nullptr;
    }
    return m_szLocalIP;
}

unsigned CKepTCPClient::_OnRecvProcLoop(void* /*pParam*/, IKepEvent* pIStopEvent)
{
    // A fresh framer for every connection, so no half-read package carries over from an earlier
    // one.
    CKepStreamFramer oFramer;
    const bool bFramerOK = oFramer.Init(m_sProtocolInfo, m_pIMemBlockPool) == CKepStreamFramer::EResult::eOK;
    std::vector<uint8_t> byStage(KEP_STAGE_SIZE);
    // The framer calls this once for each completed package; the notify receives it on this
    // thread.
    const CKepStreamFramer::FnPackage fnPackage = [this](IKepMemBlock* pIMemBlock) {
        if (m_pNotify != nullptr) {
            m_pNotify->OnRecvData(pIMemBlock);
        }
    };
    // Without a usable framer nothing is read: the loop reports a disconnect and ends, and the
    // socket stays open until Close.
    if (!bFramerOK) {
        KepLogUtils::PrintLog(1, "TCP Recv: unusable protocol description");
        if (m_pNotify != nullptr) {
            m_pNotify->OnDisconnect(1);
        }
        return 0;
    }

    // bWait asks for a readiness wait before the next read. bAskEvent limits stop-event checks to
    // the first pass and to wakes without data, as noted at m_bStopping.
    bool bWait = true;
    bool bAskEvent = true;
    for (;;) {
        // m_bStopping is checked on every pass; the thread's own stop event only when bAskEvent
        // allows.
        if (m_bStopping.load() || (bAskEvent && pIStopEvent != nullptr && pIStopEvent->Wait(0))) {
            KepLogUtils::PrintLog(4, "Exit TCP Recv Thread");
            break;
        }
        bAskEvent = false;
        if (bWait) {
            if (m_pNotify != nullptr) {
                // Reported just before each sleep, so the listener can act on a batch of packages
                // that has just ended.
                m_pNotify->OnRecvIdle();
            }
            const CKepSocketWaker::EWait eWait = m_oWaker.Wait(m_hSocket, KEP_RECV_WAIT_MS);
            // A failed wait cannot be retried: the loop reports a disconnect and ends.
            if (eWait == CKepSocketWaker::EWait::eFailed) {
                KepLogUtils::PrintLog(4, "WAS Wait Event %d", KepSocket::LastError());
                if (m_pNotify != nullptr) {
                    m_pNotify->OnDisconnect(1);
                }
                break;
            }
            if (eWait != CKepSocketWaker::EWait::eReadable) {
                bAskEvent = true; // woken or timed out: the stop may have come some other way
                continue;
            }
        }

        int32_t nRead = 0;
        int32_t nAsked = 0;
        CKepStreamFramer::EResult eResult = CKepStreamFramer::EResult::eOK;
        int32_t nBodyRemain = 0;
        // Non-null while a package body is being filled: it points where its next bytes go, and
        // nBodyRemain says how many are still missing.
        uint8_t* pBody = oFramer.GetBodyWindow(&nBodyRemain);
        // Discarded bytes go into the staging buffer and are dropped; eResult stays eOK, so only
        // socket errors end the loop here.
        if (m_bDiscard.load() != 0) {
            nAsked = KEP_DISCARD_CHUNK;
            nRead = KepSocket::RecvNow(m_hSocket, byStage.data(), nAsked);
        } else if (pBody != nullptr && nBodyRemain >= KEP_STAGE_SIZE) {
            nAsked = nBodyRemain;
            nRead = KepSocket::RecvNow(m_hSocket, pBody, nAsked);
            if (nRead > 0) {
                oFramer.CommitBody(nRead, fnPackage);
            }
        } else {
            // After a large package the next is likely large too: take just its header, so that its body
            // goes straight into its block instead of through the staging buffer. Small packages are read
            // in batches.
            const int32_t nHeaderNeed = oFramer.GetHeaderNeed();
            // Example: if GetHeaderNeed gives 12 and the last package was 20000 bytes, only 12
            // bytes are asked for; after a 200-byte package it is 8192, which may hold several
            // small packages.
            nAsked = (nHeaderNeed > 0 && oFramer.GetLastPackageLength() >= KEP_STAGE_SIZE) ? nHeaderNeed
                                                                                          : KEP_STAGE_SIZE;
            nRead = KepSocket::RecvNow(m_hSocket, byStage.data(), nAsked);
            if (nRead > 0) {
                eResult = oFramer.Feed(byStage.data(), nRead, fnPackage);
            }
        }

        // Nothing is waiting after all, so the next pass waits for readiness again.
        if (nRead == KepSocket::KEP_SOCK_WOULDBLOCK) {
            bWait = true;
            continue;
        }
        // A read of 0 means the peer closed the connection.
        if (nRead == 0) {
            KepLogUtils::PrintLog(4, "WAS Select Close Event %d", KepSocket::LastError());
            if (m_pNotify != nullptr) {
                m_pNotify->OnDisconnect(1);
            }
            break;
        }
        // Any other negative value is a receive error; the loop ends with a disconnect report.
        if (nRead < 0) {
            KepLogUtils::PrintLog(1, "Broken RecvLength %d", nRead);
            if (m_pNotify != nullptr) {
                m_pNotify->OnDisconnect(1);
            }
            break;
        }
        // A framer failure means package boundaries are lost, so no later byte can be trusted.
        if (eResult != CKepStreamFramer::EResult::eOK) {
            KepLogUtils::PrintLog(1, eResult == CKepStreamFramer::EResult::eBadLength
                                         ? "TCP Recv: package length out of range, connection dropped"
                                         : "TCP Recv: no memory block for a package, connection dropped");
            // The stream cannot be followed any further; let the peer see the end too.
            KepSocket::Shutdown(m_hSocket);
            if (m_pNotify != nullptr) {
                m_pNotify->OnDisconnect(1);
            }
            break;
        }
        // A read that filled what was asked suggests more is waiting: read again before sleeping.
        bWait = nRead < nAsked;
    }
    // The final OnRecvIdle runs on every way out of the loop, including after a disconnect report.
    if (m_pNotify != nullptr) {
        m_pNotify->OnRecvIdle();
    }
    oFramer.Reset();
    KepLogUtils::PrintLog(3, "Exit TCP Recv");
    return 0;
}
