// Image codecs on the stb headers (decoding, PNG and JPEG writing): the build for platforms without TurboJPEG and libpng.
#include "kepimagecodec.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// The implementations are compiled here, private to this file, with only the two formats we accept.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
// Matches kMaxImageSide in the header, so stb_image itself refuses any side longer than the kernel
// accepts.
#define STBI_MAX_DIMENSIONS 16384
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#endif
#include <stb_image.h>
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

// Frees what stb_image returned.
struct SStbFree {
    // Used as the deleter of a unique_ptr, so decoded pixels are freed on every return path of
    // DecodeInto.
    void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

uint16_t Be16(const uint8_t* p)
{
    // Reads a big-endian 16-bit value, as JPEG stores lengths: {0x01, 0x02} gives 258.
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// A Huffman table segment whose tables claim more than 256 codes makes stb_image write past its code arrays;
// such segments are refused before stb sees them.
bool IsSoundHuffmanSegment(const uint8_t* pSegment, size_t nLength)
{
    // A segment may hold several tables back to back. Each has one class/id byte, sixteen count
    // bytes and then as many code values as the counts add up to.
    size_t i = 0;
    while (i < nLength) {
        // The high nibble (table class) must be 0 or 1 and the low nibble (table id) 0 to 3. At
        // least 17 bytes must remain for the header.
        if (i + 17 > nLength || (pSegment[i] >> 4) > 1 || (pSegment[i] & 15) > 3) {
            return false;
        }
        size_t nCodes = 0;
        for (size_t k = 1; k <= 16; ++k) {
            nCodes += pSegment[i + k];
        }
        if (nCodes > 256 || i + 17 + nCodes > nLength) {
            return false;
        }
        // Example: counts that sum to 12 make this table take 17 + 12 = 29 bytes, and the next
        // table starts there.
        i += 17 + nCodes;
    }
    return true;
}

// stb_image fills a JPEG whose entropy data breaks off with grey and calls it good; a file is whole only when
// its segments lead, through the scans, to the end-of-image marker.
bool IsWholeJpeg(const uint8_t* pData, int32_t nLength)
{
    const size_t nSize = static_cast<size_t>(nLength);
    // The walk starts after the first two bytes. Every step must then land on a 0xFF marker byte,
    // or the file is refused.
    size_t i = 2; // after SOI
    while (i + 1 < nSize) {
        if (pData[i] != 0xFF) {
            return false;
        }
        const uint8_t byMarker = pData[i + 1];
        if (byMarker == 0xFF) { // fill byte
            ++i;
            continue;
        }
        if (byMarker == 0xD9) {
            return true;
        }
        if (byMarker == 0x01 || (byMarker >= 0xD0 && byMarker <= 0xD7)) { // no length field
            i += 2;
            continue;
        }
        // Two length bytes must still lie inside the data before Be16 may read them.
        if (i + 3 >= nSize) {
            return false;
        }
        // A segment length counts its own two length bytes, hence the minimum of 2 and the jump of
        // 2 + nSegment past the marker.
        const size_t nSegment = Be16(pData + i + 2);
        if (nSegment < 2 || i + 2 + nSegment > nSize) {
            return false;
        }
        // 0xC4 is the Huffman table segment, checked here so stb never reads a table with too many
        // codes.
        if (byMarker == 0xC4 && !IsSoundHuffmanSegment(pData + i + 4, nSegment - 2)) {
            return false;
        }
        i += 2 + nSegment;
        // Only a start-of-scan segment (0xDA) is followed by entropy-coded data. Every other
        // segment is followed straight away by the next marker.
        if (byMarker != 0xDA) {
            continue;
        }
        // Entropy-coded data: a marker is 0xFF followed by neither a stuffed zero nor a restart marker.
        while (i + 1 < nSize) {
            if (pData[i] == 0xFF && pData[i + 1] != 0x00 && !(pData[i + 1] >= 0xD0 && pData[i + 1] <= 0xD7) &&
                pData[i + 1] != 0xFF) {
                // The outer loop resumes at this marker, which may be another scan or the end of
                // the image. Data that runs out before the end marker gives false.
                break;
            }
            ++i;
        }
    }
    return false;
}

// sRGB sample <-> linear light, for compositing alpha onto black the way libpng's simplified reader does.
float ToLinear(uint8_t by)
{
    const float f = static_cast<float>(by) / 255.0f;
    // Standard sRGB decoding: 0 maps to 0.0 and 255 maps to 1.0.
    return f <= 0.04045f ? f / 12.92f : std::pow((f + 0.055f) / 1.055f, 2.4f);
}

uint8_t FromLinear(float f)
{
    const float s = f <= 0.0031308f ? f * 12.92f : 1.055f * std::pow(f, 1.0f / 2.4f) - 0.055f;
    const long n = std::lround(s * 255.0f);
    // Rounded and clamped, so float error near the ends cannot leave the range 0 to 255.
    return static_cast<uint8_t>(n < 0 ? 0 : (n > 255 ? 255 : n));
}

uint8_t Composite(uint8_t byValue, uint8_t byAlpha)
{
    // Full and zero alpha skip the pow calls and give exact results.
    if (byAlpha == 255) {
        return byValue;
    }
    if (byAlpha == 0) {
        return 0;
    }
    // Example: value 255 with alpha 128 is 1.0 × 0.502 in linear light, which encodes back to
    // about 0.737 and stores 188.
    return FromLinear(ToLinear(byValue) * (static_cast<float>(byAlpha) / 255.0f));
}

// Decodes into the surface: nFileComp is what the file holds (1 to 4), the surface has 1 or 3 channels.
bool DecodeInto(const uint8_t* pData, int32_t nLength, int nFileComp, const char* szKind,
                IKepSurfacePool* pISurfacePool, KepPtr<IKepSurface>& pISurface)
{
    // The alpha channel is requested only when the file has one. stb converts the file to
    // nChannels + 1 samples, which are composited down to the surface's 1 or 3 channels.
    const bool bAlpha = nFileComp == 2 || nFileComp == 4;
    const bool bColor = nFileComp >= 3;
    const int nChannels = bColor ? 3 : 1;
    int nWidth = 0;
    int nHeight = 0;
    int nComp = 0;
    std::unique_ptr<stbi_uc, SStbFree> pPixels(
        stbi_load_from_memory(pData, nLength, &nWidth, &nHeight, &nComp, nChannels + (bAlpha ? 1 : 0)));
    if (!pPixels) {
        KepLogUtils::PrintLog(1, "Image decode: %s data damaged (%s)", szKind, stbi_failure_reason());
        return false;
    }
    const EKepPixelFormat eFormat = bColor ? eKepPixelRGB24 : eKepPixelGray8;
    // The surface comes from the pool and is handed back through pISurface.
    if (!pISurfacePool->CreateSurface(nWidth, nHeight, eFormat, pISurface.Out())) {
        KepLogUtils::PrintLog(1, "Image decode: no %dx%d surface", nWidth, nHeight);
        return false;
    }
    const int nSrcPixel = nChannels + (bAlpha ? 1 : 0);
    const stbi_uc* pSrc = pPixels.get();
    uint8_t* pDst = pISurface->GetData();
    for (int y = 0; y < nHeight; ++y) {
        const stbi_uc* pRow = pSrc + static_cast<size_t>(y) * static_cast<size_t>(nWidth) * nSrcPixel;
        // The surface stride may be wider than a packed row, so rows are copied one at a time
        // rather than in one block.
        uint8_t* pOut = pDst + static_cast<size_t>(y) * static_cast<size_t>(pISurface->GetStride());
        if (!bAlpha) {
            std::memcpy(pOut, pRow, static_cast<size_t>(nWidth) * nChannels);
            continue;
        }
        for (int x = 0; x < nWidth; ++x) {
            const stbi_uc* pIn = pRow + static_cast<size_t>(x) * nSrcPixel;
            for (int c = 0; c < nChannels; ++c) {
                // pIn[nChannels] is the alpha sample, which stb places last in each pixel.
                pOut[x * nChannels + c] = Composite(pIn[c], pIn[nChannels]);
            }
        }
    }
    return true;
}

bool Decode(const uint8_t* pData, int32_t nLength, const char* szKind, IKepSurfacePool* pISurfacePool,
            KepPtr<IKepSurface>& pISurface)
{
    int nWidth = 0;
    int nHeight = 0;
    int nComp = 0;
    // Only the header is parsed here, so the size check runs before any pixel buffer is allocated.
    if (stbi_info_from_memory(pData, nLength, &nWidth, &nHeight, &nComp) == 0 || nComp < 1 || nComp > 4) {
        KepLogUtils::PrintLog(1, "Image decode: bad %s header (%s)", szKind, stbi_failure_reason());
        return false;
    }
    // Surface channels, not file channels: gray with alpha counts as 1 and RGBA counts as 3,
    // matching what DecodeInto creates.
    const int64_t nChannels = nComp >= 3 ? 3 : 1;
    if (!KepImageCodec::IsPlausibleSize(nWidth, nHeight, nChannels, nLength)) {
        KepLogUtils::PrintLog(1, "Image decode: %s of %dx%d from %d bytes refused", szKind, nWidth, nHeight, nLength);
        return false;
    }
    return DecodeInto(pData, nLength, nComp, szKind, pISurfacePool, pISurface);
}

// Collects stb_image_write's output pieces into one file.
void AppendOut(void* pContext, void* pData, int nSize)
{
    // Called once for each piece the writer emits. Appending keeps the pieces in order, so the
    // vector ends up holding the whole file.
    auto* pOut = static_cast<std::vector<uint8_t>*>(pContext);
    const auto* p = static_cast<const uint8_t*>(pData);
    if (nSize > 0) {
        pOut->insert(pOut->end(), p, p + nSize);
    }
}

// stb_image_write stores every JPEG as three components; a gray picture is written here as a one-component
// baseline JPEG with the writer's own luminance tables and block coder, so gray stays gray after a round trip.
// clang-format off
const unsigned char kDcLumCodes[] = {0,0,1,5,1,1,1,1,1,1,0,0,0,0,0,0,0};
const unsigned char kDcLumValues[] = {0,1,2,3,4,5,6,7,8,9,10,11};
const unsigned char kAcLumCodes[] = {0,0,2,1,3,3,2,4,3,5,5,4,4,0,0,1,0x7d};
const unsigned char kAcLumValues[] = {
    0x01,0x02,0x03,0x00,0x04,0x11,0x05,0x12,0x21,0x31,0x41,0x06,0x13,0x51,0x61,0x07,0x22,0x71,0x14,0x32,0x81,0x91,0xa1,0x08,
    0x23,0x42,0xb1,0xc1,0x15,0x52,0xd1,0xf0,0x24,0x33,0x62,0x72,0x82,0x09,0x0a,0x16,0x17,0x18,0x19,0x1a,0x25,0x26,0x27,0x28,
    0x29,0x2a,0x34,0x35,0x36,0x37,0x38,0x39,0x3a,0x43,0x44,0x45,0x46,0x47,0x48,0x49,0x4a,0x53,0x54,0x55,0x56,0x57,0x58,0x59,
    0x5a,0x63,0x64,0x65,0x66,0x67,0x68,0x69,0x6a,0x73,0x74,0x75,0x76,0x77,0x78,0x79,0x7a,0x83,0x84,0x85,0x86,0x87,0x88,0x89,
    0x8a,0x92,0x93,0x94,0x95,0x96,0x97,0x98,0x99,0x9a,0xa2,0xa3,0xa4,0xa5,0xa6,0xa7,0xa8,0xa9,0xaa,0xb2,0xb3,0xb4,0xb5,0xb6,
    0xb7,0xb8,0xb9,0xba,0xc2,0xc3,0xc4,0xc5,0xc6,0xc7,0xc8,0xc9,0xca,0xd2,0xd3,0xd4,0xd5,0xd6,0xd7,0xd8,0xd9,0xda,0xe1,0xe2,
    0xe3,0xe4,0xe5,0xe6,0xe7,0xe8,0xe9,0xea,0xf1,0xf2,0xf3,0xf4,0xf5,0xf6,0xf7,0xf8,0xf9,0xfa
    };
const unsigned short kYDcHuff[256][2] = { {0,2},{2,3},{3,3},{4,3},{5,3},{6,3},{14,4},{30,5},{62,6},{126,7},{254,8},{510,9}};
const unsigned short kYAcHuff[256][2] = {
    {10,4},{0,2},{1,2},{4,3},{11,4},{26,5},{120,7},{248,8},{1014,10},{65410,16},{65411,16},{0,0},{0,0},{0,0},{0,0},{0,0},{0,0},
    {12,4},{27,5},{121,7},{502,9},{2038,11},{65412,16},{65413,16},{65414,16},{65415,16},{65416,16},{0,0},{0,0},{0,0},{0,0},{0,0},{0,0},
    {28,5},{249,8},{1015,10},{4084,12},{65417,16},{65418,16},{65419,16},{65420,16},{65421,16},{65422,16},{0,0},{0,0},{0,0},{0,0},{0,0},{0,0},
    {58,6},{503,9},{4085,12},{65423,16},{65424,16},{65425,16},{65426,16},{65427,16},{65428,16},{65429,16},{0,0},{0,0},{0,0},{0,0},{0,0},{0,0},
    {59,6},{1016,10},{65430,16},{65431,16},{65432,16},{65433,16},{65434,16},{65435,16},{65436,16},{65437,16},{0,0},{0,0},{0,0},{0,0},{0,0},{0,0},
    {122,7},{2039,11},{65438,16},{65439,16},{65440,16},{65441,16},{65442,16},{65443,16},{65444,16},{65445,16},{0,0},{0,0},{0,0},{0,0},{0,0},{0,0},
    {123,7},{4086,12},{65446,16},{65447,16},{65448,16},{65449,16},{65450,16},{65451,16},{65452,16},{65453,16},{0,0},{0,0},{0,0},{0,0},{0,0},{0,0},
    {250,8},{4087,12},{65454,16},{65455,16},{65456,16},{65457,16},{65458,16},{65459,16},{65460,16},{65461,16},{0,0},{0,0},{0,0},{0,0},{0,0},{0,0},
    {504,9},{32704,15},{65462,16},{65463,16},{65464,16},{65465,16},{65466,16},{65467,16},{65468,16},{65469,16},{0,0},{0,0},{0,0},{0,0},{0,0},{0,0},
    {505,9},{65470,16},{65471,16},{65472,16},{65473,16},{65474,16},{65475,16},{65476,16},{65477,16},{65478,16},{0,0},{0,0},{0,0},{0,0},{0,0},{0,0},
    {506,9},{65479,16},{65480,16},{65481,16},{65482,16},{65483,16},{65484,16},{65485,16},{65486,16},{65487,16},{0,0},{0,0},{0,0},{0,0},{0,0},{0,0},
    {1017,10},{65488,16},{65489,16},{65490,16},{65491,16},{65492,16},{65493,16},{65494,16},{65495,16},{65496,16},{0,0},{0,0},{0,0},{0,0},{0,0},{0,0},
    {1018,10},{65497,16},{65498,16},{65499,16},{65500,16},{65501,16},{65502,16},{65503,16},{65504,16},{65505,16},{0,0},{0,0},{0,0},{0,0},{0,0},{0,0},
    {2040,11},{65506,16},{65507,16},{65508,16},{65509,16},{65510,16},{65511,16},{65512,16},{65513,16},{65514,16},{0,0},{0,0},{0,0},{0,0},{0,0},{0,0},
    {65515,16},{65516,16},{65517,16},{65518,16},{65519,16},{65520,16},{65521,16},{65522,16},{65523,16},{65524,16},{0,0},{0,0},{0,0},{0,0},{0,0},
    {2041,11},{65525,16},{65526,16},{65527,16},{65528,16},{65529,16},{65530,16},{65531,16},{65532,16},{65533,16},{65534,16},{0,0},{0,0},{0,0},{0,0},{0,0}
    };
const int kYQuant[] = {16,11,10,16,24,40,51,61,12,12,14,19,26,58,60,55,14,13,16,24,40,57,69,56,14,17,22,29,51,87,80,62,18,22,
    37,56,68,109,103,77,24,35,55,64,81,104,113,92,49,64,78,87,103,121,120,101,72,92,95,98,112,100,103,99};
const float kAasf[] = { 1.0f * 2.828427125f, 1.387039845f * 2.828427125f, 1.306562965f * 2.828427125f, 1.175875602f * 2.828427125f,
    1.0f * 2.828427125f, 0.785694958f * 2.828427125f, 0.541196100f * 2.828427125f, 0.275899379f * 2.828427125f };
// clang-format on

int WriteGrayJpeg(stbi__write_context* s, int nWidth, int nHeight, const uint8_t* pData, int nQuality)
{
    // Quality is clamped to the range 1 to 100 and turned into a percentage scale: 75 gives 50, 95
    // gives 10, and 25 gives 200.
    int nScale = nQuality < 1 ? 1 : (nQuality > 100 ? 100 : nQuality);
    nScale = nScale < 50 ? 5000 / nScale : 200 - nScale * 2;
    unsigned char byTable[64];
    for (int i = 0; i < 64; ++i) {
        // Example at quality 75: a base entry of 16 becomes (16 × 50 + 50) / 100 = 8. Entries are
        // kept between 1 and 255 so each fits one byte.
        const int n = (kYQuant[i] * nScale + 50) / 100;
        // The byte table is stored in zigzag order, the order in which it is written to the file.
        byTable[stbiw__jpg_ZigZag[i]] = static_cast<unsigned char>(n < 1 ? 1 : (n > 255 ? 255 : n));
    }
    float fdtbl[64];
    for (int row = 0, k = 0; row < 8; ++row) {
        for (int col = 0; col < 8; ++col, ++k) {
            // Reading through the same zigzag index gets the scaled entry back in natural order.
            // It is combined with the row and column factors in kAasf into the divisors that the
            // block coder uses.
            fdtbl[k] = 1 / (byTable[stbiw__jpg_ZigZag[k]] * kAasf[row] * kAasf[col]);
        }
    }
    static const unsigned char byHead0[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1,
                                            0, 1, 0, 0, 0xFF, 0xDB, 0, 0x43, 0};
    // Height and width are stored as two big-endian bytes each, which kMaxImageSide fits.
    const unsigned char byFrame[] = {0xFF, 0xC0, 0, 0x0B, 8, static_cast<unsigned char>(nHeight >> 8),
                                     static_cast<unsigned char>(nHeight), static_cast<unsigned char>(nWidth >> 8),
                                     static_cast<unsigned char>(nWidth), 1, 1, 0x11, 0,
                                     // one DHT segment: 2 + (1 + 16 + 12) + (1 + 16 + 162) bytes
                                     0xFF, 0xC4, 0, 0xD2, 0x00};
    static const unsigned char byScan[] = {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 0x3F, 0};
    // Write order: fixed header, quantization table, frame header with the start of the Huffman
    // segment, DC counts and values, the AC table's class/id byte, AC counts and values, scan
    // header, coded blocks, end marker.
    s->func(s->context, const_cast<unsigned char*>(byHead0), sizeof byHead0);
    s->func(s->context, byTable, sizeof byTable);
    s->func(s->context, const_cast<unsigned char*>(byFrame), sizeof byFrame);
    // The first byte of each count array is skipped, so sixteen count bytes are written.
    s->func(s->context, const_cast<unsigned char*>(kDcLumCodes + 1), sizeof kDcLumCodes - 1);
    s->func(s->context, const_cast<unsigned char*>(kDcLumValues), sizeof kDcLumValues);
    // This byte opens the second table inside the same Huffman segment: class 1, id 0.
    stbiw__putc(s, 0x10);
    s->func(s->context, const_cast<unsigned char*>(kAcLumCodes + 1), sizeof kAcLumCodes - 1);
    s->func(s->context, const_cast<unsigned char*>(kAcLumValues), sizeof kAcLumValues);
    s->func(s->context, const_cast<unsigned char*>(byScan), sizeof byScan);

    // Seven one bits, used to fill the last partial byte of coded data before the end marker.
    static const unsigned short nFillBits[] = {0x7F, 7};
    int nDC = 0;
    int nBitBuf = 0;
    int nBitCnt = 0;
    // The image is coded in 8 × 8 blocks, left to right and top to bottom.
    for (int y = 0; y < nHeight; y += 8) {
        for (int x = 0; x < nWidth; x += 8) {
            float fBlock[64];
            for (int row = 0, pos = 0; row < 8; ++row) {
                const int nRow = y + row < nHeight ? y + row : nHeight - 1; // edge rows and columns repeat
                for (int col = 0; col < 8; ++col, ++pos) {
                    const int nCol = x + col < nWidth ? x + col : nWidth - 1;
                    // Example: with a width of 10, the second block column reads columns 8 and 9
                    // and then repeats column 9 six times. Samples are shifted down by 128. Rows
                    // are read as packed, which EncodeJpeg guarantees.
                    fBlock[pos] = static_cast<float>(pData[static_cast<size_t>(nRow) * nWidth + nCol]) - 128.0f;
                }
            }
            // Each block's DC value is coded relative to the previous block's, so the returned DC
            // carries on to the next call.
            nDC = stbiw__jpg_processDU(s, &nBitBuf, &nBitCnt, fBlock, 8, fdtbl, nDC, kYDcHuff, kYAcHuff);
        }
    }
    stbiw__jpg_writeBits(s, &nBitBuf, &nBitCnt, nFillBits);
    stbiw__putc(s, 0xFF);
    stbiw__putc(s, 0xD9);
    return 1;
}

} // namespace

namespace KepImageCodec {

bool DecodeJpeg(const uint8_t* pData, int32_t nLength, IKepSurfacePool* pISurfacePool, KepPtr<IKepSurface>& pISurface)
{
    // The structural walk runs first, so stb never sees a truncated file or an oversized Huffman
    // table.
    if (!IsWholeJpeg(pData, nLength)) {
        KepLogUtils::PrintLog(1, "Image decode: JPEG data damaged (segments or end of image)");
        return false;
    }
    return Decode(pData, nLength, "JPEG", pISurfacePool, pISurface);
}

bool DecodePng(const uint8_t* pData, int32_t nLength, IKepSurfacePool* pISurfacePool, KepPtr<IKepSurface>& pISurface)
{
    return Decode(pData, nLength, "PNG", pISurfacePool, pISurface);
}

bool EncodePng(const uint8_t* pPixels, int32_t nWidth, int32_t nHeight, int32_t nStride, int32_t nChannels,
               const FnOut& fnOut)
{
    std::vector<uint8_t> vetOut;
    // stb takes the stride directly here, so PNG needs no packing. Empty output is treated as a
    // failure as well.
    if (stbi_write_png_to_func(AppendOut, &vetOut, nWidth, nHeight, nChannels, pPixels, nStride) == 0 ||
        vetOut.empty()) {
        KepLogUtils::PrintLog(1, "Image encode: PNG failed");
        return false;
    }
    fnOut(vetOut.data(), vetOut.size());
    return true;
}

bool EncodeJpeg(const uint8_t* pPixels, int32_t nWidth, int32_t nHeight, int32_t nStride, int32_t nChannels,
                bool bHigh, const FnOut& fnOut)
{
    // The JPEG writer takes packed rows only.
    const size_t nRowBytes = static_cast<size_t>(nWidth) * static_cast<size_t>(nChannels);
    std::vector<uint8_t> vetPacked;
    const uint8_t* pSource = pPixels;
    if (static_cast<size_t>(nStride) != nRowBytes) {
        // Example: a width of 100 with 3 channels and a stride of 304 gives 300-byte rows copied
        // into a 300 × height buffer.
        vetPacked.resize(nRowBytes * static_cast<size_t>(nHeight));
        for (int32_t y = 0; y < nHeight; ++y) {
            std::memcpy(vetPacked.data() + static_cast<size_t>(y) * nRowBytes,
                        pPixels + static_cast<size_t>(y) * static_cast<size_t>(nStride), nRowBytes);
        }
        pSource = vetPacked.data();
    }
    // The writer keeps full chroma above quality 90 and halves it below, as the high and standard modes want.
    std::vector<uint8_t> vetOut;
    const int nQuality = bHigh ? kJpegQualityHigh : kJpegQualityStandard;
    int nWritten = 0;
    if (nChannels == 1) {
        stbi__write_context sContext = {};
        // The gray path drives stb_image_write's own context and callback with WriteGrayJpeg, so
        // its output lands in the same vector as the colour path.
        stbi__start_write_callbacks(&sContext, AppendOut, &vetOut);
        nWritten = WriteGrayJpeg(&sContext, nWidth, nHeight, pSource, nQuality);
    } else {
        nWritten = stbi_write_jpg_to_func(AppendOut, &vetOut, nWidth, nHeight, nChannels, pSource, nQuality);
    }
    // Either path counts as failed when it returns 0 or emits nothing, and then fnOut is not
    // called.
    if (nWritten == 0 || vetOut.empty()) {
        KepLogUtils::PrintLog(1, "Image encode: JPEG failed");
        return false;
    }
    fnOut(vetOut.data(), vetOut.size());
    return true;
}

} // namespace KepImageCodec
