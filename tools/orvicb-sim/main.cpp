// orvicb-sim: plays one simulated OrviCB device on a loopback address until interrupted or time is up.
#include "simdiscovery.h"
#include "simserver.h"

#include "KepKernel.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

namespace {

std::atomic<bool> g_bQuit{false};

extern "C" void OnSignal(int)
{
    g_bQuit.store(true);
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
    CLI11_PARSE(oApp, argc, argv);

    orvicbsim::SimServer oServer(sConfig);
    orvicbsim::SimFaults sFaults;
    sFaults.bNeverEndAll = bNeverEnd;
    sFaults.bSplitWrites = bSplitWrites;
    sFaults.nStatusAll = nStatusAll;
    oServer.Device().SetFaults(sFaults);
    orvicbsim::SimDiscoveryOptions sDiscovery;
    sDiscovery.nPrefix = nDiscoveryPrefix;
    oServer.AddService(std::make_unique<orvicbsim::SimDiscovery>(sDiscovery));

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    if (!oServer.Start()) {
        std::fprintf(stderr, "orvicb-sim: cannot serve on %s:%u\n", sConfig.szAddress.c_str(),
                     static_cast<unsigned>(sConfig.nPort));
        return 1;
    }
    std::printf("orvicb-sim: serving on %s:%u, protocol version %d\n", sConfig.szAddress.c_str(),
                static_cast<unsigned>(sConfig.nPort), sConfig.nProtocolVersion);
    std::fflush(stdout);

    const uint64_t llStart = KepKernel::GetTickCount64Ms();
    const uint64_t llLimit = static_cast<uint64_t>(dSeconds * 1000.0);
    while (!g_bQuit.load()) {
        if (llLimit > 0 && KepKernel::GetTickCount64Ms() - llStart >= llLimit) {
            break;
        }
        KepKernel::SleepMs(50);
    }
    oServer.Stop();
    return 0;
}
