// Package building and parsing, byte for byte.
#include "keppackageparser.h"
#include "kepobject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Failure is recorded with EXPECT rather than ASSERT, because gtest's ASSERT macros can only be
// used in functions returning void.
KepPtr<CKepPackageParser> MakeParser()
{
    KepPtr<CKepPackageParser> p;
    EXPECT_TRUE(KepCreatePackageParser(p.Out()));
    return p;
}

// This is a two-pass build: the first call, with a null buffer, only reports the needed length,
// and the second writes into a buffer of exactly that size.
std::vector<uint8_t> Build(const CKepPackageParser& parser, const SKepCommand& cmd, const std::vector<uint8_t>& payload)
{
    int32_t nLength = 0;
    EXPECT_TRUE(parser.BuildPackage(&cmd, payload.data(), static_cast<int32_t>(payload.size()), nullptr, &nLength));
    std::vector<uint8_t> buf(static_cast<size_t>(nLength));
    EXPECT_TRUE(parser.BuildPackage(&cmd, payload.data(), static_cast<int32_t>(payload.size()), buf.data(), &nLength));
    return buf;
}

} // namespace

TEST(PackageParser, EmptyPayloadPackageBytes)
{
    auto parser = MakeParser();
    // Traced layout: head marker at 0-3, unique id 0x1234 little-endian at 4-7, item 10 at 8-9,
    // action 1 at 10, command 3 at 11, reserved word of all ones at 12-15, payload length 0 at
    // 16-19, and the tail marker at 20-23.
    const std::vector<uint8_t> expected = {0x63, 0x6D, 0x64, 0x73, 0x34, 0x12, 0x00, 0x00, 0x0A, 0x00, 0x01, 0x03,
                                           0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x63, 0x6D, 0x64, 0x65};
    EXPECT_EQ(Build(*parser, SKepCommand(3, 10, 1, 0x1234), {}), expected);
}

TEST(PackageParser, SizeQueryAddsOverhead)
{
    auto parser = MakeParser();
    for (const SKepCommand& cmd : {SKepCommand(1, 1, 1), SKepCommand(9, 1, 2, 77)}) {
        int32_t nLength = -1;
        EXPECT_TRUE(parser->BuildPackage(&cmd, nullptr, 23, nullptr, &nLength));
        // The overhead is 24 bytes (a 20-byte header plus a 4-byte tail), so 23 payload bytes give
        // 47 whatever the command fields are, even with a null payload pointer.
        EXPECT_EQ(nLength, 47);
    }
}

TEST(PackageParser, HeaderWordPackingAndWidthCut)
{
    auto parser = MakeParser();
    auto buf = Build(*parser, SKepCommand(9, 0x1234, 6, 1), {});
    // Bytes 8-11 form one little-endian word: item in the low 16 bits, then action, then command
    // in the top byte, so 0x1234 / 6 / 9 gives 34 12 06 09.
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 8, buf.begin() + 12), (std::vector<uint8_t>{0x34, 0x12, 0x06, 0x09}));
    // Wider values are cut to 16 / 8 / 8 bits.
    buf = Build(*parser, SKepCommand(0x1FF, 0x12345, 0x1AB, 1), {});
    // Item 0x12345 keeps 0x2345, action 0x1AB keeps 0xAB, and command 0x1FF keeps 0xFF.
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 8, buf.begin() + 12), (std::vector<uint8_t>{0x45, 0x23, 0xAB, 0xFF}));
}

TEST(PackageParser, BuildWithoutLengthPointerWritesNothing)
{
    auto parser = MakeParser();
    SKepCommand cmd(1, 2, 3);
    std::vector<uint8_t> buf(24, 0xAA);
    // Without a length pointer the build fails, and the buffer keeps its 0xAA fill.
    EXPECT_FALSE(parser->BuildPackage(&cmd, nullptr, 0, buf.data(), nullptr));
    EXPECT_EQ(buf, std::vector<uint8_t>(24, 0xAA));
}

TEST(PackageParser, RoundTripWithPayloadAndAnyReservedWord)
{
    auto parser = MakeParser();
    const std::vector<uint8_t> payload = {1, 2, 3, 4, 5};
    auto buf = Build(*parser, SKepCommand(5, 6, 4, 0xDEADBEEF), payload);
    // 24 bytes of overhead plus 5 payload bytes give 29.
    ASSERT_EQ(buf.size(), 29u);
    for (uint32_t reserved : {0xFFFFFFFFu, 0u, 0x12345678u}) {
        // The reserved word at offset 12 is overwritten in place; parsing must succeed for each
        // value, so the parser does not check that word.
        std::memcpy(buf.data() + 12, &reserved, 4);
        SKepCommand cmd;
        void* pStruct = nullptr;
        int32_t nLen = -1;
        ASSERT_TRUE(parser->ParsePackage(buf.data(), static_cast<int32_t>(buf.size()), &cmd, &pStruct, &nLen));
        EXPECT_EQ(cmd, SKepCommand(5, 6, 4, 0xDEADBEEF));
        EXPECT_EQ(nLen, 5);
        // The payload pointer refers into the input buffer right after the 20-byte header, so it
        // is valid only while that buffer lives.
        EXPECT_EQ(pStruct, buf.data() + 20);
    }
}

TEST(PackageParser, ActionSixIsKeptAsIs)
{
    auto parser = MakeParser();
    auto buf = Build(*parser, SKepCommand(9, 3, 6, 42), {0, 0, 0, 0});
    SKepCommand cmd;
    void* pStruct = nullptr;
    int32_t nLen = 0;
    ASSERT_TRUE(parser->ParsePackage(buf.data(), static_cast<int32_t>(buf.size()), &cmd, &pStruct, &nLen));
    // Action 6, the acknowledgement action in the catalogue, comes back from parsing unchanged.
    EXPECT_EQ(cmd.nAction, 6);
}

TEST(PackageParser, RejectsBadMarkersAndLengths)
{
    auto parser = MakeParser();
    const auto good = Build(*parser, SKepCommand(1, 2, 4, 7), {9, 9, 9, 9});
    struct Case {
        const char* name;
        size_t offset;
        int32_t value;
        size_t cut;
    };
    // Each case overwrites four bytes and may drop trailing bytes. The tail sits at 24 (20 header
    // + 4 payload) and the length field at 16. Length 5 claims more than the 4 payload bytes
    // present, and cutting 10 of the 28 bytes leaves fewer than the 20 header bytes.
    const Case cases[] = {
        {"wrong head", 0, 0x73646D64, 0},
        {"wrong tail", 24, 0x66646D63, 0},
        {"negative length", 16, -1, 0},
        {"length beyond the buffer", 16, 5, 0},
        {"shorter than a header", 0, 0x73646D63, 10},
    };
    for (const Case& c : cases) {
        auto buf = good;
        std::memcpy(buf.data() + c.offset, &c.value, 4);
        buf.resize(buf.size() - c.cut);
        SKepCommand cmd(11, 12, 13, 14);
        void* pStruct = reinterpret_cast<void*>(0x1);
        int32_t nLen = 99;
        EXPECT_FALSE(parser->ParsePackage(buf.data(), static_cast<int32_t>(buf.size()), &cmd, &pStruct, &nLen)) << c.name;
        // A refused parse must leave the command and length outputs as they were.
        EXPECT_EQ(cmd, SKepCommand(11, 12, 13, 14)) << c.name;
        EXPECT_EQ(nLen, 99) << c.name;
    }
    // A tail-only buffer of four bytes is not a package either.
    const uint8_t tail[4] = {'c', 'm', 'd', 'e'};
    // A four-byte buffer is refused even when every output pointer is null.
    EXPECT_FALSE(parser->ParsePackage(tail, 4, nullptr, nullptr, nullptr));
}

TEST(PackageParser, ParsesMemoryBlock)
{
    auto parser = MakeParser();
    KepPtr<IKepMemBlockPool> pool;
    ASSERT_TRUE(KepKernel::KepCreateMemBlockPool(pool.Out()));
    const auto buf = Build(*parser, SKepCommand(5, 6, 4, 3), {1, 2});
    KepPtr<IKepMemBlock> block;
    ASSERT_TRUE(pool->CreateMemBlock(static_cast<int32_t>(buf.size()), block.Out()));
    SKepMemBlockData data;
    ASSERT_TRUE(block->Lock(&data));
    std::memcpy(data.pData, buf.data(), buf.size());
    block->Unlock();
    SKepCommand cmd;
    void* pStruct = nullptr;
    int32_t nLen = 0;
    // The memory-block overload parses the block's bytes; the payload pointer's second byte holds
    // the second payload value, 2.
    ASSERT_TRUE(parser->ParsePackage(block.Get(), &cmd, &pStruct, &nLen));
    EXPECT_EQ(cmd, SKepCommand(5, 6, 4, 3));
    EXPECT_EQ(nLen, 2);
    EXPECT_EQ(static_cast<uint8_t*>(pStruct)[1], 2);
    // A null block is refused.
    EXPECT_FALSE(parser->ParsePackage(static_cast<IKepMemBlock*>(nullptr), &cmd, &pStruct, &nLen));
}
