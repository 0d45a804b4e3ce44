// Scrambling of custom, key and kernel data, and the replay file reader.
#include "kepimagepair.h"
#include "keplaserreplay.h"
#include "kepscramble.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

TEST(Scramble, StartIndexSelectsKeyPosition)
{
    // Two-character key, start 3: 3 mod 2 = 1, so the first byte meets 'B', the second 'A'.
    const uint8_t bySrc[3] = {0x10, 0x20, 0x30};
    // Each byte is XORed with the key byte at (start + i) mod key length, so applying the same key
    // and start a second time restores the source.
    uint8_t byDst[3] = {};
    KepScrambleData("AB", 3, bySrc, byDst, 3);
    EXPECT_EQ(byDst[0], 0x10 ^ 'B');
    EXPECT_EQ(byDst[1], 0x20 ^ 'A');
    // Third byte: (3 + 2) mod 2 = 1, so it meets 'B' again.
    EXPECT_EQ(byDst[2], 0x30 ^ 'B');
    uint8_t byBack[3] = {};
    KepScrambleData("AB", 3, byDst, byBack, 3);
    EXPECT_EQ(0, memcmp(byBack, bySrc, 3));
}

TEST(Scramble, EmptyKeyCopiesAndLongKeyIsCut)
{
    const uint8_t bySrc[4] = {1, 2, 3, 4};
    uint8_t byDst[4] = {};
    // An empty key and a null key both copy the bytes unchanged to the destination.
    KepScrambleData("", 7, bySrc, byDst, 4);
    EXPECT_EQ(0, memcmp(byDst, bySrc, 4));
    KepScrambleData(nullptr, 7, bySrc, byDst, 4);
    EXPECT_EQ(0, memcmp(byDst, bySrc, 4));

    // A 64-byte field without a terminator: only 63 characters form the key.
    char szField[64];
    memset(szField, 'k', sizeof(szField));
    // Position 63, 'Q', lies past the 63-character key, so it never takes part.
    szField[62] = 'z';
    szField[63] = 'Q';
    EXPECT_EQ(KepScrambleKeyLength(szField), 63u);
    // Source and destination are the same byte and it starts at 0, so the result is the key byte
    // itself.
    uint8_t byOne = 0;
    KepScrambleData(szField, 63, &byOne, &byOne, 1); // wraps to position 0
    EXPECT_EQ(byOne, 'k');
    byOne = 0;
    // Start 62 stays inside the key and meets 'z'.
    KepScrambleData(szField, 62, &byOne, &byOne, 1);
    EXPECT_EQ(byOne, 'z');
}

TEST(Scramble, InPlaceRoundTripOverManyBytes)
{
    std::vector<uint8_t> vetData(1000);
    for (size_t i = 0; i < vetData.size(); ++i) {
        vetData[i] = static_cast<uint8_t>(i * 7);
    }
    std::vector<uint8_t> vetCopy = vetData;
    // In place over 1000 bytes with an 11-character key from start 5; the first pass must change
    // the data, and the second must undo it.
    KepScrambleData("OrviCB-0042", 5, vetCopy.data(), vetCopy.data(), vetCopy.size());
    EXPECT_NE(vetCopy, vetData);
    KepScrambleData("OrviCB-0042", 5, vetCopy.data(), vetCopy.data(), vetCopy.size());
    EXPECT_EQ(vetCopy, vetData);
}

namespace {
// Writes sText in binary mode under the test temp directory, so \r\n endings reach the reader as
// written, and returns the full path.
std::string WriteTempFile(const std::string& sName, const std::string& sText)
{
    const std::string sPath = testing::TempDir() + sName;
    FILE* p = fopen(sPath.c_str(), "wb");
    fwrite(sText.data(), 1, sText.size(), p);
    fclose(p);
    return sPath;
}
} // namespace

TEST(ReplayFile, ReadsLineSamplesAndSkipsTheRest)
{
    // Expected 100, 100, 50: the number after a leading "Line_" is taken, and lines without the
    // marker and blank ones give nothing. A marker not at the start gives nothing before any value
    // and repeats the last one, 100, after it. The \r\n ending and the missing final newline still
    // parse.
    const std::string sPath = WriteTempFile("replay_a.txt",
                                            "{\"Line_9_9__LineNO:9\"}\n"
                                            "Line_100_5__LineNO:1\r\n"
                                            "noise without the marker\n"
                                            "\n"
                                            "xx Line_ not at the start keeps 100\n"
                                            "Line_50_5__LineNO:2");
    std::vector<uint32_t> vetSeen;
    EXPECT_TRUE(KepReplayLaserFile(sPath.c_str(), [&](uint32_t t) { vetSeen.push_back(t); }));
    EXPECT_EQ(vetSeen, (std::vector<uint32_t>{100, 100, 50}));
    remove(sPath.c_str());
}

TEST(ReplayFile, StopsAtOverlongLineAndMissingFile)
{
    // A 511-character line is skipped and reading goes on, but a 512-character line ends it, so 3
    // never arrives.
    const std::string sPath = WriteTempFile("replay_b.txt", "Line_1_1__LineNO:1\n" + std::string(511, 'a') +
                                                                "\nLine_2_1__LineNO:2\n" + std::string(512, 'b') +
                                                                "\nLine_3_1__LineNO:3\n");
    std::vector<uint32_t> vetSeen;
    KepReplayLaserFile(sPath.c_str(), [&](uint32_t t) { vetSeen.push_back(t); });
    EXPECT_EQ(vetSeen, (std::vector<uint32_t>{1, 2}));
    remove(sPath.c_str());
    // A file that does not open returns false; nothing can be read, so a null callback is passed.
    EXPECT_FALSE(KepReplayLaserFile((testing::TempDir() + "no_such_replay.txt").c_str(), nullptr));
}

TEST(ImagePair, LengthsBeyondThePayloadDecodeNothing)
{
    IKepSurfacePool* pIPool = nullptr;
    ASSERT_TRUE(KepKernel::KepCreateSurfacePool(&pIPool));
    struct SCase {
        std::vector<uint8_t> vetPayload;
        int32_t nExpect;
    };
    // Payload layout: a 4-byte left length, the left bytes, a 4-byte right length, then the right
    // bytes. Every length running past the end gives the same code, and only two zero lengths
    // succeed.
    const SCase cases[] = {
        {{}, -79991},
        {{0, 0, 0, 0}, -79991},                                  // no right length
        {{5, 0, 0, 0, 1, 2, 3, 4}, -79991},                      // left claims 5, 4 present
        {{0, 0, 0, 0, 1, 0, 0, 0}, -79991},                      // right claims 1, none present
        {{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, -79991},          // left length near 4 GiB
        {{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2}, -79991},    // right length near 2 GiB
        {{0, 0, 0, 0, 0, 0, 0, 0}, 0},                           // both empty: nothing to decode
    };
    for (const auto& c : cases) {
        IKepSurface* pILeft = nullptr;
        IKepSurface* pIRight = nullptr;
        EXPECT_EQ(KepDecodeImagePair(c.vetPayload.data(), static_cast<int32_t>(c.vetPayload.size()), {}, {}, pIPool,
                                     &pILeft, &pIRight),
                  c.nExpect);
        // On every failure, and when both lengths are zero, neither output surface is set.
        EXPECT_EQ(pILeft, nullptr);
        EXPECT_EQ(pIRight, nullptr);
    }
    IKepSurface* pILeft = nullptr;
    // A null payload with a null right output returns a different code.
    EXPECT_EQ(KepDecodeImagePair(nullptr, 0, {}, {}, pIPool, &pILeft, nullptr), -79993);
    SafeRelease(pIPool);
}

TEST(ImagePair, DecodesBothImagesAtTheirOrigins)
{
    IKepSurfacePool* pIPool = nullptr;
    ASSERT_TRUE(KepKernel::KepCreateSurfacePool(&pIPool));
    const int nW = 16;
    const int nH = 8;
    std::vector<uint8_t> vetLeftPix(nW * nH);
    std::vector<uint8_t> vetRightPix(nW * nH);
    for (int i = 0; i < nW * nH; ++i) {
        vetLeftPix[i] = static_cast<uint8_t>(i);
        vetRightPix[i] = static_cast<uint8_t>(255 - i);
    }
    std::vector<uint8_t> vetPayload;
    // Appends each PNG prefixed by its length as 4 bytes in host order, building the layout the
    // decoder reads: left first, then right.
    auto fnAppend = [&](const std::vector<uint8_t>& vetPix) {
        KepImageUtils::EncodeImage(vetPix.data(), nW, nH, nW, 1, eKepImagePNG, [&](const uint8_t* p, size_t n) {
            const uint32_t nLen = static_cast<uint32_t>(n);
            vetPayload.insert(vetPayload.end(), reinterpret_cast<const uint8_t*>(&nLen),
                              reinterpret_cast<const uint8_t*>(&nLen) + 4);
            vetPayload.insert(vetPayload.end(), p, p + n);
        });
    };
    fnAppend(vetLeftPix);
    fnAppend(vetRightPix);
    // Only entries 0, 2, 4 and 6 are non-zero; KepRoiOrigin on each half gives (10, 20) and (30,
    // 40).
    const int32_t nRoi[8] = {10, 0, 20, 0, 30, 0, 40, 0};
    IKepSurface* pILeft = nullptr;
    IKepSurface* pIRight = nullptr;
    ASSERT_EQ(KepDecodeImagePair(vetPayload.data(), static_cast<int32_t>(vetPayload.size()), KepRoiOrigin(nRoi),
                                 KepRoiOrigin(nRoi + 4), pIPool, &pILeft, &pIRight),
              0);
    ASSERT_NE(pILeft, nullptr);
    ASSERT_NE(pIRight, nullptr);
    EXPECT_EQ(pILeft->GetOrigin().x, 10);
    EXPECT_EQ(pILeft->GetOrigin().y, 20);
    EXPECT_EQ(pIRight->GetOrigin().x, 30);
    EXPECT_EQ(pIRight->GetOrigin().y, 40);
    ASSERT_EQ(pILeft->GetWidth(), nW);
    ASSERT_EQ(pIRight->GetHeight(), nH);
    for (int y = 0; y < nH; ++y) {
        for (int x = 0; x < nW; ++x) {
            // Rows are addressed by stride, which may be wider than nW, while the source is packed
            // at nW bytes per row.
            ASSERT_EQ(pILeft->GetData()[y * pILeft->GetStride() + x], vetLeftPix[y * nW + x]);
            ASSERT_EQ(pIRight->GetData()[y * pIRight->GetStride() + x], vetRightPix[y * nW + x]);
        }
    }
    SafeRelease(pILeft);
    SafeRelease(pIRight);
    SafeRelease(pIPool);
}

TEST(ImagePair, EmptyLeftStillDecodesTheRight)
{
    IKepSurfacePool* pIPool = nullptr;
    ASSERT_TRUE(KepKernel::KepCreateSurfacePool(&pIPool));
    const std::vector<uint8_t> vetPix(8 * 4, 77);
    // Four zero bytes give left length 0, followed by the right length and PNG.
    std::vector<uint8_t> vetPayload(4, 0); // L = 0
    KepImageUtils::EncodeImage(vetPix.data(), 8, 4, 8, 1, eKepImagePNG, [&](const uint8_t* p, size_t n) {
        const uint32_t nLen = static_cast<uint32_t>(n);
        vetPayload.insert(vetPayload.end(), reinterpret_cast<const uint8_t*>(&nLen),
                          reinterpret_cast<const uint8_t*>(&nLen) + 4);
        vetPayload.insert(vetPayload.end(), p, p + n);
    });
    IKepSurface* pILeft = nullptr;
    IKepSurface* pIRight = nullptr;
    // Empty left origin and right origin (5, 6); the check below reads y = 6.
    ASSERT_EQ(KepDecodeImagePair(vetPayload.data(), static_cast<int32_t>(vetPayload.size()), {}, {5, 6}, pIPool, &pILeft,
                                 &pIRight),
              0);
    // A zero left length leaves pILeft null but does not stop the right image from decoding.
    EXPECT_EQ(pILeft, nullptr);
    ASSERT_NE(pIRight, nullptr);
    EXPECT_EQ(pIRight->GetWidth(), 8);
    EXPECT_EQ(pIRight->GetData()[0], 77);
    EXPECT_EQ(pIRight->GetOrigin().y, 6);
    SafeRelease(pIRight);
    SafeRelease(pIPool);
}
