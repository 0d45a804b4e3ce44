// Names of the detection types for the command line.
#include "verbs.h"

#include <cstdlib>

namespace orvicb {

namespace {

// Pairs a command-line name with the SDK's detection type code.
struct SDetectTypeName {
    const char* szName;
    int32_t nType;
};

// Lookups take the first match, and DetectTypeHelp lists the names in this order.
constexpr SDetectTypeName kTypes[] = {
    {"laser", eKepDetectLaser},
    {"laser-plain", eKepDetectLaserPlain},
    {"laser-object", eKepDetectLaserObject},
    {"peak-valley", eKepDetectPeakValley},
    {"line", eKepDetectLine},
    {"rect", eKepDetectRect},
    {"triangle", eKepDetectTriangle},
    {"workpiece-slot", eKepDetectWorkPieceSlot},
    {"cow-nipple", eKepDetectCowNipple},
    {"red-dates", eKepDetectRedDates},
    {"asparagus", eKepDetectAsparagus},
    {"3d-object", eKepDetect3DObject},
    {"circle", eKepDetectCircle},
    {"laser-mode0", eKepDetectLaserDeviceMode0},
    {"infrared-mark", eKepDetectInfraredMark},
    {"infrared-mark-mode", eKepDetectInfraredMarkMode},
    {"laser-mode3", eKepDetectLaserDeviceMode3},
    {"laser-alt", eKepDetectLaserAlt},
};

} // namespace

// Tries the names first, then a decimal number. A number counts only if it equals a code in the
// table, so an unlisted code fails. On failure *pnType is left unchanged.
bool ParseDetectType(const std::string& szText, int32_t* pnType)
{
    for (const SDetectTypeName& s : kTypes) {
        if (szText == s.szName) {
            *pnType = s.nType;
            return true;
        }
    }
    char* pEnd = nullptr;
    const long nValue = std::strtol(szText.c_str(), &pEnd, 10);
    // An empty string must be refused here: strtol returns 0 with pEnd at its terminator, which
    // would otherwise pass as a complete number.
    if (!szText.empty() && pEnd != nullptr && *pEnd == '\0') {
        for (const SDetectTypeName& s : kTypes) {
            if (s.nType == nValue) {
                *pnType = s.nType;
                return true;
            }
        }
    }
    return false;
}

std::string DetectTypeName(int32_t nType)
{
    for (const SDetectTypeName& s : kTypes) {
        if (s.nType == nType) {
            return s.szName;
        }
    }
    // Codes missing from the table come out as plain decimal, which ParseDetectType does not
    // accept back.
    return std::to_string(nType);
}

std::string DetectTypeHelp()
{
    std::string szHelp;
    for (const SDetectTypeName& s : kTypes) {
        // Builds "laser, laser-plain, ..." in table order with no trailing separator.
        szHelp += (szHelp.empty() ? "" : ", ") + std::string(s.szName);
    }
    return szHelp;
}

} // namespace orvicb
