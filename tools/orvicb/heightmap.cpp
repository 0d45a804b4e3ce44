// Height map: laser profiles stacked into a colour image with a colour scale, saved as PNG.
#include "heightmap.h"
#include "toolcommon.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace orvicb {

namespace {

// 3 x 5 glyphs for the scale labels, one row per entry, bit 2 leftmost.
struct SGlyph {
    // The character the glyph draws; Text compares each input character with it.
    char c;
    // Five rows of three bits; with kGlyphScale 3 a glyph covers 9 x 15 pixels.
    uint8_t byRows[5];
};
// Only these characters are drawn; any other character leaves a blank cell, but the pen still
// moves on.
constexpr SGlyph kGlyphs[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}}, {'3', {7, 1, 7, 1, 7}},
    {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 1, 1}},
    {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}}, {'.', {0, 0, 0, 0, 2}}, {'-', {0, 0, 7, 0, 0}},
    {'m', {0, 6, 7, 5, 5}}, {' ', {0, 0, 0, 0, 0}},
};
// Each glyph bit becomes a 3 x 3 block of pixels.
constexpr int kGlyphScale = 3;
constexpr int kGlyphWidth = 4 * kGlyphScale; // 3 columns and a gap

class CCanvas {
public:
    // Three bytes per pixel, all zero (black) at the start.
    CCanvas(int nWidth, int nHeight) : m_nWidth(nWidth), m_nHeight(nHeight), m_byPixels(size_t(nWidth) * nHeight * 3, 0) {}

    void Put(int x, int y, const uint8_t byRGB[3])
    {
        // Clipping here lets text and the bar run past the edges without checks by the callers.
        if (x < 0 || y < 0 || x >= m_nWidth || y >= m_nHeight) {
            return;
        }
        uint8_t* p = &m_byPixels[(size_t(y) * m_nWidth + x) * 3];
        p[0] = byRGB[0];
        p[1] = byRGB[1];
        p[2] = byRGB[2];
    }

    void Text(int x, int y, const std::string& szText, const uint8_t byRGB[3])
    {
        for (const char c : szText) {
            for (const SGlyph& g : kGlyphs) {
                if (g.c != c) {
                    continue;
                }
                for (int nRow = 0; nRow < 5; ++nRow) {
                    for (int nCol = 0; nCol < 3; ++nCol) {
                        // Column 0 tests bit 2, so a row value of 5 (binary 101) lights columns 0
                        // and 2.
                        if ((g.byRows[nRow] >> (2 - nCol)) & 1) {
                            for (int dy = 0; dy < kGlyphScale; ++dy) {
                                for (int dx = 0; dx < kGlyphScale; ++dx) {
                                    Put(x + nCol * kGlyphScale + dx, y + nRow * kGlyphScale + dy, byRGB);
                                }
                            }
                        }
                    }
                }
            }
            // The pen moves one cell for every character, drawn or not.
            x += kGlyphWidth;
        }
    }

    int Width() const { return m_nWidth; }
    int Height() const { return m_nHeight; }
    const uint8_t* Data() const { return m_byPixels.data(); }

private:
    int m_nWidth;
    int m_nHeight;
    std::vector<uint8_t> m_byPixels;
};

// One decimal place: 262.345 becomes "262.3".
std::string Label(double dValue)
{
    char szText[32];
    std::snprintf(szText, sizeof(szText), "%.1f", dValue);
    return szText;
}

} // namespace

// Interpolates linearly over 5 segments between 6 stops. dT = 0.5 gives 2.5, so i = 2 and f = 0.5,
// which is halfway between cyan and green-yellow: (95, 220, 130).
void HeightColour(double dT, uint8_t byRGB[3])
{
    // Dark violet, blue, cyan, green-yellow, orange, dark red: ordered in lightness and hue alike.
    static const double kStops[][3] = {{48, 18, 59},   {50, 110, 230}, {30, 200, 200},
                                       {160, 240, 60}, {250, 170, 40}, {170, 20, 10}};
    constexpr int kLast = 5;
    dT = std::clamp(dT, 0.0, 1.0) * kLast;
    // The min keeps i at 4 for dT = 1, so i + 1 stays in range and f = 1 gives the last stop
    // exactly.
    const int i = std::min(static_cast<int>(dT), kLast - 1);
    const double f = dT - i;
    for (int c = 0; c < 3; ++c) {
        byRGB[c] = static_cast<uint8_t>(std::lround(kStops[i][c] + (kStops[i + 1][c] - kStops[i][c]) * f));
    }
}

// At least 2 rows, so thinning always keeps some rows.
CHeightMap::CHeightMap(double dMmPerProfile, size_t nMaxRows)
    : m_nMaxRows(std::max<size_t>(nMaxRows, 2)), m_dMmPerProfile(dMmPerProfile)
{
}

void CHeightMap::AddProfile(const SDax3DPosition* pPoints, int32_t nCount)
{
    // Counts every arriving profile, kept or not, so the stride applies to the arrival index.
    const uint64_t nIndex = m_nSeen++;
    // With stride 4, only profiles 0, 4, 8 and so on are kept.
    if (nIndex % m_nStride != 0) {
        return;
    }
    SProfile sProfile;
    // Points with a non-finite x or z are dropped, and a negative nCount adds no points.
    sProfile.vetXZ.reserve(static_cast<size_t>(std::max(nCount, 0)) * 2);
    for (int32_t i = 0; i < nCount; ++i) {
        if (std::isfinite(pPoints[i].dX) && std::isfinite(pPoints[i].dZ)) {
            sProfile.vetXZ.push_back(static_cast<float>(pPoints[i].dX));
            sProfile.vetXZ.push_back(static_cast<float>(pPoints[i].dZ));
        }
    }
    // The largest count seen, including dropped points, sets the map width before any travel
    // scaling.
    m_nMaxPoints = std::max(m_nMaxPoints, nCount);
    m_vetProfiles.push_back(std::move(sProfile));
    // With nMaxRows 4096, reaching 8192 rows keeps rows 0, 2, 4 and so on, leaving 4096. The
    // stride doubles, and the next kept arrival index is again a multiple of the new stride, so
    // the rows stay evenly spaced.
    if (m_vetProfiles.size() >= 2 * m_nMaxRows) {
        // Thin out: keep every other row and take every other profile from now on.
        size_t nKept = 0;
        for (size_t i = 0; i < m_vetProfiles.size(); i += 2) {
            m_vetProfiles[nKept++] = std::move(m_vetProfiles[i]);
        }
        m_vetProfiles.resize(nKept);
        m_nStride *= 2;
    }
}

void CHeightMap::Save(const std::string& szPath)
{
    // The bounds start inverted so the first point sets them; if no point exists, dXMin > dXMax
    // stays true and Save fails below.
    double dXMin = std::numeric_limits<double>::max();
    double dXMax = std::numeric_limits<double>::lowest();
    double dZMin = dXMin;
    double dZMax = dXMax;
    for (const SProfile& s : m_vetProfiles) {
        for (size_t i = 0; i + 1 < s.vetXZ.size(); i += 2) {
            dXMin = std::min<double>(dXMin, s.vetXZ[i]);
            dXMax = std::max<double>(dXMax, s.vetXZ[i]);
            dZMin = std::min<double>(dZMin, s.vetXZ[i + 1]);
            dZMax = std::max<double>(dZMax, s.vetXZ[i + 1]);
        }
    }
    if (m_vetProfiles.empty() || dXMin > dXMax) {
        Fail("no profile points arrived, so there is no height map to draw");
    }
    // A zero span, such as all points at one x, is replaced by 1 so the divisions below stay
    // finite.
    const double dXSpan = dXMax > dXMin ? dXMax - dXMin : 1.0;
    const double dZSpan = dZMax > dZMin ? dZMax - dZMin : 1.0;

    const int nRows = static_cast<int>(m_vetProfiles.size());
    // The map is as wide as the largest profile, within 64 to 2048 columns.
    int nMapWidth = std::clamp(m_nMaxPoints, 64, 2048);
    // Output rows per profile: one, or (with the travel per profile known) as many as make the pixels square.
    double dRowsPerProfile = std::max(1, 256 / nRows); // short scans are stretched to stay readable
    if (m_dMmPerProfile > 0.0) {
        constexpr double kMaxHeight = 8192.0;
        const double dTravel = m_dMmPerProfile * m_nStride; // kept rows are m_nStride profiles apart
        // The pixel is the larger of the column width and the size that keeps the height within
        // 8192. For example, with a 100 mm span, 1000 columns and 4096 profiles at 1 mm: max(0.1,
        // 0.5) = 0.5 mm, so 200 columns, 2 rows per profile and 8192 rows.
        const double dPixelMm = std::max(dXSpan / nMapWidth, nRows * dTravel / kMaxHeight);
        nMapWidth = std::clamp(static_cast<int>(std::lround(dXSpan / dPixelMm)), 16, 2048);
        dRowsPerProfile = dTravel / dPixelMm;
    }
    // At least one row, even when rounding would give 0.
    const int nMapHeight = std::max(1, static_cast<int>(std::lround(nRows * dRowsPerProfile)));
    const int nBarX = nMapWidth + 12;
    const int nBarWidth = 24;
    const int nLabelX = nBarX + nBarWidth + 8;
    // Room beside the bar for 8 label characters.
    CCanvas oCanvas(nLabelX + 8 * kGlyphWidth, nMapHeight);

    const uint8_t byEmpty[3] = {40, 40, 40};
    const uint8_t byWhite[3] = {235, 235, 235};
    std::vector<float> vetRow(static_cast<size_t>(nMapWidth));
    for (int y = 0; y < nMapHeight; ++y) {
        // Each output row shows the profile it falls in; the clamp keeps rounding at the bottom
        // inside the profile list.
        const int nRow = std::min(nRows - 1, static_cast<int>(y / dRowsPerProfile));
        // Per column the smallest z, so the top of a surface wins where points share a column.
        std::fill(vetRow.begin(), vetRow.end(), std::numeric_limits<float>::quiet_NaN());
        const std::vector<float>& vetXZ = m_vetProfiles[static_cast<size_t>(nRow)].vetXZ;
        for (size_t i = 0; i + 1 < vetXZ.size(); i += 2) {
            // dXMin maps to column 0 and dXMax to the last column.
            const int nCol = static_cast<int>(std::lround((vetXZ[i] - dXMin) / dXSpan * (nMapWidth - 1)));
            float& f = vetRow[static_cast<size_t>(std::clamp(nCol, 0, nMapWidth - 1))];
            if (std::isnan(f) || vetXZ[i + 1] < f) {
                f = vetXZ[i + 1];
            }
        }
        for (int x = 0; x < nMapWidth; ++x) {
            uint8_t byRGB[3] = {byEmpty[0], byEmpty[1], byEmpty[2]};
            if (!std::isnan(vetRow[static_cast<size_t>(x)])) {
                // The smallest z gives t = 1, warm; the largest gives t = 0, cold.
                HeightColour((dZMax - vetRow[static_cast<size_t>(x)]) / dZSpan, byRGB);
            }
            oCanvas.Put(x, y, byRGB);
        }
    }
    // The scale: warm (small z) at the top, cold (large z) at the bottom, labelled at both ends.
    for (int y = 0; y < nMapHeight; ++y) {
        uint8_t byRGB[3];
        // Row 0 gets t = 1, so the bar runs in the same direction as the map; the max avoids a
        // division by zero for a one-row image.
        HeightColour(1.0 - static_cast<double>(y) / std::max(1, nMapHeight - 1), byRGB);
        for (int x = 0; x < nBarWidth; ++x) {
            oCanvas.Put(nBarX + x, y, byRGB);
        }
    }
    oCanvas.Text(nLabelX, 2, Label(dZMin), byWhite);
    // Placed one glyph height (15 pixels) plus 2 above the bottom edge.
    oCanvas.Text(nLabelX, nMapHeight - 5 * kGlyphScale - 2, Label(dZMax), byWhite);
    // "mm" is drawn only when the image is tall enough that it cannot overlap the two end labels.
    if (nMapHeight > 80) {
        oCanvas.Text(nLabelX, nMapHeight / 2 - 8, "mm", byWhite);
    }

    std::vector<uint8_t> byPng;
    const bool bEncoded = KepImageUtils::EncodeImage(oCanvas.Data(), oCanvas.Width(), oCanvas.Height(),
                                                     oCanvas.Width() * 3, 3, eKepImagePNG,
                                                     [&](const uint8_t* p, size_t n) { byPng.assign(p, p + n); });
    if (!bEncoded || byPng.empty()) {
        Fail("the height map could not be encoded as PNG");
    }
    // WriteFile takes an int32_t length, so a larger PNG is refused before the cast.
    if (byPng.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()) ||
        !KepFilesUtils::WriteFile(szPath.c_str(), byPng.data(), static_cast<int32_t>(byPng.size()), false)) {
        Fail("cannot write " + szPath);
    }
    char szText[160];
    // "(thinned)" appears once the stride has grown past 1.
    std::snprintf(szText, sizeof(szText), "%d x %d pixels, %d profiles%s, x %.1f to %.1f mm, z %.1f to %.1f mm",
                  oCanvas.Width(), oCanvas.Height(), nRows, m_nStride > 1 ? " (thinned)" : "", dXMin, dXMax, dZMin,
                  dZMax);
    m_szDescription = szText;
}

} // namespace orvicb
