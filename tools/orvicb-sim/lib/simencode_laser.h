// Payload builders for laser profiles: block header, point records and the optional left and right images.
// The simulator and the tests build laser payloads with these.
#pragma once

#include <cstdint>
#include <vector>

namespace orvicbsim {

// The three forms of the block header in front of a profile.
enum class SimLaserHeader {
    eNone,  // the payload starts with the point count
    eShort, // one word: top byte and low 24 bits non-zero
    eLong,  // a word with a zero low part, then the raw time stamp and frame index
};

// One 32-byte point record as the device sends it.
struct SimLaserPoint {
    int32_t nIndex = 0;
    uint32_t nUnread = 0; // bytes 4 to 7, not read by the host
    double dX = 0.0;
    double dY = 0.0;
    double dZ = 0.0;
};

struct SimLaserProfile {
    SimLaserHeader eHeader = SimLaserHeader::eLong;
    uint32_t nShortHeaderWord = 0x01000001u;
    uint32_t nRawTimeStamp = 0;
    uint32_t nRawFrameIdx = 0;
    std::vector<SimLaserPoint> vetPoints;
    // Each image is a whole encoded file. A present right image without a left one sends a left length of 0.
    bool bLeftImage = false;
    std::vector<uint8_t> byLeftImage;
    bool bRightImage = false;
    std::vector<uint8_t> byRightImage;
};

// Appends the profile's payload to byOut (which keeps its capacity between calls).
void SimAppendLaserProfile(const SimLaserProfile& sProfile, std::vector<uint8_t>* pbyOut);
std::vector<uint8_t> SimEncodeLaserProfile(const SimLaserProfile& sProfile);

// A synthetic profile line of nPoints points across x, with a bump whose place moves with nFrame.
std::vector<SimLaserPoint> SimMakeLaserLine(int32_t nPoints, uint64_t nFrame);

// Encodes 8-bit gray pixels (stride = width) as a whole image file: codec 0 PNG, 1 JPEG high quality,
// 2 JPEG standard. False when encoding failed.
bool SimEncodeGrayImage(const std::vector<uint8_t>& byPixels, int32_t nWidth, int32_t nHeight, int32_t nCodec,
                        std::vector<uint8_t>* pbyOut);

} // namespace orvicbsim
