// The verbs of the orvicb tool: each takes its parsed options and returns the exit status, or throws CToolError.
#pragma once

#include "devicesession.h"

#include <string>

namespace orvicb {

int RunDiscover(bool bJson);
int RunInfo(const SConnectOptions& sConnect);
int RunGet(const SConnectOptions& sConnect, const std::string& szName);
int RunSet(const SConnectOptions& sConnect, const std::string& szName, const std::string& szValue);
// The names get and set know, with their units and value forms, for --help.
std::string ParameterHelp();

struct SCaptureOptions {
    std::string szOutDir;
    std::string szCompression = "png";
    int32_t nTimeoutMs = 5000;
};
int RunCapture(const SConnectOptions& sConnect, const SCaptureOptions& sOptions);

struct SStreamOptions {
    int64_t nCount = 0;       // profiles; 0 with no seconds: 100
    double dSeconds = 0.0;
    std::string szPly;
    bool bPlyAscii = false;
    std::string szCsv;
    std::string szHeightMap;
    double dMmPerProfile = 0.0; // travel between two profiles, for a height map with square pixels
    std::string szDetectType = "laser";
    int32_t nIdleTimeoutMs = 5000; // no profile for this long ends the stream with an error
    bool bProgress = true;         // shown only on a terminal anyway
};
int RunStream(const SConnectOptions& sConnect, const SStreamOptions& sOptions);

int RunReplay(const std::string& szFile);

// Detection type names ("laser", "circle", ...) and numbers to the SDK's value; false for an unknown name.
bool ParseDetectType(const std::string& szText, int32_t* pnType);
std::string DetectTypeName(int32_t nType);
std::string DetectTypeHelp();

} // namespace orvicb
