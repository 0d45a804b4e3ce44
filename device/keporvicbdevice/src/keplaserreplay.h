// Reader of the laser-line replay text file, which drives the time-stamp reconstruction offline.
#pragma once

#include <cstdint>
#include <functional>

// Reads the file line by line and calls fnSample with the raw time stamp of every "Line_" line. Lines
// starting with '{' and lines without "Line_" are skipped; the replay ends at the end of the file or at a
// line longer than 511 characters. False when the file cannot be opened.
bool KepReplayLaserFile(const char* szFileName, const std::function<void(uint32_t nRawTimeStamp)>& fnSample);
