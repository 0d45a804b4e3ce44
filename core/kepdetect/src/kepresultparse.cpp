// Bounded payload reading shared by the object result kinds.
#include "kepresultparse.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace KepResultParse {

int32_t TruncToInt32(double d) noexcept
{
    if (std::isnan(d)) {
        return 0;
    }
    // 2147483647.0 is exactly the int32 maximum, so a value such as 3.0e9 saturates to it instead
    // of reaching the cast.
    if (d >= 2147483647.0) {
        return std::numeric_limits<int32_t>::max();
    }
    if (d <= -2147483648.0) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(d);
}

void ProjectPoint(const double dQ[16], double x, double y, double z, int32_t nRightOffset, SDax2DPoint* pLeft,
                  SDax2DPoint* pRight) noexcept
{
    // Solves the disparity d from the depth row of Q, so that w = d*Q[14] + Q[15] equals Q[11]/z;
    // u and v then invert the reprojection x = (u + Q[3]) / w and y = (v + Q[7]) / w.
    const double d = (dQ[11] - z * dQ[15]) / (z * dQ[14]);
    const double w = d * dQ[14] + dQ[15];
    const double u = x * w - dQ[3];
    const double v = y * w - dQ[7];
    // Adding 0.5 before truncating rounds to the nearest pixel for non-negative values: 12.5 gives
    // 13 and 12.4 gives 12.
    const SDax2DPoint ptLeft{TruncToInt32(u + 0.5), TruncToInt32(v + 0.5)};
    // The right x is the left x less the disparity, shifted by nRightOffset; the sum is taken in
    // 64 bits and then clamped, so a saturated x plus an offset cannot overflow. The right point
    // keeps the left row.
    const int64_t llRightX = static_cast<int64_t>(TruncToInt32(u - d + 0.5)) + nRightOffset;
    const int32_t nRightX = static_cast<int32_t>(std::clamp<int64_t>(llRightX, std::numeric_limits<int32_t>::min(),
                                                                     std::numeric_limits<int32_t>::max()));
    if (pLeft != nullptr) {
        *pLeft = ptLeft;
    }
    if (pRight != nullptr) {
        *pRight = SDax2DPoint{nRightX, ptLeft.y};
    }
}

bool SkipBlockHeader(CKepByteReader& oReader) noexcept
{
    uint32_t nWord = 0;
    if (!oReader.Has(4)) {
        return false;
    }
    std::memcpy(&nWord, oReader.Current(), 4);
    // The word 0x00000007 has a zero top byte and leaves the reader on it; 0x01000005 skips 4
    // bytes; 0x01000000, whose low 24 bits are zero, skips 12.
    if ((nWord >> 24) == 0) {
        return true; // no header: the word is the count that follows
    }
    return oReader.Skip((nWord & 0x00FFFFFFu) != 0 ? 4 : 12);
}

bool LocateImages(CKepByteReader& oReader, SKepImageSpans* pSpans) noexcept
{
    SKepImageSpans sSpans;
    for (int32_t i = 0; i < 2; ++i) {
        // Four bytes or fewer means no further image, so a lone length word is not read; when only
        // the left span is present, the right one stays null with length 0.
        if (oReader.Remain() <= 4) {
            break;
        }
        uint32_t nLength = 0;
        oReader.Read(&nLength);
        // On this failure the reader has already passed the length word, and *pSpans is left
        // unchanged.
        if (!oReader.Has(nLength)) {
            return false;
        }
        (i == 0 ? sSpans.pLeft : sSpans.pRight) = oReader.Current();
        (i == 0 ? sSpans.nLeftLength : sSpans.nRightLength) = static_cast<int32_t>(nLength);
        oReader.Skip(nLength);
    }
    if (pSpans != nullptr) {
        *pSpans = sSpans;
    }
    return true;
}

void DecodeImage(const uint8_t* pData, int32_t nLength, SDax2DPoint ptOriPos, IKepSurfacePool* pISurfacePool,
                 IKepSurface** ppISurface)
{
    if (ppISurface == nullptr) {
        return;
    }
    *ppISurface = nullptr;
    if (pData == nullptr || nLength <= 0 || pISurfacePool == nullptr) {
        return;
    }
    IKepSurface* pISurface = nullptr;
    if (KepImageUtils::CompressData2Surface(pData, nLength, ptOriPos, pISurfacePool, &pISurface)) {
        *ppISurface = pISurface;
    } else {
        // A surface returned with a failed decode is released, so the caller gets either a decoded
        // surface or null.
        SafeRelease(pISurface);
    }
}

} // namespace KepResultParse
