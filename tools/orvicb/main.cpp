// orvicb: finds, inspects, configures and streams OrviCB devices from the command line.
#include "verbs.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

// The options every verb that talks to one device shares.
void AddConnectOptions(CLI::App* pVerb, orvicb::SConnectOptions& sConnect, std::string& szImageSize)
{
    // Required positional argument, parsed and checked later in MakeDeviceRecord.
    pVerb->add_option("ADDRESS", sConnect.szAddress, "IPv4 address of the device (its box)")->required();
    // The default of -1 means "not given"; any value in range counts as given and skips discovery.
    pVerb->add_option("--protocol-version", sConnect.nProtocolVersion,
                      "protocol version of the device; giving it (or --type) skips discovery")
        ->check(CLI::Range(0, 1000));
    pVerb->add_option("--type", sConnect.nDeviceType, "device type code, decimal; giving it skips discovery")
        ->check(CLI::Range(0, 0xFFFF));
    pVerb->add_flag("--no-discover", sConnect.bNoDiscover,
                    "do not ask the network for the device's record; fill it by hand (protocol version 3)");
    // Kept as text here and parsed by ApplyImageSize after the command line is read.
    pVerb->add_option("--image-size", szImageSize, "image size WIDTHxHEIGHT for devices whose type does not tell it");
}

// An empty string means the option was not given, so the sizes stay 0.
void ApplyImageSize(const std::string& szImageSize, orvicb::SConnectOptions& sConnect)
{
    if (szImageSize.empty()) {
        return;
    }
    int nWidth = 0;
    int nHeight = 0;
    char cExtra = 0;
    // %c catches trailing text: "1280x1024" matches 2 fields, "1280x1024px" matches 3 and is
    // refused, and "0x5" fails the range test.
    if (std::sscanf(szImageSize.c_str(), "%dx%d%c", &nWidth, &nHeight, &cExtra) != 2 || nWidth <= 0 ||
        nHeight <= 0 || nWidth > 65535 || nHeight > 65535) {
        orvicb::Fail("--image-size '" + szImageSize + "' is not of the form WIDTHxHEIGHT (for example 1280x1024)");
    }
    sConnect.nWidth = nWidth;
    sConnect.nHeight = nHeight;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App oApp{"orvicb: find, inspect, configure and stream OrviCB laser-line 3D measurement devices.\n"
                  "Discovery searches every physical network card, or only the networks KEP_NETCARDS lists\n"
                  "(for example KEP_NETCARDS=192.168.1.0/24)."};
    // Exactly one verb must be given, so the shared variables below are filled by one verb only.
    oApp.require_subcommand(1);
    // 15 seconds by default; 0 means no limit.
    double dTimeout = 15.0;
    // -1 means "not given", so the environment or the quiet default decides.
    int nLogLevel = -1;
    oApp.add_option("--timeout", dTimeout, "seconds any single device operation may take before the tool gives up (0: no limit)")
        ->check(CLI::Range(0.0, 86400.0));
    oApp.add_option("--log-level", nLogLevel, "SDK log lines on stderr, 0 (none) to 4 (transport detail); default KEP_LOG_LEVEL, else 0")
        ->check(CLI::Range(0, 4));

    bool bJson = false;
    CLI::App* pDiscover = oApp.add_subcommand("discover", "list the devices that answer discovery");
    pDiscover->add_flag("--json", bJson, "print the devices as a JSON array");

    // Every device verb binds these same two variables; with one verb per run they never clash.
    orvicb::SConnectOptions sConnect;
    std::string szImageSize;
    CLI::App* pInfo = oApp.add_subcommand("info", "show a device's versions, status, resolution, regions and settings");
    AddConnectOptions(pInfo, sConnect, szImageSize);

    std::string szName;
    std::string szValue;
    CLI::App* pGet = oApp.add_subcommand("get", "read one setting of a device");
    AddConnectOptions(pGet, sConnect, szImageSize);
    pGet->add_option("NAME", szName, "setting name, or 'all'")->required();
    pGet->footer(orvicb::ParameterHelp());

    CLI::App* pSet = oApp.add_subcommand("set", "change one setting of a device");
    AddConnectOptions(pSet, sConnect, szImageSize);
    pSet->add_option("NAME", szName, "setting name")->required();
    pSet->add_option("VALUE", szValue, "new value (see below)")->required();
    pSet->footer(orvicb::ParameterHelp());

    orvicb::SCaptureOptions sCapture;
    CLI::App* pCapture = oApp.add_subcommand("capture", "capture one left and right camera image as PNG files");
    AddConnectOptions(pCapture, sConnect, szImageSize);
    pCapture->add_option("--out", sCapture.szOutDir, "directory for left.png and right.png (made if missing)")->required();
    pCapture->add_option("--compression", sCapture.szCompression,
                         "how the device sends the images: png (lossless), jpeg-high or jpeg")
        ->check(CLI::IsMember({"png", "jpeg-high", "jpeg"}));
    pCapture->add_option("--wait-ms", sCapture.nTimeoutMs, "how long to wait for the images, ms")
        ->check(CLI::Range(1, 600000));

    orvicb::SStreamOptions sStream;
    CLI::App* pStream = oApp.add_subcommand("stream", "receive laser profiles and write them as PLY or CSV, and a height map");
    AddConnectOptions(pStream, sConnect, szImageSize);
    // The option is kept so that --seconds can be declared exclusive of it.
    CLI::Option* pCount = pStream->add_option("--count", sStream.nCount, "number of profiles to receive (default 100)")
                              ->check(CLI::Range(int64_t{1}, int64_t{1000000000}));
    pStream->add_option("--seconds", sStream.dSeconds, "receive for this many seconds instead of a count")
        ->check(CLI::Range(0.001, 7.0 * 24 * 3600))
        ->excludes(pCount);
    pStream->add_option("--ply", sStream.szPly, "write the points as PLY (one vertex per point, with frame_index and timestamp_us)");
    pStream->add_flag("--ascii", sStream.bPlyAscii, "write the PLY file as text instead of binary");
    pStream->add_option("--csv", sStream.szCsv, "write the points as CSV");
    pStream->add_option("--heightmap", sStream.szHeightMap, "write the profiles stacked into a colour height image (PNG)");
    pStream->add_option("--mm-per-profile", sStream.dMmPerProfile,
                        "travel of the object between two profiles, mm: the height map then has square pixels")
        ->check(CLI::Range(0.0, 1e6));
    pStream->add_option("--detect-type", sStream.szDetectType, "detection type that delivers profiles: " + orvicb::DetectTypeHelp());
    pStream->add_option("--idle-ms", sStream.nIdleTimeoutMs, "give up when no profile arrives for this long, ms")
        ->check(CLI::Range(100, 600000));
    // The "!" prefix makes the flag set bProgress to false.
    pStream->add_flag("!--no-progress", sStream.bProgress, "no progress line, even on a terminal");

    std::string szReplayFile;
    CLI::App* pReplay = oApp.add_subcommand("replay", "run a recorded laser-line file through the time-stamp checks");
    pReplay->add_option("FILE", szReplayFile, "laser-line text file")->required();

    CLI11_PARSE(oApp, argc, argv);

    try {
        // The limit is set before any verb talks to a device.
        orvicb::CWatchdog::SetLimitSeconds(dTimeout);
        // The tool says in its own words what went wrong; the SDK's log lines only when asked for.
        if (nLogLevel >= 0) {
            KepLogUtils::SetLogLevel(nLogLevel);
        } else if (std::getenv("KEP_LOG_LEVEL") == nullptr) {
            KepLogUtils::SetLogLevel(0);
        }
        // Parsed inside the try so that a malformed --image-size reaches the error handler below.
        ApplyImageSize(szImageSize, sConnect);
        // The order of these tests does not matter, since only one verb is parsed.
        if (pDiscover->parsed()) {
            return orvicb::RunDiscover(bJson);
        }
        if (pInfo->parsed()) {
            return orvicb::RunInfo(sConnect);
        }
        if (pGet->parsed()) {
            return orvicb::RunGet(sConnect, szName);
        }
        if (pSet->parsed()) {
            return orvicb::RunSet(sConnect, szName, szValue);
        }
        if (pCapture->parsed()) {
            return orvicb::RunCapture(sConnect, sCapture);
        }
        if (pStream->parsed()) {
            return orvicb::RunStream(sConnect, sStream);
        }
        if (pReplay->parsed()) {
            return orvicb::RunReplay(szReplayFile);
        }
    } catch (const orvicb::CToolError& e) {
        // Flushes stdout first, so partial output appears before the error line.
        std::fflush(stdout);
        std::fprintf(stderr, "orvicb: error: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "orvicb: error: unexpected failure: %s\n", e.what());
        return 1;
    }
    // Reached only if no verb was parsed, which require_subcommand(1) rules out.
    return 1;
}
