// Shared pieces of the orvicb tool: failures in words, the pools, address texts and the watchdog.
#include "toolcommon.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace orvicb {

// Never returns; callers rely on the throw to stop at the failing check.
void Fail(const std::string& szText)
{
    throw CToolError(szText);
}

std::string StatusWords(int32_t nStatus)
{
    // Uses the library's text when it knows the status and falls back to the bare number when it
    // returns null.
    const char* szText = KepOrviCBStatusText(nStatus);
    if (szText != nullptr) {
        return std::string(szText) + " (status " + std::to_string(nStatus) + ")";
    }
    return "the device reported status " + std::to_string(nStatus);
}

void CheckStatus(int32_t nStatus, const std::string& szWhat)
{
    // Zero means success; any other status throws, with szWhat as context.
    if (nStatus != 0) {
        Fail(szWhat + ": " + StatusWords(nStatus));
    }
}

CPools::CPools()
{
    // The second pool is tried only when the first succeeds; either failure throws.
    if (!KepKernel::KepCreateSurfacePool(m_pISurfaces.Out()) || !KepKernel::KepCreateMemBlockPool(m_pIBlocks.Out())) {
        Fail("the kernel library could not create its surface and memory-block pools");
    }
}

bool ParseIPv4(const std::string& szText, uint8_t byOut[4])
{
    size_t nPos = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (nPos >= szText.size() || szText[nPos] != '.') {
                return false;
            }
            ++nPos;
        }
        int nValue = 0;
        int nDigits = 0;
        // At most four digits are read, so "0001" is caught by the check below instead of growing.
        // Leading zeros within three digits are accepted: "010" gives 10.
        while (nPos < szText.size() && szText[nPos] >= '0' && szText[nPos] <= '9' && nDigits < 4) {
            nValue = nValue * 10 + (szText[nPos] - '0');
            ++nPos;
            ++nDigits;
        }
        if (nDigits == 0 || nDigits > 3 || nValue > 255) {
            return false;
        }
        byOut[i] = static_cast<uint8_t>(nValue);
    }
    // Text after the fourth group fails. byOut may be partly written when false is returned.
    return nPos == szText.size();
}

std::string IPv4Text(const uint8_t byIP[4])
{
    char szText[20];
    std::snprintf(szText, sizeof(szText), "%u.%u.%u.%u", byIP[0], byIP[1], byIP[2], byIP[3]);
    return szText;
}

bool ParseMAC(const std::string& szText, uint8_t byOut[6])
{
    // Needs exactly six two-digit hex groups with five separators; ':' and '-' may be mixed, and
    // hex digits may be in either case.
    if (szText.size() != 17) {
        return false;
    }
    for (int i = 0; i < 6; ++i) {
        if (i > 0 && szText[i * 3 - 1] != ':' && szText[i * 3 - 1] != '-') {
            return false;
        }
        int nValue = 0;
        for (int k = 0; k < 2; ++k) {
            const char c = szText[i * 3 + k];
            int nDigit = -1;
            if (c >= '0' && c <= '9') {
                nDigit = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                nDigit = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                nDigit = c - 'A' + 10;
            }
            if (nDigit < 0) {
                return false;
            }
            nValue = nValue * 16 + nDigit;
        }
        byOut[i] = static_cast<uint8_t>(nValue);
    }
    return true;
}

std::string MACText(const uint8_t byMAC[6])
{
    char szText[24];
    std::snprintf(szText, sizeof(szText), "%02x:%02x:%02x:%02x:%02x:%02x", byMAC[0], byMAC[1], byMAC[2], byMAC[3],
                  byMAC[4], byMAC[5]);
    return szText;
}

// ---------------------------------------------------------------------------------------------------------------------
// Watchdog
// ---------------------------------------------------------------------------------------------------------------------

namespace {

struct SWatchdogState {
    std::mutex oLock;
    std::condition_variable oCond;
    double dLimitSeconds = 15.0;
    bool bArmed = false;
    std::chrono::steady_clock::time_point tDeadline;
    std::string szWhat;
    double dArmedSeconds = 0.0;
    bool bThreadStarted = false;
};

SWatchdogState& State()
{
    static SWatchdogState* s_pState = new SWatchdogState(); // never destroyed: the thread outlives main
    return *s_pState;
}

void WatchLoop()
{
    SWatchdogState& s = State();
    std::unique_lock<std::mutex> oGuard(s.oLock);
    for (;;) {
        if (!s.bArmed) {
            s.oCond.wait(oGuard);
            continue;
        }
        // The deadline is checked again after the wait because Swap may disarm or move it and then
        // notify; the loop then starts over with the new state.
        if (s.oCond.wait_until(oGuard, s.tDeadline) == std::cv_status::timeout && s.bArmed &&
            std::chrono::steady_clock::now() >= s.tDeadline) {
            std::fprintf(stderr, "orvicb: error: no answer within %g s while %s\n", s.dArmedSeconds, s.szWhat.c_str());
            std::fflush(stderr);
            std::fflush(stdout);
            // _Exit skips destructors and atexit handlers, so both streams are flushed by hand
            // first.
            std::_Exit(1);
        }
    }
}

// Arms (dSeconds > 0) or disarms; returns the previous arming so that guards can nest.
struct SArming {
    bool bArmed = false;
    std::chrono::steady_clock::time_point tDeadline;
    std::string szWhat;
    double dSeconds = 0.0;
};

// Replaces the arming under the lock and hands back the old one. The watcher thread is started,
// detached, on the first arming only, and notify_all makes it re-read the deadline.
SArming Swap(const SArming& sNew)
{
    SWatchdogState& s = State();
    std::lock_guard<std::mutex> oGuard(s.oLock);
    SArming sOld{s.bArmed, s.tDeadline, s.szWhat, s.dArmedSeconds};
    s.bArmed = sNew.bArmed;
    s.tDeadline = sNew.tDeadline;
    s.szWhat = sNew.szWhat;
    s.dArmedSeconds = sNew.dSeconds;
    if (s.bArmed && !s.bThreadStarted) {
        s.bThreadStarted = true;
        std::thread(WatchLoop).detach();
    }
    s.oCond.notify_all();
    return sOld;
}

// A per-thread stack of the armings that each live CGuard replaced; guards on one thread must end
// in reverse order of creation.
thread_local std::vector<SArming> t_vetSaved;

} // namespace

// Changes the limit for guards created later; a running guard keeps its deadline.
void CWatchdog::SetLimitSeconds(double dSeconds)
{
    SWatchdogState& s = State();
    std::lock_guard<std::mutex> oGuard(s.oLock);
    s.dLimitSeconds = dSeconds;
}

double CWatchdog::GetLimitSeconds()
{
    SWatchdogState& s = State();
    std::lock_guard<std::mutex> oGuard(s.oLock);
    return s.dLimitSeconds;
}

CWatchdog::CGuard::CGuard(const std::string& szWhat) : CGuard(szWhat, CWatchdog::GetLimitSeconds()) {}

CWatchdog::CGuard::CGuard(const std::string& szWhat, double dSeconds)
{
    SArming sNew;
    // A limit of zero or less installs a disarmed state, so such a guard turns the watchdog off
    // until it ends. Example: 15.0 gives a deadline 15 seconds from now.
    if (dSeconds > 0.0) {
        sNew.bArmed = true;
        sNew.tDeadline = std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(dSeconds));
        sNew.szWhat = szWhat;
        sNew.dSeconds = dSeconds;
    }
    t_vetSaved.push_back(Swap(sNew));
}

CWatchdog::CGuard::~CGuard()
{
    // Restores the outer arming with its original deadline, not a fresh one. An outer 15 s guard
    // begun at 0 s still fires at 15 s after an inner guard from 3 s to 4 s ends.
    const SArming sOld = t_vetSaved.back();
    t_vetSaved.pop_back();
    Swap(sOld);
}

} // namespace orvicb
