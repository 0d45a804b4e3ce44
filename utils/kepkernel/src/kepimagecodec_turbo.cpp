// Image codecs on TurboJPEG (JPEG) and libpng (PNG).
#include "kepimagecodec.h"

#include <png.h>
#include <turbojpeg.h>

#include <cstring>
#include <vector>

// Older TurboJPEG releases lack the scan limit; they simply go without it.
#ifndef TJFLAG_LIMITSCANS
#define TJFLAG_LIMITSCANS 0
#endif

namespace {

// Owns a TurboJPEG handle.
class CKepTjHandle {
public:
    // Creates a compressor or a decompressor handle as bCompress asks; the handle is null when
    // TurboJPEG cannot create one, so every caller checks Get() before any other call.
    explicit CKepTjHandle(bool bCompress) : m_hHandle(bCompress ? tjInitCompress() : tjInitDecompress()) {}
    ~CKepTjHandle()
    {
        // Only a handle that was actually created is destroyed.
        if (m_hHandle != nullptr) {
            tjDestroy(m_hHandle);
        }
    }
    // Copying is deleted because two owners would both call tjDestroy on the same handle.
    CKepTjHandle(const CKepTjHandle&) = delete;
    CKepTjHandle& operator=(const CKepTjHandle&) = delete;
    tjhandle Get() const { return m_hHandle; }

private:
    tjhandle m_hHandle;
};

// Owns a libpng simplified-API image.
class CKepPngImage {
public:
    // The whole struct is zeroed and then given PNG_IMAGE_VERSION, which the simplified API
    // requires before any read or write. The zeroed internal state leaves png_image_free in the
    // destructor with nothing to release when no read or write was started.
    CKepPngImage()
    {
        std::memset(&m_sImage, 0, sizeof(m_sImage));
        m_sImage.version = PNG_IMAGE_VERSION;
    }
    // Running on scope exit, this releases libpng's internal state on every return path of
    // DecodePng and EncodePng, failures included.
    ~CKepPngImage() { png_image_free(&m_sImage); }
    CKepPngImage(const CKepPngImage&) = delete;
    CKepPngImage& operator=(const CKepPngImage&) = delete;
    png_image& Get() { return m_sImage; }

private:
    png_image m_sImage;
};

} // namespace

namespace KepImageCodec {

// The header is read first, the size is vetted, and a pool surface is created; the pixels are then
// decompressed straight into it. On any failure the function returns false with pISurface empty.
// The caller has already checked that pData, nLength and the pool are usable.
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
    // Only the header is parsed here, so the dimensions can be checked before any pixel memory is
    // allocated.
    if (tjDecompressHeader3(oHandle.Get(), pData, static_cast<unsigned long>(nLength), &nWidth, &nHeight, &nSubsamp,
                            &nColorspace) != 0) {
        KepLogUtils::PrintLog(1, "Image decode: bad JPEG header (%s)", tjGetErrorStr2(oHandle.Get()));
        return false;
    }
    // Only single-channel JPEGs stay gray. Every other colorspace is converted to RGB by TurboJPEG
    // when it writes the output.
    const bool bGray = nColorspace == TJCS_GRAY;
    const EKepPixelFormat eFormat = bGray ? eKepPixelGray8 : eKepPixelRGB24;
    // The pixel-format value is passed as the channel count; FillImage likewise uses it as the
    // number of bytes per pixel.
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
    // The pixels land directly in the surface rows, with the surface stride used as the pitch, so
    // no intermediate buffer is needed.
    if (tjDecompress2(oHandle.Get(), pData, static_cast<unsigned long>(nLength), pISurface->GetData(), nWidth,
                      pISurface->GetStride(), nHeight, bGray ? TJPF_GRAY : TJPF_RGB, nFlags) != 0) {
        KepLogUtils::PrintLog(1, "Image decode: JPEG data damaged (%s)", tjGetErrorStr2(oHandle.Get()));
        // The partly filled surface is dropped so that a failed decode never hands one out.
        pISurface.Reset();
        return false;
    }
    return true;
}

// This follows the same order as DecodeJpeg: header, size check, surface, then pixels. Output is
// always 8-bit RGB or gray, whatever the file's own layout.
bool DecodePng(const uint8_t* pData, int32_t nLength, IKepSurfacePool* pISurfacePool, KepPtr<IKepSurface>& pISurface)
{
    // The simplified API keeps libpng's error jumps inside libpng and reports failures as return values.
    CKepPngImage oImage;
    png_image& sImage = oImage.Get();
    // This call parses only the header, which fills width, height and the file's native format.
    if (png_image_begin_read_from_memory(&sImage, pData, static_cast<size_t>(nLength)) == 0) {
        KepLogUtils::PrintLog(1, "Image decode: bad PNG header (%s)", sImage.message);
        return false;
    }
    // Images that libpng reports as colour become RGB24 and all others become Gray8; an alpha
    // channel is not kept in either case.
    const bool bColor = (sImage.format & PNG_FORMAT_FLAG_COLOR) != 0;
    const EKepPixelFormat eFormat = bColor ? eKepPixelRGB24 : eKepPixelGray8;
    // The width and height are widened to int64 because png_uint_32 values can exceed int32.
    // IsPlausibleSize rejects anything beyond kMaxImageSide before they are narrowed for
    // CreateSurface.
    const int64_t nWidth = sImage.width;
    const int64_t nHeight = sImage.height;
    if (!IsPlausibleSize(nWidth, nHeight, eFormat, nLength)) {
        KepLogUtils::PrintLog(1, "Image decode: PNG of %lldx%lld from %d bytes refused", static_cast<long long>(nWidth),
                              static_cast<long long>(nHeight), nLength);
        return false;
    }
    // Overwriting the format asks libpng to convert to this layout during png_image_finish_read.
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
        // The surface is dropped so a damaged PNG yields no half-filled result.
        pISurface.Reset();
        return false;
    }
    return true;
}

// The encode takes two passes. A first call with a null buffer only measures the output size, and
// a second call writes into a vector of that size. EncodeImage has already validated the size,
// stride and channels, and any channel count other than 1 is encoded as RGB.
bool EncodePng(const uint8_t* pPixels, int32_t nWidth, int32_t nHeight, int32_t nStride, int32_t nChannels,
               const FnOut& fnOut)
{
    CKepPngImage oImage;
    png_image& sImage = oImage.Get();
    sImage.width = static_cast<png_uint_32>(nWidth);
    sImage.height = static_cast<png_uint_32>(nHeight);
    sImage.format = nChannels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    // With a null output buffer, libpng stores the required byte count in nBytes and writes
    // nothing. A count of zero is treated as a failure.
    png_alloc_size_t nBytes = 0;
    if (png_image_write_to_memory(&sImage, nullptr, &nBytes, 0, pPixels, nStride, nullptr) == 0 || nBytes == 0) {
        KepLogUtils::PrintLog(1, "Image encode: PNG failed (%s)", sImage.message);
        return false;
    }
    // If this allocation throws, the exception reaches the catch in EncodeImage, which returns
    // false.
    std::vector<uint8_t> vetOut(nBytes);
    // After this call nBytes holds the number of bytes actually written, and only that many are
    // passed on to fnOut.
    if (png_image_write_to_memory(&sImage, vetOut.data(), &nBytes, 0, pPixels, nStride, nullptr) == 0) {
        KepLogUtils::PrintLog(1, "Image encode: PNG failed (%s)", sImage.message);
        return false;
    }
    fnOut(vetOut.data(), nBytes);
    return true;
}

// Gray input uses TJSAMP_GRAY. bHigh selects 4:4:4 chroma, the high quality constant and accurate
// DCT; otherwise 4:2:0 and the standard quality are used. The output buffer is allocated by
// TurboJPEG and released here with tjFree on every path.
bool EncodeJpeg(const uint8_t* pPixels, int32_t nWidth, int32_t nHeight, int32_t nStride, int32_t nChannels,
                bool bHigh, const FnOut& fnOut)
{
    CKepTjHandle oHandle(true);
    if (oHandle.Get() == nullptr) {
        KepLogUtils::PrintLog(1, "Image encode: TurboJPEG unavailable");
        return false;
    }
    const int nSubsamp = nChannels == 1 ? TJSAMP_GRAY : (bHigh ? TJSAMP_444 : TJSAMP_420);
    // A null buffer with size 0 lets tjCompress2 allocate the output itself, which is why it must
    // be released with tjFree.
    unsigned char* pJpeg = nullptr;
    unsigned long nJpegSize = 0;
    if (tjCompress2(oHandle.Get(), pPixels, nWidth, nStride, nHeight, nChannels == 1 ? TJPF_GRAY : TJPF_RGB, &pJpeg,
                    &nJpegSize, nSubsamp, bHigh ? kJpegQualityHigh : kJpegQualityStandard,
                    bHigh ? TJFLAG_ACCURATEDCT : 0) != 0) {
        KepLogUtils::PrintLog(1, "Image encode: JPEG failed (%s)", tjGetErrorStr2(oHandle.Get()));
        // The buffer is freed on failure too, because tjCompress2 may already have allocated it.
        tjFree(pJpeg);
        return false;
    }
    // If fnOut throws, the buffer is freed and the exception is rethrown, so nothing leaks;
    // EncodeImage then turns the exception into false.
    try {
        fnOut(pJpeg, nJpegSize);
    } catch (...) {
        tjFree(pJpeg);
        throw;
    }
    tjFree(pJpeg);
    return true;
}

} // namespace KepImageCodec
