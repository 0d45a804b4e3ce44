// Command transfer against the simulator: statuses, time-outs, acknowledgement rules, disconnection,
// reconnection, notifications, exception reports, dispatch and bad input.
#include "keporvicbcmdtransfer.h"
#include "kepobject.h"
#include "simserver.h"
#include "transfertestutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <unistd.h>

namespace {

using orvicbsim::SimFaults;
using orvicbsim::SimKey;
using orvicbsim::SimPackage;

constexpr int32_t kPort = 6677;
// How long the helpers wait for the simulator to see or lose a client, and for callbacks to
// arrive.
constexpr int32_t kWaitMs = 3000;
// Default per-command time-out for Send; tests that expect a time-out pass a much shorter one so
// they stay fast.
constexpr uint32_t kTimeoutMs = 3000;
// eCmdGetVersion is 7-11-2, eCmdInitDevice 1-1-1.
constexpr uint32_t kGetVersionKey = SimKey(7, 11, 2);
// These keys index the simulator's fault tables (mapStatus, setNeverEnd, setCloseMidCommand) and
// are compared with Key() of the packages the device received.
constexpr uint32_t kInitKey = SimKey(1, 1, 1);

// Records every OnCommand and OnStatus under one mutex and wakes waiters through one condition
// variable. The callbacks can arrive on a thread other than the test's (statuses come in after the
// server is stopped or drops the client), so every read and write goes through m_oLock.
class CTestCallBack : public IKepCmdTransferCallBack {
public:
    // A copy of the header fields and payload, so a record keeps no pointer into the memory block
    // after OnCommand returns.
    struct SCall {
        int32_t nCmd;
        int32_t nItem;
        int32_t nAction;
        uint32_t nUniqueID;
        std::vector<uint8_t> byPayload;
    };
    int32_t OnCommand(const SKepCommand* pCommand, SKepProcFunParam* pParam) override
    {
        // The payload stays empty when nLength is zero or negative, because the assign below is
        // skipped.
        SCall s{pCommand->nCmd, pCommand->nItem, pCommand->nAction, pCommand->nUniqueID, {}};
        if (pParam->nLength > 0) {
            s.byPayload.assign(pParam->pData, pParam->pData + pParam->nLength);
        }
        // The block holds the whole package and the payload points into it.
        EXPECT_EQ(pParam->pIMemBlock->GetSize(), pParam->nLength + 24);
        std::lock_guard<std::mutex> oGuard(m_oLock);
        m_vetCalls.push_back(std::move(s));
        // WaitCalls and WaitStatuses share this condition variable, so both are woken; each
        // predicate sends the waiter that is not satisfied back to sleep.
        m_oCond.notify_all();
        return 0;
    }
    void OnStatus(int32_t nStatus) override
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        m_vetStatus.push_back(nStatus);
        m_oCond.notify_all();
    }
    std::vector<SCall> Calls()
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        // Returns a copy, so the caller can iterate while callbacks keep appending.
        return m_vetCalls;
    }
    std::vector<int32_t> Statuses()
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        return m_vetStatus;
    }
    bool WaitStatuses(size_t nCount, int32_t nTimeoutMs)
    {
        std::unique_lock<std::mutex> oGuard(m_oLock);
        // The counts are cumulative since Open: WaitStatuses(2, ...) waits for a second status in
        // total, not two new ones. It returns false only when the time-out passes first.
        return m_oCond.wait_for(oGuard, std::chrono::milliseconds(nTimeoutMs),
                                [&] { return m_vetStatus.size() >= nCount; });
    }
    bool WaitCalls(size_t nCount, int32_t nTimeoutMs)
    {
        std::unique_lock<std::mutex> oGuard(m_oLock);
        return m_oCond.wait_for(oGuard, std::chrono::milliseconds(nTimeoutMs),
                                [&] { return m_vetCalls.size() >= nCount; });
    }

private:
    std::mutex m_oLock;
    std::condition_variable m_oCond;
    std::vector<SCall> m_vetCalls;
    std::vector<int32_t> m_vetStatus;
};

// Open starts a simulator on the given address, creates the pool and the transfer, registers
// m_oCallBack and waits until the simulator has a client. Each test calls Open once before
// anything else.
class CmdTransferTest : public ::testing::Test {
protected:
    // Both protocol versions default to 3; AckRuleTest passes other pairs to pick the
    // acknowledgement rule.
    void Open(const char* szAddress, int32_t nDeviceVersion = 3, int32_t nHostVersion = 3)
    {
        m_szAddress = szAddress;
        orvicbsim::SimConfig sConfig;
        sConfig.szAddress = szAddress;
        sConfig.nProtocolVersion = nDeviceVersion;
        m_pServer = std::make_unique<orvicbsim::SimServer>(sConfig);
        // The simulator must be listening before the transfer is created, because creation
        // connects; CmdTransferCreate shows it failing with eKepConnectFailed when nothing
        // listens.
        ASSERT_TRUE(m_pServer->Start());
        ASSERT_TRUE(KepKernel::KepCreateMemBlockPool(m_pPool.Out()));
        int32_t nStatus = -1;
        ASSERT_TRUE(KepCreateOrviCBCmdTransfer(m_pPool.Get(), szAddress, kPort, nHostVersion, m_pTransfer.Out(),
                                               &nStatus));
        EXPECT_EQ(nStatus, 0);
        m_pTransfer->SetCallBack(&m_oCallBack);
        // Waiting here means Push and the fault settings always find a connected client.
        ASSERT_TRUE(m_pServer->WaitClient(kWaitMs));
    }
    // The live-block check comes last, after the transfer is reset and the server stopped, so any
    // block still counted then is one that nothing owns.
    void TearDown() override
    {
        m_pTransfer.Reset();
        if (m_pServer) {
            m_pServer->Stop();
        }
        // The pool is null when Open never got as far as creating it.
        if (m_pPool) {
            EXPECT_EQ(m_pPool->GetLiveBlockCount(), 0);
        }
    }
    // Faults edits the simulator's fault set in place. Earlier settings stay until a test clears
    // them; for example, the id test changes only nReportIdDelta while nAckIdDelta is still 1.
    void Faults(const std::function<void(SimFaults&)>& fn) { m_pServer->Device().UpdateFaults(fn); }
    int32_t Send(EKepOrviCBDeviceCmd eCmd, uint32_t nTimeout = kTimeoutMs)
    {
        return m_pTransfer->SendCommand(eCmd, nullptr, 0, nTimeout);
    }
    // A reply package that the device sends between its begin and end reports.
    void ReplyWith(uint32_t nKey, std::vector<uint8_t> byPayload)
    {
        // Unpacks the key into the command, item and action order that RegisterHandler takes (as
        // in the 7, 11, 2 call further down): the top byte is the command, bits 16 to 23 are the
        // action and the low 16 bits are the item.
        m_pServer->Device().RegisterHandler(
            static_cast<int32_t>(nKey >> 24), static_cast<int32_t>(nKey & 0xFFFF),
            static_cast<int32_t>((nKey >> 16) & 0xFF),
            [byPayload](orvicbsim::SimDevice&, const SimPackage& sCmd, orvicbsim::SimReply& sReply) {
                SimPackage s;
                s.nCmd = sCmd.nCmd;
                s.nItem = sCmd.nItem;
                // Action 4 is the reply; the callback later sees it as 7-11-4.
                s.nAction = 4;
                // It carries the command's own unique id, so the newer rule accepts it as part of
                // this exchange.
                s.nUniqueID = sCmd.nUniqueID;
                s.byPayload = byPayload;
                sReply.vetPackages.push_back(s);
            });
    }

    std::string m_szAddress;
    std::unique_ptr<orvicbsim::SimServer> m_pServer;
    KepPtr<IKepMemBlockPool> m_pPool;
    KepPtr<CKepOrviCBCmdTransfer> m_pTransfer;
    // Declared after m_pTransfer, so it is destroyed first; TearDown therefore resets the transfer
    // before the members go away.
    CTestCallBack m_oCallBack;
};

TEST_F(CmdTransferTest, CommandReturnsTheDeviceStatus)
{
    Open("127.0.3.40");
    // Nonzero statuses are followed by 0, so each Send must return its own device status and never
    // one left over from the previous exchange.
    const int32_t vetStatus[] = {0, -10014, 17, 0};
    for (const int32_t nStatus : vetStatus) {
        Faults([&](SimFaults& s) { s.mapStatus[kGetVersionKey] = nStatus; });
        EXPECT_EQ(Send(eCmdGetVersion), nStatus);
        EXPECT_EQ(m_pTransfer->GetExchangeState(), eKepExchangeIdle);
    }
    // What went out: the catalogued header, and the acknowledgement awaited is the same id with action 6.
    const auto vetReceived = m_pServer->Device().GetReceived();
    // One received package for each of the four sends.
    ASSERT_EQ(vetReceived.size(), 4u);
    EXPECT_EQ(vetReceived.back().Key(), kGetVersionKey);
    // GetAwaitedAck shows the last command's acknowledgement: the same command and item, action 6
    // instead of 2, and the unique id the device actually received.
    const SKepCommand sAck = m_pTransfer->GetAwaitedAck();
    EXPECT_EQ(sAck.nCmd, 7);
    EXPECT_EQ(sAck.nItem, 11);
    EXPECT_EQ(sAck.nAction, 6);
    EXPECT_EQ(sAck.nUniqueID, vetReceived.back().nUniqueID);
}

TEST_F(CmdTransferTest, PayloadGoesOutUnchanged)
{
    Open("127.0.3.41");
    // 648 payload bytes, which must arrive byte for byte as given.
    const auto byPayload = TestBytes(648, 3);
    EXPECT_EQ(m_pTransfer->SendCommand(eCmdInitDevice, byPayload.data(), static_cast<int32_t>(byPayload.size()),
                                       kTimeoutMs),
              0);
    const auto vetReceived = m_pServer->Device().GetReceived();
    ASSERT_EQ(vetReceived.size(), 1u);
    EXPECT_EQ(vetReceived[0].Key(), kInitKey);
    EXPECT_EQ(vetReceived[0].byPayload, byPayload);
    // A payload the package cannot carry is refused before anything is sent.
    EXPECT_EQ(m_pTransfer->SendCommand(eCmdInitDevice, nullptr, 4, kTimeoutMs), eKepUnknownCommand);
    EXPECT_EQ(m_pTransfer->SendCommand(eCmdInitDevice, byPayload.data(), -1, kTimeoutMs), eKepUnknownCommand);
    EXPECT_EQ(m_pServer->Device().GetReceivedCount(), 1u);
}

TEST_F(CmdTransferTest, TimeOutThenTheNextCommandWorks)
{
    Open("127.0.3.42");
    // With the key in setNeverEnd, the device never sends the end of the command.
    Faults([](SimFaults& s) { s.setNeverEnd.insert(kGetVersionKey); });
    const int64_t llStart = TestNowMs();
    EXPECT_EQ(Send(eCmdGetVersion, 200), eKepTimeout);
    const int64_t llElapsed = TestNowMs() - llStart;
    // The 190 ms lower bound allows a little timer slack below 200; the 2000 ms upper bound shows
    // the wait does not run on.
    EXPECT_GE(llElapsed, 190);
    EXPECT_LT(llElapsed, 2000);
    EXPECT_EQ(m_pTransfer->GetExchangeState(), eKepExchangeIdle);
    // A time-out leaves the connection up, so the next command below needs no Reconnect.
    EXPECT_TRUE(m_pTransfer->IsConnected());
    Faults([](SimFaults& s) { s.setNeverEnd.clear(); });
    EXPECT_EQ(Send(eCmdGetVersion, 1000), 0);
}

TEST_F(CmdTransferTest, EveryPackageRestartsTheCountdown)
{
    Open("127.0.3.43");
    // The end comes after 600 ms, well past the 300 ms time-out, but status notifications keep arriving.
    Faults([](SimFaults& s) { s.nEndDelayMs = 600; });
    std::atomic<bool> bStop{false};
    // Pushes a 2-2-4 package every 50 ms, at most 40 times (about 2 s), so no gap ever reaches the
    // 300 ms time-out before the end arrives at 600 ms.
    std::thread oKeepAlive([&] {
        SimPackage s;
        s.nCmd = 2;
        s.nItem = 2;
        s.nAction = 4;
        for (int i = 0; i < 40 && !bStop.load(); ++i) {
            m_pServer->Push(s);
            KepKernel::SleepMs(50);
        }
    });
    EXPECT_EQ(Send(eCmdGetVersion, 300), 0);
    bStop.store(true);
    // Joined before the second Send, so no keep-alive package can arrive during it.
    oKeepAlive.join();
    // And without them the same command times out.
    EXPECT_EQ(Send(eCmdGetVersion, 300), eKepTimeout);
}

TEST_F(CmdTransferTest, NewerRuleIgnoresAnAcknowledgementWithAnotherId)
{
    Open("127.0.3.44");
    ReplyWith(kGetVersionKey, {1, 2, 3, 4});
    // Wrong id on the acknowledgement only: the begin report is not taken (state stays 1), the reply is not
    // dispatched, but the end report with the right id still ends the command with its status.
    Faults([](SimFaults& s) {
        // Shifts only the acknowledgement's id by one.
        s.nAckIdDelta = 1;
        s.mapStatus[kGetVersionKey] = -10014;
    });
    EXPECT_EQ(Send(eCmdGetVersion), -10014);
    EXPECT_TRUE(m_oCallBack.Calls().empty());

    // Wrong ids everywhere: nothing matches, the command times out.
    Faults([](SimFaults& s) { s.nReportIdDelta = 1; });
    EXPECT_EQ(Send(eCmdGetVersion, 300), eKepTimeout);
    EXPECT_TRUE(m_oCallBack.Calls().empty());

    // Right ids: the reply and the end report reach the handler registry, the acknowledgement does not.
    Faults([](SimFaults& s) {
        s.nAckIdDelta = 0;
        s.nReportIdDelta = 0;
    });
    EXPECT_EQ(Send(eCmdGetVersion), -10014);
    const auto vetCalls = m_oCallBack.Calls();
    ASSERT_EQ(vetCalls.size(), 2u);
    // The reply (7-11-4 with its payload) comes first, then the end report 9-3-6; the
    // acknowledgement 7-11-6 is absent.
    EXPECT_EQ(SimKey(vetCalls[0].nCmd, vetCalls[0].nItem, vetCalls[0].nAction), SimKey(7, 11, 4));
    EXPECT_EQ(vetCalls[0].byPayload, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(SimKey(vetCalls[1].nCmd, vetCalls[1].nItem, vetCalls[1].nAction), SimKey(9, 3, 6));
}

struct SRuleCase {
    const char* szAddress;
    int32_t nDeviceVersion;
    int32_t nHostVersion;
    int32_t nExpected;
    // Also checked: the first recorded call must be 7-11-6 exactly when this is true.
    bool bAckDispatched; // the older rule hands the acknowledgement itself to the registry
};

// Runs the fixture once per SRuleCase, each case with its own address.
class AckRuleTest : public CmdTransferTest, public ::testing::WithParamInterface<SRuleCase> {};

TEST_P(AckRuleTest, RuleFollowsTheProtocolVersion)
{
    const SRuleCase& sCase = GetParam();
    Open(sCase.szAddress, sCase.nDeviceVersion, sCase.nHostVersion);
    ReplyWith(kGetVersionKey, {9, 9});
    Faults([](SimFaults& s) { s.mapStatus[kGetVersionKey] = -10014; });
    // A 400 ms time-out keeps the cases that never finish short.
    EXPECT_EQ(Send(eCmdGetVersion, 400), sCase.nExpected);
    const auto vetCalls = m_oCallBack.Calls();
    // A command that times out must not have handed anything to the registry.
    if (sCase.nExpected == eKepTimeout) {
        EXPECT_TRUE(vetCalls.empty());
        return;
    }
    ASSERT_FALSE(vetCalls.empty());
    EXPECT_EQ(vetCalls[0].nAction == 6 && vetCalls[0].nCmd == 7 && vetCalls[0].nItem == 11, sCase.bAckDispatched);
    bool bReplySeen = false;
    for (const auto& s : vetCalls) {
        // The 2-byte reply {9, 9} must be among the calls under either rule.
        bReplySeen = bReplySeen || (s.nCmd == 7 && s.nItem == 11 && s.nAction == 4 && s.byPayload.size() == 2);
    }
    EXPECT_TRUE(bReplySeen);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, AckRuleTest,
    ::testing::Values(
        // A version-2 device echoes no id: the older rule matches without it.
        SRuleCase{"127.0.3.45", 2, 2, -10014, true},
        // The newer rule against such a device never sees its acknowledgement or end.
        SRuleCase{"127.0.3.46", 2, 3, eKepTimeout, false},
        // -1 is 0xFFFFFFFF unsigned: the newer rule.
        SRuleCase{"127.0.3.47", 2, -1, eKepTimeout, false},
        SRuleCase{"127.0.3.48", 3, -1, -10014, false},
        // The older rule also works with a device that echoes ids.
        SRuleCase{"127.0.3.49", 3, 2, -10014, true}),
    [](const ::testing::TestParamInfo<SRuleCase>& info) {
        // Test names may hold only letters, digits and underscores, so -1 becomes "minus1"; the
        // case {3, -1} is named device3_hostminus1. The five pairs are all different, so the names
        // are unique.
        return "device" + std::to_string(info.param.nDeviceVersion) + "_host" +
               (info.param.nHostVersion < 0 ? std::string("minus1") : std::to_string(info.param.nHostVersion));
    });

TEST_F(CmdTransferTest, CloseDuringCommandReturnsAtOnceAndReconnectRestores)
{
    Open("127.0.3.50");
    // The simulator closes the connection while this command is running.
    Faults([](SimFaults& s) { s.setCloseMidCommand.insert(kGetVersionKey); });
    const int64_t llStart = TestNowMs();
    EXPECT_EQ(Send(eCmdGetVersion, 10000), eKepNotConnected);
    // Well under the 10000 ms time-out, so a lost connection ends the wait at once instead of
    // running down the clock.
    EXPECT_LT(TestNowMs() - llStart, 1500);
    EXPECT_FALSE(m_pTransfer->IsConnected());
    EXPECT_TRUE(m_oCallBack.WaitStatuses(1, kWaitMs));
    // Status 4 is reported exactly once for the loss.
    EXPECT_EQ(m_oCallBack.Statuses(), std::vector<int32_t>{4});

    // Closed: commands fail at once without touching the network.
    const size_t nBefore = m_pServer->Device().GetReceivedCount();
    EXPECT_EQ(Send(eCmdInitDevice), eKepNotConnected);
    EXPECT_EQ(m_pServer->Device().GetReceivedCount(), nBefore);

    Faults([](SimFaults& s) { s.setCloseMidCommand.clear(); });
    // The simulator must have seen the old connection end before the transfer connects again.
    ASSERT_TRUE(m_pServer->WaitNoClient(kWaitMs));
    EXPECT_EQ(m_pTransfer->Reconnect(), 0);
    EXPECT_TRUE(m_pTransfer->IsConnected());
    EXPECT_EQ(m_pTransfer->Reconnect(), 0); // connected: nothing to do
    EXPECT_EQ(Send(eCmdGetVersion), 0);
    // Two accepts: the first connection and the first Reconnect; the second Reconnect opened
    // nothing.
    EXPECT_EQ(m_pServer->GetAcceptCount(), 2);

    // The next loss is reported again, once, however many sides notice it.
    m_pServer->DropClient();
    ASSERT_TRUE(m_oCallBack.WaitStatuses(2, kWaitMs));
    // A second notice of the same loss, here the transfer's own OnDisconnect, must not add another
    // status 4.
    m_pTransfer->OnDisconnect(1);
    EXPECT_EQ(m_oCallBack.Statuses(), (std::vector<int32_t>{4, 4}));
    EXPECT_FALSE(m_pTransfer->IsConnected());
}

TEST_F(CmdTransferTest, ReconnectWithoutDeviceFailsAndStaysClosed)
{
    Open("127.0.3.51");
    // Stopping the server closes the connection, which the transfer reports as a status.
    m_pServer->Stop();
    EXPECT_TRUE(m_oCallBack.WaitStatuses(1, kWaitMs));
    EXPECT_FALSE(m_pTransfer->IsConnected());
    EXPECT_EQ(m_pTransfer->Reconnect(), eKepConnectFailed);
    EXPECT_FALSE(m_pTransfer->IsConnected());
    EXPECT_EQ(Send(eCmdGetVersion), eKepNotConnected);
    // The same server object is started again, and a Reconnect now succeeds.
    ASSERT_TRUE(m_pServer->Start());
    EXPECT_EQ(m_pTransfer->Reconnect(), 0);
    EXPECT_EQ(Send(eCmdGetVersion), 0);
}

TEST_F(CmdTransferTest, UnknownCommandSendsNothing)
{
    Open("127.0.3.52");
    // 0, 64, 149 and -5 are not commands the transfer knows; each must be refused before sending.
    const EKepOrviCBDeviceCmd vetUnknown[] = {static_cast<EKepOrviCBDeviceCmd>(0), static_cast<EKepOrviCBDeviceCmd>(64),
                                              static_cast<EKepOrviCBDeviceCmd>(149),
                                              static_cast<EKepOrviCBDeviceCmd>(-5)};
    for (const auto eCmd : vetUnknown) {
        EXPECT_EQ(Send(eCmd), eKepUnknownCommand) << static_cast<int>(eCmd);
    }
    EXPECT_EQ(Send(eCmdGetVersion), 0);
    // Only the known command reached the device.
    EXPECT_EQ(m_pServer->Device().GetReceivedCount(), 1u);
}

TEST_F(CmdTransferTest, StatusNotificationsReachOnStatusWithTheTabledCodes)
{
    Open("127.0.3.53");
    CTestLogCapture oLog;
    // A notification payload of type, subtype and value, the OnStatus code it must produce (-1 for
    // none) and the text it must log at level 2 (null for no line).
    struct SRow {
        int32_t nType, nSubType, nValue;
        int32_t nStatus; // -1: none
        const char* szText;
    };
    const SRow vetRows[] = {
        {1, 0, 1, 1, "Comming"},
        {1, 0, 2, 2, "Reconnect"},
        {1, 0, 3, 6, "Orvi Unstability"},
        {1, 0, 4, 5, "Orvi TimeOut"},
        {2, 1, 77, -1, "Memory 77"},
        {2, 2, 45, -1, "Temperature 45"},
        {3, 9, 8, -1, "Status 9, Value 8"},
        {4, 1, 5, 7, "Memory Full 5"},
        {4, 2, 6, 12, "Get Image Error 6"},
        {4, 3, 7, 11, "Task Full 7"},
        {4, 4, 8, 8, "Error TimeStamp 8"},
        {5, 100, 200, -1, "Record Error PreTimeStamp 100, Current TimeStamp 200"},
        {1, 0, 9, -1, nullptr}, // not in the table
        {1, 1, 1, -1, nullptr},
        {4, 5, 1, -1, nullptr},
        {6, 0, 0, -1, nullptr},
    };
    std::vector<int32_t> vetExpected;
    for (const SRow& sRow : vetRows) {
        SimPackage s;
        s.nCmd = 1;
        s.nItem = 16;
        s.nAction = 4;
        // Three 32-bit fields, 12 bytes in all.
        orvicbsim::SimPutI32(s.byPayload, sRow.nType);
        orvicbsim::SimPutI32(s.byPayload, sRow.nSubType);
        orvicbsim::SimPutI32(s.byPayload, sRow.nValue);
        ASSERT_TRUE(m_pServer->Push(s));
        // Statuses are expected in the order their rows were pushed.
        if (sRow.nStatus >= 0) {
            vetExpected.push_back(sRow.nStatus);
        }
    }
    // A notification of 13 bytes is not one.
    SimPackage sOdd;
    sOdd.nCmd = 1;
    sOdd.nItem = 16;
    sOdd.nAction = 4;
    // Its first 12 bytes alone would read as type 4, subtype 1, value 5, the Memory Full row
    // giving status 7, so the vector comparing equal below shows the 13-byte package added no
    // second 7.
    sOdd.byPayload = {4, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 0};
    ASSERT_TRUE(m_pServer->Push(sOdd));
    // A command after them all makes sure every one was handled.
    EXPECT_EQ(Send(eCmdGetVersion), 0);
    EXPECT_EQ(m_oCallBack.Statuses(), vetExpected);
    size_t nLevel2Lines = 0;
    for (const auto& sLine : oLog.Lines()) {
        // Counts every level-2 line so that rows with no text are shown to log nothing at that
        // level.
        nLevel2Lines += sLine.nLevel == 2 ? 1 : 0;
    }
    size_t nTexts = 0;
    for (const SRow& sRow : vetRows) {
        if (sRow.szText != nullptr) {
            ++nTexts;
            // The ": " prefix and the count of exactly 1 make each text match once, so no
            // notification is logged twice.
            EXPECT_EQ(oLog.Find(2, std::string(": ") + sRow.szText).size(), 1u) << sRow.szText;
        }
    }
    EXPECT_EQ(nLevel2Lines, nTexts);
}

TEST_F(CmdTransferTest, ExceptionReportsLogOnlyTheBytesPresent)
{
    Open("127.0.3.54");
    CTestLogCapture oLog;
    // Exception reports are 1-17-4 packages whose payload is a 32-bit type, a 32-bit length and
    // then data.
    const auto fnPush = [&](std::vector<uint8_t> byPayload) {
        SimPackage s;
        s.nCmd = 1;
        s.nItem = 17;
        s.nAction = 4;
        s.byPayload = std::move(byPayload);
        ASSERT_TRUE(m_pServer->Push(s));
    };
    fnPush({5, 0, 0, 0, 3, 0, 0, 0, 0x01, 0x0A, 0xFF});          // length 3, three bytes
    fnPush({6, 0, 0, 0, 3, 0, 0, 0});                            // exactly 8 bytes: ignored
    fnPush({7, 0, 0, 0, 0, 0, 0, 0, 0x33});                      // length 0
    fnPush({8, 0, 0, 0, 0x00, 0x00, 0x00, 0x10, 0xAB, 0xCD});    // claims 268435456 bytes, two present
    fnPush({9, 0, 0, 0});                                        // too short for type and length
    EXPECT_EQ(Send(eCmdGetVersion), 0);
    // Only three of the five packages log a line: the 8-byte and the 4-byte ones log nothing.
    const auto vet = oLog.Find(2, "ExceptionData");
    ASSERT_EQ(vet.size(), 3u);
    EXPECT_NE(vet[0].find("ExceptionData Type 5 Length 3 Data  01 0a ff"), std::string::npos) << vet[0];
    EXPECT_NE(vet[1].find("ExceptionData Type 7 Length 0"), std::string::npos) << vet[1];
    // Length 0 with one extra byte logs no data: the bytes printed are the smaller of the claimed
    // length and the bytes present, so 3 and 3 give three, 0 and 1 give none, and 268435456 and 2
    // give two.
    EXPECT_EQ(vet[1].find(" Data "), std::string::npos);
    EXPECT_NE(vet[2].find("ExceptionData Type 8 Length 268435456 Data  ab cd"), std::string::npos) << vet[2];
}

TEST_F(CmdTransferTest, ShortEndReportCountsAsSuccess)
{
    Open("127.0.3.55");
    // The device acknowledges, then sends its own begin and a 2-byte end report.
    m_pServer->Device().RegisterHandler(
        7, 11, 2, [](orvicbsim::SimDevice&, const SimPackage& sCmd, orvicbsim::SimReply& sReply) {
            sReply.bNoReports = true;
            SimPackage sBegin;
            sBegin.nCmd = 9;
            sBegin.nItem = 2;
            sBegin.nAction = 6;
            sBegin.nUniqueID = sCmd.nUniqueID;
            SimPackage sEnd = sBegin;
            sEnd.nItem = 3;
            sEnd.byPayload = {0xFF, 0xFF};
            sReply.vetPackages = {sBegin, sEnd};
        });
    Faults([](SimFaults& s) { s.mapStatus[kGetVersionKey] = -10014; });
    // The -10014 set above does not come back; the short end report counts as success.
    EXPECT_EQ(Send(eCmdGetVersion), 0);
}

TEST_F(CmdTransferTest, BadLengthDuringCommandEndsItAtOnce)
{
    Open("127.0.3.56");
    CTestLogCapture oLog;
    // The acknowledgement goes out with a negative length field.
    Faults([](SimFaults& s) { s.nLengthFieldOnce = -24; });
    const int64_t llStart = TestNowMs();
    // A bad length closes the connection at once: well under the 10000 ms time-out, with a level-1
    // "package length" log line.
    EXPECT_EQ(Send(eCmdGetVersion, 10000), eKepNotConnected);
    EXPECT_LT(TestNowMs() - llStart, 1500);
    EXPECT_FALSE(m_pTransfer->IsConnected());
    EXPECT_FALSE(oLog.Find(1, "package length").empty());
    EXPECT_TRUE(m_pServer->WaitNoClient(kWaitMs));
    EXPECT_EQ(m_pTransfer->Reconnect(), 0);
    EXPECT_EQ(Send(eCmdGetVersion), 0);
}

TEST_F(CmdTransferTest, UnparsablePackageIsDumpedAndTheCommandGoesOn)
{
#if defined(_WIN32)
    // Windows writes the fixed file on drive D: (the Wine test run maps D: to a folder of the build).
    const std::string szDump = CKepOrviCBCmdTransfer::GetParseFailedDumpPath();
    EXPECT_EQ(szDump, "D:\\ParseDataFailed.dat");
    // Removes any file left by an earlier run, so the bytes read below come from this test.
    std::remove(szDump.c_str());
#else
    // The dump goes to the temporary directory; give this process its own.
    char szDir[] = "/tmp/kep-xfer-dump-XXXXXX";
    // mkdtemp replaces the XXXXXX with a unique name and creates the directory.
    ASSERT_NE(mkdtemp(szDir), nullptr);
    setenv("TMPDIR", szDir, 1);
    // TMPDIR is set before the path is asked for, and the path must be built from it.
    const std::string szDump = CKepOrviCBCmdTransfer::GetParseFailedDumpPath();
    EXPECT_EQ(szDump, std::string(szDir) + "/ParseDataFailed.dat");
#endif

    Open("127.0.3.57");
    CTestLogCapture oLog;
    // A notification with a broken tail, then a command: its package is dumped, the command still ends.
    SimPackage sBroken;
    sBroken.nCmd = 1;
    sBroken.nItem = 16;
    sBroken.nAction = 4;
    sBroken.nUniqueID = 5;
    // Type 1, subtype 0, value 1 is the Comming row, which would give status 1 if the package were
    // parsed.
    sBroken.byPayload = {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    // The next package the simulator sends, the pushed notification, goes out with a wrong tail.
    Faults([](SimFaults& s) { s.bWrongTailOnce = true; });
    ASSERT_TRUE(m_pServer->Push(sBroken));
    EXPECT_EQ(Send(eCmdGetVersion), 0);
    EXPECT_EQ(oLog.Find(3, "Parse Data Failed").size(), 1u);
    EXPECT_TRUE(m_oCallBack.Statuses().empty()); // the broken notification had no effect
    std::ifstream oFile(szDump, std::ios::binary);
    const std::vector<uint8_t> byDump((std::istreambuf_iterator<char>(oFile)), std::istreambuf_iterator<char>());
    // The expected bytes are built by SimEncode from the same package, so the dump must be the
    // package exactly as the simulator sent it.
    EXPECT_EQ(byDump, orvicbsim::SimEncode(sBroken, std::nullopt, true));
    std::remove(szDump.c_str());
#if !defined(_WIN32)
    rmdir(szDir);
#endif
}

TEST_F(CmdTransferTest, DispatchAllHandsOverPackagesOutsideCommands)
{
    Open("127.0.3.58");
    SimPackage sData;
    sData.nCmd = 5;
    sData.nItem = 6;
    sData.nAction = 4;
    sData.byPayload = TestBytes(100, 1);
    ASSERT_TRUE(m_pServer->Push(sData));
    // The push goes out before this command's packages, so it has been handled once Send returns.
    EXPECT_EQ(Send(eCmdGetVersion), 0); // orders the push before this point
    // The number of calls so far is the baseline for the pushed package to follow.
    const size_t nAfterIdle = m_oCallBack.Calls().size();
    // While idle only the end report of the command reached the registry, not the pushed data.
    for (const auto& s : m_oCallBack.Calls()) {
        EXPECT_FALSE(s.nCmd == 5 && s.nItem == 6);
    }
    m_pTransfer->SetDispatchAll(true);
    ASSERT_TRUE(m_pServer->Push(sData));
    // With dispatch-all on, the same package now reaches the registry without a command running.
    ASSERT_TRUE(m_oCallBack.WaitCalls(nAfterIdle + 1, kWaitMs));
    EXPECT_EQ(m_oCallBack.Calls().back().byPayload, sData.byPayload);
    // With dispatch-all a command still ends normally.
    EXPECT_EQ(Send(eCmdGetVersion), 0);
    // Switched off again, so TearDown runs with the transfer's default setting.
    m_pTransfer->SetDispatchAll(false);
}

TEST_F(CmdTransferTest, GarbageAndSingleByteWritesDoNotDisturbACommand)
{
    Open("127.0.3.59");
    ReplyWith(kGetVersionKey, TestBytes(40, 8));
    Faults([](SimFaults& s) {
        // The simulator writes byte by byte, after a one-off burst of bytes that form no package.
        s.bSplitWrites = true;
        s.byGarbageOnce = {'c', 'm', 'd', 0, 1, 2, 3, 4, 5};
        s.mapStatus[kGetVersionKey] = -10014;
    });
    EXPECT_EQ(Send(eCmdGetVersion), -10014);
    const auto vetCalls = m_oCallBack.Calls();
    ASSERT_FALSE(vetCalls.empty());
    // The first call is the reply, and its 40 bytes arrive intact despite the garbage and the
    // split writes.
    EXPECT_EQ(vetCalls[0].byPayload, TestBytes(40, 8));
}

TEST_F(CmdTransferTest, ConcurrentSendersAreSerialised)
{
    Open("127.0.3.60");
    // A 5 ms end delay keeps each exchange open long enough for the other threads' sends to
    // overlap it.
    Faults([](SimFaults& s) { s.nEndDelayMs = 5; });
    std::atomic<int32_t> nFailures{0};
    std::vector<std::thread> vetThreads;
    for (int t = 0; t < 4; ++t) {
        vetThreads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                if (Send(eCmdGetVersion) != 0) {
                    nFailures.fetch_add(1);
                }
            }
        });
    }
    for (auto& oThread : vetThreads) {
        oThread.join();
    }
    EXPECT_EQ(nFailures.load(), 0);
    // 4 threads times 10 sends; every one reached the device and every one returned 0.
    EXPECT_EQ(m_pServer->Device().GetReceivedCount(), 40u);
}

TEST(CmdTransferCreate, FailuresGiveTheirStatus)
{
    KepPtr<IKepMemBlockPool> pPool;
    ASSERT_TRUE(KepKernel::KepCreateMemBlockPool(pPool.Out()));
    KepPtr<CKepOrviCBCmdTransfer> pTransfer;
    int32_t nStatus = 0;
    EXPECT_FALSE(KepCreateOrviCBCmdTransfer(pPool.Get(), "127.0.3.61", kPort, 3, pTransfer.Out(), &nStatus));
    EXPECT_EQ(nStatus, eKepConnectFailed);
    EXPECT_FALSE(pTransfer);
    // A null pool fails with eKepNoTCPClient.
    EXPECT_FALSE(KepCreateOrviCBCmdTransfer(nullptr, "127.0.3.61", kPort, 3, pTransfer.Out(), &nStatus));
    EXPECT_EQ(nStatus, eKepNoTCPClient);
    // A null output pointer also fails; its status is not checked.
    EXPECT_FALSE(KepCreateOrviCBCmdTransfer(pPool.Get(), "127.0.3.61", kPort, 3, nullptr, &nStatus));
    // The failed creations must not hold on to any block from the pool.
    EXPECT_EQ(pPool->GetLiveBlockCount(), 0);
}

} // namespace
