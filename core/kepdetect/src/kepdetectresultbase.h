// What every result kind shares inside the library: the creation parameters of a data block and small helpers.
#pragma once

#include "KepOrviCBLaserResults.h"
#include "keppool.h"

#include <cstdint>
#include <cstring>

// A camera's region of interest as the sensor reports it; words 0 and 2 are the image origin x and y.
struct SKepOriRegion {
    int32_t nX = 0;
    int32_t nWord1 = 0;
    int32_t nY = 0;
    int32_t nWord3 = 0;

    SDax2DPoint Origin() const { return SDax2DPoint{nX, nY}; }
};
static_assert(sizeof(SKepOriRegion) == 16, "SKepOriRegion layout");

// Filled by the device for every data block and passed read-only to the factory.
struct SKepDetectCreateParam {
    double dQMatrix[16] = {};    // 4x4 reprojection matrix of the stereo pair, row-major
    int64_t llTimeStamp = 0;     // microseconds; 0 where the device supplies none
    int64_t llFrameIdx = 0;
    SKepOriRegion sLeftOriPos;
    SKepOriRegion sRightOriPos;
    int32_t nRightOffsetX = 0;   // added to every projected right-image x
};

// Copies a kind's name into a host buffer of at least 256 bytes.
inline void KepCopyResultName(char* szName, const char* szKindName)
{
    if (szName != nullptr) {
        std::strncpy(szName, szKindName, 255);
        szName[255] = '\0';
    }
}
