// TCP client against the simulator on loopback: delivery into exact blocks, close, bad lengths, sending.
#include "kepobject.h"
#include "keptcpclient.h"
#include "simserver.h"
#include "transfertestutil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace {

// Every test listens on this port; distinct loopback addresses keep the tests apart.
constexpr int32_t kPort = 6677;
// Upper bound in milliseconds for each wait below.
constexpr int32_t kWaitMs = 3000;

// Open brings up the simulator, pool and client, connects and waits until the simulator has
// accepted. TearDown closes the client before stopping the server, then checks that no pool block
// is still live. Tests that build their own objects leave these members empty and TearDown skips
// them.
class TCPClientTest : public ::testing::Test {
protected:
    void Open(const char* szAddress)
    {
        orvicbsim::SimConfig sConfig;
        sConfig.szAddress = szAddress;
        m_pServer = std::make_unique<orvicbsim::SimServer>(sConfig);
        ASSERT_TRUE(m_pServer->Start());
        ASSERT_TRUE(KepKernel::KepCreateMemBlockPool(m_pPool.Out()));
        ASSERT_TRUE(KepCreateTCPClient(m_pPool.Get(), m_pClient.Out()));
        ASSERT_TRUE(m_pClient->Connect(szAddress, kPort, &m_oReceiver));
        ASSERT_TRUE(m_pServer->WaitClient(kWaitMs));
    }
    void TearDown() override
    {
        if (m_pClient) {
            m_pClient->Close();
            m_pClient.Reset();
        }
        if (m_pServer) {
            m_pServer->Stop();
        }
        // The count is checked last, once the client is closed and released.
        if (m_pPool) {
            EXPECT_EQ(m_pPool->GetLiveBlockCount(), 0);
        }
    }

    std::unique_ptr<orvicbsim::SimServer> m_pServer;
    KepPtr<IKepMemBlockPool> m_pPool;
    KepPtr<IKepTCPClient> m_pClient;
    CTestTCPReceiver m_oReceiver;
};

TEST_F(TCPClientTest, PackagesArriveWholeInBlocksOfExactlyTheirSize)
{
    Open("127.0.3.1");
    // Empty, small, large and status-sized payloads in one stream.
    const std::vector<std::vector<uint8_t>> vetSent = {
        TestPackage(1, 16, 4, 1, {}),
        TestPackage(5, 6, 4, 2, TestBytes(1000, 1)),
        TestPackage(5, 6, 4, 3, TestBytes(300000, 2)), // larger than the staging buffer: read into its block
        TestPackage(9, 3, 6, 4, {0, 0, 0, 0}),
    };
    for (const auto& by : vetSent) {
        ASSERT_TRUE(m_pServer->PushBytes(by));
    }
    ASSERT_TRUE(m_oReceiver.WaitPackages(vetSent.size(), kWaitMs));
    EXPECT_EQ(m_oReceiver.Packages(), vetSent);
    // Each block handed to the receiver is exactly its package's size, the 300000-byte one
    // included.
    const auto vetSizes = m_oReceiver.BlockSizes();
    for (size_t i = 0; i < vetSent.size(); ++i) {
        EXPECT_EQ(vetSizes[i], static_cast<int32_t>(vetSent[i].size()));
    }
    // No disconnect is reported while the connection stays up.
    EXPECT_TRUE(m_oReceiver.Disconnects().empty());
}

TEST_F(TCPClientTest, SingleByteWritesAndGarbageAreFramed)
{
    Open("127.0.3.2");
    const auto byA = TestPackage(2, 7, 4, 10, TestBytes(45, 3));
    const auto byB = TestPackage(2, 7, 4, 11, TestBytes(3, 4));
    std::vector<uint8_t> byStream = {'c', 'm', 'x', 1, 2, 3, 4}; // 7 bytes of noise before the first marker
    byStream.insert(byStream.end(), byA.begin(), byA.end());
    byStream.insert(byStream.end(), byB.begin(), byB.end());
    // The true argument selects single-byte writes, as the test's name states.
    ASSERT_TRUE(m_pServer->Device().PushBytes(byStream, true));
    ASSERT_TRUE(m_oReceiver.WaitPackages(2, kWaitMs));
    const auto vet = m_oReceiver.Packages();
    EXPECT_EQ(vet[0], byA);
    EXPECT_EQ(vet[1], byB);
}

TEST_F(TCPClientTest, PeerCloseReportsOneDisconnect)
{
    Open("127.0.3.3");
    // The simulator closes its side.
    m_pServer->DropClient();
    ASSERT_TRUE(m_oReceiver.WaitDisconnect(kWaitMs));
    // The pause gives a second disconnect report time to show up if one were made.
    KepKernel::SleepMs(100);
    EXPECT_EQ(m_oReceiver.Disconnects(), std::vector<int32_t>{1});
    // The receive thread has ended; Close only closes the socket.
    const int64_t llStart = TestNowMs();
    m_pClient->Close();
    EXPECT_LT(TestNowMs() - llStart, 1000);
    EXPECT_FALSE(m_pClient->IsConnected());
}

TEST_F(TCPClientTest, BadLengthFieldDropsTheConnection)
{
    struct SCase {
        const char* szAddress;
        int32_t nLength;
    };
    // Each case needs its own connection; the addresses keep parallel runs apart.
    const SCase vetCases[] = {{"127.0.3.4", -1}, {"127.0.3.5", KEP_MAX_PAYLOAD_LENGTH + 1}};
    for (const SCase& sCase : vetCases) {
        // Captures the log so the client's message about the length can be counted.
        CTestLogCapture oLog;
        orvicbsim::SimConfig sConfig;
        sConfig.szAddress = sCase.szAddress;
        orvicbsim::SimServer oServer(sConfig);
        ASSERT_TRUE(oServer.Start());
        KepPtr<IKepMemBlockPool> pPool;
        ASSERT_TRUE(KepKernel::KepCreateMemBlockPool(pPool.Out()));
        KepPtr<IKepTCPClient> pClient;
        ASSERT_TRUE(KepCreateTCPClient(pPool.Get(), pClient.Out()));
        CTestTCPReceiver oReceiver;
        ASSERT_TRUE(pClient->Connect(sCase.szAddress, kPort, &oReceiver));
        ASSERT_TRUE(oServer.WaitClient(kWaitMs));
        // The next pushed package carries this length field once.
        oServer.Device().UpdateFaults([&](orvicbsim::SimFaults& s) { s.nLengthFieldOnce = sCase.nLength; });
        orvicbsim::SimPackage sPackage;
        sPackage.nCmd = 5;
        sPackage.nItem = 6;
        sPackage.nAction = 4;
        ASSERT_TRUE(oServer.Push(sPackage));
        ASSERT_TRUE(oReceiver.WaitDisconnect(kWaitMs)) << sCase.nLength;
        EXPECT_EQ(oReceiver.Disconnects(), std::vector<int32_t>{1});
        EXPECT_TRUE(oReceiver.Packages().empty());
        // Exactly one logged message about the package length.
        EXPECT_EQ(oLog.Find(1, "package length").size(), 1u);
        // The peer sees the connection go.
        EXPECT_TRUE(oServer.WaitNoClient(kWaitMs));
        // No block is left live and the pool caches under 1 MiB, so the refused length left no
        // large block behind.
        EXPECT_EQ(pPool->GetLiveBlockCount(), 0);
        EXPECT_LT(pPool->GetCachedBytes(), 1024 * 1024);
        pClient->Close();
    }
}

TEST_F(TCPClientTest, SecondConnectKeepsTheFirstConnectionAndReceiver)
{
    Open("127.0.3.6");
    CTestTCPReceiver oOther;
    // Connect while connected returns true but changes nothing: packages still reach the first
    // receiver and the simulator sees one accept.
    EXPECT_TRUE(m_pClient->Connect("127.0.3.6", kPort, &oOther));
    ASSERT_TRUE(m_pServer->PushBytes(TestPackage(1, 1, 4, 1, {})));
    ASSERT_TRUE(m_oReceiver.WaitPackages(1, kWaitMs));
    EXPECT_TRUE(oOther.Packages().empty());
    EXPECT_EQ(m_pServer->GetAcceptCount(), 1);
}

TEST_F(TCPClientTest, SendDeliversBytesAndHandlesEmptyAndClosedCases)
{
    Open("127.0.3.7");
    // A null buffer and a zero length both return true.
    EXPECT_TRUE(m_pClient->Send(nullptr, 10));
    const auto byPackage = TestPackage(1, 1, 1, 99, TestBytes(12, 6));
    EXPECT_TRUE(m_pClient->Send(byPackage.data(), 0));
    ASSERT_TRUE(m_pClient->Send(byPackage.data(), static_cast<uint32_t>(byPackage.size())));
    ASSERT_TRUE(m_pServer->Device().WaitReceived(1, kWaitMs));
    const auto vetReceived = m_pServer->Device().GetReceived();
    ASSERT_EQ(vetReceived.size(), 1u); // the empty sends put nothing on the wire
    EXPECT_EQ(vetReceived[0].nUniqueID, 99u);
    EXPECT_EQ(vetReceived[0].byPayload, TestBytes(12, 6));

    const char* szLocal = m_pClient->GetLocalIP();
    ASSERT_NE(szLocal, nullptr);
    // The local address of a loopback connection starts with "127.".
    EXPECT_EQ(std::string(szLocal).rfind("127.", 0), 0u);

    m_pClient->Close();
    m_pClient->Close(); // harmless
    EXPECT_FALSE(m_pClient->IsConnected());
    // After Close, Send fails and there is no local address; closing locally reports no
    // disconnect.
    EXPECT_FALSE(m_pClient->Send(byPackage.data(), static_cast<uint32_t>(byPackage.size())));
    EXPECT_EQ(m_pClient->GetLocalIP(), nullptr);
    EXPECT_TRUE(m_oReceiver.Disconnects().empty());
}

TEST_F(TCPClientTest, DiscardDropsWhatArrives)
{
    Open("127.0.3.8");
    // Received bytes are dropped while discard is 1.
    m_pClient->SetDiscardReceive(1);
    ASSERT_TRUE(m_pServer->PushBytes(TestPackage(1, 1, 4, 1, TestBytes(4000, 1))));
    // Gives the 4024-byte package time to arrive and be dropped before discarding stops.
    KepKernel::SleepMs(200);
    m_pClient->SetDiscardReceive(0);
    const auto byAfter = TestPackage(1, 1, 4, 2, {});
    ASSERT_TRUE(m_pServer->PushBytes(byAfter));
    ASSERT_TRUE(m_oReceiver.WaitPackages(1, kWaitMs));
    const auto vet = m_oReceiver.Packages();
    ASSERT_EQ(vet.size(), 1u);
    // Only the package sent after discarding stopped is delivered.
    EXPECT_EQ(vet[0], byAfter);
}

TEST(TCPClientConnect, NoListenerFailsWithinTheTimeOut)
{
    KepPtr<IKepMemBlockPool> pPool;
    ASSERT_TRUE(KepKernel::KepCreateMemBlockPool(pPool.Out()));
    KepPtr<IKepTCPClient> pClient;
    // Creation fails without a pool or without an out pointer.
    EXPECT_FALSE(KepCreateTCPClient(nullptr, pClient.Out()));
    EXPECT_FALSE(KepCreateTCPClient(pPool.Get(), nullptr));
    ASSERT_TRUE(KepCreateTCPClient(pPool.Get(), pClient.Out()));
    CTestLogCapture oLog;
    CTestTCPReceiver oReceiver;
    const int64_t llStart = TestNowMs();
    // Nothing listens on this address; the refusal must come within 700 ms and be logged once.
    EXPECT_FALSE(pClient->Connect("127.0.3.9", kPort, &oReceiver));
    EXPECT_LT(TestNowMs() - llStart, 700);
    EXPECT_FALSE(pClient->IsConnected());
    EXPECT_EQ(oLog.Find(1, "_connet error").size(), 1u);
    // Text that is not an address and a null address also fail.
    EXPECT_FALSE(pClient->Connect("not an address", kPort, &oReceiver));
    EXPECT_FALSE(pClient->Connect(nullptr, kPort, &oReceiver));
}

TEST_F(TCPClientTest, CloseWakesAnIdleReceiveThreadAtOnce)
{
    Open("127.0.3.10");
    // Five connect and close rounds on one client.
    for (int i = 0; i < 5; ++i) {
        if (i > 0) {
            ASSERT_TRUE(m_pClient->Connect("127.0.3.10", kPort, &m_oReceiver));
        }
        // A short pause lets the receive thread settle into its wait.
        KepKernel::SleepMs(20);
        const int64_t llStart = TestNowMs();
        m_pClient->Close();
        // Close must return within 200 ms even though nothing arrives to wake the thread.
        EXPECT_LT(TestNowMs() - llStart, 200) << "round " << i;
        // The simulator must see the client go before the next round connects.
        ASSERT_TRUE(m_pServer->WaitNoClient(kWaitMs));
    }
    // Local closes report no disconnect.
    EXPECT_TRUE(m_oReceiver.Disconnects().empty());
}

TEST(TCPClientConnect, PoolWithoutBlocksDropsTheConnection)
{
    orvicbsim::SimConfig sConfig;
    sConfig.szAddress = "127.0.3.11";
    orvicbsim::SimServer oServer(sConfig);
    ASSERT_TRUE(oServer.Start());
    KepPtr<CRefusingPool> pPool = KepPtr<CRefusingPool>::Adopt(new CRefusingPool);
    KepPtr<IKepTCPClient> pClient;
    ASSERT_TRUE(KepCreateTCPClient(pPool.Get(), pClient.Out()));
    CTestLogCapture oLog;
    CTestTCPReceiver oReceiver;
    ASSERT_TRUE(pClient->Connect("127.0.3.11", kPort, &oReceiver));
    ASSERT_TRUE(oServer.WaitClient(kWaitMs));
    ASSERT_TRUE(oServer.PushBytes(TestPackage(5, 6, 4, 1, TestBytes(10, 1))));
    ASSERT_TRUE(oReceiver.WaitDisconnect(kWaitMs));
    EXPECT_EQ(oReceiver.Disconnects(), std::vector<int32_t>{1});
    // The one request is 34 bytes, the 10-byte payload plus 24 bytes of header and tail; refused,
    // the client logs it and drops the connection.
    EXPECT_EQ(pPool->Asked(), std::vector<int32_t>{34});
    EXPECT_EQ(oLog.Find(1, "no memory block").size(), 1u);
    EXPECT_TRUE(oServer.WaitNoClient(kWaitMs));
    pClient->Close();
}

TEST_F(TCPClientTest, CloseStopsTheReceiveThreadInTheMiddleOfAStream)
{
    Open("127.0.3.12");
    // Keeps the receive thread busy: it always finds more bytes waiting.
    std::atomic<bool> bStop{false};
    // Pushes 32 KiB packages up to 2000 times, stopping early when told to or when a push fails.
    std::thread oPusher([&] {
        const auto byPackage = TestPackage(5, 6, 4, 1, TestBytes(32768, 1));
        for (int i = 0; i < 2000 && !bStop.load(); ++i) {
            if (!m_pServer->PushBytes(byPackage)) {
                break;
            }
        }
    });
    // Twenty delivered packages show the stream is flowing before the close.
    ASSERT_TRUE(m_oReceiver.WaitPackages(20, kWaitMs));
    const int64_t llStart = TestNowMs();
    m_pClient->Close();
    // Close must stop the busy receive thread within 300 ms.
    EXPECT_LT(TestNowMs() - llStart, 300);
    bStop.store(true);
    // bStop ends the pusher's loop at its next check, and DropClient closes the simulator's side
    // before the join.
    m_pServer->DropClient();
    oPusher.join();
    EXPECT_TRUE(m_oReceiver.Disconnects().empty());
}

#if defined(__linux__)
// Voluntary context switches of every thread of this process, by thread id.
std::map<std::string, long> ThreadSwitches()
{
    // Maps each thread id under /proc/self/task to its voluntary switch count.
    std::map<std::string, long> map;
    for (const auto& oEntry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream oFile(oEntry.path() / "status");
        std::string szLine;
        while (std::getline(oFile, szLine)) {
            if (szLine.rfind("voluntary_ctxt_switches:", 0) == 0) {
                // The label "voluntary_ctxt_switches:" is 24 characters, so substr(24) leaves the
                // number, whose leading whitespace stol skips.
                map[oEntry.path().filename().string()] = std::stol(szLine.substr(24));
            }
        }
    }
    return map;
}

TEST_F(TCPClientTest, IdleReceiveThreadSleeps)
{
    Open("127.0.3.14");
    // Pause so threads started by Open are settled before the first snapshot.
    KepKernel::SleepMs(50);
    const auto mapBefore = ThreadSwitches();
    KepKernel::SleepMs(1000);
    const auto mapAfter = ThreadSwitches();
    // A thread waking every millisecond would switch about a thousand times in this second.
    for (const auto& [szThread, nAfter] : mapAfter) {
        const auto it = mapBefore.find(szThread);
        // A thread started between the snapshots counts from zero.
        const long nBefore = it == mapBefore.end() ? 0 : it->second;
        // The limit of 50 leaves room for occasional wakes but not for steady polling.
        EXPECT_LT(nAfter - nBefore, 50) << "thread " << szThread;
    }
    // And it still answers at once.
    ASSERT_TRUE(m_pServer->PushBytes(TestPackage(1, 1, 4, 1, {})));
    EXPECT_TRUE(m_oReceiver.WaitPackages(1, kWaitMs));
}
#endif

} // namespace
