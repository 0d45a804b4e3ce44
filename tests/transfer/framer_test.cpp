// Stream framing without a socket: chunk boundaries, marker search window, length limits, pool failures.
#include "kepobject.h"
#include "kepstreamframer.h"
#include "transfertestutil.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Each test gets a fresh pool and a framer set up with the OrviCB description. TearDown resets the
// framer and then requires every pool block to be back, so a test that leaves a block out fails
// there even if its own checks pass.
class FramerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body, so no test runs without a pool and an
        // initialised framer.
        ASSERT_TRUE(KepKernel::KepCreateMemBlockPool(m_pPool.Out()));
        ASSERT_EQ(m_oFramer.Init(SKepProtocolInfo::OrviCB(), m_pPool.Get()), CKepStreamFramer::EResult::eOK);
    }
    void TearDown() override
    {
        // Reset comes before the count because a test may stop with a package half fed; the check
        // expects Reset to give back the block held for it.
        m_oFramer.Reset();
        // Every block handed out went back to the pool.
        EXPECT_EQ(m_pPool->GetLiveBlockCount(), 0);
    }

    // Feeds the stream cut at the given offsets; returns the packages delivered.
    std::vector<std::vector<uint8_t>> FeedCut(const std::vector<uint8_t>& byStream, std::vector<size_t> vetCuts,
                                              CKepStreamFramer::EResult* peResult = nullptr)
    {
        std::vector<std::vector<uint8_t>> vetOut;
        // Copies each delivered block and checks the block's GetSize against the length of that
        // copy.
        const auto fn = [&](IKepMemBlock* p) {
            vetOut.push_back(BlockBytes(p));
            EXPECT_EQ(p->GetSize(), static_cast<int32_t>(vetOut.back().size()));
        };
        // The stream end is added as the last cut so the bytes after the final cut are fed. With
        // no cuts the whole stream goes in one Feed; cuts {5} on a 24-byte stream feed 5 then 19
        // bytes.
        vetCuts.push_back(byStream.size());
        size_t nPos = 0;
        CKepStreamFramer::EResult eResult = CKepStreamFramer::EResult::eOK;
        for (size_t nCut : vetCuts) {
            // A cut before the current position or past the end is skipped, so random cut lists
            // may overshoot; a repeated cut feeds a zero-length chunk.
            if (nCut < nPos || nCut > byStream.size()) {
                continue;
            }
            eResult = m_oFramer.Feed(byStream.data() + nPos, static_cast<int32_t>(nCut - nPos), fn);
            nPos = nCut;
            // The first non-eOK result stops feeding and is the one reported; packages delivered
            // before it stay in the returned list.
            if (eResult != CKepStreamFramer::EResult::eOK) {
                break;
            }
        }
        if (peResult != nullptr) {
            *peResult = eResult;
        }
        return vetOut;
    }

    KepPtr<IKepMemBlockPool> m_pPool;
    CKepStreamFramer m_oFramer;
};

// Joins byte vectors in order; used to build streams of packages and noise.
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> lst)
{
    std::vector<uint8_t> by;
    for (const auto& v : lst) {
        by.insert(by.end(), v.begin(), v.end());
    }
    return by;
}

TEST_F(FramerTest, HandWrittenEmptyPackageIsOneBlockOf24Bytes)
{
    // Group 3, item 10, action 1, id 0x1234, no payload: written out byte by byte.
    const std::vector<uint8_t> by = {0x63, 0x6D, 0x64, 0x73, 0x34, 0x12, 0x00, 0x00, 0x0A, 0x00, 0x01, 0x03,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x63, 0x6D, 0x64, 0x65};
    // No cuts, so all 24 bytes go to the framer in one Feed.
    const auto vet = FeedCut(by, {});
    ASSERT_EQ(vet.size(), 1u);
    EXPECT_EQ(vet[0], by);
    // Nothing is held over once the only package has been delivered.
    EXPECT_TRUE(m_oFramer.IsIdle());
}

TEST_F(FramerTest, ChunkingDoesNotChangeWhatIsDelivered)
{
    // Payloads of 33, 4 and 0 bytes, so the cases below cross headers, payloads and tails of
    // different lengths.
    const auto byA = TestPackage(5, 6, 4, 77, TestBytes(33, 1));
    const auto byB = TestPackage(9, 3, 6, 78, {0, 0, 0, 0});
    const auto byC = TestPackage(1, 16, 4, 79, {});
    const auto byStream = Concat({byA, byB, byC});

    struct SCase {
        const char* szName;
        std::vector<size_t> vetCuts;
    };
    std::vector<SCase> vetCases;
    vetCases.push_back({"all at once", {}});
    std::vector<size_t> vetBytes;
    // Cuts at every offset from 1 to size-1 make each Feed exactly one byte.
    for (size_t i = 1; i < byStream.size(); ++i) {
        vetBytes.push_back(i);
    }
    vetCases.push_back({"one byte at a time", vetBytes});
    // A split at every offset of the first header and of the second header.
    for (size_t i = 1; i <= 20; ++i) {
        // With a 20-byte header, i from 1 to 20 covers every split inside it, up to the cut
        // exactly at the payload start.
        vetCases.push_back({"split in first header", {i}});
        vetCases.push_back({"split in second header", {byA.size() + i}});
    }
    // Header, then payload, then tail; and a cut just before and after the boundary of two packages.
    vetCases.push_back({"header / body / tail", {20, byA.size() - 4}});
    // One byte of A's tail arrives alone, then A's last byte together with B's first.
    vetCases.push_back({"around the package boundary", {byA.size() - 1, byA.size() + 1}});

    for (const SCase& sCase : vetCases) {
        // Reset between cases so one case's leftovers cannot affect the next.
        m_oFramer.Reset();
        const auto vet = FeedCut(byStream, sCase.vetCuts);
        ASSERT_EQ(vet.size(), 3u) << sCase.szName;
        EXPECT_EQ(vet[0], byA) << sCase.szName;
        EXPECT_EQ(vet[1], byB) << sCase.szName;
        EXPECT_EQ(vet[2], byC) << sCase.szName;
        EXPECT_TRUE(m_oFramer.IsIdle()) << sCase.szName;
    }
}

TEST_F(FramerTest, TwoPackagesInOneChunkAreDeliveredInOrder)
{
    const auto byA = TestPackage(2, 2, 4, 1, TestBytes(8, 3));
    const auto byB = TestPackage(2, 2, 4, 2, TestBytes(9, 4));
    const auto vet = FeedCut(Concat({byA, byB}), {});
    ASSERT_EQ(vet.size(), 2u);
    EXPECT_EQ(vet[0], byA);
    EXPECT_EQ(vet[1], byB);
}

TEST_F(FramerTest, MarkerWithinFirstSixteenBytesOfHeldHeaderIsFound)
{
    const auto byPackage = TestPackage(7, 11, 6, 4242, TestBytes(5, 9));
    for (size_t k = 1; k <= 15; ++k) {
        // Garbage that even starts like the marker, to test the whole-marker compare.
        std::vector<uint8_t> byGarbage(k, 0x5A);
        // For k of 1 or 2 the garbage only starts with a lone 'c'; from k=3 it ends in c, m, d
        // right before the real marker, so the real marker follows a partial match.
        byGarbage[0] = 'c';
        if (k >= 3) {
            byGarbage[k - 3] = 'c';
            byGarbage[k - 2] = 'm';
            byGarbage[k - 1] = 'd';
        }
        // Each offset is checked once as a single Feed and once byte by byte, so the held header
        // is also assembled from many calls.
        for (const bool bBytewise : {false, true}) {
            m_oFramer.Reset();
            const auto byStream = Concat({byGarbage, byPackage});
            std::vector<size_t> vetCuts;
            if (bBytewise) {
                for (size_t i = 1; i < byStream.size(); ++i) {
                    vetCuts.push_back(i);
                }
            }
            const auto vet = FeedCut(byStream, vetCuts);
            ASSERT_EQ(vet.size(), 1u) << "offset " << k;
            EXPECT_EQ(vet[0], byPackage) << "offset " << k;
        }
    }
}

TEST_F(FramerTest, MarkerAtSixteenToNineteenIsLostAndTheNextAlignedPackageFound)
{
    for (size_t k = 16; k <= 19; ++k) {
        m_oFramer.Reset();
        // The first package is lost with the dropped header; its remaining bytes are scanned in 20-byte
        // windows, so a payload that ends the first package on a window boundary puts the second package's
        // marker at offset 0 of a held header.
        const size_t nFirstTotal = 60 - k; // k + 24 + payload = 60
        // For k=16 the lost package is 44 bytes with a 20-byte payload, and 16 + 44 = 60 ends the
        // third 20-byte window; for k=19 it is 41 bytes with a 17-byte payload.
        const auto byLost = TestPackage(3, 1, 4, 1, std::vector<uint8_t>(nFirstTotal - 24, 0));
        const auto byFound = TestPackage(3, 2, 4, 2, TestBytes(6, 2));
        // The k bytes of 0x11 put the lost package's marker at offset k of the first held window.
        const auto vet = FeedCut(Concat({std::vector<uint8_t>(k, 0x11), byLost, byFound}), {});
        ASSERT_EQ(vet.size(), 1u) << "offset " << k;
        EXPECT_EQ(vet[0], byFound) << "offset " << k;
    }
}

TEST_F(FramerTest, PackageWhoseMarkerFallsLateInAWindowIsLostToo)
{
    // Garbage 20 bytes (dropped whole), then 17 bytes, so the first package's marker sits at offset 17 of the
    // second window: lost. It ends exactly at a window boundary (37 + 43 = 80), so the next package starts
    // a window and is delivered.
    const auto byLost = TestPackage(4, 4, 4, 4, std::vector<uint8_t>(19, 0));
    // 24 bytes of header and tail plus the 19-byte payload; the window arithmetic above needs this
    // exact size.
    ASSERT_EQ(byLost.size(), 43u);
    const auto byFound = TestPackage(4, 5, 4, 5, {});
    const auto vet = FeedCut(Concat({std::vector<uint8_t>(37, 0x22), byLost, byFound}), {});
    ASSERT_EQ(vet.size(), 1u);
    EXPECT_EQ(vet[0], byFound);
}

TEST_F(FramerTest, LengthOutsideTheLimitsIsRefusedWithoutAllocating)
{
    // CRefusingPool records each size asked for and hands out no block, so the test can see
    // whether a length reached the pool.
    KepPtr<CRefusingPool> pPool = KepPtr<CRefusingPool>::Adopt(new CRefusingPool);
    CKepStreamFramer oFramer;
    ASSERT_EQ(oFramer.Init(SKepProtocolInfo::OrviCB(), pPool.Get()), CKepStreamFramer::EResult::eOK);
    struct SCase {
        int32_t nLength;
        CKepStreamFramer::EResult eExpected;
        bool bPoolAsked;
    };
    const SCase vetCases[] = {
        {-1, CKepStreamFramer::EResult::eBadLength, false},
        {INT32_MIN, CKepStreamFramer::EResult::eBadLength, false},
        {KEP_MAX_PAYLOAD_LENGTH + 1, CKepStreamFramer::EResult::eBadLength, false},
        {INT32_MAX, CKepStreamFramer::EResult::eBadLength, false},
        // The largest allowed length reaches the pool (which refuses it here).
        {KEP_MAX_PAYLOAD_LENGTH, CKepStreamFramer::EResult::eNoBlock, true},
    };
    for (const SCase& sCase : vetCases) {
        oFramer.Reset();
        pPool->Clear();
        auto byHeader = TestPackage(5, 6, 4, 1, {});
        // The cast keeps the bit pattern, so -1 and INT32_MIN become large unsigned fields; memcpy
        // writes them in host byte order over the length field at offset 16 of a payload-less
        // package.
        const uint32_t nField = static_cast<uint32_t>(sCase.nLength);
        std::memcpy(byHeader.data() + 16, &nField, 4);
        int32_t nCalls = 0;
        // Only the 20 header bytes are fed: the length is judged as soon as the header is
        // complete, before any payload arrives.
        const auto eResult = oFramer.Feed(byHeader.data(), 20, [&](IKepMemBlock*) { ++nCalls; });
        EXPECT_EQ(eResult, sCase.eExpected) << sCase.nLength;
        EXPECT_EQ(nCalls, 0);
        if (sCase.bPoolAsked) {
            ASSERT_EQ(pPool->Asked().size(), 1u);
            // The request is for the whole package, 24 bytes of header and tail plus the payload.
            EXPECT_EQ(pPool->Asked()[0], KEP_MAX_PAYLOAD_LENGTH + 24);
        } else {
            EXPECT_TRUE(pPool->Asked().empty()) << sCase.nLength;
        }
    }
}

TEST_F(FramerTest, BodyWindowReceivesDirectlyIntoTheBlock)
{
    const auto byPackage = TestPackage(5, 6, 4, 9, TestBytes(100000, 5));
    std::vector<std::vector<uint8_t>> vetOut;
    const auto fn = [&](IKepMemBlock* p) { vetOut.push_back(BlockBytes(p)); };
    int32_t nRemain = -1;
    // With no package in progress there is no window and zero bytes remaining.
    EXPECT_EQ(m_oFramer.GetBodyWindow(&nRemain), nullptr);
    EXPECT_EQ(nRemain, 0);
    // The first 100 bytes give the 20-byte header and 80 payload bytes, leaving 100024 - 100 =
    // 99924 bytes still to come.
    ASSERT_EQ(m_oFramer.Feed(byPackage.data(), 100, fn), CKepStreamFramer::EResult::eOK);
    size_t nPos = 100;
    while (nPos < byPackage.size()) {
        uint8_t* pWindow = m_oFramer.GetBodyWindow(&nRemain);
        ASSERT_NE(pWindow, nullptr);
        // The remaining count covers the rest of the package including its tail, and shrinks by
        // each commit.
        ASSERT_EQ(static_cast<size_t>(nRemain), byPackage.size() - nPos);
        // Pieces of at most 7001 bytes: fourteen full pieces and a last one of 1910 bytes, whose
        // commit completes the package and delivers it through fn.
        const size_t nPiece = std::min<size_t>(static_cast<size_t>(nRemain), 7001);
        std::memcpy(pWindow, byPackage.data() + nPos, nPiece);
        m_oFramer.CommitBody(static_cast<int32_t>(nPiece), fn);
        nPos += nPiece;
    }
    ASSERT_EQ(vetOut.size(), 1u);
    EXPECT_EQ(vetOut[0], byPackage);
    EXPECT_TRUE(m_oFramer.IsIdle());
}

TEST_F(FramerTest, RandomSplitsOfANoisyStreamGiveTheSameResultAsOneChunk)
{
    // Fixed seed so the stream and the cuts are the same in every run.
    std::mt19937 oRandom(12345);
    std::vector<uint8_t> byStream;
    for (int i = 0; i < 40; ++i) {
        // About one package in four is preceded by up to 29 noise bytes, roughly a third of them
        // 'c' so false marker starts are common.
        if (oRandom() % 4 == 0) {
            const size_t nGarbage = oRandom() % 30;
            for (size_t g = 0; g < nGarbage; ++g) {
                byStream.push_back(static_cast<uint8_t>(oRandom() % 3 == 0 ? 'c' : oRandom()));
            }
        }
        const auto by = TestPackage(static_cast<int32_t>(oRandom() % 10), static_cast<int32_t>(oRandom() % 100), 4,
                                    static_cast<uint32_t>(i), TestBytes(oRandom() % 300, static_cast<uint8_t>(i)));
        byStream.insert(byStream.end(), by.begin(), by.end());
    }
    const auto vetWhole = FeedCut(byStream, {});
    // Noise can make packages be lost under the window rule, so the whole-stream result is the
    // reference rather than all 40 packages.
    EXPECT_GT(vetWhole.size(), 20u);
    for (int nRound = 0; nRound < 20; ++nRound) {
        m_oFramer.Reset();
        std::vector<size_t> vetCuts;
        for (size_t nPos = 0; nPos < byStream.size();) {
            // Steps of 1 to 64 bytes; the last cut may pass the end and is then skipped by
            // FeedCut, whose own end cut feeds the rest.
            nPos += 1 + oRandom() % 64;
            vetCuts.push_back(nPos);
        }
        EXPECT_EQ(FeedCut(byStream, vetCuts), vetWhole) << "round " << nRound;
    }
}

TEST_F(FramerTest, BigEndianWholePackageSizeDescription)
{
    // The framing follows the protocol description: a 2-byte big-endian size at offset 4 counting the
    // whole package, marker "AB", no tail.
    SKepProtocolInfo sInfo;
    sInfo.byProtocolHead[0] = 'A';
    sInfo.byProtocolHead[1] = 'B';
    sInfo.nProtocolHeadSize = 2;
    sInfo.nProtocolTailSize = 0;
    sInfo.nProtocolSizeOffset = 4;
    sInfo.nProtocolSizeLength = 2;
    sInfo.bProtocolSizeAll = true;
    sInfo.bProtocolSizeNetOrder = true;
    CKepStreamFramer oFramer;
    ASSERT_EQ(oFramer.Init(sInfo, m_pPool.Get()), CKepStreamFramer::EResult::eOK);
    // The header is 6 bytes: marker, two bytes, then the size. byA's size 0x0009 is its full 9
    // bytes with three body bytes; byB's 0x0006 is a header alone.
    const std::vector<uint8_t> byA = {'A', 'B', 1, 2, 0x00, 0x09, 7, 8, 9};
    const std::vector<uint8_t> byB = {'A', 'B', 3, 4, 0x00, 0x06};
    std::vector<std::vector<uint8_t>> vetOut;
    // The leading 'x' is noise before the first marker.
    const auto byStream = Concat({{'x'}, byA, byB});
    ASSERT_EQ(oFramer.Feed(byStream.data(), static_cast<int32_t>(byStream.size()),
                           [&](IKepMemBlock* p) { vetOut.push_back(BlockBytes(p)); }),
              CKepStreamFramer::EResult::eOK);
    ASSERT_EQ(vetOut.size(), 2u);
    EXPECT_EQ(vetOut[0], byA);
    EXPECT_EQ(vetOut[1], byB);
    // A whole-package size smaller than the header is broken.
    const std::vector<uint8_t> byShort = {'A', 'B', 0, 0, 0x00, 0x05};
    oFramer.Reset();
    // A size of 5 is below the 6-byte header.
    EXPECT_EQ(oFramer.Feed(byShort.data(), 6, [](IKepMemBlock*) {}), CKepStreamFramer::EResult::eBadLength);
}

TEST(FramerInit, UnusableDescriptionsAreRefused)
{
    KepPtr<IKepMemBlockPool> pPool;
    ASSERT_TRUE(KepKernel::KepCreateMemBlockPool(pPool.Out()));
    CKepStreamFramer oFramer;
    // A null pool is refused.
    EXPECT_EQ(oFramer.Init(SKepProtocolInfo::OrviCB(), nullptr), CKepStreamFramer::EResult::eBadProtocol);
    SKepProtocolInfo sInfo = SKepProtocolInfo::OrviCB();
    sInfo.nProtocolSizeOffset = 97; // header past the 100-byte buffer
    EXPECT_EQ(oFramer.Init(sInfo, pPool.Get()), CKepStreamFramer::EResult::eBadProtocol);
    sInfo = SKepProtocolInfo::OrviCB();
    // A size field of 5 bytes is refused.
    sInfo.nProtocolSizeLength = 5;
    EXPECT_EQ(oFramer.Init(sInfo, pPool.Get()), CKepStreamFramer::EResult::eBadProtocol);
    uint8_t by[24] = {};
    // With no successful Init the framer refuses to Feed.
    EXPECT_EQ(oFramer.Feed(by, 24, [](IKepMemBlock*) {}), CKepStreamFramer::EResult::eBadProtocol);
}

} // namespace
