// Seam between the kernel's image functions and the codec library that a build links (TurboJPEG and libpng,
// or the stb headers).
#pragma once

#include "KepKernel.h"
#include "kepobject.h"

#include <cstdint>
#include <functional>

namespace KepImageCodec {

constexpr int32_t kMaxImageSide = 16384;
constexpr int kJpegQualityHigh = 95;
constexpr int kJpegQualityStandard = 75;

using FnOut = std::function<void(const uint8_t*, size_t)>;

// Whether decoding nWidth x nHeight x nChannels bytes from nEncodedLength bytes is believable: a tiny forged
// header must not make us allocate a huge surface.
bool IsPlausibleSize(int64_t nWidth, int64_t nHeight, int64_t nChannels, int32_t nEncodedLength);

// Decoders: a new surface from the pool (gray or RGB as the file is), or false with a level-1 log line.
bool DecodeJpeg(const uint8_t* pData, int32_t nLength, IKepSurfacePool* pISurfacePool, KepPtr<IKepSurface>& pISurface);
bool DecodePng(const uint8_t* pData, int32_t nLength, IKepSurfacePool* pISurfacePool, KepPtr<IKepSurface>& pISurface);

// Encoders: arguments are checked by the caller; fnOut receives the whole file once.
bool EncodePng(const uint8_t* pPixels, int32_t nWidth, int32_t nHeight, int32_t nStride, int32_t nChannels,
               const FnOut& fnOut);
bool EncodeJpeg(const uint8_t* pPixels, int32_t nWidth, int32_t nHeight, int32_t nStride, int32_t nChannels,
                bool bHigh, const FnOut& fnOut);

} // namespace KepImageCodec
