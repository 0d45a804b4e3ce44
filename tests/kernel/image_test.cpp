// Surfaces, the surface pool and image coding: round trips, hand-made files, placement, saving and bad input.
#include "KepKernel.h"
#include "kepobject.h"
#include "kerneltestutil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

// PNG files written byte by byte (zlib and CRC computed outside our code), so the decoder is not only checked
// against our own encoder.
const uint8_t kGray3x2[] = {  // rows {0,128,255} {10,20,30}
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x08, 0x00, 0x00, 0x00, 0x00, 0xB8, 0x1F, 0x39,
    0xC6, 0x00, 0x00, 0x00, 0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0xDA, 0x63, 0x60, 0x68, 0xF8, 0xCF,
    0xC0, 0x25, 0x22, 0x07, 0x00, 0x08, 0x67, 0x01, 0xBC, 0x74, 0x66, 0x9A, 0x2F, 0x00, 0x00, 0x00,
    0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82,
};
const uint8_t kRgb2x2[] = {  // red, green / blue, (1,2,3)
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xFD, 0xD4, 0x9A,
    0x73, 0x00, 0x00, 0x00, 0x13, 0x49, 0x44, 0x41, 0x54, 0x78, 0xDA, 0x63, 0xF8, 0xCF, 0xC0, 0xC0,
    0x00, 0xC2, 0x0C, 0xFF, 0x19, 0x99, 0x98, 0x01, 0x19, 0xFE, 0x03, 0x04, 0xCD, 0x6A, 0x9C, 0x4D,
    0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82,
};
const uint8_t kPalette2x1[] = {  // palette {(9,8,7), (200,100,50)}, pixels 1, 0
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x03, 0x00, 0x00, 0x00, 0xC3, 0xFC, 0x8F,
    0xB8, 0x00, 0x00, 0x00, 0x06, 0x50, 0x4C, 0x54, 0x45, 0x09, 0x08, 0x07, 0xC8, 0x64, 0x32, 0x79,
    0x35, 0xA3, 0xA4, 0x00, 0x00, 0x00, 0x0B, 0x49, 0x44, 0x41, 0x54, 0x78, 0xDA, 0x63, 0x60, 0x64,
    0x00, 0x00, 0x00, 0x05, 0x00, 0x02, 0x42, 0xC2, 0x44, 0x9F, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45,
    0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82,
};
const uint8_t kGray16x2x1[] = {  // 16-bit samples 0x1234, 0xFFFF
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x10, 0x00, 0x00, 0x00, 0x00, 0x81, 0xD9, 0xFC,
    0x15, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0xDA, 0x63, 0x10, 0x32, 0xF9, 0xFF,
    0x1F, 0x00, 0x03, 0xE6, 0x02, 0x45, 0xF1, 0x1C, 0x84, 0x65, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45,
    0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82,
};
const uint8_t kGrayAlpha2x1[] = {  // (10, opaque), (200, transparent)
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x04, 0x00, 0x00, 0x00, 0x5E, 0x2B, 0xB7,
    0x01, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0xDA, 0x63, 0xE0, 0xFA, 0x7F, 0x82,
    0x01, 0x00, 0x04, 0xBA, 0x01, 0xD2, 0x7E, 0x4F, 0x4D, 0xB8, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45,
    0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82,
};
// Valid headers claiming 10000x10000 and 20000x1 pixels, backed by almost no data.
const uint8_t kForgedHuge[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x27, 0x10, 0x00, 0x00, 0x27, 0x10, 0x08, 0x00, 0x00, 0x00, 0x00, 0x9F, 0x25, 0x3D,
    0xFB, 0x00, 0x00, 0x00, 0x0C, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x60, 0xA0, 0x0C, 0x00,
    0x00, 0x00, 0x40, 0x00, 0x01, 0xB7, 0x34, 0x7C, 0xEF, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E,
    0x44, 0xAE, 0x42, 0x60, 0x82,
};
const uint8_t kTooWide[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x4E, 0x20, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x1E, 0xDF, 0xC1,
    0x52, 0x00, 0x00, 0x00, 0x2A, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0xED, 0xC1, 0x31, 0x01, 0x00,
    0x00, 0x00, 0xC2, 0xA0, 0xF5, 0x4F, 0x6D, 0x0D, 0x0F, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB8, 0x30, 0x4E,
    0x21, 0x00, 0x01, 0x3E, 0xB5, 0xD5, 0xB5, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE,
    0x42, 0x60, 0x82,
};

using Bytes = std::vector<uint8_t>;

// Creates a fresh surface pool. A creation failure is recorded but does not stop the test, which
// then gets an empty pointer.
KepPtr<IKepSurfacePool> MakePool()
{
    KepPtr<IKepSurfacePool> pIPool;
    EXPECT_TRUE(KepKernel::KepCreateSurfacePool(pIPool.Out()));
    return pIPool;
}

// A smooth picture (JPEG-friendly) in a buffer whose rows carry padding.
struct SPicture {
    // Width and height in pixels, samples per pixel, and bytes per row, which are more than width
    // * channels.
    int32_t nWidth;
    int32_t nHeight;
    int32_t nChannels;
    int32_t nStride;
    Bytes vetPixels;

    // Reads sample c of pixel (x, y) using the padded stride, so the filler bytes at row ends are
    // never read.
    uint8_t At(int32_t x, int32_t y, int32_t c) const { return vetPixels[static_cast<size_t>(y * nStride + x * nChannels + c)]; }
};

// Each row gets 5 filler bytes of 0xEE. A 61-pixel RGB row therefore has stride 61 * 3 + 5 = 188,
// and the encoder must honour nStride rather than assume tightly packed rows.
SPicture MakePicture(int32_t nWidth, int32_t nHeight, int32_t nChannels)
{
    SPicture sPicture{nWidth, nHeight, nChannels, nWidth * nChannels + 5, {}};
    sPicture.vetPixels.assign(static_cast<size_t>(sPicture.nStride * nHeight), 0xEE);
    for (int32_t y = 0; y < nHeight; ++y) {
        for (int32_t x = 0; x < nWidth; ++x) {
            for (int32_t c = 0; c < nChannels; ++c) {
                // For a 61x37 RGB picture the largest sample is 20 + 60 + 36 * 2 + 2 * 30 = 212,
                // so no value wraps past 255.
                sPicture.vetPixels[static_cast<size_t>(y * sPicture.nStride + x * nChannels + c)] =
                    static_cast<uint8_t>(20 + x + y * 2 + c * 30); // stays below 256: no edges
            }
        }
    }
    return sPicture;
}

// Runs the encoder with a callback that copies the bytes it receives. The test expects exactly one
// call, so the whole file must arrive in a single block.
Bytes Encode(const SPicture& sPicture, EKepImageCodec eCodec)
{
    Bytes vetOut;
    int nCalls = 0;
    EXPECT_TRUE(KepImageUtils::EncodeImage(sPicture.vetPixels.data(), sPicture.nWidth, sPicture.nHeight,
                                           sPicture.nStride, sPicture.nChannels, eCodec,
                                           [&](const uint8_t* p, size_t n) {
                                               vetOut.assign(p, p + n);
                                               ++nCalls;
                                           }));
    EXPECT_EQ(nCalls, 1);
    return vetOut;
}

// The decoder's return value is ignored here. Callers tell success from whether the returned
// pointer is set, and ptOrigin must appear as the surface origin.
KepPtr<IKepSurface> Decode(const uint8_t* pData, size_t nLength, IKepSurfacePool* pIPool, SDax2DPoint ptOrigin = {})
{
    KepPtr<IKepSurface> pISurface;
    KepImageUtils::CompressData2Surface(pData, static_cast<int32_t>(nLength), ptOrigin, pIPool, pISurface.Out());
    return pISurface;
}

KepPtr<IKepSurface> Decode(const Bytes& vetData, IKepSurfacePool* pIPool, SDax2DPoint ptOrigin = {})
{
    return Decode(vetData.data(), vetData.size(), pIPool, ptOrigin);
}

// Treats the numeric value of the pixel format as bytes per pixel, as the other helpers here do,
// and indexes through the surface stride.
uint8_t Pixel(const IKepSurface* pISurface, int32_t x, int32_t y, int32_t c)
{
    return pISurface->GetData()[y * pISurface->GetStride() + x * static_cast<int32_t>(pISurface->GetFormat()) + c];
}

// Checks the stride bounds, the zero fill and the origin setter for both formats. It also checks
// that a released surface of the same size comes back with the same buffer.
TEST(SurfacePoolTest, SurfacesHaveAlignedRowsZeroedPixelsAndRecycle)
{
    KepPtr<IKepSurfacePool> pIPool = MakePool();
    for (EKepPixelFormat eFormat : {eKepPixelGray8, eKepPixelRGB24}) {
        KepPtr<IKepSurface> pISurface;
        ASSERT_TRUE(pIPool->CreateSurface(13, 7, eFormat, pISurface.Out()));
        EXPECT_EQ(pISurface->GetWidth(), 13);
        EXPECT_EQ(pISurface->GetHeight(), 7);
        EXPECT_EQ(pISurface->GetFormat(), eFormat);
        EXPECT_GE(pISurface->GetStride(), 13 * static_cast<int32_t>(eFormat));
        // For 13 gray pixels the stride must be at least 13 and divisible by 4, so 16 or more. For
        // 13 RGB pixels it must be at least 39, so 40 or more.
        EXPECT_EQ(pISurface->GetStride() % 4, 0);
        EXPECT_EQ(pISurface->GetOrigin().x, 0);
        pISurface->SetOrigin({30, 40});
        EXPECT_EQ(pISurface->GetOrigin().y, 40);
        uint8_t* pData = pISurface->GetData();
        const size_t nBytes = static_cast<size_t>(pISurface->GetStride() * 7);
        EXPECT_EQ(std::count(pData, pData + nBytes, 0), static_cast<long>(nBytes));
        // The buffer is dirtied so the reuse check below can show that the pool clears it again.
        std::fill(pData, pData + nBytes, 0x5A);
        EXPECT_EQ(pIPool->GetLiveSurfaceCount(), 1);
        // Dropping the last reference hands the surface back to the pool, which lowers the live
        // count to 0.
        pISurface.Reset();
        EXPECT_EQ(pIPool->GetLiveSurfaceCount(), 0);

        // Same size again: the same buffer comes back, cleared, with a fresh origin.
        ASSERT_TRUE(pIPool->CreateSurface(13, 7, eFormat, pISurface.Out()));
        // The same pointer proves the buffer was recycled. The zero count and origin x of 0 show
        // that the 0x5A fill and the {30, 40} origin did not survive.
        EXPECT_EQ(pISurface->GetData(), pData);
        EXPECT_EQ(std::count(pData, pData + nBytes, 0), static_cast<long>(nBytes));
        EXPECT_EQ(pISurface->GetOrigin().x, 0);
    }
    EXPECT_EQ(pIPool->GetLiveSurfaceCount(), 0);
}

TEST(SurfacePoolTest, RefusesBadSizesAndFormatsAndOutlivesThePool)
{
    KepPtr<IKepSurfacePool> pIPool = MakePool();
    const struct {
        int32_t nWidth, nHeight;
        int32_t nFormat;
    } aBad[] = {{0, 5, 1}, {5, 0, 1}, {-1, 5, 3}, {16385, 1, 1}, {1, 16385, 3}, {5, 5, 2}, {5, 5, 4}};
    for (const auto& sBad : aBad) {
        // The output starts as a non-null junk value, so the check below shows that a refused call
        // writes nullptr into it.
        IKepSurface* pISurface = reinterpret_cast<IKepSurface*>(&pIPool);
        EXPECT_FALSE(pIPool->CreateSurface(sBad.nWidth, sBad.nHeight, static_cast<EKepPixelFormat>(sBad.nFormat),
                                           &pISurface));
        EXPECT_EQ(pISurface, nullptr);
    }
    // A null output slot must also be refused rather than written through.
    EXPECT_FALSE(pIPool->CreateSurface(5, 5, eKepPixelGray8, nullptr));

    KepPtr<IKepSurface> pISurface;
    ASSERT_TRUE(pIPool->CreateSurface(64, 64, eKepPixelRGB24, pISurface.Out()));
    // The pool is released first. The surface must still be writable up to its last RGB byte, 64 *
    // 64 * 3 - 1 = 12287, and then releasable.
    pIPool.Reset();
    pISurface->GetData()[64 * 64 * 3 - 1] = 1;
    pISurface.Reset();
}

struct SRoundTrip {
    EKepImageCodec eCodec;
    int32_t nChannels;
    // The largest allowed absolute difference between any decoded sample and the source sample.
    int nMaxError; // 0: lossless
};

// Each codec and channel count is encoded and then decoded with origin {17, 9}. Size, format,
// origin and the per-sample error must all match the case.
TEST(ImageCodecTest, EncodedImagesDecodeToTheirSizeFormatPixelsAndOrigin)
{
    KepPtr<IKepSurfacePool> pIPool = MakePool();
    const SRoundTrip aCases[] = {
        {eKepImagePNG, 1, 0},           {eKepImagePNG, 3, 0},
        {eKepImageJPEGHigh, 1, 3},      {eKepImageJPEGHigh, 3, 4},
        {eKepImageJPEGStandard, 1, 6}, {eKepImageJPEGStandard, 3, 8},
    };
    for (const SRoundTrip& sCase : aCases) {
        SCOPED_TRACE(::testing::Message() << "codec " << sCase.eCodec << " channels " << sCase.nChannels);
        const SPicture sPicture = MakePicture(61, 37, sCase.nChannels);
        const Bytes vetFile = Encode(sPicture, sCase.eCodec);
        ASSERT_FALSE(vetFile.empty());
        KepPtr<IKepSurface> pISurface = Decode(vetFile, pIPool.Get(), {17, 9});
        ASSERT_TRUE(pISurface);
        EXPECT_EQ(pISurface->GetWidth(), 61);
        EXPECT_EQ(pISurface->GetHeight(), 37);
        // One channel must decode to gray and three channels to RGB.
        EXPECT_EQ(pISurface->GetFormat(), sCase.nChannels == 1 ? eKepPixelGray8 : eKepPixelRGB24);
        EXPECT_EQ(pISurface->GetOrigin().x, 17);
        EXPECT_EQ(pISurface->GetOrigin().y, 9);
        int nWorst = 0;
        for (int32_t y = 0; y < 37; ++y) {
            for (int32_t x = 0; x < 61; ++x) {
                for (int32_t c = 0; c < sCase.nChannels; ++c) {
                    nWorst = std::max(nWorst, std::abs(Pixel(pISurface.Get(), x, y, c) - sPicture.At(x, y, c)));
                }
            }
        }
        EXPECT_LE(nWorst, sCase.nMaxError);
    }
    // Higher JPEG quality costs bytes.
    const SPicture sNoisy = [] {
        SPicture s = MakePicture(64, 64, 3);
        std::mt19937 oRandom(5);
        for (uint8_t& by : s.vetPixels) {
            by = static_cast<uint8_t>(oRandom());
        }
        return s;
    }();
    EXPECT_GT(Encode(sNoisy, eKepImageJPEGHigh).size(), Encode(sNoisy, eKepImageJPEGStandard).size());
    // Every decoded surface has been released by the end of its loop pass, so none may still be
    // live.
    EXPECT_EQ(pIPool->GetLiveSurfaceCount(), 0);
}

TEST(ImageCodecTest, HandMadePngFilesDecodeExactly)
{
    KepPtr<IKepSurfacePool> pIPool = MakePool();

    // These files did not come from this encoder, so exact pixel matches check the decoder on its
    // own.
    KepPtr<IKepSurface> pIGray = Decode(kGray3x2, sizeof(kGray3x2), pIPool.Get());
    ASSERT_TRUE(pIGray);
    EXPECT_EQ(pIGray->GetFormat(), eKepPixelGray8);
    const uint8_t aGray[2][3] = {{0, 128, 255}, {10, 20, 30}};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(Pixel(pIGray.Get(), x, y, 0), aGray[y][x]) << x << "," << y;
        }
    }

    KepPtr<IKepSurface> pIRgb = Decode(kRgb2x2, sizeof(kRgb2x2), pIPool.Get());
    ASSERT_TRUE(pIRgb);
    EXPECT_EQ(pIRgb->GetFormat(), eKepPixelRGB24);
    const uint8_t aRgb[2][2][3] = {{{255, 0, 0}, {0, 255, 0}}, {{0, 0, 255}, {1, 2, 3}}};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x) {
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(Pixel(pIRgb.Get(), x, y, c), aRgb[y][x][c]);
            }
        }
    }

    // Pixel 0 holds palette index 1 and must expand to (200, 100, 50). Pixel 1 holds index 0, so
    // its green sample is 8.
    KepPtr<IKepSurface> pIPalette = Decode(kPalette2x1, sizeof(kPalette2x1), pIPool.Get());
    ASSERT_TRUE(pIPalette);
    EXPECT_EQ(pIPalette->GetFormat(), eKepPixelRGB24);
    EXPECT_EQ(Pixel(pIPalette.Get(), 0, 0, 0), 200);
    EXPECT_EQ(Pixel(pIPalette.Get(), 0, 0, 2), 50);
    EXPECT_EQ(Pixel(pIPalette.Get(), 1, 0, 1), 8);

    // Alpha is dropped by compositing onto black: the format stays gray.
    KepPtr<IKepSurface> pIAlpha = Decode(kGrayAlpha2x1, sizeof(kGrayAlpha2x1), pIPool.Get());
    ASSERT_TRUE(pIAlpha);
    EXPECT_EQ(pIAlpha->GetFormat(), eKepPixelGray8);
    EXPECT_EQ(Pixel(pIAlpha.Get(), 0, 0, 0), 10);
    EXPECT_EQ(Pixel(pIAlpha.Get(), 1, 0, 0), 0);

    // Sixteen-bit samples become 8-bit gray. 0x1234 may land within 1 of its high byte 0x12, and
    // 0xFFFF must map to 255.
    KepPtr<IKepSurface> pIDeep = Decode(kGray16x2x1, sizeof(kGray16x2x1), pIPool.Get());
    ASSERT_TRUE(pIDeep);
    EXPECT_EQ(pIDeep->GetFormat(), eKepPixelGray8);
    EXPECT_NEAR(Pixel(pIDeep.Get(), 0, 0, 0), 0x12, 1);
    EXPECT_EQ(Pixel(pIDeep.Get(), 1, 0, 0), 255);
}

TEST(ImageCodecTest, GarbageTruncatedAndForgedFilesGiveFalse)
{
    KepPtr<IKepSurfacePool> pIPool = MakePool();
    // Collects the decoder's log lines so the test can check that refusals are logged.
    CKepTestLogCapture oCapture;
    const Bytes vetPng = Encode(MakePicture(40, 30, 3), eKepImagePNG);
    const Bytes vetJpeg = Encode(MakePicture(40, 30, 3), eKepImageJPEGStandard);

    // Empty input, lone marker bytes, short headers of other image kinds, the first 8 bytes of a
    // PNG, and PNGs with oversized dimensions must all be refused.
    std::vector<Bytes> vetBad = {
        {},
        {0xFF},
        {0xFF, 0xD8},
        {0xFF, 0xD8, 0xFF},
        {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0},
        {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        Bytes(kGray3x2, kGray3x2 + 8),
        Bytes(kForgedHuge, kForgedHuge + sizeof(kForgedHuge)),
        Bytes(kTooWide, kTooWide + sizeof(kTooWide)),
    };
    // A JPEG whose frame header claims 16000x16000 pixels.
    Bytes vetForgedJpeg = vetJpeg;
    // Finds the first 0xFF 0xC0 marker from index 2 onward. The bound i + 8 < size keeps the four
    // writes below inside the buffer, and the loop stops after the first match.
    for (size_t i = 2; i + 8 < vetForgedJpeg.size(); ++i) {
        if (vetForgedJpeg[i] == 0xFF && vetForgedJpeg[i + 1] == 0xC0) {
            vetForgedJpeg[i + 5] = 0x3E; // height 0x3E80
            vetForgedJpeg[i + 6] = 0x80;
            vetForgedJpeg[i + 7] = 0x3E; // width 0x3E80
            vetForgedJpeg[i + 8] = 0x80;
            break;
        }
    }
    vetBad.push_back(vetForgedJpeg);
    // Every cut of either file before its image data is complete.
    for (size_t n = 1; n + 12 < vetPng.size(); ++n) {
        vetBad.emplace_back(vetPng.begin(), vetPng.begin() + static_cast<long>(n));
    }
    for (size_t n = 1; n + 2 < vetJpeg.size(); ++n) {
        vetBad.emplace_back(vetJpeg.begin(), vetJpeg.begin() + static_cast<long>(n));
    }
    for (const Bytes& vetData : vetBad) {
        // Copy into an exact-size heap block so the sanitizer sees any read past the end.
        std::unique_ptr<uint8_t[]> pExact(new uint8_t[vetData.size() + 1]);
        std::copy(vetData.begin(), vetData.end(), pExact.get());
        IKepSurface* pISurface = reinterpret_cast<IKepSurface*>(&pIPool);
        // An empty input is passed as a null pointer with length 0. Every bad input must give
        // false and leave the output null.
        EXPECT_FALSE(KepImageUtils::CompressData2Surface(vetData.empty() ? nullptr : pExact.get(),
                                                         static_cast<int32_t>(vetData.size()), {}, pIPool.Get(),
                                                         &pISurface))
            << vetData.size() << " bytes";
        EXPECT_EQ(pISurface, nullptr);
    }
    // At least one level-1 line must mention "refused", and at least one log line must appear for
    // each bad input.
    EXPECT_TRUE(oCapture.Contains(1, "refused"));
    EXPECT_GE(oCapture.Lines().size(), vetBad.size());
    EXPECT_EQ(pIPool->GetLiveSurfaceCount(), 0);

    // A null output, a null pool and a negative length are each refused, even with a valid file.
    EXPECT_FALSE(KepImageUtils::CompressData2Surface(vetPng.data(), static_cast<int32_t>(vetPng.size()), {},
                                                     pIPool.Get(), nullptr));
    IKepSurface* pISurface = nullptr;
    EXPECT_FALSE(KepImageUtils::CompressData2Surface(vetPng.data(), static_cast<int32_t>(vetPng.size()), {}, nullptr,
                                                     &pISurface));
    EXPECT_FALSE(KepImageUtils::CompressData2Surface(vetPng.data(), -5, {}, pIPool.Get(), &pISurface));
}

TEST(ImageCodecTest, RandomlyDamagedFilesNeverCrash)
{
    KepPtr<IKepSurfacePool> pIPool = MakePool();
    CKepTestLogCapture oCapture; // keeps the expected error lines off the console
    std::mt19937 oRandom(1234);
    for (EKepImageCodec eCodec : {eKepImagePNG, eKepImageJPEGHigh}) {
        const Bytes vetGood = Encode(MakePicture(33, 21, 1), eCodec);
        for (int i = 0; i < 300; ++i) {
            Bytes vetDamaged = vetGood;
            // One to four bytes are damaged. The index starts at 2, so the first two bytes stay
            // intact, and XOR with a value from 1 to 255 always changes the byte.
            const int nFlips = 1 + static_cast<int>(oRandom() % 4);
            for (int f = 0; f < nFlips; ++f) {
                vetDamaged[2 + oRandom() % (vetDamaged.size() - 2)] ^= static_cast<uint8_t>(1 + oRandom() % 255);
            }
            KepPtr<IKepSurface> pISurface = Decode(vetDamaged, pIPool.Get());
            // A damaged file may still decode. If it does, its size must stay within the 16384
            // limit that surface creation enforces.
            if (pISurface) {
                EXPECT_LE(pISurface->GetWidth(), 16384);
                EXPECT_LE(pISurface->GetHeight(), 16384);
            }
        }
    }
    EXPECT_EQ(pIPool->GetLiveSurfaceCount(), 0);
}

// A stride of 23 is below 8 * 3, and 2 channels, a zero width, codec 7 and a null callback are
// refused too. The callback must never run for a refused call.
TEST(ImageCodecTest, EncodeRefusesBadArguments)
{
    const SPicture sPicture = MakePicture(8, 8, 3);
    bool bCalled = false;
    const auto fnOut = [&bCalled](const uint8_t*, size_t) { bCalled = true; };
    EXPECT_FALSE(KepImageUtils::EncodeImage(nullptr, 8, 8, 24, 3, eKepImagePNG, fnOut));
    EXPECT_FALSE(KepImageUtils::EncodeImage(sPicture.vetPixels.data(), 8, 8, 23, 3, eKepImagePNG, fnOut));
    EXPECT_FALSE(KepImageUtils::EncodeImage(sPicture.vetPixels.data(), 8, 8, 24, 2, eKepImagePNG, fnOut));
    EXPECT_FALSE(KepImageUtils::EncodeImage(sPicture.vetPixels.data(), 0, 8, 24, 3, eKepImagePNG, fnOut));
    EXPECT_FALSE(KepImageUtils::EncodeImage(sPicture.vetPixels.data(), 8, 8, 24, 3, static_cast<EKepImageCodec>(7), fnOut));
    EXPECT_FALSE(KepImageUtils::EncodeImage(sPicture.vetPixels.data(), 8, 8, 24, 3, eKepImagePNG, nullptr));
    EXPECT_FALSE(bCalled);
}

// A gray or RGB source surface of the given size with distinct pixels, placed at ptOrigin.
KepPtr<IKepSurface> MakeSource(IKepSurfacePool* pIPool, int32_t nWidth, int32_t nHeight, EKepPixelFormat eFormat,
                               SDax2DPoint ptOrigin)
{
    // Byte x of row y holds 1 + y * 16 + x. For a 5x4 RGB source the largest is 1 + 48 + 14 = 63,
    // so no source byte is ever 0, and ExpectPlaced can take 0 to mean background.
    KepPtr<IKepSurface> pISurface;
    EXPECT_TRUE(pIPool->CreateSurface(nWidth, nHeight, eFormat, pISurface.Out()));
    for (int32_t y = 0; y < nHeight; ++y) {
        for (int32_t x = 0; x < nWidth * static_cast<int32_t>(eFormat); ++x) {
            pISurface->GetData()[y * pISurface->GetStride() + x] = static_cast<uint8_t>(1 + y * 16 + x);
        }
    }
    pISurface->SetOrigin(ptOrigin);
    return pISurface;
}

// Every frame pixel is the source pixel over it, or zero outside the source.
void ExpectPlaced(const IKepSurface* pIFrame, const IKepSurface* pISrc)
{
    // Frame pixel (x, y) maps to source pixel (x - origin.x, y - origin.y). With origin {-2, 5},
    // frame pixel (0, 5) takes source pixel (2, 0).
    const SDax2DPoint ptOrigin = pISrc->GetOrigin();
    const int32_t nChannels = static_cast<int32_t>(pISrc->GetFormat());
    int nCopied = 0;
    for (int32_t y = 0; y < pIFrame->GetHeight(); ++y) {
        for (int32_t x = 0; x < pIFrame->GetWidth(); ++x) {
            const int32_t sx = x - ptOrigin.x;
            const int32_t sy = y - ptOrigin.y;
            const bool bInside = sx >= 0 && sy >= 0 && sx < pISrc->GetWidth() && sy < pISrc->GetHeight();
            for (int32_t c = 0; c < nChannels; ++c) {
                const uint8_t byExpected = bInside ? Pixel(pISrc, sx, sy, c) : 0;
                ASSERT_EQ(Pixel(pIFrame, x, y, c), byExpected) << x << "," << y << "," << c;
            }
            nCopied += bInside ? 1 : 0;
        }
    }
    // The source must overlap the frame, so the test cannot pass on an all-black frame.
    EXPECT_GT(nCopied, 0);
}

TEST(ImageUtilsTest, FillImagePlacesPixelsAtTheOriginAndClips)
{
    KepPtr<IKepSurfacePool> pIPool = MakePool();
    const SKepVideoResolution sFrame{12, 8};
    // These origins cover the interior, the top-left corner, overhang past the right and bottom
    // edges, and negative x or y that clip the left or top. For example, {10, -1} leaves only
    // frame columns 10 and 11 in rows 0 and 1 covered.
    const SDax2DPoint aOrigins[] = {{5, 2}, {0, 0}, {8, 6}, {-2, 5}, {10, -1}};
    for (EKepPixelFormat eFormat : {eKepPixelGray8, eKepPixelRGB24}) {
        for (const SDax2DPoint& ptOrigin : aOrigins) {
            SCOPED_TRACE(::testing::Message() << "origin " << ptOrigin.x << "," << ptOrigin.y << " format " << eFormat);
            KepPtr<IKepSurface> pISrc = MakeSource(pIPool.Get(), 4, 3, eFormat, ptOrigin);
            KepPtr<IKepSurface> pIFrame;
            ASSERT_EQ(KepImageUtils::FillImage(pISrc.Get(), pIPool.Get(), sFrame, pIFrame.Out()), 0);
            EXPECT_EQ(pIFrame->GetWidth(), 12);
            EXPECT_EQ(pIFrame->GetHeight(), 8);
            EXPECT_EQ(pIFrame->GetFormat(), eFormat);
            ExpectPlaced(pIFrame.Get(), pISrc.Get());
        }
    }
    KepPtr<IKepSurface> pISrc = MakeSource(pIPool.Get(), 4, 3, eKepPixelGray8, {100, 100});
    KepPtr<IKepSurface> pIFrame;
    // A source wholly outside the frame still succeeds and gives an all-zero frame, counted over
    // the full stride * 8 bytes.
    EXPECT_EQ(KepImageUtils::FillImage(pISrc.Get(), pIPool.Get(), sFrame, pIFrame.Out()), 0); // wholly outside: black
    EXPECT_EQ(std::count(pIFrame->GetData(), pIFrame->GetData() + pIFrame->GetStride() * 8, 0), pIFrame->GetStride() * 8);
    // A null source, a null pool, a zero-width frame and a null output each give a nonzero result.
    EXPECT_NE(KepImageUtils::FillImage(nullptr, pIPool.Get(), sFrame, pIFrame.Out()), 0);
    EXPECT_NE(KepImageUtils::FillImage(pISrc.Get(), nullptr, sFrame, pIFrame.Out()), 0);
    EXPECT_NE(KepImageUtils::FillImage(pISrc.Get(), pIPool.Get(), SKepVideoResolution{0, 8}, pIFrame.Out()), 0);
    EXPECT_NE(KepImageUtils::FillImage(pISrc.Get(), pIPool.Get(), sFrame, nullptr), 0);
}

Bytes ReadWholeFile(const std::string& szPath)
{
    std::ifstream oFile(szPath, std::ios::binary);
    // A file that cannot be opened yields empty bytes, which the decoder then refuses.
    return Bytes(std::istreambuf_iterator<char>(oFile), std::istreambuf_iterator<char>());
}

std::string TempName(const char* szExt)
{
    // The file name is built from a fresh GUID in the current directory, so the two temporary
    // files never share a name.
    char szGuid[KepStringUtils::KEP_GUID_TEXT_SIZE];
    KepStringUtils::CreateGUID(szGuid);
    char szPath[4096];
    EXPECT_TRUE(KepFilesUtils::MakeCurDirFileName((std::string("keptest-") + szGuid).c_str(), szExt, szPath,
                                                  sizeof(szPath)));
    return szPath;
}

TEST(ImageUtilsTest, SaveImageWritesAPngOfTheSurfaceOrOfItsPlacedFrame)
{
    KepPtr<IKepSurfacePool> pIPool = MakePool();
    KepPtr<IKepSurface> pISrc = MakeSource(pIPool.Get(), 5, 4, eKepPixelRGB24, {3, 2});
    const std::string szPlain = TempName("png");
    const std::string szFramed = TempName("png");

    // With no frame, the saved PNG must hold the surface's own 5x4 pixels from (0, 0), ignoring
    // its {3, 2} origin.
    ASSERT_EQ(KepImageUtils::SaveImage(szPlain.c_str(), pISrc.Get(), nullptr), 0);
    KepPtr<IKepSurface> pIPlain = Decode(ReadWholeFile(szPlain), pIPool.Get());
    ASSERT_TRUE(pIPlain);
    pIPlain->SetOrigin({0, 0});
    KepPtr<IKepSurface> pIUnplaced = MakeSource(pIPool.Get(), 5, 4, eKepPixelRGB24, {0, 0});
    ASSERT_EQ(pIPlain->GetWidth(), 5);
    ExpectPlaced(pIPlain.Get(), pIUnplaced.Get());

    SKepVideoResolution sFrame{10, 9};
    // With a 10x9 frame, the saved image must show the source placed at {3, 2} on a black
    // background.
    ASSERT_EQ(KepImageUtils::SaveImage(szFramed.c_str(), pISrc.Get(), &sFrame), 0);
    KepPtr<IKepSurface> pIFramed = Decode(ReadWholeFile(szFramed), pIPool.Get());
    ASSERT_TRUE(pIFramed);
    EXPECT_EQ(pIFramed->GetWidth(), 10);
    EXPECT_EQ(pIFramed->GetHeight(), 9);
    ExpectPlaced(pIFramed.Get(), pISrc.Get());

    std::remove(szPlain.c_str());
    std::remove(szFramed.c_str());
    // A null path, a null surface and an unwritable directory each give nonzero. The capture keeps
    // the expected error lines off the console.
    EXPECT_NE(KepImageUtils::SaveImage(nullptr, pISrc.Get(), nullptr), 0);
    EXPECT_NE(KepImageUtils::SaveImage(szPlain.c_str(), nullptr, nullptr), 0);
    CKepTestLogCapture oCapture;
    EXPECT_NE(KepImageUtils::SaveImage("/nonexistent-dir/x.png", pISrc.Get(), nullptr), 0);
}

} // namespace
