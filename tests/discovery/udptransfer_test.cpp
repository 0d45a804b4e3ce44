// UDP transfer on loopback: bind modes, broadcast address, sender port, idle wait, oversized datagrams.
#include "kepudptransfer.h"

#include "kepobject.h"
#include "kepwinetest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Addresses 127.0.9.x belong to these tests; each test uses its own.
SKepNetCardInfo Card(uint8_t a, uint8_t b, uint8_t c, uint8_t d, int nPrefix = 32)
{
    SKepNetCardInfo s;
    s.byIP[0] = a;
    s.byIP[1] = b;
    s.byIP[2] = c;
    s.byIP[3] = d;
    // A prefix of 0 is handled apart because shifting a 32-bit value by 32 is undefined in C++;
    // for example, prefix 29 gives 0xFFFFFFFF << 3 = 0xFFFFFFF8, which is mask 255.255.255.248.
    const uint32_t nMask = nPrefix == 0 ? 0u : 0xFFFFFFFFu << (32 - nPrefix);
    for (int i = 0; i < 4; ++i) {
        // Mask byte i is taken from the top of the word: i = 0 shifts by 24 for the first byte,
        // and i = 3 shifts by 0 for the last.
        s.byMask[i] = static_cast<uint8_t>(nMask >> (24 - 8 * i));
    }
    return s;
}

// One delivered datagram: the payload copied out of the receive buffer, the sender the transfer
// reported, and the card it handed to the listener.
struct SDatagram {
    std::string strData;
    SKepHostInfo sHost;
    SKepNetCardInfo sCard;
};

// Records every datagram handed to OnRecvData and can keep the callback blocked, so a test can
// look at the receive loop while a notification is still running.
class CCollector : public IKepUDPTransferNotify {
public:
    void OnRecvData(const char* pData, int nLength, const SKepHostInfo* pHost, const SKepNetCardInfo* pCard,
                    SKepReplyMsg* pReply) override
    {
        // Each notification must come with a reply slot that asks for no reply and carries no
        // data, and the tests check this on every datagram.
        EXPECT_NE(pReply, nullptr);
        if (pReply != nullptr) {
            EXPECT_FALSE(pReply->bReply);
            EXPECT_EQ(pReply->pData, nullptr);
            EXPECT_EQ(pReply->nLength, 0);
        }
        {
            std::unique_lock<std::mutex> oGuard(m_oLock);
            // The payload is copied with its explicit length, so the buffer needs no terminator
            // and zero bytes stay in the string.
            m_vetData.push_back({std::string(pData, static_cast<size_t>(nLength)), *pHost, *pCard});
            // The flag is set under the same lock as the push, so a waiter woken here sees the new
            // datagram and InCallback() true together.
            m_bInCallback = true;
            m_oCond.notify_all();
            // Holding the callback lets a test see WaitRecvIdle wait for it.
            m_oCond.wait_for(oGuard, std::chrono::seconds(5), [this] { return !m_bHold; });
            m_bInCallback = false;
        }
        // A second notify after the flag is cleared lets a thread waiting on the condition see the
        // callback as finished.
        m_oCond.notify_all();
    }

    // The count is cumulative: after one datagram, WaitCount(2) waits for one more. It returns
    // false if the count is not reached within the timeout.
    bool WaitCount(size_t nCount, int nTimeoutMs = 3000)
    {
        std::unique_lock<std::mutex> oGuard(m_oLock);
        return m_oCond.wait_for(oGuard, std::chrono::milliseconds(nTimeoutMs),
                                [&] { return m_vetData.size() >= nCount; });
    }
    // Returns a copy taken under the lock, so the test can index it while the receive thread keeps
    // appending.
    std::vector<SDatagram> Data()
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        return m_vetData;
    }
    void SetHold(bool bHold)
    {
        {
            std::lock_guard<std::mutex> oGuard(m_oLock);
            m_bHold = bHold;
        }
        // Notifying after the lock is released wakes a callback parked on !m_bHold.
        m_oCond.notify_all();
    }
    bool InCallback()
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        return m_bInCallback;
    }

private:
    std::mutex m_oLock;
    std::condition_variable m_oCond;
    std::vector<SDatagram> m_vetData;
    bool m_bHold = false;
    bool m_bInCallback = false;
};

// Creates a transfer and sets its card, destination port nPort and bind port nBindPort. In these
// tests -1 leaves it unbound (send only), 0 binds an ephemeral port, and a positive value binds
// that port.
KepPtr<IKepUDPTransfer> MakeTransfer(const SKepNetCardInfo& sCard, int nPort, int nBindPort)
{
    KepPtr<IKepUDPTransfer> p;
    EXPECT_TRUE(KepCreateUDPTransfer(1, p.Out(), true));
    if (p) {
        EXPECT_TRUE(p->SetNetCard(&sCard, nPort, nBindPort));
    }
    return p;
}

// The string's size is passed as the length, so embedded zero bytes are sent too.
bool Send(IKepUDPTransfer* p, const char* szIP, const std::string& str)
{
    return p->SendTo(szIP, str.data(), static_cast<int>(str.size()));
}

} // namespace

TEST(UDPTransfer, CreationNeedsAnOutParameter)
{
    EXPECT_FALSE(KepCreateUDPTransfer(1, nullptr, true));
}

TEST(UDPTransfer, BroadcastGoesToTheDirectedBroadcastAddressWithoutBinding)
{
    // Receiver sits on the broadcast address of 127.0.9.8/29.
    CCollector oReceived;
    auto pReceiver = MakeTransfer(Card(127, 0, 9, 15), 46001, 46001);
    ASSERT_TRUE(pReceiver->Start(&oReceived));

    CCollector oSenderHeard;
    // The sender alone carries the /29 prefix, so its Broadcast resolves to .15. With bind port -1
    // it opens a socket but binds nothing.
    auto pSender = MakeTransfer(Card(127, 0, 9, 9, 29), 46001, -1);
    ASSERT_TRUE(pSender->Start(&oSenderHeard));
    EXPECT_FALSE(pSender->IsBound());
    EXPECT_TRUE(static_cast<CKepUDPTransfer*>(pSender.Get())->IsOpen());
    const std::string strHello = "hello";
    ASSERT_TRUE(pSender->Broadcast(strHello.data(), static_cast<int>(strHello.size())));
    ASSERT_TRUE(oReceived.WaitCount(1));
    EXPECT_EQ(oReceived.Data()[0].strData, "hello");
    EXPECT_EQ(std::strncmp(oReceived.Data()[0].sHost.szIP, "127.", 4), 0);
    // The listener gets the receiver's own card.
    EXPECT_EQ(oReceived.Data()[0].sCard.byIP[3], 15);

    // A transfer without bind port runs no receive loop: its listener never hears anything.
    ASSERT_TRUE(Send(pReceiver.Get(), "127.0.9.9", "to the sender"));
    // A missing datagram can only be shown after a delay; 100 ms gives any listener time to be
    // called.
    KepKernel::SleepMs(100);
    EXPECT_TRUE(oSenderHeard.Data().empty());
    pSender->WaitRecvIdle(); // no loop: returns at once
    EXPECT_TRUE(pSender->Stop());
    EXPECT_TRUE(pReceiver->Stop());
}

TEST(UDPTransfer, ZeroLengthSendsNothingAndNothingEmptyIsDelivered)
{
    CCollector oReceived;
    auto pReceiver = MakeTransfer(Card(127, 0, 9, 20), 46002, 46002);
    ASSERT_TRUE(pReceiver->Start(&oReceived));
    auto pSender = MakeTransfer(Card(127, 0, 9, 21), 46002, -1);
    ASSERT_TRUE(pSender->Start(nullptr));
    // A zero-length send reports success, but the receiver must not get an empty datagram. The
    // single "x" counted below shows this.
    EXPECT_TRUE(pSender->SendTo("127.0.9.20", "", 0));
    EXPECT_FALSE(pSender->SendTo("127.0.9.20", "x", -1));
    EXPECT_FALSE(pSender->SendTo("127.0.9.20", nullptr, 3));
    ASSERT_TRUE(Send(pSender.Get(), "127.0.9.20", "x"));
    ASSERT_TRUE(oReceived.WaitCount(1));
    // The extra 50 ms lets any stray empty datagram arrive before the exact count of 1 is checked.
    KepKernel::SleepMs(50);
    ASSERT_EQ(oReceived.Data().size(), 1u);
    EXPECT_EQ(oReceived.Data()[0].strData, "x");
}

TEST(UDPTransfer, SenderPortIsReportedInNetworkByteOrder)
{
    CCollector oReceived;
    auto pReceiver = MakeTransfer(Card(127, 0, 9, 24), 46003, 46003);
    ASSERT_TRUE(pReceiver->Start(&oReceived));
    // The sender is bound to port 6679 of its own address.
    auto pSender = MakeTransfer(Card(127, 0, 9, 25), 46003, 6679);
    ASSERT_TRUE(pSender->Start(nullptr));
    EXPECT_TRUE(pSender->IsBound());
    ASSERT_TRUE(Send(pSender.Get(), "127.0.9.24", "port"));
    ASSERT_TRUE(oReceived.WaitCount(1));
    const uint16_t nProbe = 1;
    // Probes host byte order by reading the low-addressed byte of the value 1.
    const bool bLittleEndian = *reinterpret_cast<const uint8_t*>(&nProbe) == 1;
    // 6679 is 0x1A17. Kept in network order, its bytes 0x1A 0x17 read back on a little-endian host
    // as 0x171A.
    EXPECT_EQ(oReceived.Data()[0].sHost.nPort, bLittleEndian ? 0x171A : 6679);
    // Wine binds a datagram socket on 127.0.x.N to the loopback interface, so its datagrams come from 127.0.0.1.
    if (!KepTestUnderWine()) {
        EXPECT_STREQ(oReceived.Data()[0].sHost.szIP, "127.0.9.25");
    }
}

TEST(UDPTransfer, OversizedDatagramIsDroppedAndTheLoopGoesOn)
{
    CCollector oReceived;
    auto pReceiver = MakeTransfer(Card(127, 0, 9, 28), 46004, 46004);
    ASSERT_TRUE(pReceiver->Start(&oReceived));
    auto pSender = MakeTransfer(Card(127, 0, 9, 29), 46004, -1);
    ASSERT_TRUE(pSender->Start(nullptr));
    // 2000 bytes is larger than the 1500-byte receive buffer, so this datagram is dropped.
    ASSERT_TRUE(Send(pSender.Get(), "127.0.9.28", std::string(2000, 'B')));
    ASSERT_TRUE(Send(pSender.Get(), "127.0.9.28", std::string(1500, 'C'))); // exactly fills the buffer
    ASSERT_TRUE(Send(pSender.Get(), "127.0.9.28", "after"));
    ASSERT_TRUE(oReceived.WaitCount(2));
    const auto vetData = oReceived.Data();
    // Exactly two datagrams and their order show that the oversized one was skipped and that the
    // loop kept reading.
    ASSERT_EQ(vetData.size(), 2u);
    EXPECT_EQ(vetData[0].strData, std::string(1500, 'C'));
    EXPECT_EQ(vetData[1].strData, "after");
}

TEST(UDPTransfer, EphemeralBindReceivesRepliesToItsPort)
{
    CCollector oAsker;
    // Bind port 0 lets the system choose the port, and the transfer still counts as bound.
    auto pAsker = MakeTransfer(Card(127, 0, 9, 32), 46005, 0);
    ASSERT_TRUE(pAsker->Start(&oAsker));
    EXPECT_TRUE(pAsker->IsBound());

    CCollector oServer;
    auto pServer = MakeTransfer(Card(127, 0, 9, 33), 46005, 46005);
    ASSERT_TRUE(pServer->Start(&oServer));
    ASSERT_TRUE(Send(pAsker.Get(), "127.0.9.33", "question"));
    ASSERT_TRUE(oServer.WaitCount(1));
    const SKepHostInfo sFrom = oServer.Data()[0].sHost;
    if (!KepTestUnderWine()) { // see SenderPortIsReportedInNetworkByteOrder
        EXPECT_STREQ(sFrom.szIP, "127.0.9.32");
    }

    // Answer to the port the question came from (reported in network order).
    const uint16_t nNet = static_cast<uint16_t>(sFrom.nPort);
    const uint8_t* pBytes = reinterpret_cast<const uint8_t*>(&nNet);
    // Rebuilds the host-order port from the network-order bytes, first byte high. For example,
    // port 50000 = 0xC350 arrives as bytes C3 50, giving 0xC3 << 8 | 0x50. Reading bytes works the
    // same on any host.
    const int nPort = pBytes[0] << 8 | pBytes[1];
    // Uses the server's card, but the destination is the asker's ephemeral port. No bind is needed
    // just to send.
    auto pReplier = MakeTransfer(Card(127, 0, 9, 33), nPort, -1);
    ASSERT_TRUE(pReplier->Start(nullptr));
    ASSERT_TRUE(Send(pReplier.Get(), "127.0.9.32", "answer"));
    ASSERT_TRUE(oAsker.WaitCount(1));
    EXPECT_EQ(oAsker.Data()[0].strData, "answer");
}

TEST(UDPTransfer, AllOnesCardBindsEveryAddress)
{
    CCollector oReceived;
    // The all-ones card binds every local address, so datagrams sent to .36 and .38, neither of
    // them a card address, both arrive.
    auto pReceiver = MakeTransfer(Card(255, 255, 255, 255), 46006, 46006);
    ASSERT_TRUE(pReceiver->Start(&oReceived));
    EXPECT_TRUE(pReceiver->IsBound());
    auto pSender = MakeTransfer(Card(127, 0, 9, 37), 46006, -1);
    ASSERT_TRUE(pSender->Start(nullptr));
    ASSERT_TRUE(Send(pSender.Get(), "127.0.9.36", "a"));
    ASSERT_TRUE(Send(pSender.Get(), "127.0.9.38", "b"));
    ASSERT_TRUE(oReceived.WaitCount(2));
}

TEST(UDPTransfer, SetNetCardWhileOpenIsRefusedAndTheOldCardStays)
{
    CCollector oReceived;
    auto pReceiver = MakeTransfer(Card(127, 0, 9, 40), 46007, 46007);
    ASSERT_TRUE(pReceiver->Start(&oReceived));
    const SKepNetCardInfo sOther = Card(127, 0, 9, 41);
    // Refused because the transfer is started; the receive loop keeps its card, as the byIP[3]
    // check shows.
    EXPECT_FALSE(pReceiver->SetNetCard(&sOther, 46008, 46008));
    auto pSender = MakeTransfer(Card(127, 0, 9, 42), 46007, -1);
    ASSERT_TRUE(pSender->Start(nullptr));
    ASSERT_TRUE(Send(pSender.Get(), "127.0.9.40", "still here"));
    ASSERT_TRUE(oReceived.WaitCount(1));
    EXPECT_EQ(oReceived.Data()[0].sCard.byIP[3], 40);
    // The receiver still sends to its old destination port.
    if (KepTestUnderWine()) {
        GTEST_SKIP() << "Wine cannot bind a second 127.0.x.N address to one UDP port";
    }
    CCollector oOld;
    // Listens on the old port 46007 at another address. Receiving the datagram proves the refused
    // call did not switch the destination port to 46008.
    auto pOld = MakeTransfer(Card(127, 0, 9, 43), 46007, 46007);
    ASSERT_TRUE(pOld->Start(&oOld));
    ASSERT_TRUE(Send(pReceiver.Get(), "127.0.9.43", "old port"));
    ASSERT_TRUE(oOld.WaitCount(1));
}

TEST(UDPTransfer, SendingNeedsAnOpenTransferAPortAndAnAddress)
{
    KepPtr<IKepUDPTransfer> p;
    ASSERT_TRUE(KepCreateUDPTransfer(1, p.Out(), true));
    // Before SetNetCard, both sending and broadcasting fail.
    EXPECT_FALSE(Send(p.Get(), "127.0.9.44", "closed"));
    EXPECT_FALSE(p->Broadcast("x", 1));
    EXPECT_TRUE(p->Stop()); // closed: harmless
    const SKepNetCardInfo sCard = Card(127, 0, 9, 45);
    // A destination port of 0 still lets Start succeed, but every send is refused.
    ASSERT_TRUE(p->SetNetCard(&sCard, 0, -1));
    ASSERT_TRUE(p->Start(nullptr));
    EXPECT_FALSE(Send(p.Get(), "127.0.9.44", "port 0"));
    EXPECT_FALSE(p->Broadcast("x", 1));
    EXPECT_TRUE(p->Stop());
    // Once stopped, the card can be set again.
    ASSERT_TRUE(p->SetNetCard(&sCard, 46009, -1));
    ASSERT_TRUE(p->Start(nullptr));
    // A text that is not an address must not become the all-ones broadcast.
    EXPECT_FALSE(Send(p.Get(), "not an address", "x"));
    // Only three parts is not an address either, so it is refused rather than padded.
    EXPECT_FALSE(Send(p.Get(), "127.0.9", "x"));
    EXPECT_FALSE(Send(p.Get(), nullptr, "x"));
    EXPECT_TRUE(p->Stop());
    // A second Stop also reports success.
    EXPECT_TRUE(p->Stop());
    EXPECT_FALSE(static_cast<CKepUDPTransfer*>(p.Get())->IsOpen());
    EXPECT_FALSE(p->IsBound());
    EXPECT_FALSE(Send(p.Get(), "127.0.9.44", "stopped"));
}

TEST(UDPTransfer, BindFailureFailsStart)
{
    CCollector oFirst;
    auto pFirst = MakeTransfer(Card(127, 0, 9, 48), 46010, 46010);
    ASSERT_TRUE(pFirst->Start(&oFirst));
    // Same address and port as the running pFirst, so the bind fails and Start reports it, leaving
    // the transfer neither open nor bound.
    auto pSecond = MakeTransfer(Card(127, 0, 9, 48), 46010, 46010);
    EXPECT_FALSE(pSecond->Start(&oFirst));
    EXPECT_FALSE(static_cast<CKepUDPTransfer*>(pSecond.Get())->IsOpen());
    EXPECT_FALSE(pSecond->IsBound());
}

TEST(UDPTransfer, WaitRecvIdleWaitsForTheNotificationInProgress)
{
    CCollector oReceived;
    auto pReceiver = MakeTransfer(Card(127, 0, 9, 52), 46011, 46011);
    ASSERT_TRUE(pReceiver->Start(&oReceived));
    auto pSender = MakeTransfer(Card(127, 0, 9, 53), 46011, -1);
    ASSERT_TRUE(pSender->Start(nullptr));

    // The hold is set before sending, so the callback for "one" blocks inside OnRecvData.
    oReceived.SetHold(true);
    ASSERT_TRUE(Send(pSender.Get(), "127.0.9.52", "one"));
    ASSERT_TRUE(oReceived.WaitCount(1));
    ASSERT_TRUE(oReceived.InCallback());
    // WaitRecvIdle blocks this thread, so the hold has to be released from another thread; the 200
    // ms delay makes the wait observable.
    std::thread oRelease([&] {
        KepKernel::SleepMs(200);
        oReceived.SetHold(false);
    });
    pReceiver->WaitRecvIdle();
    // Had WaitRecvIdle returned without waiting for the callback, the flag would still be true
    // here.
    EXPECT_FALSE(oReceived.InCallback());
    oRelease.join();
    // The loop runs again afterwards.
    ASSERT_TRUE(Send(pSender.Get(), "127.0.9.52", "two"));
    ASSERT_TRUE(oReceived.WaitCount(2));
}
