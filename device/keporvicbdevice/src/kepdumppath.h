// Where the command transfer writes the bytes of a package that failed to parse.
#pragma once

#include <string>

std::string KepMakeParseFailedDumpPath();
