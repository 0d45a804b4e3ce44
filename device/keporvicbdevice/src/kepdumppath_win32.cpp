// Dump path on Windows: the fixed file the device's own tools look for.
#include "kepdumppath.h"

std::string KepMakeParseFailedDumpPath()
{
    return "D:\\ParseDataFailed.dat";
}
