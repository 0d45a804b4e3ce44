// A device that never finishes a command: the tool gives up after --timeout and says what it was waiting for.
#include "toolrun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace tooltest;

TEST(Tool, SilentDeviceEndsInTheTimeoutWithAMessage)
{
    CSimProcess oSim({"--address", "127.0.9.225", "--discovery-prefix", "28", "--never-end", "--seconds", "60"}, 1);
    ASSERT_TRUE(oSim.IsReady()) << oSim.Output();
    const auto tStart = std::chrono::steady_clock::now();
    const SRunResult s = RunProgram(OrvicbPath(), {"--timeout", "1.5", "info", "127.0.9.225", "--no-discover"},
                                    {{"KEP_NETCARDS", "127.0.9.224/28"}}, 30000);
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    EXPECT_FALSE(s.bTimedOut);
    EXPECT_EQ(s.nExit, 1) << s.szErr;
    EXPECT_NE(s.szErr.find("no answer within 1.5 s while opening the device at 127.0.9.225"), std::string::npos)
        << s.szErr;
    EXPECT_LT(dSeconds, 10.0);
}
