// Logging: level threshold, one timestamped line per message to stderr or to the host's sink.
#include "KepKernel.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Messages are printed only when their level is at or below the threshold; 2 applies when
// KEP_LOG_LEVEL is absent or invalid.
constexpr int32_t kDefaultLogLevel = 2;
// This sentinel marks that the environment has not been read yet; a valid level is never negative.
constexpr int32_t kLevelUnread = -1;

// Never destroyed: detached threads may still log while the process exits.
struct SKepLogState {
    // The lock guards fnSink and pUser, and it also keeps whole messages from interleaving,
    // because VPrintLog writes while holding it.
    std::mutex oLock;
    KepLogSink fnSink = nullptr;
    void* pUser = nullptr;
};

SKepLogState& LogState()
{
    // Initialising a function-local static is thread-safe, so concurrent first callers share one
    // state.
    static SKepLogState* s_pState = new SKepLogState;
    return *s_pState;
}

// The level is filled lazily from the environment on first use, unless SetLogLevel stores a level
// first.
std::atomic<int32_t> g_nLogLevel{kLevelUnread};

// This flag is set only while this thread runs the sink.
thread_local bool t_bInSink = false;

// Only a single digit from 0 to 4 is accepted; values such as "5" or "12" fall back to the
// default.
int32_t ReadLevelFromEnvironment()
{
    const char* szValue = std::getenv("KEP_LOG_LEVEL");
    if (szValue == nullptr || szValue[0] < '0' || szValue[0] > '4' || szValue[1] != '\0') {
        return kDefaultLogLevel;
    }
    return szValue[0] - '0';
}

// "2026-01-31 23:59:59.123" in UTC; computed by hand so no non-reentrant C time call is needed.
void FormatTime(char* szOut, size_t nOutSize)
{
    using namespace std::chrono;
    const auto tNow = system_clock::now();
    const auto tDay = floor<days>(tNow);
    const year_month_day sDate{tDay};
    const hh_mm_ss sTime{floor<milliseconds>(tNow - tDay)};
    std::snprintf(szOut, nOutSize, "%04d-%02u-%02u %02d:%02d:%02d.%03d", static_cast<int>(sDate.year()),
                  static_cast<unsigned>(sDate.month()), static_cast<unsigned>(sDate.day()),
                  static_cast<int>(sTime.hours().count()), static_cast<int>(sTime.minutes().count()),
                  static_cast<int>(sTime.seconds().count()), static_cast<int>(sTime.subseconds().count()));
}

} // namespace

namespace KepLogUtils {

// compare_exchange lets only one first reader install the environment value. A level already
// stored by SetLogLevel or by another thread is kept, and the value is re-read so every caller
// sees the winner.
int32_t GetLogLevel()
{
    int32_t nLevel = g_nLogLevel.load();
    if (nLevel == kLevelUnread) {
        int32_t nExpected = kLevelUnread;
        g_nLogLevel.compare_exchange_strong(nExpected, ReadLevelFromEnvironment());
        nLevel = g_nLogLevel.load();
    }
    return nLevel;
}

void SetLogLevel(int32_t nLevel)
{
    // Out-of-range levels are clamped: 7 becomes 4 and -3 becomes 0.
    g_nLogLevel.store(nLevel < 0 ? 0 : (nLevel > 4 ? 4 : nLevel));
}

void SetLogSink(KepLogSink fnSink, void* pUser)
{
    SKepLogState& sState = LogState();
    std::lock_guard<std::mutex> oGuard(sState.oLock);
    sState.fnSink = fnSink;
    // pUser is cleared when the sink is removed, so no stale user pointer survives.
    sState.pUser = fnSink != nullptr ? pUser : nullptr;
}

void VPrintLog(int32_t nLevel, const char* szFormat, va_list args)
{
    // A message logged from inside the sink on the same thread is dropped, because re-locking the
    // non-recursive mutex would deadlock.
    if (szFormat == nullptr || nLevel > GetLogLevel() || t_bInSink) {
        return;
    }
    try {
        char szSmall[512];
        std::vector<char> vetLarge;
        char* szMessage = szSmall;
        va_list argsCopy;
        // vsnprintf consumes a va_list, so each formatting pass works on its own copy and args
        // stays reusable.
        va_copy(argsCopy, args);
        const int nNeeded = std::vsnprintf(szSmall, sizeof(szSmall), szFormat, argsCopy);
        va_end(argsCopy);
        if (nNeeded < 0) {
            return;
        }
        // Example: a 600-character message gives nNeeded 600, so a 601-byte buffer is allocated
        // and the message is formatted again.
        if (static_cast<size_t>(nNeeded) >= sizeof(szSmall)) {
            vetLarge.resize(static_cast<size_t>(nNeeded) + 1);
            va_copy(argsCopy, args);
            std::vsnprintf(vetLarge.data(), vetLarge.size(), szFormat, argsCopy);
            va_end(argsCopy);
            szMessage = vetLarge.data();
        }
        // One message, one line: trailing line ends go, inner ones become spaces.
        size_t nLength = std::char_traits<char>::length(szMessage);
        // Example: "a\nb\r\n" becomes "a b".
        while (nLength > 0 && (szMessage[nLength - 1] == '\n' || szMessage[nLength - 1] == '\r')) {
            szMessage[--nLength] = '\0';
        }
        for (size_t i = 0; i < nLength; ++i) {
            if (szMessage[i] == '\n' || szMessage[i] == '\r') {
                szMessage[i] = ' ';
            }
        }

        SKepLogState& sState = LogState();
        // The sink runs under the lock, so sink calls are serialised across threads.
        std::lock_guard<std::mutex> oGuard(sState.oLock);
        if (sState.fnSink != nullptr) {
            t_bInSink = true; // a sink that logs must not recurse or deadlock
            sState.fnSink(nLevel, szMessage, sState.pUser);
            t_bInSink = false;
            return;
        }
        char szTime[40];
        FormatTime(szTime, sizeof(szTime));
        std::fprintf(stderr, "%s L%d %s\n", szTime, nLevel, szMessage);
    } catch (...) {
        // The flag is reset if the sink throws, so later messages from this thread are not
        // silently dropped.
        t_bInSink = false;
    }
}

void PrintLog(int32_t nLevel, const char* szFormat, ...)
{
    va_list args;
    va_start(args, szFormat);
    VPrintLog(nLevel, szFormat, args);
    va_end(args);
}

} // namespace KepLogUtils
