// Laser profile payload parsing and the trailing images.
#include "keplaserpayload.h"

#include "keppool.h"

bool KepParseTrailingImages(const uint8_t* pData, int32_t nRemain, const char* szSource, SKepImageBytes* pLeft,
                            SKepImageBytes* pRight)
{
    *pLeft = SKepImageBytes{};
    *pRight = SKepImageBytes{};
    SKepImageBytes* apImage[2] = {pLeft, pRight};
    for (SKepImageBytes* pImage : apImage) {
        // With exactly 4 bytes or fewer left, the loop stops, and any image not yet reached stays
        // empty; a left image found earlier is kept, and the call still returns true.
        if (nRemain <= 4) {
            break;
        }
        const uint32_t nLength = static_cast<uint32_t>(KepReadInt32LE(pData));
        pData += 4;
        nRemain -= 4;
        // The comparison is unsigned, so a length word with its top bit set, such as 0xFFFFFFFF,
        // fails instead of passing as a negative length.
        const bool bFits = nLength <= static_cast<uint32_t>(nRemain);
        KEP_DEBUG_ASSERT(bFits, szSource,
                         pImage == pLeft ? "nCanUseSize >= nLeftLength" : "nCanUseSize >= nRightLength");
        // Both outputs are cleared, so a valid left image is not handed out when the right length
        // is bad.
        if (!bFits) {
            *pLeft = SKepImageBytes{};
            *pRight = SKepImageBytes{};
            return false;
        }
        // A zero length leaves pData null, which is what makes KepDecodeTrailingImages skip that
        // side.
        if (nLength != 0) {
            pImage->pData = pData;
            pImage->nLength = static_cast<int32_t>(nLength);
        }
        pData += nLength;
        nRemain -= static_cast<int32_t>(nLength);
    }
    return true;
}

void KepDecodeTrailingImages(const SKepImageBytes& sLeft, const SKepImageBytes& sRight, SDax2DPoint ptLeftOri,
                             SDax2DPoint ptRightOri, IKepSurfacePool* pISurfacePool, IKepSurface** ppILeft,
                             IKepSurface** ppIRight)
{
    SafeRelease(*ppILeft);
    SafeRelease(*ppIRight);
    // Because the release happens first, a missing pool leaves both outputs null rather than
    // holding stale surfaces.
    if (pISurfacePool == nullptr) {
        return;
    }
    if (sLeft.pData != nullptr) {
        KepImageUtils::CompressData2Surface(sLeft.pData, sLeft.nLength, ptLeftOri, pISurfacePool, ppILeft);
    }
    if (sRight.pData != nullptr) {
        KepImageUtils::CompressData2Surface(sRight.pData, sRight.nLength, ptRightOri, pISurfacePool, ppIRight);
    }
}

int32_t KepParseLaserPayload(const uint8_t* pData, int32_t nSize, int32_t nMalformedCode, bool bImagesWithoutPoints,
                             const char* szSource, SKepLaserPayload* pPayload)
{
    *pPayload = SKepLaserPayload{};
    if (pData == nullptr || nSize < 4) {
        return eKepResultPayloadShort;
    }
    // For example, a first word of 0x00000005 gives no header, so the point count 5 is read from
    // this same word; 0x01000000 gives 12 bytes.
    const int32_t nHeader = KepBlockHeaderSize(static_cast<uint32_t>(KepReadInt32LE(pData)));
    int32_t nRemain = nSize - nHeader;
    // This catches a header longer than the payload, for example a 12-byte header in 8 bytes,
    // where nRemain becomes -4.
    if (nRemain < 4) {
        KEP_DEBUG_ASSERT(false, szSource, "false");
        return nMalformedCode;
    }
    const uint8_t* p = pData + nHeader;
    const int32_t nPoints = KepReadInt32LE(p);
    p += 4;
    nRemain -= 4;
    // The 64-bit product keeps a huge count from overflowing; 3 points need 96 bytes after the
    // count.
    if (nPoints < 0 || static_cast<int64_t>(nPoints) * KEP_LASER_POINT_SIZE > nRemain) {
        KEP_DEBUG_ASSERT(false, szSource, "false");
        return nMalformedCode;
    }
    // This cannot overflow, because the check above bounds it by nRemain.
    const int32_t nPointBytes = nPoints * KEP_LASER_POINT_SIZE;
    // The payload is built in a local copy, so *pPayload, cleared on entry, receives the ranges
    // only after the images also check out.
    SKepLaserPayload sPayload;
    sPayload.pPoints = p;
    sPayload.nPoints = nPoints;
    // With no points and bImagesWithoutPoints false, any bytes that follow are not read and both
    // images stay empty.
    if (nPoints > 0 || bImagesWithoutPoints) {
        if (!KepParseTrailingImages(p + nPointBytes, nRemain - nPointBytes, szSource, &sPayload.sLeftImage,
                                    &sPayload.sRightImage)) {
            return nMalformedCode;
        }
    }
    *pPayload = sPayload;
    return eKepOK;
}
