// The info verb: what a device says about itself, one item per line.
#include "parameters.h"
#include "verbs.h"

#include <cstdio>
#include <functional>

namespace orvicb {

namespace {

// Indexed by version field position, which is also the bit number tested in the version mask.
const char* const kVersionNames[eKepVersionFieldCount] = {
    "first", "application", "camera", "algorithm", "package", "device id", "wireless", "display link", "head",
    "firmware",
};

// Prints one item; a failing item shows its reason and makes the verb fail at the end.
void Item(const char* szLabel, const std::function<std::string()>& fnValue, int* pnExit)
{
    // Only CToolError is caught here; any other exception leaves the verb. A failing item still
    // gets its line, and the exit status becomes 1.
    try {
        std::printf("  %-18s %s\n", szLabel, fnValue().c_str());
    } catch (const CToolError& e) {
        std::printf("  %-18s unavailable: %s\n", szLabel, e.what());
        *pnExit = 1;
    }
}

// Two hex digits at least: 26 gives "0x1a".
std::string TypeText(int32_t nType)
{
    char szText[64];
    std::snprintf(szText, sizeof(szText), "0x%02x", static_cast<unsigned>(nType));
    return szText;
}

} // namespace

int RunInfo(const SConnectOptions& sConnect)
{
    CDeviceSession oSession(sConnect);
    IKepOrviCBDevice* pIDevice = oSession.Device();
    const SDaxOrviCBDeviceInfoEx& sRecord = oSession.Record();
    // One guard covers all the device calls below together, not each call on its own.
    CWatchdog::CGuard oGuard("reading the description of " + oSession.Address());
    int nExit = 0;

    // The suffix marks a record that did not come from discovery, so the record fields below are
    // what was given.
    std::printf("Device %s%s\n", oSession.Address().c_str(),
                oSession.WasDiscovered() ? "" : " (record filled by hand, not discovered)");
    Item("hardware address", [&] { return FieldText(sRecord.szMAC); }, &nExit);
    Item("device id", [&] { return FieldText(sRecord.szDevID); }, &nExit);
    Item("protocol version", [&] { return std::to_string(sRecord.nProtocolVersion); }, &nExit);
    Item("type code", [&] { return TypeText(sRecord.nDeviceType); }, &nExit);

    SKepVersionDesc sVersion{};
    // A failing version read is reported in place and sets exit 1, but the remaining items still
    // run.
    const int32_t nVersionStatus = pIDevice->GetVersion(&sVersion);
    if (nVersionStatus != 0) {
        std::printf("  %-18s unavailable: %s\n", "versions", StatusWords(nVersionStatus).c_str());
        nExit = 1;
    } else {
        std::printf("  versions\n");
        for (int i = 0; i < eKepVersionFieldCount; ++i) {
            // A field prints only when its mask bit is set and its text is non-empty, so a mask of
            // 0x5 shows at most "first" and "camera".
            if ((sVersion.nMask & (1u << i)) != 0 && !FieldText(sVersion.szVersion[i]).empty()) {
                std::printf("    %-16s %s\n", kVersionNames[i], FieldText(sVersion.szVersion[i]).c_str());
            }
        }
    }
    // The ready flag decides the text; the numeric status is shown only when the device is not
    // ready.
    Item("system status", [&] {
        const bool bOK = pIDevice->CheckSystemStatus();
        const int32_t nStatus = pIDevice->GetSystemStatus();
        return bOK ? std::string("0 (ready)") : std::to_string(nStatus) + " (not ready)";
    }, &nExit);
    Item("resolution", [&] {
        SKepVideoResolution sResolution;
        pIDevice->GetResolution(&sResolution);
        // A non-positive width or height reads as unknown, with a hint to pass --image-size.
        if (sResolution.nWidth <= 0 || sResolution.nHeight <= 0) {
            return std::string("unknown (give --image-size for this device type)");
        }
        return std::to_string(sResolution.nWidth) + " x " + std::to_string(sResolution.nHeight) + " pixels";
    }, &nExit);
    for (const char* szName : {"regions", "frame-rate", "camera-gain", "trigger-mode", "network"}) {
        const SParameter* pParam = FindParameter(szName);
        Item(szName, [&] { return pParam->fnGet(pIDevice); }, &nExit);
    }
    // The 16 values print row-major as a 4x4 matrix: row 2 shows dQ[8] to dQ[11].
    double dQ[16] = {};
    const int32_t nQStatus = pIDevice->GetQMatrix(dQ);
    if (nQStatus != 0) {
        std::printf("  %-18s unavailable: %s\n", "Q matrix", StatusWords(nQStatus).c_str());
        nExit = 1;
    } else {
        std::printf("  Q matrix\n");
        for (int nRow = 0; nRow < 4; ++nRow) {
            std::printf("    %14.6g %14.6g %14.6g %14.6g\n", dQ[nRow * 4], dQ[nRow * 4 + 1], dQ[nRow * 4 + 2],
                        dQ[nRow * 4 + 3]);
        }
    }
    // 1 when any item above was unavailable, else 0.
    return nExit;
}

} // namespace orvicb
