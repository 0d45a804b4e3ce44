// Image coding: JPEG and PNG to and from surfaces (codec library behind kepimagecodec.h), placing and saving images.
#include "KepKernel.h"
#include "kepimagecodec.h"
#include "kepobject.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// This checks the JPEG start-of-image marker FF D8 together with the FF that opens the next
// marker, so at least 3 bytes are needed.
bool IsJpeg(const uint8_t* pData, int32_t nLength)
{
    return nLength >= 3 && pData[0] == 0xFF && pData[1] == 0xD8 && pData[2] == 0xFF;
}

// This compares the fixed 8-byte PNG signature; the length test keeps memcmp from reading past
// shorter input.
bool IsPng(const uint8_t* pData, int32_t nLength)
{
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return nLength >= 8 && std::memcmp(pData, kSignature, sizeof(kSignature)) == 0;
}

} // namespace

namespace KepImageCodec {

// Decoded bytes allowed per encoded byte beyond a fixed floor: generous for real images (PNG's deflate tops out
// near 1:1032), but a tiny forged header cannot make us allocate a huge surface.
constexpr int64_t kMaxExpansion = 2048;
// The floor is 16 MiB (16,777,216 bytes). Small images pass even when their encoded data is tiny.
constexpr int64_t kExpansionFloorBytes = int64_t{16} << 20;

// Non-positive sides and sides beyond kMaxImageSide are rejected outright. Otherwise the decoded
// bytes are compared with the floor plus 2048 bytes per encoded byte. Example: 4000x3000 RGB is
// 36,000,000 bytes, which leaves 19,222,784 bytes above the floor. That needs at least 9,387
// encoded bytes, since 9,386 × 2048 falls short.
bool IsPlausibleSize(int64_t nWidth, int64_t nHeight, int64_t nChannels, int32_t nEncodedLength)
{
    if (nWidth <= 0 || nHeight <= 0 || nWidth > kMaxImageSide || nHeight > kMaxImageSide) {
        return false;
    }
    return nWidth * nHeight * nChannels <= kExpansionFloorBytes + kMaxExpansion * nEncodedLength;
}

} // namespace KepImageCodec

namespace KepImageUtils {

using namespace KepImageCodec;

// The format is chosen from the leading signature bytes, not from any hint the caller gives. On
// success the caller receives a decoded surface carrying ptOriPos as its origin; every failure
// leaves *ppISurface null.
bool CompressData2Surface(const uint8_t* pData, int32_t nLength, SDax2DPoint ptOriPos, IKepSurfacePool* pISurfacePool,
                          IKepSurface** ppISurface)
{
    // *ppISurface is cleared before the argument checks, so each false return below leaves it
    // null.
    if (ppISurface == nullptr) {
        return false;
    }
    *ppISurface = nullptr;
    if (pData == nullptr || nLength <= 0 || pISurfacePool == nullptr) {
        KepLogUtils::PrintLog(1, "Image decode: no image data (%d bytes)", nLength);
        return false;
    }
    try {
        KepPtr<IKepSurface> pISurface;
        bool bDecoded = false;
        if (IsJpeg(pData, nLength)) {
            bDecoded = DecodeJpeg(pData, nLength, pISurfacePool, pISurface);
        } else if (IsPng(pData, nLength)) {
            bDecoded = DecodePng(pData, nLength, pISurfacePool, pISurface);
        } else {
            KepLogUtils::PrintLog(1, "Image decode: %d bytes are neither JPEG nor PNG", nLength);
        }
        if (!bDecoded) {
            return false;
        }
        // The origin recorded here is what FillImage later uses to place the image inside a frame.
        pISurface->SetOrigin(ptOriPos);
        *ppISurface = pISurface.Detach();
        return true;
    } catch (...) {
        KepLogUtils::PrintLog(1, "Image decode: out of memory");
        return false;
    }
}

// This creates a resolution-sized surface in the source's format and copies in the part of the
// source that overlaps it, at the source's origin. It returns -79993 for bad arguments and -1 when
// no surface can be made. Example: a 100x50 source at (-20, 10) in a 64x48 frame gives columns 0
// to 64 and rows 10 to 48. That copies 38 rows of 64 pixels, starting at source column 20 and
// source row 0.
int32_t FillImage(IKepSurface* pISrc, IKepSurfacePool* pISurfacePool, const SKepVideoResolution& sResolution,
                  IKepSurface** ppIDst)
{
    if (ppIDst == nullptr) {
        return -79993;
    }
    *ppIDst = nullptr;
    if (pISrc == nullptr || pISurfacePool == nullptr || sResolution.nWidth <= 0 || sResolution.nHeight <= 0) {
        return -79993;
    }
    const EKepPixelFormat eFormat = pISrc->GetFormat();
    KepPtr<IKepSurface> pIDst;
    if (!pISurfacePool->CreateSurface(sResolution.nWidth, sResolution.nHeight, eFormat, pIDst.Out())) {
        return -1;
    }
    // Surfaces from the pool start zeroed; only the overlap of the source's rectangle and the frame is copied.
    const int64_t nBytesPerPixel = eFormat;
    const SDax2DPoint ptOrigin = pISrc->GetOrigin();
    const int64_t nLeft = std::max<int64_t>(ptOrigin.x, 0);
    const int64_t nTop = std::max<int64_t>(ptOrigin.y, 0);
    // The origin is widened before the width is added, so the sum cannot overflow int32.
    const int64_t nRight = std::min<int64_t>(int64_t{ptOrigin.x} + pISrc->GetWidth(), sResolution.nWidth);
    const int64_t nBottom = std::min<int64_t>(int64_t{ptOrigin.y} + pISrc->GetHeight(), sResolution.nHeight);
    // When the source lies wholly outside the frame, nothing is copied and the frame stays zeroed.
    if (nLeft < nRight && nTop < nBottom) {
        const uint8_t* pSrcData = pISrc->GetData();
        uint8_t* pDstData = pIDst->GetData();
        const size_t nRowBytes = static_cast<size_t>((nRight - nLeft) * nBytesPerPixel);
        for (int64_t y = nTop; y < nBottom; ++y) {
            // The row and column are shifted back by the origin to index into the source. The row
            // uses the source stride and the column uses bytes per pixel.
            const uint8_t* pSrcRow = pSrcData + (y - ptOrigin.y) * pISrc->GetStride() + (nLeft - ptOrigin.x) * nBytesPerPixel;
            uint8_t* pDstRow = pDstData + y * pIDst->GetStride() + nLeft * nBytesPerPixel;
            std::memcpy(pDstRow, pSrcRow, nRowBytes);
        }
    }
    *ppIDst = pIDst.Detach();
    return 0;
}

// The output is always PNG. When pResolution is given, the surface is first placed into a frame of
// that size through FillImage, using a surface pool created for this call. It returns 0 on
// success, -79993 for bad arguments, and -1 or FillImage's code on other failures.
int32_t SaveImage(const char* szPath, IKepSurface* pISurface, SKepVideoResolution* pResolution)
{
    if (szPath == nullptr || pISurface == nullptr) {
        return -79993;
    }
    try {
        KepPtr<IKepSurface> pIFrame(pISurface);
        if (pResolution != nullptr) {
            KepPtr<IKepSurfacePool> pIPool;
            if (!KepKernel::KepCreateSurfacePool(pIPool.Out())) {
                return -1;
            }
            const int32_t nResult = FillImage(pISurface, pIPool.Get(), *pResolution, pIFrame.Out());
            if (nResult != 0) {
                return nResult;
            }
        }
        bool bWritten = false;
        // Any format other than Gray8 is encoded as 3-channel RGB.
        const int32_t nChannels = pIFrame->GetFormat() == eKepPixelGray8 ? 1 : 3;
        const bool bEncoded = EncodeImage(pIFrame->GetData(), pIFrame->GetWidth(), pIFrame->GetHeight(),
                                          pIFrame->GetStride(), nChannels, eKepImagePNG,
                                          [&](const uint8_t* pBytes, size_t nBytes) {
                                              // The size is checked first because WriteFile takes
                                              // an int32 length.
                                              bWritten = nBytes <= static_cast<size_t>(INT32_MAX) &&
                                                         KepFilesUtils::WriteFile(szPath, pBytes,
                                                                                  static_cast<int32_t>(nBytes), false);
                                          });
        // Both conditions must hold: the encoder succeeded and the callback actually wrote the
        // file.
        if (!bEncoded || !bWritten) {
            KepLogUtils::PrintLog(1, "Image save: could not write %s", szPath);
            return -1;
        }
        return 0;
    } catch (...) {
        return -1;
    }
}

// This validates the arguments and then dispatches on the codec; an unknown codec value returns
// false. The stride must cover a full row: 100 pixels with 3 channels need a stride of at least
// 300. Any exception from an encoder or from fnOut becomes false.
bool EncodeImage(const uint8_t* pPixels, int32_t nWidth, int32_t nHeight, int32_t nStride, int32_t nChannels,
                 EKepImageCodec eCodec, const std::function<void(const uint8_t*, size_t)>& fnOut)
{
    if (pPixels == nullptr || !fnOut || nWidth <= 0 || nHeight <= 0 || nWidth > kMaxImageSide ||
        nHeight > kMaxImageSide || (nChannels != 1 && nChannels != 3) ||
        static_cast<int64_t>(nStride) < static_cast<int64_t>(nWidth) * nChannels) {
        return false;
    }
    try {
        switch (eCodec) {
        case eKepImagePNG:
            return EncodePng(pPixels, nWidth, nHeight, nStride, nChannels, fnOut);
        case eKepImageJPEGHigh:
            return EncodeJpeg(pPixels, nWidth, nHeight, nStride, nChannels, true, fnOut);
        case eKepImageJPEGStandard:
            return EncodeJpeg(pPixels, nWidth, nHeight, nStride, nChannels, false, fnOut);
        }
        return false;
    } catch (...) {
        return false;
    }
}

} // namespace KepImageUtils
