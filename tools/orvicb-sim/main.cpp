// orvicb-sim: plays simulated OrviCB devices on loopback addresses until interrupted or time is up.
#include "simdiscovery.h"
#include "simparams.h"
#include "simserver.h"
#include "simstream.h"

#include "KepKernel.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Set by OnSignal and polled by the wait loop in main every 50 ms. It is atomic because the
// handler runs asynchronously to main.
std::atomic<bool> g_bQuit{false};

// Does nothing but store the flag, since it runs in signal context; stopping the servers is left
// to main after its loop ends.
extern "C" void OnSignal(int)
{
    g_bQuit.store(true);
}

// Packs a 32-bit value into four bytes in host byte order, the form SetParam takes here; on a
// little-endian host Word(16) gives 10 00 00 00.
std::vector<uint8_t> Word(int32_t nValue)
{
    std::vector<uint8_t> byOut(4);
    std::memcpy(byOut.data(), &nValue, 4);
    return byOut;
}

// Full-size regions and a plausible reprojection matrix for the configured image size.
void SetSensorDefaults(const orvicbsim::SimConfig& sConfig, orvicbsim::SimParamConfig* pParams)
{
    // The same four values {0, width, 0, height} are written into two consecutive 16-byte slots,
    // so byRegions must hold at least 32 bytes.
    const int32_t arrRegion[4] = {0, sConfig.nImageWidth, 0, sConfig.nImageHeight};
    std::memcpy(pParams->byRegions.data(), arrRegion, 16);
    std::memcpy(pParams->byRegions.data() + 16, arrRegion, 16);
    // Row-major 4 x 4 doubles whose centre terms come from half the image size; for 1280 x 1024
    // they are -640 and -512.
    const double dQ[16] = {1.0, 0.0, 0.0, -sConfig.nImageWidth / 2.0,
                           0.0, 1.0, 0.0, -sConfig.nImageHeight / 2.0,
                           0.0, 0.0, 0.0, 1400.0,
                           0.0, 0.0, 1.0 / 120.0, 0.0};
    // Copies 128 bytes (16 doubles), so byQMatrix must be at least that large.
    std::memcpy(pParams->byQMatrix.data(), dQ, sizeof(dQ));
}

} // namespace

int main(int argc, char** argv)
{
    orvicbsim::SimConfig sConfig;
    double dSeconds = 0.0;
    int32_t nStatusAll = 0;
    bool bNeverEnd = false;
    bool bSplitWrites = false;

    CLI::App oApp{"Simulated OrviCB device on a loopback address (TCP port 6677)."};
    // A CLI11 check accepts on an empty string and rejects with the returned text; only the "127."
    // prefix is tested, not the rest of the address.
    oApp.add_option("--address", sConfig.szAddress, "loopback address to serve on, 127.x.y.z")
        ->check([](const std::string& s) { return s.rfind("127.", 0) == 0 ? std::string() : "not a loopback address"; });
    oApp.add_option("--protocol-version", sConfig.nProtocolVersion, "device protocol version (2: no id echo)");
    oApp.add_option("--type", sConfig.nDeviceType, "device type code");
    oApp.add_option("--frame-rate", sConfig.nFrameRate, "frames per second during detection")->check(CLI::Range(1, 10000));
    oApp.add_option("--points", sConfig.nPointsPerProfile, "points per laser profile")->check(CLI::Range(1, 65536));
    oApp.add_option("--image-width", sConfig.nImageWidth, "camera image width")->check(CLI::Range(1, 16384));
    oApp.add_option("--image-height", sConfig.nImageHeight, "camera image height")->check(CLI::Range(1, 16384));
    oApp.add_option("--seconds", dSeconds, "stop after this many seconds (0: until SIGINT/SIGTERM)")
        ->check(CLI::Range(0.0, 7.0 * 24 * 3600));
    oApp.add_option("--status", nStatusAll, "end-report status of every command");
    oApp.add_flag("--never-end", bNeverEnd, "acknowledge and begin commands but never end them");
    oApp.add_flag("--split-writes", bSplitWrites, "send every byte in a write of its own");
    int32_t nDiscoveryPrefix = 8;
    oApp.add_option("--discovery-prefix", nDiscoveryPrefix,
                    "prefix length of the device's subnet: discovery broadcasts to that subnet are answered")
        ->check(CLI::Range(8, 32));
    std::vector<std::string> vetMoreAddresses;
    oApp.add_option("--more-addresses", vetMoreAddresses,
                    "further devices with the same options, one per loopback address (discovery finds them all)")
        ->check([](const std::string& s) { return s.rfind("127.", 0) == 0 ? std::string() : "not a loopback address"; });
    // On a parse error or --help this returns from main before any server exists.
    CLI11_PARSE(oApp, argc, argv);

    // One server per address; every device gets the parameter store, the measurement stream and discovery.
    std::vector<std::string> vetAddresses{sConfig.szAddress};
    // The --address device comes first, then the --more-addresses devices in the order given;
    // repeated addresses are not filtered out.
    vetAddresses.insert(vetAddresses.end(), vetMoreAddresses.begin(), vetMoreAddresses.end());
    std::vector<std::unique_ptr<orvicbsim::SimServer>> vetServers;
    for (const std::string& szAddress : vetAddresses) {
        // Each device gets its own copy of the config, so only the address differs between
        // devices.
        orvicbsim::SimConfig sDeviceConfig = sConfig;
        sDeviceConfig.szAddress = szAddress;
        auto pServer = std::make_unique<orvicbsim::SimServer>(sDeviceConfig);
        orvicbsim::SimFaults sFaults;
        sFaults.bNeverEndAll = bNeverEnd;
        sFaults.bSplitWrites = bSplitWrites;
        sFaults.nStatusAll = nStatusAll;
        pServer->Device().SetFaults(sFaults);
        orvicbsim::SimParamConfig sParams;
        // The last version string carries the address, so devices that share all other options can
        // still be told apart.
        sParams.vetVersions = {"sim-app-1.0", "sim-camera-1.0", "sim-algo-1.0", "sim-package-1.0", "SIM-" + szAddress};
        // The image size comes from the shared config, so every device reports the same regions
        // and matrix.
        SetSensorDefaults(sConfig, &sParams);
        orvicbsim::SimInstallParams(pServer->Device(), sParams);
        // Settings a host reads before it ever wrote them.
        pServer->Device().SetParam(6, 17, Word(sConfig.nFrameRate));
        pServer->Device().SetParam(3, 15, Word(16));
        pServer->Device().SetParam(6, 36, Word(0));
        orvicbsim::SimStreamConfig sStream;
        sStream.nPointsPerProfile = sConfig.nPointsPerProfile;
        sStream.dFrameRate = sConfig.nFrameRate;
        // Both limits are set high, so a run normally ends through --seconds or a signal; 3600 *
        // 1000 ms is one hour per run.
        sStream.nMaxFrames = 100000000;
        sStream.nMaxRunMs = 3600 * 1000;
        orvicbsim::SimStream::Install(pServer->Device(), sStream);
        orvicbsim::SimDiscoveryOptions sDiscovery;
        sDiscovery.nPrefix = nDiscoveryPrefix;
        // The server takes ownership of the discovery service through the unique_ptr.
        pServer->AddService(std::make_unique<orvicbsim::SimDiscovery>(sDiscovery));
        vetServers.push_back(std::move(pServer));
    }

    // The handlers are in place before any server starts, so an early SIGINT or SIGTERM still
    // reaches the flag.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    for (const auto& pServer : vetServers) {
        // The first server that cannot start ends the program with exit code 1. The printed port
        // is the shared nPort, because every device differs only by address.
        if (!pServer->Start()) {
            std::fprintf(stderr, "orvicb-sim: cannot serve on %s:%u\n", pServer->Config().szAddress.c_str(),
                         static_cast<unsigned>(sConfig.nPort));
            return 1;
        }
        std::printf("orvicb-sim: serving on %s:%u, protocol version %d\n", pServer->Config().szAddress.c_str(),
                    static_cast<unsigned>(sConfig.nPort), sConfig.nProtocolVersion);
    }
    // Flushes so that a process reading stdout through a pipe sees the serving lines before the
    // long wait.
    std::fflush(stdout);

    const uint64_t llStart = KepKernel::GetTickCount64Ms();
    // --seconds 0 gives a limit of 0, which turns off the time check below; --seconds 2.5 gives
    // 2500 ms.
    const uint64_t llLimit = static_cast<uint64_t>(dSeconds * 1000.0);
    while (!g_bQuit.load()) {
        if (llLimit > 0 && KepKernel::GetTickCount64Ms() - llStart >= llLimit) {
            break;
        }
        // The 50 ms sleep bounds how late the loop notices a signal or the end of the time limit.
        KepKernel::SleepMs(50);
    }
    // Servers are stopped only after the loop ends, whether it ended by a signal or by the time
    // limit.
    for (const auto& pServer : vetServers) {
        pServer->Stop();
    }
    return 0;
}
