// Laser profile payload builders.
#include "simencode_laser.h"

#include "KepKernel.h"

#include <cmath>
#include <cstring>

namespace orvicbsim {

namespace {
// Writes n little-endian, lowest byte first, whatever the host order; 0x01000000 becomes 00 00 00
// 01.
void PutU32(std::vector<uint8_t>* pbyOut, uint32_t n)
{
    for (int i = 0; i < 4; ++i) {
        pbyOut->push_back(static_cast<uint8_t>(n >> (8 * i)));
    }
}

// memcpy copies the double's bit pattern without aliasing issues; the 8 bytes are then written
// little-endian like the integers.
void PutF64(std::vector<uint8_t>* pbyOut, double d)
{
    uint64_t nBits = 0;
    std::memcpy(&nBits, &d, sizeof(d));
    for (int i = 0; i < 8; ++i) {
        pbyOut->push_back(static_cast<uint8_t>(nBits >> (8 * i)));
    }
}

// Writes an image as a 4-byte length followed by its bytes; an empty image yields just a zero
// length.
void PutImage(std::vector<uint8_t>* pbyOut, const std::vector<uint8_t>& byImage)
{
    PutU32(pbyOut, static_cast<uint32_t>(byImage.size()));
    pbyOut->insert(pbyOut->end(), byImage.begin(), byImage.end());
}
} // namespace

void SimAppendLaserProfile(const SimLaserProfile& sProfile, std::vector<uint8_t>* pbyOut)
{
    // The header is 0, 4 or 12 bytes. The long form is the marker word with a zero low part, then
    // the time stamp, then the frame index.
    switch (sProfile.eHeader) {
    case SimLaserHeader::eNone:
        break;
    case SimLaserHeader::eShort:
        PutU32(pbyOut, sProfile.nShortHeaderWord);
        break;
    case SimLaserHeader::eLong:
        PutU32(pbyOut, 0x01000000u);
        PutU32(pbyOut, sProfile.nRawTimeStamp);
        PutU32(pbyOut, sProfile.nRawFrameIdx);
        break;
    }
    // Writes the point count, then 32 bytes per point: index, unread word and three doubles
    // (4+4+8+8+8).
    PutU32(pbyOut, static_cast<uint32_t>(sProfile.vetPoints.size()));
    for (const SimLaserPoint& sPoint : sProfile.vetPoints) {
        PutU32(pbyOut, static_cast<uint32_t>(sPoint.nIndex));
        PutU32(pbyOut, sPoint.nUnread);
        PutF64(pbyOut, sPoint.dX);
        PutF64(pbyOut, sPoint.dY);
        PutF64(pbyOut, sPoint.dZ);
    }
    // The left slot is written whenever either image is present. With only a right image, this
    // writes an empty vector, giving a left length of 0 and no bytes.
    if (sProfile.bLeftImage || sProfile.bRightImage) {
        PutImage(pbyOut, sProfile.bLeftImage ? sProfile.byLeftImage : std::vector<uint8_t>{});
    }
    if (sProfile.bRightImage) {
        PutImage(pbyOut, sProfile.byRightImage);
    }
}

std::vector<uint8_t> SimEncodeLaserProfile(const SimLaserProfile& sProfile)
{
    std::vector<uint8_t> byOut;
    // Reserves an upper bound: a 12-byte header at most, a 4-byte count, 32 bytes per point, two
    // 4-byte image lengths and both images' bytes.
    byOut.reserve(12 + 4 + sProfile.vetPoints.size() * 32 + 8 + sProfile.byLeftImage.size() +
                  sProfile.byRightImage.size());
    SimAppendLaserProfile(sProfile, &byOut);
    return byOut;
}

std::vector<SimLaserPoint> SimMakeLaserLine(int32_t nPoints, uint64_t nFrame)
{
    // A non-positive nPoints gives an empty line, and the loop below does not run.
    std::vector<SimLaserPoint> vetPoints(static_cast<size_t>(nPoints > 0 ? nPoints : 0));
    // The bump centre moves 0.8 per frame from -40 to 39.2 and repeats every 100 frames; frame 150
    // gives -40 + 80 * 50 / 100 = 0.
    const double dBumpAt = -40.0 + 80.0 * static_cast<double>(nFrame % 100) / 100.0;
    for (int32_t i = 0; i < nPoints; ++i) {
        SimLaserPoint& sPoint = vetPoints[static_cast<size_t>(i)];
        // Points are spaced evenly from -50 to 50; for example, 5 points give -50, -25, 0, 25, 50.
        // With one point the divisor is 1, so that point sits at -50.
        const double dX = -50.0 + 100.0 * i / (nPoints > 1 ? nPoints - 1 : 1);
        // The bump is triangular, 10 deep at its centre and 0 at 10 or more away. With the centre
        // at 0, x = 5 gives depth 5 and so z = 295.
        const double dBump = std::fabs(dX - dBumpAt) < 10.0 ? 10.0 - std::fabs(dX - dBumpAt) : 0.0;
        sPoint.nIndex = i;
        sPoint.dX = dX;
        sPoint.dY = 0.05 * dX;
        sPoint.dZ = 300.0 - dBump;
    }
    return vetPoints;
}

bool SimEncodeGrayImage(const std::vector<uint8_t>& byPixels, int32_t nWidth, int32_t nHeight, int32_t nCodec,
                        std::vector<uint8_t>* pbyOut)
{
    // Rejects a null output, a non-positive size or fewer than width*height pixels, leaving pbyOut
    // untouched.
    if (pbyOut == nullptr || nWidth <= 0 || nHeight <= 0 ||
        byPixels.size() < static_cast<size_t>(nWidth) * static_cast<size_t>(nHeight)) {
        return false;
    }
    pbyOut->clear();
    // Any codec value other than 0 or 1 selects standard JPEG.
    const EKepImageCodec eCodec = nCodec == 0 ? eKepImagePNG : (nCodec == 1 ? eKepImageJPEGHigh : eKepImageJPEGStandard);
    // Uses a row stride equal to nWidth and one channel. The callback replaces pbyOut's contents,
    // and pbyOut was cleared first, so it stays empty if no bytes are delivered.
    return KepImageUtils::EncodeImage(byPixels.data(), nWidth, nHeight, nWidth, 1, eCodec,
                                      [pbyOut](const uint8_t* pData, size_t nLength) {
                                          pbyOut->assign(pData, pData + nLength);
                                      });
}

} // namespace orvicbsim
