// Command catalogue lookups.
#include "keppackageparser.h"
#include "kepobject.h"

#include <gtest/gtest.h>

// The catalogue is expected to hold exactly 134 commands, so adding or removing an entry must move
// this count with it.
TEST(CommandCatalogue, HoldsEveryEntry)
{
    KepPtr<CKepPackageParser> parser;
    ASSERT_TRUE(KepCreatePackageParser(parser.Out()));
    EXPECT_EQ(parser->GetCatalogueSize(), 134u);
}

TEST(CommandCatalogue, LookupsOfPresentValues)
{
    KepPtr<CKepPackageParser> parser;
    ASSERT_TRUE(KepCreatePackageParser(parser.Out()));
    struct Case {
        EKepOrviCBDeviceCmd eCmd;
        int32_t nCmd, nItem, nAction;
    };
    // Each case gives an enum value and its send triple (command, item, action); the
    // acknowledgement is checked against the same command and item.
    const Case cases[] = {
        {eCmdExec_2_6, 2, 6, 3},      {eCmdInitDevice, 1, 1, 1},     {eCmdRequestServerIP, 9, 1, 2},
        {eCmdDetect, 1, 7, 3},        {eCmdStartDetect, 8, 7, 3},    {eCmdGet_6_35, 6, 35, 2},
        {eCmdSetCameraGain, 3, 15, 1}, {eCmdGet_1_124, 1, 124, 2},   {eCmdResetDevice, 3, 10, 1},
        {eCmdSetWorkpieceSlotConfig, 6, 12, 1},
    };
    for (const Case& c : cases) {
        SKepCommand send, ack;
        ASSERT_TRUE(parser->GetCommand(c.eCmd, &send, &ack)) << c.eCmd;
        EXPECT_EQ(send.nCmd, c.nCmd);
        EXPECT_EQ(send.nItem, c.nItem);
        EXPECT_EQ(send.nAction, c.nAction);
        EXPECT_EQ(ack.nCmd, c.nCmd);
        EXPECT_EQ(ack.nItem, c.nItem);
        // Every acknowledgement checked here carries action 6 whatever the send action is, and
        // both halves of one lookup share a single unique id.
        EXPECT_EQ(ack.nAction, 6);
        EXPECT_EQ(send.nUniqueID, ack.nUniqueID);
    }
}

TEST(CommandCatalogue, AbsentValuesLeaveOutputsUntouched)
{
    KepPtr<CKepPackageParser> parser;
    ASSERT_TRUE(KepCreatePackageParser(parser.Out()));
    // These values have no catalogue entry, and 0 and -1 lie outside it; the outputs start with
    // distinct values so that any partial write on failure would show.
    for (int v : {0, 64, 83, 92, 93, 112, 127, 136, 137, 139, 140, 141, 142, 143, 144, 149, -1}) {
        SKepCommand send(1, 2, 3, 4), ack(5, 6, 7, 8);
        EXPECT_FALSE(parser->GetCommand(static_cast<EKepOrviCBDeviceCmd>(v), &send, &ack)) << v;
        EXPECT_EQ(send, SKepCommand(1, 2, 3, 4));
        EXPECT_EQ(ack, SKepCommand(5, 6, 7, 8));
    }
}

// Start-detect and stop-detect are looked up separately, yet they resolve to the same command,
// item and action.
TEST(CommandCatalogue, SharedTriplesDifferOnlyInUniqueId)
{
    KepPtr<CKepPackageParser> parser;
    ASSERT_TRUE(KepCreatePackageParser(parser.Out()));
    SKepCommand start, startAck, stop, stopAck;
    ASSERT_TRUE(parser->GetCommand(eCmdStartDetect, &start, &startAck));
    ASSERT_TRUE(parser->GetCommand(eCmdStopDetect, &stop, &stopAck));
    // Copying the id across before the whole-struct comparison means equality proves every other
    // field matches.
    stop.nUniqueID = start.nUniqueID;
    EXPECT_EQ(start, stop);
}

TEST(CommandCatalogue, UniqueIdFollowsTheProcessClock)
{
    KepPtr<CKepPackageParser> parser;
    ASSERT_TRUE(KepCreatePackageParser(parser.Out()));
    // The id is checked to lie between two reads of the process millisecond clock, which is how it
    // follows that clock; the bounds assume the 32-bit counter does not wrap between the reads.
    const uint32_t nBefore = KepKernel::GetProcessMilliseconds();
    SKepCommand send, ack;
    ASSERT_TRUE(parser->GetCommand(eCmdGetVersion, &send, &ack));
    const uint32_t nAfter = KepKernel::GetProcessMilliseconds();
    EXPECT_GE(send.nUniqueID, nBefore);
    EXPECT_LE(send.nUniqueID, nAfter);
}

TEST(CommandCatalogue, UniqueIdsNeverRepeatWithinAMillisecond)
{
    KepPtr<CKepPackageParser> parser;
    ASSERT_TRUE(KepCreatePackageParser(parser.Out()));
    // Far more lookups than milliseconds pass: each id must still be new, else a late report of one command
    // could end the next.
    SKepCommand send, ack;
    ASSERT_TRUE(parser->GetCommand(eCmdGetVersion, &send, &ack));
    uint32_t nPrevious = send.nUniqueID;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(parser->GetCommand(eCmdStop, &send, &ack));
        // The difference is compared as a signed 32-bit value, so a wrap of the unsigned id still
        // counts as growth: previous 0xFFFFFFFF and next 0 give +1.
        ASSERT_GT(static_cast<int32_t>(send.nUniqueID - nPrevious), 0);
        EXPECT_EQ(ack.nUniqueID, send.nUniqueID);
        nPrevious = send.nUniqueID;
    }
}
