// The simulator's device model and stream reader without sockets: answers, ids, fault switches.
#include "simserver.h"
#include "transfertestutil.h"

#include <gtest/gtest.h>

namespace {

using orvicbsim::SimDevice;
using orvicbsim::SimFaults;
using orvicbsim::SimKey;
using orvicbsim::SimOutput;
using orvicbsim::SimPackage;
using orvicbsim::SimStreamReader;

// Builds a command package with the given key fields and id and an empty payload.
SimPackage Command(int32_t nCmd, int32_t nItem, int32_t nAction, uint32_t nUniqueID)
{
    SimPackage s;
    s.nCmd = nCmd;
    s.nItem = nItem;
    s.nAction = nAction;
    s.nUniqueID = nUniqueID;
    return s;
}

// Everything the device would write for one command, read back as packages.
std::vector<SimPackage> Answer(SimDevice& oDevice, const SimPackage& sCommand, std::vector<SimOutput>* pvetOut = nullptr)
{
    // OnPackage returns the device's writes for this command; one reader decodes them in order, so
    // a package spanning two writes still comes out whole.
    const auto vetOut = oDevice.OnPackage(sCommand);
    SimStreamReader oReader;
    std::vector<SimPackage> vet;
    for (const SimOutput& s : vetOut) {
        EXPECT_EQ(oReader.Feed(s.byBytes.data(), s.byBytes.size(), &vet), SimStreamReader::EResult::eOK);
    }
    // The raw writes are handed back for checks on their flags, such as bCloseAfter.
    if (pvetOut != nullptr) {
        *pvetOut = vetOut;
    }
    return vet;
}

// The acknowledgement keeps the command's group and item with action 6, followed by the 9/2 and
// 9/3 reports; all three carry the command's id.
TEST(SimDeviceTest, AnswerIsAcknowledgementBeginAndEndWithTheId)
{
    SimDevice oDevice;
    const auto vet = Answer(oDevice, Command(7, 11, 2, 1234));
    ASSERT_EQ(vet.size(), 3u);
    EXPECT_EQ(vet[0].Key(), SimKey(7, 11, 6));
    EXPECT_EQ(vet[1].Key(), SimKey(9, 2, 6));
    EXPECT_EQ(vet[2].Key(), SimKey(9, 3, 6));
    for (const auto& s : vet) {
        EXPECT_EQ(s.nUniqueID, 1234u);
    }
    // The end report's payload is a four-byte status, zero when no fault is set.
    EXPECT_EQ(vet[2].byPayload, (std::vector<uint8_t>{0, 0, 0, 0}));
    // The device also records each command it receives.
    ASSERT_EQ(oDevice.GetReceivedCount(), 1u);
    EXPECT_EQ(oDevice.GetReceived()[0].nUniqueID, 1234u);
}

TEST(SimDeviceTest, FaultSwitchesShapeTheAnswer)
{
    // Each case sets faults on a fresh device, then expects the keys and ids of the packages
    // written, in order.
    struct SCase {
        const char* szName;
        std::function<void(SimFaults&)> fnFaults;
        int32_t nVersion;
        std::vector<uint32_t> vetKeys; // keys of the packages written
        std::vector<uint32_t> vetIds;
        int32_t nEndStatus; // of the last package when it is an end report
        bool bCloseAfter;
    };
    // Command 1/1/1 is acknowledged as 1/1/6.
    const uint32_t kAck = SimKey(1, 1, 6);
    const uint32_t kBegin = SimKey(9, 2, 6);
    const uint32_t kEnd = SimKey(9, 3, 6);
    // A status set for the command's own key reaches its end report, one for another key does not,
    // and nStatusAll applies to any. Never-end and close-mid-command stop after the begin report,
    // the latter marking the last write to close. nAckIdDelta changes only the acknowledgement id,
    // 50 to 57; version 2 answers with id 0; a silent device writes nothing.
    const std::vector<SCase> vetCases = {
        {"status per command", [](SimFaults& s) { s.mapStatus[SimKey(1, 1, 1)] = -10014; }, 3,
         {kAck, kBegin, kEnd}, {50, 50, 50}, -10014, false},
        {"status of another command", [](SimFaults& s) { s.mapStatus[SimKey(1, 1, 2)] = -10014; }, 3,
         {kAck, kBegin, kEnd}, {50, 50, 50}, 0, false},
        {"status for all", [](SimFaults& s) { s.nStatusAll = 9; }, 3, {kAck, kBegin, kEnd}, {50, 50, 50}, 9, false},
        {"never end", [](SimFaults& s) { s.setNeverEnd.insert(SimKey(1, 1, 1)); }, 3, {kAck, kBegin}, {50, 50}, 0,
         false},
        {"close mid-command", [](SimFaults& s) { s.setCloseMidCommand.insert(SimKey(1, 1, 1)); }, 3, {kAck, kBegin},
         {50, 50}, 0, true},
        {"wrong acknowledgement id", [](SimFaults& s) { s.nAckIdDelta = 7; }, 3, {kAck, kBegin, kEnd}, {57, 50, 50},
         0, false},
        {"version 2 echoes no id", [](SimFaults&) {}, 2, {kAck, kBegin, kEnd}, {0, 0, 0}, 0, false},
        {"silent", [](SimFaults& s) { s.bSilent = true; }, 3, {}, {}, 0, false},
    };
    for (const SCase& sCase : vetCases) {
        SimDevice oDevice;
        oDevice.SetProtocolVersion(sCase.nVersion);
        oDevice.UpdateFaults(sCase.fnFaults);
        std::vector<SimOutput> vetOut;
        const auto vet = Answer(oDevice, Command(1, 1, 1, 50), &vetOut);
        ASSERT_EQ(vet.size(), sCase.vetKeys.size()) << sCase.szName;
        for (size_t i = 0; i < vet.size(); ++i) {
            EXPECT_EQ(vet[i].Key(), sCase.vetKeys[i]) << sCase.szName;
            EXPECT_EQ(vet[i].nUniqueID, sCase.vetIds[i]) << sCase.szName;
        }
        // Status is read only when the last package is an end report, as the never-end, close and
        // silent cases have none.
        if (!vet.empty() && vet.back().Key() == kEnd) {
            EXPECT_EQ(orvicbsim::SimGetI32(vet.back().byPayload.data()), sCase.nEndStatus) << sCase.szName;
        }
        EXPECT_EQ(!vetOut.empty() && vetOut.back().bCloseAfter, sCase.bCloseAfter) << sCase.szName;
        // Even a silent device counts the command as received.
        EXPECT_EQ(oDevice.GetReceivedCount(), 1u) << sCase.szName;
    }
}

TEST(SimDeviceTest, OneShotWireFaultsHitOnlyTheNextPackage)
{
    SimDevice oDevice;
    std::vector<SimOutput> vetPushed;
    oDevice.SetPushSink([&](const SimOutput& s) {
        vetPushed.push_back(s);
        return true;
    });
    // The three Once faults apply to the next pushed package only, while bSplitWrites stays on.
    oDevice.UpdateFaults([](SimFaults& s) {
        s.byGarbageOnce = {1, 2, 3};
        s.nLengthFieldOnce = -5;
        s.bWrongTailOnce = true;
        s.bSplitWrites = true;
    });
    const SimPackage sPackage = Command(5, 6, 4, 1);
    ASSERT_TRUE(oDevice.Push(sPackage));
    ASSERT_TRUE(oDevice.Push(sPackage));
    ASSERT_EQ(vetPushed.size(), 2u);
    std::vector<uint8_t> byFirst = {1, 2, 3};
    // Expected first write: the garbage bytes, then the package encoded with length field -5 and a
    // wrong tail.
    const auto byBroken = orvicbsim::SimEncode(sPackage, -5, true);
    byFirst.insert(byFirst.end(), byBroken.begin(), byBroken.end());
    EXPECT_EQ(vetPushed[0].byBytes, byFirst);
    // The second push is the plain encoding.
    EXPECT_EQ(vetPushed[1].byBytes, orvicbsim::SimEncode(sPackage));
    EXPECT_TRUE(vetPushed[0].bSplitBytes);
    EXPECT_TRUE(vetPushed[1].bSplitBytes);
    // With no sink Push fails.
    oDevice.SetPushSink(nullptr);
    EXPECT_FALSE(oDevice.Push(sPackage));
}

TEST(SimDeviceTest, HandlersAddReplies)
{
    SimDevice oDevice;
    // The handler reads parameter 6/49, adds a 6/48/4 package carrying its value, and sets the
    // status the end report carries.
    oDevice.RegisterHandler(6, 48, 2, [](SimDevice& oDev, const SimPackage& sCmd, orvicbsim::SimReply& sReply) {
        std::vector<uint8_t> byValue;
        oDev.GetParam(6, 49, &byValue);
        SimPackage s = Command(6, 48, 4, sCmd.nUniqueID);
        s.byPayload = byValue;
        sReply.vetPackages.push_back(s);
        sReply.nStatus = 3;
    });
    oDevice.SetParam(6, 49, {7, 8, 9});
    const auto vet = Answer(oDevice, Command(6, 48, 2, 5));
    // Acknowledgement, begin, the handler's package, then end.
    ASSERT_EQ(vet.size(), 4u);
    EXPECT_EQ(vet[2].Key(), SimKey(6, 48, 4));
    EXPECT_EQ(vet[2].byPayload, (std::vector<uint8_t>{7, 8, 9}));
    EXPECT_EQ(orvicbsim::SimGetI32(vet[3].byPayload.data()), 3);
    oDevice.RemoveHandler(6, 48, 2);
    // After removal the default three-package answer returns.
    EXPECT_EQ(Answer(oDevice, Command(6, 48, 2, 6)).size(), 3u);
}

TEST(SimStreamReaderTest, ReadsPackagesAcrossChunksAndSkipsNoise)
{
    const auto byA = TestPackage(1, 1, 1, 1, TestBytes(10, 1));
    const auto byB = TestPackage(2, 2, 2, 2, {});
    // Noise that begins like a marker comes before A.
    std::vector<uint8_t> byStream = {'c', 'm', 'd', 'x', 9};
    byStream.insert(byStream.end(), byA.begin(), byA.end());
    auto byBadTail = TestPackage(3, 3, 3, 3, {1});
    // Changing the last byte breaks this package's tail; the reader must drop it and still find B.
    byBadTail.back() = 'x';
    byStream.insert(byStream.end(), byBadTail.begin(), byBadTail.end());
    byStream.insert(byStream.end(), byB.begin(), byB.end());
    SimStreamReader oReader;
    std::vector<SimPackage> vet;
    // Fed one byte at a time to test reassembly across chunks.
    for (uint8_t by : byStream) {
        ASSERT_EQ(oReader.Feed(&by, 1, &vet), SimStreamReader::EResult::eOK);
    }
    ASSERT_EQ(vet.size(), 2u);
    // Re-encoding the decoded packages must give back the exact bytes sent.
    EXPECT_EQ(orvicbsim::SimEncode(vet[0]), byA);
    EXPECT_EQ(orvicbsim::SimEncode(vet[1]), byB);

    // A negative length and one just above 64 MiB both mark the stream broken with nothing
    // decoded.
    for (const int32_t nLength : {-1, 64 * 1024 * 1024 + 1}) {
        SimStreamReader oBroken;
        auto by = TestPackage(1, 1, 1, 1, {});
        std::memcpy(by.data() + 16, &nLength, 4);
        std::vector<SimPackage> vetNone;
        EXPECT_EQ(oBroken.Feed(by.data(), by.size(), &vetNone), SimStreamReader::EResult::eBroken);
        EXPECT_TRUE(vetNone.empty());
    }
}

TEST(SimServerTest, RefusesAddressesOffLoopbackAndBusyAddresses)
{
    orvicbsim::SimConfig sConfig;
    // An address no other test uses.
    sConfig.szAddress = "127.0.3.13";
    orvicbsim::SimServer oServer(sConfig);
    // Addresses off loopback and text that is not an address are refused.
    EXPECT_FALSE(oServer.Start("10.0.0.1"));
    EXPECT_FALSE(oServer.Start("not an address"));
    ASSERT_TRUE(oServer.Start());
    EXPECT_FALSE(oServer.Start()); // already running
    orvicbsim::SimServer oSecond(sConfig);
    // A second server on the same address cannot start while the first holds it.
    EXPECT_FALSE(oSecond.Start()); // the address is taken
    oServer.Stop();
    // A second Stop is harmless.
    oServer.Stop();
    EXPECT_FALSE(oServer.IsRunning());
    EXPECT_TRUE(oSecond.Start()); // free again
}

} // namespace
