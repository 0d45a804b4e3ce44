// The stream verb: laser profiles from a running detection into PLY or CSV files and a height map.
#include "heightmap.h"
#include "pointwriters.h"
#include "progress.h"
#include "verbs.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

namespace orvicb {

namespace {

// Set by the SIGINT handler and read by the receive loop at the top of each pass.
std::atomic<bool> g_bInterrupted{false};

extern "C" void OnInterrupt(int)
{
    g_bInterrupted.store(true);
}

// These five types are accepted both for the verb's option and for each result; any other result
// type is counted and skipped.
bool IsLaserProfileType(int32_t nType)
{
    return nType == eKepDetectLaser || nType == eKepDetectLaserPlain || nType == eKepDetectLaserDeviceMode0 ||
           nType == eKepDetectLaserDeviceMode3 || nType == eKepDetectLaserAlt;
}

// On any error the path comes back as given.
std::string Absolute(const std::string& szPath)
{
    std::error_code oError;
    const std::filesystem::path sPath = std::filesystem::absolute(szPath, oError);
    return oError ? szPath : sPath.string();
}

// Sets the interrupt handler for the life of the stream, so Ctrl-C ends it cleanly with the files written.
class CInterruptScope {
public:
    // Clears a flag left over from an earlier stream before installing the handler.
    CInterruptScope()
    {
        g_bInterrupted = false;
        m_pOld = std::signal(SIGINT, OnInterrupt);
    }
    // If installing the handler had failed, SIG_DFL is restored in place of SIG_ERR.
    ~CInterruptScope() { std::signal(SIGINT, m_pOld == SIG_ERR ? SIG_DFL : m_pOld); }
    CInterruptScope(const CInterruptScope&) = delete;
    CInterruptScope& operator=(const CInterruptScope&) = delete;

private:
    void (*m_pOld)(int) = nullptr;
};

} // namespace

int RunStream(const SConnectOptions& sConnect, const SStreamOptions& sOptions)
{
    int32_t nType = 0;
    if (!ParseDetectType(sOptions.szDetectType, &nType)) {
        Fail("unknown detection type '" + sOptions.szDetectType + "' (known: " + DetectTypeHelp() + ")");
    }
    if (!IsLaserProfileType(nType)) {
        Fail("detection type '" + sOptions.szDetectType +
             "' delivers no laser profiles; stream takes laser, laser-plain, laser-mode0, laser-mode3 or laser-alt");
    }
    // Seconds win over a count. A dSeconds of 2 makes nWanted 0, so time ends the loop; otherwise
    // a count of 50 gives 50 and a count of 0 gives 100.
    const uint64_t nWanted = sOptions.dSeconds > 0.0 ? 0 : static_cast<uint64_t>(sOptions.nCount > 0 ? sOptions.nCount : 100);

    // Files first: a path that cannot be written fails before the device is touched.
    std::vector<std::unique_ptr<CPointWriter>> vetWriters;
    if (!sOptions.szPly.empty()) {
        vetWriters.push_back(MakePlyWriter(sOptions.szPly, sOptions.bPlyAscii));
    }
    if (!sOptions.szCsv.empty()) {
        vetWriters.push_back(MakeCsvWriter(sOptions.szCsv));
    }
    std::unique_ptr<CHeightMap> pHeightMap;
    if (!sOptions.szHeightMap.empty()) {
        pHeightMap = std::make_unique<CHeightMap>(sOptions.dMmPerProfile);
    }

    CDeviceSession oSession(sConnect);
    IKepOrviCBDevice* pIDevice = oSession.Device();
    {
        CWatchdog::CGuard oGuard("starting detection on " + oSession.Address());
        CheckStatus(pIDevice->SetDetectType(static_cast<uint32_t>(nType), nullptr, 0),
                    "selecting detection type " + sOptions.szDetectType);
        CheckStatus(pIDevice->StartDetect(0), "starting detection on " + oSession.Address());
    }

    // Installed only after detection starts; until then Ctrl-C meets whatever handler was in
    // place.
    CInterruptScope oInterrupt;
    // Progress shows only when it was asked for and stderr is a terminal.
    CProgress oProgress(sOptions.bProgress && IsTerminal(true));
    const uint64_t llStartMs = KepKernel::GetTickCount64Ms();
    // Read only when nWanted is 0.
    const uint64_t llLimitMs = static_cast<uint64_t>(sOptions.dSeconds * 1000.0);
    uint64_t llLastResultMs = llStartMs;
    uint64_t nOtherResults = 0;
    std::string szStreamError;

    while (!g_bInterrupted.load()) {
        const uint64_t llNow = KepKernel::GetTickCount64Ms();
        // Count mode stops at nWanted profiles. Time mode stops once llLimitMs has passed, for
        // example 2000 ms after llStartMs when dSeconds is 2.
        if (nWanted > 0 ? oProgress.Profiles() >= nWanted : llNow - llStartMs >= llLimitMs) {
            break;
        }
        // The idle clock starts at llStartMs and is reset by any non-null result, laser or not.
        if (llNow - llLastResultMs > static_cast<uint64_t>(sOptions.nIdleTimeoutMs)) {
            szStreamError = "no profile arrived for " + std::to_string(sOptions.nIdleTimeoutMs) + " ms (after " +
                            std::to_string(oProgress.Profiles()) + " profiles)";
            break;
        }
        // Declared inside the loop, so each result's reference is released at the end of its pass.
        CRef<IKepDetectResult> pIResult;
        // Asks for up to 200 ms per call, so the interrupt flag and the limits are checked between
        // calls.
        const int32_t nStatus = pIDevice->GetDetectResult(pIResult.Out(), 200);
        oProgress.Tick();
        // A timeout or empty queue is normal while waiting; only a closed device turns it into an
        // error.
        if (nStatus == eKepTimeout || nStatus == eKepQueueEmpty) {
            if (!pIDevice->IsOpen()) {
                szStreamError = "the connection to the device was lost (after " +
                                std::to_string(oProgress.Profiles()) + " profiles)";
                break;
            }
            continue;
        }
        if (nStatus != 0) {
            szStreamError = "receiving results: " + StatusWords(nStatus);
            break;
        }
        // A null result with status 0 is skipped without resetting the idle clock.
        if (!pIResult) {
            continue;
        }
        llLastResultMs = KepKernel::GetTickCount64Ms();
        if (!IsLaserProfileType(pIResult->GetDetectType())) {
            ++nOtherResults;
            continue;
        }
        // The type says it is a laser profile result, and the kind is what the interface documents to tell
        // results apart; a cast by the kind costs nothing per profile.
        auto* pILaser = static_cast<IKepDetectLaserResult*>(pIResult.Get());
        int32_t nCount = 0;
        const SDax3DPosition* pPoints = pILaser->Get3DPositions(0, &nCount);
        // A null point array or a negative count becomes an empty profile, which is still passed
        // on and counted.
        if (pPoints == nullptr || nCount < 0) {
            nCount = 0;
        }
        const uint64_t llFrameIdx = pIResult->GetFrameIdx();
        const uint64_t llTimeStamp = pIResult->GetTimeStamp();
        for (const auto& pWriter : vetWriters) {
            pWriter->AddProfile(llFrameIdx, llTimeStamp, pPoints, nCount);
        }
        if (pHeightMap) {
            pHeightMap->AddProfile(pPoints, nCount);
        }
        // The byte count is the point count times the size of one SDax3DPosition.
        oProgress.AddProfile(llFrameIdx, nCount, static_cast<size_t>(nCount) * sizeof(SDax3DPosition));
    }
    oProgress.Done();
    {
        // Stopping runs under its own guard. A failure here is only a warning, and it is not shown
        // at all when an earlier error will be reported.
        CWatchdog::CGuard oGuard("stopping detection on " + oSession.Address());
        const int32_t nStop = pIDevice->StopDetect();
        if (nStop != 0 && szStreamError.empty()) {
            std::fprintf(stderr, "orvicb: warning: stopping detection: %s\n", StatusWords(nStop).c_str());
        }
    }

    // What arrived is written even when the stream ended early.
    std::printf("%llu profiles, %llu points in %.1f s (%s)\n", static_cast<unsigned long long>(oProgress.Profiles()),
                static_cast<unsigned long long>(oProgress.Points()), oProgress.Seconds(), oProgress.RateText().c_str());
    // The frame range and gaps print only when at least one profile arrived.
    if (oProgress.Profiles() > 0) {
        std::printf("frame indexes %llu to %llu, %llu gap%s (%llu frames missing)\n",
                    static_cast<unsigned long long>(oProgress.FirstFrame()),
                    static_cast<unsigned long long>(oProgress.LastFrame()),
                    static_cast<unsigned long long>(oProgress.Gaps()), oProgress.Gaps() == 1 ? "" : "s",
                    static_cast<unsigned long long>(oProgress.Missing()));
    }
    if (nOtherResults > 0) {
        std::printf("%llu results of other kinds skipped\n", static_cast<unsigned long long>(nOtherResults));
    }
    // Each writer is finished even after an error or interrupt, so its file holds what arrived.
    for (const auto& pWriter : vetWriters) {
        pWriter->Finish();
        std::printf("points:     %s\n", Absolute(pWriter->Path()).c_str());
    }
    // A height map is saved only when points arrived; without points it is reported as a failure
    // below.
    if (pHeightMap && oProgress.Points() > 0) {
        pHeightMap->Save(sOptions.szHeightMap);
        std::printf("height map: %s (%s)\n", Absolute(sOptions.szHeightMap).c_str(), pHeightMap->Describe().c_str());
    }
    // An interrupt returns 130 before any recorded stream error is raised.
    if (g_bInterrupted.load()) {
        std::printf("stopped by the user\n");
        return 130;
    }
    if (!szStreamError.empty()) {
        Fail(szStreamError);
    }
    if (pHeightMap && oProgress.Points() == 0) {
        Fail("the profiles held no points, so no height map was drawn");
    }
    return 0;
}

} // namespace orvicb
