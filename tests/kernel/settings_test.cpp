// Global settings from the environment and the logging front end.
#include "KepKernel.h"
#include "kerneltestutil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Packs four octets with the first in the high byte, so Ip(127, 0, 0, 1) is 0x7F000001.
constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return (a << 24) | (b << 16) | (c << 8) | d; }

struct SNetCardsCase {
    const char* szValue;
    std::vector<SKepNetCardFilter> vetExpected;
    // Number of level-1 log lines naming KEP_NETCARDS that this value should produce.
    int nMalformed;
};

TEST(GlobalSettingTest, NetCardsParsing)
{
    // Items are comma separated and trimmed around the commas. An address alone gets prefix 32 and
    // empty items are skipped. Malformed items are logged and dropped while valid neighbours stay,
    // as the last case shows. Leading zeros, octets over 255, a space before the slash, a missing
    // or repeated prefix and prefixes outside 0 to 32 all count as malformed.
    const SNetCardsCase aCases[] = {
        {"127.0.0.1/8", {{Ip(127, 0, 0, 1), 8}}, 0},
        {"127.0.0.1/8,10.1.2.3/24", {{Ip(127, 0, 0, 1), 8}, {Ip(10, 1, 2, 3), 24}}, 0},
        {" 127.0.0.5/32 , 0.0.0.0/0 ", {{Ip(127, 0, 0, 5), 32}, {0, 0}}, 0},
        {"192.168.1.255", {{Ip(192, 168, 1, 255), 32}}, 0},
        {"", {}, 0},
        {",,", {}, 0},
        {"127.0.0.1/33", {}, 1},
        {"127.0.0.1/-1", {}, 1},
        {"127.0.0.1/", {}, 1},
        {"127.0.0.1/8/8", {}, 1},
        {"256.0.0.1/8", {}, 1},
        {"1.2.3/8", {}, 1},
        {"1.2.3.4.5/8", {}, 1},
        {"1..2.3/8", {}, 1},
        {"a.b.c.d/8", {}, 1},
        {"0127.0.0.1/8", {}, 1},
        {"127.0.0.1 /8", {}, 1},
        {"127.0.0.1/8,junk,127.0.0.3/32", {{Ip(127, 0, 0, 1), 8}, {Ip(127, 0, 0, 3), 32}}, 1},
    };
    for (const SNetCardsCase& sCase : aCases) {
        SCOPED_TRACE(sCase.szValue);
#if defined(_WIN32)
        if (sCase.szValue[0] == '\0') {
            continue; // Windows keeps no empty variable: setting "" removes it
        }
#endif
        // A fresh capture per case, installed before Reload, so only this case's warnings are
        // counted.
        CKepTestLogCapture oCapture;
        KepTestSetEnv("KEP_NETCARDS", sCase.szValue);
        KepGlobalSetting::Reload();
        // An empty or all-comma value gives a count of 0, unlike an unset variable, which gives
        // -1.
        ASSERT_EQ(KepGlobalSetting::GetNetCardFilterCount(), static_cast<int32_t>(sCase.vetExpected.size()));
        for (size_t i = 0; i < sCase.vetExpected.size(); ++i) {
            SKepNetCardFilter sFilter{};
            ASSERT_TRUE(KepGlobalSetting::GetNetCardFilter(static_cast<int32_t>(i), &sFilter));
            EXPECT_EQ(sFilter.nAddress, sCase.vetExpected[i].nAddress);
            EXPECT_EQ(sFilter.nPrefix, sCase.vetExpected[i].nPrefix);
        }
        SKepNetCardFilter sFilter{};
        // An index one past the last filter and a negative index must both be refused.
        EXPECT_FALSE(KepGlobalSetting::GetNetCardFilter(static_cast<int32_t>(sCase.vetExpected.size()), &sFilter));
        EXPECT_FALSE(KepGlobalSetting::GetNetCardFilter(-1, &sFilter));
        int nLogged = 0;
        for (const auto& sLine : oCapture.Lines()) {
            if (sLine.nLevel == 1 && sLine.szText.find("KEP_NETCARDS") != std::string::npos) {
                ++nLogged;
            }
        }
        EXPECT_EQ(nLogged, sCase.nMalformed);
    }
}

// The warning about a malformed item reaches a sink that itself reads the settings.
std::atomic<int32_t> g_nCountSeenInSink{-2};

// Reads the settings from inside the logging call, so Reload must log its warnings without holding
// anything GetNetCardFilterCount needs. The starting -2 is neither a count nor -1, so a sink that
// never ran shows up.
void SettingsReadingSink(int32_t, const char*, void*)
{
    g_nCountSeenInSink.store(KepGlobalSetting::GetNetCardFilterCount());
}

TEST(GlobalSettingTest, LogSinkMayReadSettingsWhileTheyLoad)
{
    KepTestSetEnv("KEP_NETCARDS", "127.0.0.9/32,bad");
    KepLogUtils::SetLogSink(&SettingsReadingSink, nullptr);
    KepGlobalSetting::Reload();
    KepLogUtils::SetLogSink(nullptr, nullptr);
    // The sink must have seen the one valid item.
    EXPECT_EQ(g_nCountSeenInSink.load(), 1);
}

TEST(GlobalSettingTest, UnsetNetCardsMeansNoRestriction)
{
    // Removes the variable rather than setting it empty.
    KepTestSetEnv("KEP_NETCARDS", nullptr);
    KepGlobalSetting::Reload();
    // Unset is reported as -1, and index 0 is then out of range.
    EXPECT_EQ(KepGlobalSetting::GetNetCardFilterCount(), -1);
    SKepNetCardFilter sFilter{};
    EXPECT_FALSE(KepGlobalSetting::GetNetCardFilter(0, &sFilter));
}

TEST(GlobalSettingTest, DebugProfileFollowsTheEnvironment)
{
    const SKepGlobalSetting* pSetting = KepGlobalSetting::GetSetting();
    ASSERT_NE(pSetting, nullptr);
    ASSERT_NE(pSetting->pIDebugProfile, nullptr);
    // Only the exact text "1" turns saving on. "11", "yes", "0" and unset all leave it off.
    for (const auto& [szValue, bExpected] : std::vector<std::pair<const char*, bool>>{
             {"1", true}, {"0", false}, {nullptr, false}, {"yes", false}, {"11", false}}) {
        KepTestSetEnv("KEP_DEBUG_ERROR_IMAGES", szValue);
        KepGlobalSetting::Reload();
        // Reload updates the same record in place, so a pointer taken once stays valid.
        EXPECT_EQ(KepGlobalSetting::GetSetting(), pSetting); // the record stays where it was
        EXPECT_EQ(pSetting->pIDebugProfile->IsSaveErrorImages(), bExpected) << (szValue ? szValue : "(unset)");
    }
}

TEST(LogTest, ThresholdDropsHigherLevelsAndLinesLoseTheirEnds)
{
    CKepTestLogCapture oCapture;
    // At level 2 only levels 1 and 2 pass, and 3 and 4 are dropped.
    KepLogUtils::SetLogLevel(2);
    KepLogUtils::PrintLog(1, "Device %p: failed %d\r\n", static_cast<void*>(nullptr), 5);
    KepLogUtils::PrintLog(2, "event two");
    KepLogUtils::PrintLog(3, "information three");
    KepLogUtils::PrintLog(4, "detail four");
    const auto vetLines = oCapture.Lines();
    ASSERT_EQ(vetLines.size(), 2u);
    EXPECT_EQ(vetLines[0].nLevel, 1);
    EXPECT_NE(vetLines[0].szText.find("failed 5"), std::string::npos);
    // A trailing CR and LF are stripped before the sink sees the line.
    EXPECT_EQ(vetLines[0].szText.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(vetLines[1].szText, "event two");

    KepLogUtils::SetLogLevel(4);
    // A 3000-character line must reach the sink whole.
    KepLogUtils::PrintLog(4, "%s", std::string(3000, 'x').c_str()); // longer than any fixed buffer
    EXPECT_TRUE(oCapture.Contains(4, std::string(3000, 'x')));
    // Level 0 silences everything, even level 1.
    KepLogUtils::SetLogLevel(0);
    KepLogUtils::PrintLog(1, "silenced");
    EXPECT_FALSE(oCapture.Contains(1, "silenced"));
    KepLogUtils::SetLogLevel(9);
    // Levels above 4 are clamped to 4. This leaves the level at 4, so any test that relies on the
    // level sets it first.
    EXPECT_EQ(KepLogUtils::GetLogLevel(), 4);
}

// The level is read once, at first use, so each case runs in a fresh process.
TEST(LogTest, LevelComesFromTheEnvironmentWithDefaultTwo)
{
    // The threadsafe style re-runs the test binary for each death test, so each child reads
    // KEP_LOG_LEVEL fresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Unset, out-of-range and non-numeric values fall back to 2. The child reports its level as
    // its exit code.
    for (const auto& [szValue, nExpected] : std::vector<std::pair<const char*, int>>{
             {nullptr, 2}, {"0", 0}, {"4", 4}, {"3", 3}, {"7", 2}, {"-1", 2}, {"x", 2}}) {
        EXPECT_EXIT(
            {
                KepTestSetEnv("KEP_LOG_LEVEL", szValue);
                std::exit(KepLogUtils::GetLogLevel());
            },
            ::testing::ExitedWithCode(nExpected), "")
            << (szValue ? szValue : "(unset)");
    }
}

TEST(LogTest, DefaultSinkWritesOneStampedLineToStderr)
{
    // With no capture installed, the default sink writes to stderr. The level is set so that level
    // 1 passes whatever earlier tests left.
    KepLogUtils::SetLogLevel(2);
    ::testing::internal::CaptureStderr();
    KepLogUtils::PrintLog(1, "to stderr %d\n", 42);
    const std::string szOut = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(szOut.find("to stderr 42\n"), std::string::npos);
    EXPECT_NE(szOut.find("L1"), std::string::npos);
    // The message's own newline is not doubled: there is one line with an L1 tag, ending in a
    // single LF and no CR.
    EXPECT_EQ(std::count(szOut.begin(), szOut.end(), '\n'), 1);
    EXPECT_EQ(szOut.find('\r'), std::string::npos);
}

} // namespace
