// Dump path on POSIX: the temporary directory, as no fixed drive exists.
#include "kepdumppath.h"

#include <filesystem>
#include <system_error>

std::string KepMakeParseFailedDumpPath()
{
    std::error_code oError;
    std::filesystem::path oDir = std::filesystem::temp_directory_path(oError);
    if (oError || oDir.empty()) {
        oDir = "/tmp";
    }
    return (oDir / "ParseDataFailed.dat").string();
}
