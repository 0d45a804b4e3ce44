// Time-stamp and frame-index reconstruction: the wrapping rules of each clock kind.
#include "keptimestamp.h"
#include "logcapture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
struct SSample {
    uint32_t t;
    uint32_t f;
    uint64_t llExpectTime;
    uint64_t llExpectFrame;
};

struct SClockCase {
    const char* szName;
    int32_t nClockType;
    std::vector<SSample> vetSamples;
};

void RunCase(const SClockCase& c)
{
    SKepClockState s;
    for (size_t i = 0; i < c.vetSamples.size(); ++i) {
        const SSample& x = c.vetSamples[i];
        uint64_t llTime = 12345;
        uint64_t llFrame = 12345;
        KepCalcTimeStamp(nullptr, c.nClockType, false, s, x.t, x.f, &llTime, &llFrame);
        EXPECT_EQ(llTime, x.llExpectTime) << c.szName << " sample " << i;
        EXPECT_EQ(llFrame, x.llExpectFrame) << c.szName << " sample " << i;
    }
}
} // namespace

TEST(TimeStamp, ClockKindsRebuildTimeAndFrame)
{
    const SClockCase cases[] = {
        // 1000 and 1500 ticks of 20 ns.
        {"clock1", 1, {{1000, 0, 20, 0}, {1500, 0, 30, 0}}},
        // Wrap at 0x7FFFF: 524000 then 100 is 387 ticks of 1 us later.
        {"clock2 wrap", 2, {{524000, 0, 524000, 0}, {100, 0, 524387, 0}}},
        // Frame index 4095 then 2 advances by 3 (wrap 4096); clock 0 counts seconds.
        {"frame wrap", 0, {{1, 4095, 1000000, 4095}, {2, 2, 2000000, 4098}, {3, 3, 3000000, 4099}}},
        // Clock 3 has no clock: the time stays 0 while the frame index still counts.
        {"clock3", 3, {{10, 1, 0, 1}, {20, 2, 0, 2}}},
        // Kinds without a table entry behave as kind 3.
        {"clock9", 9, {{10, 1, 0, 1}, {20, 5, 0, 5}}},
        // Rounding half away from zero: 25 ticks of 20 ns = 0.5 us -> 1 us.
        {"rounding", 1, {{25, 0, 1, 0}, {50, 0, 1, 0}, {75, 0, 2, 0}}},
    };
    for (const auto& c : cases) {
        RunCase(c);
    }
}

TEST(TimeStamp, SmallStepBackIsJitterAndLogged)
{
    CLogCapture oLog;
    SKepClockState s;
    uint64_t llTime = 0;
    uint64_t llFrame = 0;
    KepCalcTimeStamp(nullptr, 1, false, s, 1000, 0, &llTime, &llFrame);
    KepCalcTimeStamp(nullptr, 1, false, s, 1500, 0, &llTime, &llFrame);
    EXPECT_EQ(s.nTimeStampStep, 500u);
    KepCalcTimeStamp(nullptr, 1, false, s, 1400, 0, &llTime, &llFrame);
    EXPECT_EQ(s.llTimeStamp, 1400u); // went back by 100 ticks
    EXPECT_EQ(llTime, 28u);
    EXPECT_EQ(oLog.Count("ErrorData TimeStamp 1500, OriTimeStamp 1400"), 1);
}

TEST(TimeStamp, LargeStepBackIsTakenAsWrap)
{
    CLogCapture oLog;
    SKepClockState s;
    uint64_t llTime = 0;
    KepCalcTimeStamp(nullptr, 2, false, s, 100000, 0, &llTime, nullptr);
    KepCalcTimeStamp(nullptr, 2, false, s, 100010, 0, &llTime, nullptr); // step 10
    // 300 ticks back is 30 steps: not jitter, so the counter is taken to have wrapped forwards.
    KepCalcTimeStamp(nullptr, 2, false, s, 99710, 0, &llTime, nullptr);
    EXPECT_EQ(s.llTimeStamp, 100010u + (0x7FFFFu - 100010u + 99710u));
    EXPECT_EQ(oLog.Count("ErrorData"), 1);
}

TEST(TimeStamp, StepBreakRaisesNotifyOnlyWithNotifyInterface)
{
    struct SStepCase {
        uint32_t nThird;
        bool bHasNotify;
        bool bExpectNotify;
    };
    const SStepCase cases[] = {
        {2000, true, false},                // delta 500 = step
        {2500, true, false},                // delta 1000: |500 - 1000| is not more than 500
        {2501, true, true},                 // delta 1001: more than twice the step
        {2501, false, false},               // no notify interface: no check
        {1500u + 0x90000000u, true, true},  // a delta negative as a signed value
    };
    for (const auto& c : cases) {
        CLogCapture oLog;
        SKepClockState s;
        uint64_t llTime = 0;
        KepCalcTimeStamp(nullptr, 1, c.bHasNotify, s, 1000, 0, &llTime, nullptr);
        EXPECT_FALSE(KepCalcTimeStamp(nullptr, 1, c.bHasNotify, s, 1500, 0, &llTime, nullptr));
        const bool bNotify = KepCalcTimeStamp(nullptr, 1, c.bHasNotify, s, c.nThird, 0, &llTime, nullptr);
        EXPECT_EQ(bNotify, c.bExpectNotify) << c.nThird;
        EXPECT_EQ(oLog.Count("ErrorTimeStamp"), c.bExpectNotify ? 1 : 0) << c.nThird;
    }
}

TEST(TimeStamp, ResetStartsOver)
{
    SKepClockState s;
    uint64_t llTime = 0;
    uint64_t llFrame = 0;
    KepCalcTimeStamp(nullptr, 1, false, s, 1000, 7, &llTime, &llFrame);
    KepCalcTimeStamp(nullptr, 1, false, s, 2000, 8, &llTime, &llFrame);
    s.Reset();
    KepCalcTimeStamp(nullptr, 1, false, s, 50, 3, &llTime, &llFrame);
    EXPECT_EQ(llTime, 1u);
    EXPECT_EQ(llFrame, 3u);
    EXPECT_EQ(s.nTimeStampStep, 0u);
}
