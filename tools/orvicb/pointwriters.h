// Writers of streamed profile points: PLY (binary or text) and CSV.
#pragma once

#include "KepOrviCBDevice.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace orvicb {

class CPointWriter {
public:
    virtual ~CPointWriter() = default;
    virtual void AddProfile(uint64_t llFrameIdx, uint64_t llTimeStamp, const SDax3DPosition* pPoints, int32_t nCount) = 0;
    // Completes the file; a writer destroyed without Finish leaves no half file behind.
    virtual void Finish() = 0;
    virtual const std::string& Path() const = 0;
};

// One vertex per point: x, y, z (float, millimetres), frame_index (uint) and timestamp_us (double).
std::unique_ptr<CPointWriter> MakePlyWriter(const std::string& szPath, bool bAscii);
// One row per point: frame_index, timestamp_us, point_index, x, y, z.
std::unique_ptr<CPointWriter> MakeCsvWriter(const std::string& szPath);

} // namespace orvicb
