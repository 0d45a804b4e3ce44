// The device settings of get and set in human units, and the get and set verbs.
#include "parameters.h"
#include "verbs.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace orvicb {

namespace {

// A whole-number value in [nMin, nMax], an optional unit after it (any case, spaces allowed).
int64_t ParseInteger(const std::string& szName, const std::string& szValue, int64_t nMin, int64_t nMax,
                     const char* szUnit = nullptr)
{
    // Works on a copy so that error messages quote the value as given. Trailing spaces go first so
    // that a unit can be matched at the very end. Leading spaces stay, because strtoll skips them.
    std::string szText = szValue;
    while (!szText.empty() && szText.back() == ' ') {
        szText.pop_back();
    }
    // The unit is compared without regard to case against szUnit, which must be written in lower
    // case. It is stripped only when something comes before it, so "Hz" alone stays and then fails
    // as not a number. Example: "100 Hz " trims to "100 Hz", ends in "hz" and becomes "100".
    if (szUnit != nullptr) {
        const size_t nUnit = std::strlen(szUnit);
        bool bUnit = szText.size() > nUnit;
        for (size_t i = 0; bUnit && i < nUnit; ++i) {
            bUnit = std::tolower(static_cast<unsigned char>(szText[szText.size() - nUnit + i])) == szUnit[i];
        }
        if (bUnit) {
            szText.resize(szText.size() - nUnit);
            while (!szText.empty() && szText.back() == ' ') {
                szText.pop_back();
            }
        }
    }
    // errno is cleared because strtoll sets it only on overflow, and a leftover value would
    // otherwise reject a good number.
    errno = 0;
    char* pEnd = nullptr;
    const long long nValue = std::strtoll(szText.c_str(), &pEnd, 10);
    // The whole text must be consumed: "12abc" stops at 'a' and fails, and so does an empty text.
    // Fail throws, so nothing below runs for a bad value.
    if (szText.empty() || pEnd == nullptr || *pEnd != '\0' || errno == ERANGE) {
        Fail(szName + ": '" + szValue + "' is not a whole number");
    }
    // The range is checked on the 64-bit value before callers narrow it. For example, 70000 given
    // for a setting capped at 65535 is rejected rather than wrapped.
    if (nValue < nMin || nValue > nMax) {
        Fail(szName + ": " + std::to_string(nValue) + " is out of range (" + std::to_string(nMin) + " to " +
             std::to_string(nMax) + ")");
    }
    return nValue;
}

// Splits on any single character of szSeparators and drops empty pieces, so a run of separators
// counts as one: "1, 2,,3" with ", " gives "1", "2" and "3".
std::vector<std::string> Split(const std::string& szText, const char* szSeparators)
{
    std::vector<std::string> vetParts;
    std::string szPart;
    for (const char c : szText) {
        if (std::strchr(szSeparators, c) != nullptr) {
            if (!szPart.empty()) {
                vetParts.push_back(szPart);
            }
            szPart.clear();
        } else {
            szPart += c;
        }
    }
    if (!szPart.empty()) {
        vetParts.push_back(szPart);
    }
    return vetParts;
}

std::string RegionText(const SKepROI& s)
{
    return "x=" + std::to_string(s.nX) + " y=" + std::to_string(s.nY) + " width=" + std::to_string(s.nWidth) +
           " height=" + std::to_string(s.nHeight);
}

SKepROI ParseRegion(const std::string& szText)
{
    // Commas and spaces both separate, so "0,0,640,480" and "0, 0, 640, 480" parse alike. X and Y
    // may be 0, but width and height must be at least 1.
    const std::vector<std::string> vetParts = Split(szText, ", ");
    if (vetParts.size() != 4) {
        Fail("regions: '" + szText + "' is not X,Y,WIDTH,HEIGHT");
    }
    SKepROI s{};
    s.nX = static_cast<int32_t>(ParseInteger("regions x", vetParts[0], 0, 65535));
    s.nY = static_cast<int32_t>(ParseInteger("regions y", vetParts[1], 0, 65535));
    s.nWidth = static_cast<int32_t>(ParseInteger("regions width", vetParts[2], 1, 65535));
    s.nHeight = static_cast<int32_t>(ParseInteger("regions height", vetParts[3], 1, 65535));
    return s;
}

// Holds the three addresses in the form GetNetwork fills and SetNetwork takes; they are
// zero-filled until read.
struct SNetwork {
    uint8_t byHeadIP[4] = {};
    uint8_t byHeadMAC[6] = {};
    uint8_t byBoxIP[4] = {};
};

SNetwork ReadNetwork(IKepOrviCBDevice* pIDevice)
{
    SNetwork s;
    // CheckStatus throws on any non-zero status, so a returned struct always holds what the device
    // reported.
    CheckStatus(pIDevice->GetNetwork(s.byHeadIP, s.byHeadMAC, s.byBoxIP), "reading the network settings");
    return s;
}

std::string NetworkText(const SNetwork& s)
{
    return "head-ip=" + IPv4Text(s.byHeadIP) + " head-mac=" + MACText(s.byHeadMAC) + " box-ip=" + IPv4Text(s.byBoxIP);
}

struct SCompression {
    const char* szName;
    int32_t nMode;
};
// Used only to turn the mode number from GetImageCompress back into a name for get; a number not
// listed here is shown as is.
constexpr SCompression kCompressions[] = {{"png", 0}, {"jpeg-high", 1}, {"jpeg", 2}};

// Builds the table once for Parameters(). The order of push_back sets the order of the help text,
// of the unknown-setting list and of get all. Each entry gives a name, the value form, a getter or
// nullptr, and a setter; set-only entries also give the szNoGet reason.
std::vector<SParameter> MakeParameters()
{
    std::vector<SParameter> vet;
    vet.push_back({"frame-rate", "frames per second, 1-65535 (for example 100 or 100Hz)",
                   [](IKepOrviCBDevice* p) {
                       uint16_t nRate = 0;
                       CheckStatus(p->GetFrameRate(&nRate), "reading the frame rate");
                       // The unit is appended here, and set accepts this text back because
                       // ParseInteger strips a trailing hz.
                       return std::to_string(nRate) + " Hz";
                   },
                   [](IKepOrviCBDevice* p, const std::string& v) {
                       const auto nRate = static_cast<uint16_t>(ParseInteger("frame-rate", v, 1, 65535, "hz"));
                       CheckStatus(p->SetFrameRate(nRate), "setting the frame rate");
                   }});
    vet.push_back({"camera-gain", "gain of the cameras, 0-65535",
                   [](IKepOrviCBDevice* p) {
                       uint16_t nGain = 0;
                       // Get and set both pass 0 as the first argument, so get reads back what set
                       // writes.
                       CheckStatus(p->GetCameraGain(0, &nGain), "reading the camera gain");
                       return std::to_string(nGain);
                   },
                   [](IKepOrviCBDevice* p, const std::string& v) {
                       const auto nGain = static_cast<uint16_t>(ParseInteger("camera-gain", v, 0, 65535));
                       CheckStatus(p->SetCameraGain(0, nGain), "setting the camera gain");
                   }});
    vet.push_back({"trigger-mode", "trigger mode number of the device, 0-255",
                   [](IKepOrviCBDevice* p) {
                       uint8_t byValue[4] = {};
                       CheckStatus(p->Get_6_37(byValue), "reading the trigger mode");
                       int32_t nMode = 0;
                       // The four bytes are copied into an int32_t in host byte order.
                       std::memcpy(&nMode, byValue, 4);
                       return std::to_string(nMode);
                   },
                   [](IKepOrviCBDevice* p, const std::string& v) {
                       const auto nMode = static_cast<int32_t>(ParseInteger("trigger-mode", v, 0, 255));
                       CheckStatus(p->SetTriggerMode(nMode), "setting the trigger mode");
                   }});
    vet.push_back({"regions", "camera regions in pixels: X,Y,WIDTH,HEIGHT for both cameras, or LEFT/RIGHT as "
                              "X,Y,WIDTH,HEIGHT/X,Y,WIDTH,HEIGHT",
                   [](IKepOrviCBDevice* p) {
                       SKepROI sLeft{};
                       SKepROI sRight{};
                       CheckStatus(p->GetROI(&sLeft, &sRight), "reading the camera regions");
                       return "left " + RegionText(sLeft) + "; right " + RegionText(sRight);
                   },
                   [](IKepOrviCBDevice* p, const std::string& v) {
                       // Either '/' or ';' splits the sides. One side sets both cameras the same,
                       // and two sides set left, then right. Example: "0,0,640,480/8,0,640,480"
                       // gives left x=0 and right x=8.
                       const std::vector<std::string> vetSides = Split(v, "/;");
                       if (vetSides.empty() || vetSides.size() > 2) {
                           Fail("regions: '" + v + "' is not X,Y,WIDTH,HEIGHT or X,Y,WIDTH,HEIGHT/X,Y,WIDTH,HEIGHT");
                       }
                       const SKepROI sLeft = ParseRegion(vetSides[0]);
                       // With one side, the right region is a copy of the left, so SetROI always
                       // receives two filled regions.
                       const SKepROI sRight = vetSides.size() == 2 ? ParseRegion(vetSides[1]) : sLeft;
                       CheckStatus(p->SetROI(&sLeft, &sRight), "setting the camera regions");
                   }});
    vet.push_back({"image-compression", "png, jpeg-high or jpeg: chosen per capture with capture --compression",
                   [](IKepOrviCBDevice* p) {
                       // GetImageCompress returns the mode itself rather than a status, so there
                       // is no CheckStatus here.
                       const int32_t nMode = p->GetImageCompress();
                       for (const SCompression& s : kCompressions) {
                           if (s.nMode == nMode) {
                               return std::string(s.szName) + " (the default of a new connection)";
                           }
                       }
                       return std::to_string(nMode);
                   },
                   [](IKepOrviCBDevice*, const std::string& v) {
                       // Always throws. The message points to the capture command and repeats the
                       // given value, or png when the value is empty.
                       Fail("image compression is not stored in the device: the host names it with every capture. "
                            "Use: orvicb capture ADDRESS --out DIR --compression " +
                            (v.empty() ? std::string("png") : v));
                   }});
    vet.push_back({"detection-type",
                   "the device's detection mode: laser, laser-mode0, laser-mode3, infrared-mark:MODE or "
                   "infrared-mark-mode:MODE",
                   nullptr,
                   [](IKepOrviCBDevice* p, const std::string& v) {
                       int32_t nType = 0;
                       // The text up to the first colon names the type; with no colon, substr with
                       // npos takes the whole value. Example: "NAME:5" gives szType "NAME" and
                       // mode text "5".
                       const size_t nColon = v.find(':');
                       const std::string szType = v.substr(0, nColon);
                       if (!ParseDetectType(szType, &nType)) {
                           Fail("detection-type: unknown type '" + szType + "' (known: " + DetectTypeHelp() + ")");
                       }
                       // The numeric type decides the form. Types 18 and 19 need a mode after the
                       // colon, types 0, 17 and 20 take none, and any other type fails with a
                       // pointer to the stream command.
                       const bool bNeedsMode = nType == 18 || nType == 19;
                       const bool bHasDeviceMode = bNeedsMode || nType == 0 || nType == 17 || nType == 20;
                       if (!bHasDeviceMode) {
                           Fail("detection type '" + szType + "' has no mode stored in the device; the host picks it "
                                "for each stream: orvicb stream ADDRESS --detect-type " + szType);
                       }
                       if (bNeedsMode && nColon == std::string::npos) {
                           Fail("detection type '" + szType + "' needs the device mode: " + szType + ":MODE");
                       }
                       if (!bNeedsMode && nColon != std::string::npos) {
                           Fail("detection type '" + szType + "' takes no mode");
                       }
                       int32_t nMode = 0;
                       if (bNeedsMode) {
                           // The mode accepts the full int32_t range and goes to the device as a
                           // four-byte buffer. Types without a mode pass nullptr and length 0.
                           nMode = static_cast<int32_t>(ParseInteger("detection-type mode", v.substr(nColon + 1),
                                                                      INT32_MIN, INT32_MAX));
                       }
                       CheckStatus(p->SetDetectType(static_cast<uint32_t>(nType), bNeedsMode ? &nMode : nullptr,
                                                    bNeedsMode ? 4 : 0),
                                   "setting the detection type");
                   },
                   "the device does not report its detection type; it can only be set"});
    vet.push_back({"detection-range", "LOWER,UPPER: the detection range, whole numbers with LOWER < UPPER",
                   nullptr,
                   [](IKepOrviCBDevice* p, const std::string& v) {
                       // Commas or spaces separate the bounds, so "-5,20" and "-5 20" both give
                       // two parts.
                       const std::vector<std::string> vetParts = Split(v, ", ");
                       if (vetParts.size() != 2) {
                           Fail("detection-range: '" + v + "' is not LOWER,UPPER");
                       }
                       const auto nLower = static_cast<int32_t>(
                           ParseInteger("detection-range lower", vetParts[0], INT32_MIN, INT32_MAX));
                       const auto nUpper = static_cast<int32_t>(
                           ParseInteger("detection-range upper", vetParts[1], INT32_MIN, INT32_MAX));
                       // Equal bounds fail too: "10,10" is rejected before anything is sent.
                       if (nLower >= nUpper) {
                           Fail("detection-range: the lower bound " + std::to_string(nLower) +
                                " must be less than the upper bound " + std::to_string(nUpper));
                       }
                       CheckStatus(p->SetDetectParamRange(nLower, nUpper), "setting the detection range");
                   },
                   "the device does not report its detection range; it can only be set"});
    vet.push_back({"network", "any of head-ip=A.B.C.D head-mac=AA:BB:CC:DD:EE:FF box-ip=A.B.C.D (the rest stays); "
                              "the box moves to its new address and drops the connection",
                   [](IKepOrviCBDevice* p) { return NetworkText(ReadNetwork(p)); },
                   [](IKepOrviCBDevice* p, const std::string& v) {
                       // Starts from the current settings so that items not named in v are sent
                       // back unchanged.
                       SNetwork s = ReadNetwork(p);
                       // Never send the box an empty address: it would take it.
                       if (s.byBoxIP[0] == 0 && s.byBoxIP[1] == 0 && s.byBoxIP[2] == 0 && s.byBoxIP[3] == 0) {
                           // Takes the box address from the szIP field of GetDeviceInfo() when the
                           // device reported all zeros.
                           ParseIPv4(FieldText(p->GetDeviceInfo()->szIP), s.byBoxIP);
                       }
                       // Items are separated by spaces or commas, and a later duplicate item
                       // overwrites an earlier one. Every item is checked before SetNetwork, so
                       // one bad item sends nothing.
                       const std::vector<std::string> vetItems = Split(v, " ,");
                       if (vetItems.empty()) {
                           Fail("network: give at least one of head-ip=, head-mac=, box-ip=");
                       }
                       for (const std::string& szItem : vetItems) {
                           const size_t nEq = szItem.find('=');
                           const std::string szKey = szItem.substr(0, nEq);
                           // An item without '=' keeps its whole text as the key and gets an empty
                           // value, so "head-ip" alone fails as an invalid address.
                           const std::string szVal = nEq == std::string::npos ? "" : szItem.substr(nEq + 1);
                           bool bOK = false;
                           if (szKey == "head-ip") {
                               bOK = ParseIPv4(szVal, s.byHeadIP);
                           } else if (szKey == "box-ip") {
                               bOK = ParseIPv4(szVal, s.byBoxIP);
                           } else if (szKey == "head-mac") {
                               bOK = ParseMAC(szVal, s.byHeadMAC);
                           } else {
                               Fail("network: unknown item '" + szItem + "' (known: head-ip=, head-mac=, box-ip=)");
                           }
                           if (!bOK) {
                               Fail("network: '" + szVal + "' is not a valid " +
                                    (szKey == "head-mac" ? "hardware address (aa:bb:cc:dd:ee:ff)"
                                                         : "IPv4 address (a.b.c.d)"));
                           }
                       }
                       CheckStatus(p->SetNetwork(s.byHeadIP, s.byHeadMAC, s.byBoxIP), "changing the network settings");
                   }});
    return vet;
}

} // namespace

// Built once, on first use, by a function-local static. The vector is never changed afterwards, so
// pointers from FindParameter stay valid for the whole run.
const std::vector<SParameter>& Parameters()
{
    static const std::vector<SParameter> s_vetParameters = MakeParameters();
    return s_vetParameters;
}

// Finds an exact, case-sensitive match by linear search and returns nullptr for an unknown name.
const SParameter* FindParameter(const std::string& szName)
{
    for (const SParameter& s : Parameters()) {
        if (szName == s.szName) {
            return &s;
        }
    }
    return nullptr;
}

std::string ParameterHelp()
{
    std::string szHelp = "Settings:\n";
    for (const SParameter& s : Parameters()) {
        char szLine[512];
        // The name is left-aligned in 18 columns, and entries without a getter are marked set
        // only. snprintf would cut a line longer than 511 characters.
        std::snprintf(szLine, sizeof(szLine), "  %-18s %s%s\n", s.szName, s.szForm, s.fnGet ? "" : " (set only)");
        szHelp += szLine;
    }
    return szHelp;
}

namespace {

// Unlike FindParameter, this never returns for an unknown name: it throws with the known names
// joined by commas.
const SParameter& RequireParameter(const std::string& szName)
{
    const SParameter* p = FindParameter(szName);
    if (p == nullptr) {
        std::string szKnown;
        for (const SParameter& s : Parameters()) {
            szKnown += (szKnown.empty() ? "" : ", ") + std::string(s.szName);
        }
        Fail("unknown setting '" + szName + "' (known: " + szKnown + ")");
    }
    return *p;
}

} // namespace

int RunGet(const SConnectOptions& sConnect, const std::string& szName)
{
    // Any name other than "all" must name one setting. A set-only setting fails here with its
    // szNoGet reason, before any connection is opened.
    if (szName != "all") {
        const SParameter& sParam = RequireParameter(szName);
        if (!sParam.fnGet) {
            Fail(std::string(sParam.szName) + ": " + sParam.szNoGet);
        }
        CDeviceSession oSession(sConnect);
        // The watchdog guard covers only the read and ends at the return.
        CWatchdog::CGuard oGuard("reading " + szName + " from " + oSession.Address());
        std::printf("%s\n", sParam.fnGet(oSession.Device()).c_str());
        return 0;
    }
    // For all, one session serves every readable setting in table order; set-only settings are
    // skipped without a message.
    CDeviceSession oSession(sConnect);
    int nExit = 0;
    for (const SParameter& s : Parameters()) {
        if (!s.fnGet) {
            continue;
        }
        // A CToolError from one setting is printed as unavailable and the loop goes on; the exit
        // code becomes 1 if any setting failed. Other exceptions leave the loop.
        try {
            CWatchdog::CGuard oGuard(std::string("reading ") + s.szName + " from " + oSession.Address());
            std::printf("%-18s %s\n", s.szName, s.fnGet(oSession.Device()).c_str());
        } catch (const CToolError& e) {
            std::printf("%-18s unavailable: %s\n", s.szName, e.what());
            nExit = 1;
        }
    }
    return nExit;
}

int RunSet(const SConnectOptions& sConnect, const std::string& szName, const std::string& szValue)
{
    // The name and the setter are checked before connecting, so a mistyped name never opens a
    // session.
    const SParameter& sParam = RequireParameter(szName);
    if (!sParam.fnSet) {
        Fail(std::string(sParam.szName) + " cannot be set");
    }
    CDeviceSession oSession(sConnect);
    CWatchdog::CGuard oGuard("setting " + szName + " of " + oSession.Address());
    // The setter parses the value and writes it. A parse error or a bad status throws out of
    // RunSet, and the guard still restores the watchdog.
    sParam.fnSet(oSession.Device(), szValue);
    if (szName == "network") {
        // The box is moving to its new address: reading back would only time out.
        std::printf("network settings sent: %s\n", szValue.c_str());
    } else if (sParam.fnGet) {
        // Reads the setting back through the same session, so the printed value is what the device
        // now reports rather than the text given.
        std::printf("%s = %s\n", sParam.szName, sParam.fnGet(oSession.Device()).c_str());
    } else {
        // A set-only setting can only echo the value given.
        std::printf("%s set to %s\n", sParam.szName, szValue.c_str());
    }
    return 0;
}

} // namespace orvicb
