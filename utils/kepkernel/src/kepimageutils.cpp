// Image coding: JPEG (TurboJPEG) and PNG (libpng) to and from surfaces, placing and saving images.
#include "KepKernel.h"
#include "kepobject.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <vector>

// Older TurboJPEG releases lack the scan limit; they simply go without it.
#ifndef TJFLAG_LIMITSCANS
#define TJFLAG_LIMITSCANS 0
#endif

namespace {

constexpr int32_t kMaxImageSide = 16384;
// Decoded bytes allowed per encoded byte beyond a fixed floor: generous for real images (PNG's deflate tops out
// near 1:1032), but a tiny forged header cannot make us allocate a huge surface.
constexpr int64_t kMaxExpansion = 2048;
constexpr int64_t kExpansionFloorBytes = int64_t{16} << 20;

constexpr int kJpegQualityHigh = 95;
constexpr int kJpegQualityStandard = 75;

bool IsJpeg(const uint8_t* pData, int32_t nLength)
{
    return nLength >= 3 && pData[0] == 0xFF && pData[1] == 0xD8 && pData[2] == 0xFF;
}

bool IsPng(const uint8_t* pData, int32_t nLength)
{
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return nLength >= 8 && std::memcmp(pData, kSignature, sizeof(kSignature)) == 0;
}

bool IsPlausibleSize(int64_t nWidth, int64_t nHeight, int64_t nChannels, int32_t nEncodedLength)
{
    if (nWidth <= 0 || nHeight <= 0 || nWidth > kMaxImageSide || nHeight > kMaxImageSide) {
        return false;
    }
    return nWidth * nHeight * nChannels <= kExpansionFloorBytes + kMaxExpansion * nEncodedLength;
}

// Owns a TurboJPEG handle.
class CKepTjHandle {
public:
    explicit CKepTjHandle(bool bCompress) : m_hHandle(bCompress ? tjInitCompress() : tjInitDecompress()) {}
    ~CKepTjHandle()
    {
        if (m_hHandle != nullptr) {
            tjDestroy(m_hHandle);
        }
    }
    CKepTjHandle(const CKepTjHandle&) = delete;
    CKepTjHandle& operator=(const CKepTjHandle&) = delete;
    tjhandle Get() const { return m_hHandle; }

private:
    tjhandle m_hHandle;
};

bool DecodeJpeg(const uint8_t* pData, int32_t nLength, IKepSurfacePool* pISurfacePool, KepPtr<IKepSurface>& pISurface)
{
    CKepTjHandle oHandle(false);
    if (oHandle.Get() == nullptr) {
        KepLogUtils::PrintLog(1, "Image decode: TurboJPEG unavailable");
        return false;
    }
    int nWidth = 0;
    int nHeight = 0;
    int nSubsamp = 0;
    int nColorspace = 0;
    if (tjDecompressHeader3(oHandle.Get(), pData, static_cast<unsigned long>(nLength), &nWidth, &nHeight, &nSubsamp,
                            &nColorspace) != 0) {
        KepLogUtils::PrintLog(1, "Image decode: bad JPEG header (%s)", tjGetErrorStr2(oHandle.Get()));
        return false;
    }
    const bool bGray = nColorspace == TJCS_GRAY;
    const EKepPixelFormat eFormat = bGray ? eKepPixelGray8 : eKepPixelRGB24;
    if (!IsPlausibleSize(nWidth, nHeight, eFormat, nLength)) {
        KepLogUtils::PrintLog(1, "Image decode: JPEG of %dx%d from %d bytes refused", nWidth, nHeight, nLength);
        return false;
    }
    if (!pISurfacePool->CreateSurface(nWidth, nHeight, eFormat, pISurface.Out())) {
        KepLogUtils::PrintLog(1, "Image decode: no %dx%d surface", nWidth, nHeight);
        return false;
    }
    // Warnings mean damaged data; a scan limit keeps forged progressive files from running for long.
    const int nFlags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
    if (tjDecompress2(oHandle.Get(), pData, static_cast<unsigned long>(nLength), pISurface->GetData(), nWidth,
                      pISurface->GetStride(), nHeight, bGray ? TJPF_GRAY : TJPF_RGB, nFlags) != 0) {
        KepLogUtils::PrintLog(1, "Image decode: JPEG data damaged (%s)", tjGetErrorStr2(oHandle.Get()));
        pISurface.Reset();
        return false;
    }
    return true;
}

// Owns a libpng simplified-API image.
class CKepPngImage {
public:
    CKepPngImage()
    {
        std::memset(&m_sImage, 0, sizeof(m_sImage));
        m_sImage.version = PNG_IMAGE_VERSION;
    }
    ~CKepPngImage() { png_image_free(&m_sImage); }
    CKepPngImage(const CKepPngImage&) = delete;
    CKepPngImage& operator=(const CKepPngImage&) = delete;
    png_image& Get() { return m_sImage; }

private:
    png_image m_sImage;
};

bool DecodePng(const uint8_t* pData, int32_t nLength, IKepSurfacePool* pISurfacePool, KepPtr<IKepSurface>& pISurface)
{
    // The simplified API keeps libpng's error jumps inside libpng and reports failures as return values.
    CKepPngImage oImage;
    png_image& sImage = oImage.Get();
    if (png_image_begin_read_from_memory(&sImage, pData, static_cast<size_t>(nLength)) == 0) {
        KepLogUtils::PrintLog(1, "Image decode: bad PNG header (%s)", sImage.message);
        return false;
    }
    const bool bColor = (sImage.format & PNG_FORMAT_FLAG_COLOR) != 0;
    const EKepPixelFormat eFormat = bColor ? eKepPixelRGB24 : eKepPixelGray8;
    const int64_t nWidth = sImage.width;
    const int64_t nHeight = sImage.height;
    if (!IsPlausibleSize(nWidth, nHeight, eFormat, nLength)) {
        KepLogUtils::PrintLog(1, "Image decode: PNG of %lldx%lld from %d bytes refused", static_cast<long long>(nWidth),
                              static_cast<long long>(nHeight), nLength);
        return false;
    }
    sImage.format = bColor ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    sImage.flags |= PNG_IMAGE_FLAG_16BIT_sRGB; // 16-bit samples are scaled down, not treated as linear light
    if (!pISurfacePool->CreateSurface(static_cast<int32_t>(nWidth), static_cast<int32_t>(nHeight), eFormat,
                                      pISurface.Out())) {
        KepLogUtils::PrintLog(1, "Image decode: no %lldx%lld surface", static_cast<long long>(nWidth),
                              static_cast<long long>(nHeight));
        return false;
    }
    // Any alpha is composited onto the zeroed surface, i.e. onto black. Row stride is in 8-bit components.
    if (png_image_finish_read(&sImage, nullptr, pISurface->GetData(), pISurface->GetStride(), nullptr) == 0) {
        KepLogUtils::PrintLog(1, "Image decode: PNG data damaged (%s)", sImage.message);
        pISurface.Reset();
        return false;
    }
    return true;
}

bool EncodePng(const uint8_t* pPixels, int32_t nWidth, int32_t nHeight, int32_t nStride, int32_t nChannels,
               const std::function<void(const uint8_t*, size_t)>& fnOut)
{
    CKepPngImage oImage;
    png_image& sImage = oImage.Get();
    sImage.width = static_cast<png_uint_32>(nWidth);
    sImage.height = static_cast<png_uint_32>(nHeight);
    sImage.format = nChannels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    png_alloc_size_t nBytes = 0;
    if (png_image_write_to_memory(&sImage, nullptr, &nBytes, 0, pPixels, nStride, nullptr) == 0 || nBytes == 0) {
        KepLogUtils::PrintLog(1, "Image encode: PNG failed (%s)", sImage.message);
        return false;
    }
    std::vector<uint8_t> vetOut(nBytes);
    if (png_image_write_to_memory(&sImage, vetOut.data(), &nBytes, 0, pPixels, nStride, nullptr) == 0) {
        KepLogUtils::PrintLog(1, "Image encode: PNG failed (%s)", sImage.message);
        return false;
    }
    fnOut(vetOut.data(), nBytes);
    return true;
}

bool EncodeJpeg(const uint8_t* pPixels, int32_t nWidth, int32_t nHeight, int32_t nStride, int32_t nChannels,
                bool bHigh, const std::function<void(const uint8_t*, size_t)>& fnOut)
{
    CKepTjHandle oHandle(true);
    if (oHandle.Get() == nullptr) {
        KepLogUtils::PrintLog(1, "Image encode: TurboJPEG unavailable");
        return false;
    }
    const int nSubsamp = nChannels == 1 ? TJSAMP_GRAY : (bHigh ? TJSAMP_444 : TJSAMP_420);
    unsigned char* pJpeg = nullptr;
    unsigned long nJpegSize = 0;
    if (tjCompress2(oHandle.Get(), pPixels, nWidth, nStride, nHeight, nChannels == 1 ? TJPF_GRAY : TJPF_RGB, &pJpeg,
                    &nJpegSize, nSubsamp, bHigh ? kJpegQualityHigh : kJpegQualityStandard,
                    bHigh ? TJFLAG_ACCURATEDCT : 0) != 0) {
        KepLogUtils::PrintLog(1, "Image encode: JPEG failed (%s)", tjGetErrorStr2(oHandle.Get()));
        tjFree(pJpeg);
        return false;
    }
    try {
        fnOut(pJpeg, nJpegSize);
    } catch (...) {
        tjFree(pJpeg);
        throw;
    }
    tjFree(pJpeg);
    return true;
}

} // namespace

namespace KepImageUtils {

bool CompressData2Surface(const uint8_t* pData, int32_t nLength, SDax2DPoint ptOriPos, IKepSurfacePool* pISurfacePool,
                          IKepSurface** ppISurface)
{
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
        pISurface->SetOrigin(ptOriPos);
        *ppISurface = pISurface.Detach();
        return true;
    } catch (...) {
        KepLogUtils::PrintLog(1, "Image decode: out of memory");
        return false;
    }
}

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
    const int64_t nRight = std::min<int64_t>(int64_t{ptOrigin.x} + pISrc->GetWidth(), sResolution.nWidth);
    const int64_t nBottom = std::min<int64_t>(int64_t{ptOrigin.y} + pISrc->GetHeight(), sResolution.nHeight);
    if (nLeft < nRight && nTop < nBottom) {
        const uint8_t* pSrcData = pISrc->GetData();
        uint8_t* pDstData = pIDst->GetData();
        const size_t nRowBytes = static_cast<size_t>((nRight - nLeft) * nBytesPerPixel);
        for (int64_t y = nTop; y < nBottom; ++y) {
            const uint8_t* pSrcRow = pSrcData + (y - ptOrigin.y) * pISrc->GetStride() + (nLeft - ptOrigin.x) * nBytesPerPixel;
            uint8_t* pDstRow = pDstData + y * pIDst->GetStride() + nLeft * nBytesPerPixel;
            std::memcpy(pDstRow, pSrcRow, nRowBytes);
        }
    }
    *ppIDst = pIDst.Detach();
    return 0;
}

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
        const int32_t nChannels = pIFrame->GetFormat() == eKepPixelGray8 ? 1 : 3;
        const bool bEncoded = EncodeImage(pIFrame->GetData(), pIFrame->GetWidth(), pIFrame->GetHeight(),
                                          pIFrame->GetStride(), nChannels, eKepImagePNG,
                                          [&](const uint8_t* pBytes, size_t nBytes) {
                                              bWritten = nBytes <= static_cast<size_t>(INT32_MAX) &&
                                                         KepFilesUtils::WriteFile(szPath, pBytes,
                                                                                  static_cast<int32_t>(nBytes), false);
                                          });
        if (!bEncoded || !bWritten) {
            KepLogUtils::PrintLog(1, "Image save: could not write %s", szPath);
            return -1;
        }
        return 0;
    } catch (...) {
        return -1;
    }
}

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
