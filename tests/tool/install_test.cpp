// The install rules: what cmake --install puts down is usable through find_package, pkg-config and the tool.
#include "toolrun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

using namespace tooltest;

#if !defined(_WIN32)
TEST(Install, PackageConfigPkgConfigAndProgramsWork)
{
    // The prefix carries the process id, so concurrent runs on one machine install into different
    // trees. The remove_all first clears anything an earlier run with the same id left behind.
    const std::filesystem::path sPrefix =
        std::filesystem::temp_directory_path() / ("orvicb-install-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(sPrefix);
    // The install gets 60 s. A failure stops the test at the ASSERT below, because none of the
    // later checks has files to look at.
    const SRunResult sInstall =
        RunProgram(KEP_CMAKE_PROGRAM, {"--install", KEP_BUILD_DIR, "--prefix", sPrefix.string()}, {}, 60000);
    ASSERT_EQ(sInstall.nExit, 0) << sInstall.szOut << sInstall.szErr;

    const std::filesystem::path sLib = sPrefix / KEP_INSTALL_LIBDIR;
    for (const std::filesystem::path& s :
         {sPrefix / "bin/orvicb", sPrefix / "bin/orvicb-sim", sPrefix / "include/KepOrviCB/KepOrviCBDevice.h",
          sPrefix / "include/KepOrviCB/KepKernel.h", sLib / "libKepOrviCBDevice.so", sLib / "libKepKernel.so",
          sLib / "cmake/KepOrviCB/KepOrviCBConfig.cmake", sLib / "cmake/KepOrviCB/KepOrviCBConfigVersion.cmake",
          sLib / "pkgconfig/keporvicb.pc", sLib / "pkgconfig/kepkernel.pc"}) {
        // Each path is an EXPECT rather than an ASSERT, so one missing file is reported without
        // hiding the others.
        EXPECT_TRUE(std::filesystem::exists(s)) << s;
    }

    // The installed tool runs from its own directory and finds the installed libraries.
    const SRunResult sHelp = RunProgram((sPrefix / "bin/orvicb").string(), {"--help"}, {}, 30000);
    EXPECT_EQ(sHelp.nExit, 0) << sHelp.szErr;
    EXPECT_NE(sHelp.szOut.find("discover"), std::string::npos);

    // pkg-config points at the installed headers and libraries.
    const std::string szPkgConfig = KEP_PKG_CONFIG_PROGRAM;
    // The pkg-config check is skipped when the build set no program path, or when it holds CMake's
    // "-NOTFOUND" result.
    if (!szPkgConfig.empty() && szPkgConfig.find("NOTFOUND") == std::string::npos) {
        const SRunResult sFlags = RunProgram(szPkgConfig, {"--cflags", "--libs", "keporvicb"},
                                             {{"PKG_CONFIG_PATH", (sLib / "pkgconfig").string()}}, 30000);
        ASSERT_EQ(sFlags.nExit, 0) << sFlags.szErr;
        const size_t nInclude = sFlags.szOut.find("-I");
        ASSERT_NE(nInclude, std::string::npos) << sFlags.szOut;
        // Takes the text after the first "-I" up to the next space as the include directory. For
        // example, "-I/p/include/KepOrviCB -L/p/lib ..." gives "/p/include/KepOrviCB". With no
        // later space, find returns npos and substr keeps the rest of the output.
        const std::string szInclude = sFlags.szOut.substr(nInclude + 2, sFlags.szOut.find(' ', nInclude) - nInclude - 2);
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(szInclude) / "KepOrviCBDevice.h")) << sFlags.szOut;
        EXPECT_NE(sFlags.szOut.find("-lKepOrviCBDevice"), std::string::npos) << sFlags.szOut;
        EXPECT_NE(sFlags.szOut.find("-lKepKernel"), std::string::npos) << sFlags.szOut;
    }

    // find_package(KepOrviCB) succeeds for the examples' own CMake project.
    const SRunResult sConfigure =
        RunProgram(KEP_CMAKE_PROGRAM,
                   {"-S", std::string(KEP_SOURCE_DIR) + "/examples", "-B", (sPrefix / "examples-build").string(),
                    "-DCMAKE_PREFIX_PATH=" + sPrefix.string()},
                   {}, 120000);
    // Only the configure step runs; it succeeds when find_package resolves the installed config
    // files through CMAKE_PREFIX_PATH.
    EXPECT_EQ(sConfigure.nExit, 0) << sConfigure.szOut << sConfigure.szErr;
    // An ASSERT failure above returns before this line and leaves the prefix on disk. The next run
    // with the same process id removes it at its start.
    std::filesystem::remove_all(sPrefix);
}
#endif
