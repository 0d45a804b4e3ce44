// Decoding of an image message payload into two surfaces.
#include "kepimagepair.h"

#include "KepOrviCBStatus.h"

#include <cstring>

namespace {
uint32_t ReadU32(const uint8_t* p)
{
    uint32_t n = 0;
    std::memcpy(&n, p, 4);
    return n;
}
} // namespace

SDax2DPoint KepRoiOrigin(const void* pRoi16)
{
    SDax2DPoint pt;
    if (pRoi16 != nullptr) {
        const auto* p = static_cast<const uint8_t*>(pRoi16);
        // Words 1 and 3 of the region are not read.
        std::memcpy(&pt.x, p, 4);
        std::memcpy(&pt.y, p + 8, 4);
    }
    return pt;
}

int32_t KepDecodeImagePair(const uint8_t* pPayload, int32_t nLength, SDax2DPoint ptLeftOrigin, SDax2DPoint ptRightOrigin,
                           IKepSurfacePool* pISurfacePool, IKepSurface** ppILeft, IKepSurface** ppIRight)
{
    if (ppILeft == nullptr || ppIRight == nullptr || pISurfacePool == nullptr) {
        return eKepInvalidArgument;
    }
    if (pPayload == nullptr || nLength < 8) {
        return eKepBlockUnparsable;
    }
    // Lengths are compared in 64 bits once nLength >= 8 is known, so the subtractions cannot wrap.
    // With nLength 20 and L 10, the right length word sits at bytes 14..17 and R may be at most 2.
    const uint64_t llTotal = static_cast<uint64_t>(nLength);
    const uint64_t llLeft = ReadU32(pPayload);
    if (llLeft > llTotal - 8) {
        return eKepBlockUnparsable;
    }
    // This read stays inside the payload, because L <= nLength - 8 puts the end of this word at
    // most at nLength.
    const uint64_t llRight = ReadU32(pPayload + 4 + llLeft);
    if (llRight > llTotal - 8 - llLeft) {
        return eKepBlockUnparsable;
    }
    // Decode answers are ignored; the function returns 0 once the lengths fit.
    if (llLeft > 0) {
        KepImageUtils::CompressData2Surface(pPayload + 4, static_cast<int32_t>(llLeft), ptLeftOrigin, pISurfacePool, ppILeft);
    }
    if (llRight > 0) {
        KepImageUtils::CompressData2Surface(pPayload + 8 + llLeft, static_cast<int32_t>(llRight), ptRightOrigin,
                                            pISurfacePool, ppIRight);
    }
    return 0;
}
