// Height map: laser profiles stacked into a colour image with a colour scale, saved as PNG.
#pragma once

#include "KepOrviCBDevice.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvicb {

// Rows are profiles in the order they arrived, columns the x axis, colour the z value: warm is small z (near the
// sensor, a high surface), cold is large z. Cells without a point stay dark gray. Long streams are thinned to at
// fewer than 2 * nMaxRows rows by keeping every k-th profile. With the travel between two profiles known (dMmPerProfile > 0)
// the rows are scaled so that a pixel is as long as it is wide, and the image stays within 8192 rows.
class CHeightMap {
public:
    explicit CHeightMap(double dMmPerProfile = 0.0, size_t nMaxRows = 4096);

    void AddProfile(const SDax3DPosition* pPoints, int32_t nCount);
    // Writes the PNG; fails (CToolError) when there is nothing to draw or the file cannot be written.
    void Save(const std::string& szPath);
    // "1280 x 2000 pixels, z 260.0 to 300.0 mm" after Save.
    const std::string& Describe() const { return m_szDescription; }

private:
    struct SProfile {
        std::vector<float> vetXZ; // x, z pairs
    };
    size_t m_nMaxRows;
    double m_dMmPerProfile;
    size_t m_nStride = 1; // keep every m_nStride-th profile
    uint64_t m_nSeen = 0;
    int32_t m_nMaxPoints = 0;
    std::vector<SProfile> m_vetProfiles;
    std::string m_szDescription;
};

// Colour of t in [0, 1] on the scale (0 cold, 1 warm).
void HeightColour(double dT, uint8_t byRGB[3]);

} // namespace orvicb
