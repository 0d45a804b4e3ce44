// The replay verb: a recorded laser-line file through the SDK's time-stamp reconstruction, with what it found.
#include "verbs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace orvicb {

namespace {

struct SReplayLog {
    std::vector<std::string> vetLines;
};

// Keeps only messages of level 2 or lower, with trailing newlines, carriage returns and spaces
// removed. Every kept line is reported as a time-stamp anomaly.
void CollectLog(int32_t nLevel, const char* szLine, void* pUser)
{
    auto* pLog = static_cast<SReplayLog*>(pUser);
    if (nLevel <= 2 && szLine != nullptr) {
        std::string szText = szLine;
        while (!szText.empty() && (szText.back() == '\n' || szText.back() == '\r' || szText.back() == ' ')) {
            szText.pop_back();
        }
        pLog->vetLines.push_back(szText);
    }
}

} // namespace

int RunReplay(const std::string& szFile)
{
    // The SDK's replay answers 0 whatever happens, so the tool checks the file and counts its profile lines itself.
    std::ifstream oFile(szFile);
    if (!oFile) {
        Fail("cannot read " + szFile + ": " + std::strerror(errno));
    }
    size_t nLines = 0;
    size_t nProfiles = 0;
    std::string szLine;
    while (std::getline(oFile, szLine)) {
        ++nLines;
        // A profile line is non-empty, does not start with '{' and contains "Line_". So
        // "Line_12_640__LineNO:3" counts, and a line starting with '{' never does.
        if (!szLine.empty() && szLine[0] != '{' && szLine.find("Line_") != std::string::npos) {
            ++nProfiles;
        }
    }
    oFile.close();

    SReplayLog sLog;
    const int32_t nOldLevel = KepLogUtils::GetLogLevel();
    // A level below 2 is raised to 2 for the replay alone, so level-2 messages reach the sink; the
    // earlier level is restored afterwards.
    if (nOldLevel < 2) {
        KepLogUtils::SetLogLevel(2);
    }
    // The sink points at the local sLog, so it is removed right after the replay, before sLog goes
    // out of scope.
    KepLogUtils::SetLogSink(&CollectLog, &sLog);
    KepTestLaserData(szFile.c_str());
    KepLogUtils::SetLogSink(nullptr, nullptr);
    KepLogUtils::SetLogLevel(nOldLevel);

    std::printf("%s: %zu lines, %zu laser profile lines replayed\n", szFile.c_str(), nLines, nProfiles);
    if (sLog.vetLines.empty()) {
        std::printf("no time-stamp anomalies\n");
    } else {
        std::printf("%zu time-stamp anomal%s:\n", sLog.vetLines.size(), sLog.vetLines.size() == 1 ? "y" : "ies");
        for (const std::string& s : sLog.vetLines) {
            std::printf("  %s\n", s.c_str());
        }
    }
    // The report prints first, so a file without profiles still shows its line count before the
    // failure.
    if (nProfiles == 0) {
        Fail(szFile + " holds no laser profile lines (lines of the form Line_<timestamp>_<points>__LineNO:<n>)");
    }
    return 0;
}

} // namespace orvicb
