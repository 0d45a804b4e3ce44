// The discovery request's bytes and announce decoding, against datagrams written out by hand.
#include "kepudpdevicefinder.h"

#include "kepobject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Writes n little-endian, so byte i gets bits 8i to 8i+7. For example, 0x1153 at offset 520 gives
// 53 11 00 00. There is no bounds check, so the vector must already hold nOffset + 4 bytes.
void Put32(std::vector<uint8_t>& by, size_t nOffset, uint32_t n)
{
    for (int i = 0; i < 4; ++i) {
        by[nOffset + static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (8 * i));
    }
}

// Copies the characters without a terminator. The zero-filled vector from Reply supplies the
// terminator whenever the text is shorter than its field.
void PutText(std::vector<uint8_t>& by, size_t nOffset, const std::string& str)
{
    std::memcpy(by.data() + nOffset, str.data(), str.size());
}

// A reply datagram laid out by the announce table (datagram offsets), payload nPayload bytes.
std::vector<uint8_t> Reply(int nPayload = 602)
{
    // The extra 24 bytes are a 20-byte header before the payload and a 4-byte tail after it. The
    // default 602-byte payload therefore gives a 626-byte datagram, the size passed with a null
    // pointer in RefusedDatagrams.
    std::vector<uint8_t> by(static_cast<size_t>(nPayload) + 24, 0);
    PutText(by, 0, "cmds");
    Put32(by, 4, 0x12345678);
    Put32(by, 8, 0x09040001);
    Put32(by, 12, 0xFFFFFFFF);
    // The length field at offset 16 holds the payload size. RefusedDatagrams overwrites it to
    // check that the decoder compares it with the bytes actually received.
    Put32(by, 16, static_cast<uint32_t>(nPayload));
    // Only a full-size payload gets fields, so Reply(0) and Reply(601) carry just the header and
    // tail. The last field, at 604 with width 18, ends at 621, the last byte of a 602-byte payload
    // that starts at 20.
    if (nPayload >= 602) {
        PutText(by, 24, "DEVICE-7");
        PutText(by, 88, "info one");
        PutText(by, 152, "info two");
        Put32(by, 480, 3);
        PutText(by, 484, "127.0.8.200");
        PutText(by, 500, "02:00:7f:00:08:c8");
        Put32(by, 520, 0x1153);
        PutText(by, 524, "info three");
        PutText(by, 588, "192.168.10.20");
        PutText(by, 604, "02:00:c0:a8:0a:14");
    }
    // The tail always takes the last 4 bytes, after a payload of any length.
    PutText(by, by.size() - 4, "cmde");
    return by;
}

class FinderDecode : public ::testing::Test {
protected:
    // An ASSERT in SetUp ends the test if the factory fails, so every test body can use m_pFinder
    // without a null check.
    void SetUp() override { ASSERT_TRUE(KepCreateUDPDeviceFinder(m_pFinder.Out())); }
    bool Decode(const std::vector<uint8_t>& by, SDaxOrviCBDeviceInfoEx* p)
    {
        return m_pFinder->DecodeAnnounce(by.data(), static_cast<int32_t>(by.size()), p);
    }
    KepPtr<CKepUDPDeviceFinder> m_pFinder;
};

} // namespace

TEST_F(FinderDecode, RequestDatagramIsTheFortySevenBytePackage)
{
    // 47 bytes is 4 head + 4 unchecked bytes at offset 4 + 12 command bytes at 8..19 + 23 payload
    // bytes at 20..42 + 4 tail bytes at 43..46.
    const std::vector<uint8_t>& by = m_pFinder->GetRequest();
    ASSERT_EQ(by.size(), 47u);
    const uint8_t byHead[] = {'c', 'm', 'd', 's'};
    const uint8_t byCommand[] = {0x01, 0x00, 0x02, 0x09, 0xFF, 0xFF, 0xFF, 0xFF, 0x17, 0x00, 0x00, 0x00};
    const uint8_t byPayload[] = {0x7B, 0x22, 0x52, 0x65, 0x71, 0x75, 0x65, 0x73, 0x74, 0x22, 0x3A, 0x22,
                                 0x53, 0x65, 0x72, 0x76, 0x65, 0x72, 0x49, 0x50, 0x22, 0x7D, 0x00};
    const uint8_t byTail[] = {'c', 'm', 'd', 'e'};
    EXPECT_EQ(std::memcmp(by.data(), byHead, 4), 0);
    EXPECT_EQ(std::memcmp(by.data() + 8, byCommand, sizeof byCommand), 0);
    EXPECT_EQ(std::memcmp(by.data() + 20, byPayload, sizeof byPayload), 0);
    EXPECT_EQ(std::memcmp(by.data() + 43, byTail, 4), 0);
}

TEST_F(FinderDecode, AnnounceFieldsLandInTheRecord)
{
    SDaxOrviCBDeviceInfoEx s;
    // Filling the record with 0xCD exposes any field the decoder leaves unwritten, so the zero and
    // empty expectations below show that it clears them.
    std::memset(&s, 0xCD, sizeof s);
    ASSERT_TRUE(Decode(Reply(), &s));
    // The record's size field is expected to be 736, not the 602-byte payload length.
    EXPECT_EQ(s.nSize, 736);
    EXPECT_EQ(s.nInfoType, 1);
    EXPECT_STREQ(s.szDevID, "DEVICE-7");
    EXPECT_STREQ(s.szInfo1, "info one");
    EXPECT_STREQ(s.szInfo2, "info two");
    EXPECT_EQ(s.nProtocolVersion, 3);
    EXPECT_STREQ(s.szIP, "127.0.8.200");
    EXPECT_STREQ(s.szMAC, "02:00:7f:00:08:c8");
    EXPECT_EQ(s.nDeviceType, 0x1153);
    // Reply writes no width or height bytes, so these values must come from the type code at
    // offset 520.
    EXPECT_EQ(s.nImageWidth, 4096);
    EXPECT_EQ(s.nImageHeight, 3040);
    EXPECT_STREQ(s.szInfo3, "info three");
    EXPECT_STREQ(s.szIP2, "192.168.10.20");
    EXPECT_STREQ(s.szMAC2, "02:00:c0:a8:0a:14");
    EXPECT_EQ(s.bEnumerated, 0);
    EXPECT_STREQ(s.szGUID, ""); // the GUID is the search's business
    EXPECT_STREQ(s.szVersion, "");
    for (uint8_t by : s.byReserved2) {
        EXPECT_EQ(by, 0);
    }
    EXPECT_EQ(s.byReserved1, 0);
}

TEST_F(FinderDecode, TypeCodesGiveTheSensorSize)
{
    // Codes outside the table give 0 by 0, and 0x42 and 0x45 share 1536 by 2048.
    const struct {
        uint32_t nType;
        int32_t nWidth, nHeight;
    } cases[] = {{0x15, 1280, 960}, {0x20, 960, 1280}, {0x35, 2048, 1520}, {0x42, 1536, 2048},
                 {0x45, 1536, 2048}, {0x50, 4096, 3040}, {0x05, 0, 0}, {0x65, 0, 0}, {0xF0, 0, 0}};
    for (const auto& c : cases) {
        // Each case starts from a fresh reply, with only the type word changed.
        auto by = Reply();
        Put32(by, 520, c.nType);
        SDaxOrviCBDeviceInfoEx s;
        ASSERT_TRUE(Decode(by, &s));
        EXPECT_EQ(s.nImageWidth, c.nWidth) << c.nType;
        EXPECT_EQ(s.nImageHeight, c.nHeight) << c.nType;
    }
}

TEST_F(FinderDecode, FreeTextsThatFillTheirWidthAreCut)
{
    auto by = Reply();
    // Each field is filled to its full width with no zero. For example, the 64-byte ID at 24..87
    // runs up to info one at 88, and the decoder keeps 63 characters plus a terminator. The other
    // fields likewise give 255, 15 and 17 characters.
    std::memset(by.data() + 24, 'D', 64);   // device ID, no terminator
    std::memset(by.data() + 152, 'T', 256); // second text
    std::memset(by.data() + 588, '9', 16);  // second address
    std::memset(by.data() + 604, 'f', 18);  // second hardware address
    SDaxOrviCBDeviceInfoEx s;
    ASSERT_TRUE(Decode(by, &s));
    EXPECT_EQ(std::string(s.szDevID), std::string(63, 'D'));
    EXPECT_EQ(std::string(s.szInfo2), std::string(255, 'T'));
    EXPECT_EQ(std::string(s.szIP2), std::string(15, '9'));
    EXPECT_EQ(std::string(s.szMAC2), std::string(17, 'f'));
    // Neighbouring fields are untouched by the cut.
    EXPECT_STREQ(s.szInfo1, "info one");
    EXPECT_EQ(s.bEnumerated, 0);
}

TEST_F(FinderDecode, RefusedDatagrams)
{
    std::vector<std::pair<const char*, std::vector<uint8_t>>> cases;
    // 601 is one byte under the 602 minimum. The refusal must come from the length, since Reply
    // writes no fields below 602 anyway.
    cases.emplace_back("payload one byte short", Reply(601));
    cases.emplace_back("empty payload", Reply(0));
    auto by = Reply();
    // Unlike the second address and hardware address, which are cut, an unterminated first address
    // (16 wide at 484) or first hardware address (18 wide at 500) refuses the whole datagram.
    std::memset(by.data() + 484, '1', 16);
    cases.emplace_back("unterminated address", by);
    by = Reply();
    std::memset(by.data() + 500, 'a', 18);
    cases.emplace_back("unterminated hardware address", by);
    by = Reply();
    by[by.size() - 1] = 'x';
    cases.emplace_back("wrong tail", by);
    by = Reply();
    by[0] = 'C';
    cases.emplace_back("wrong head", by);
    by = Reply();
    // 603 claims one byte more than the 602 the datagram carries.
    Put32(by, 16, 603);
    cases.emplace_back("length field beyond the datagram", by);
    by = Reply();
    // Read as int32_t, 0x80000000 is negative.
    Put32(by, 16, 0x80000000u);
    cases.emplace_back("negative length field", by);
    by = Reply();
    by.resize(300);
    cases.emplace_back("cut datagram", by);
    for (const auto& c : cases) {
        SDaxOrviCBDeviceInfoEx s;
        std::memset(&s, 0xCD, sizeof s);
        EXPECT_FALSE(Decode(c.second, &s)) << c.first;
    }
    // Every size from 0 to 39 is far below the 626-byte minimum, and a head of "cccc" is wrong as
    // well.
    for (int n = 0; n < 40; ++n) {
        std::vector<uint8_t> byTiny(static_cast<size_t>(n), 'c');
        SDaxOrviCBDeviceInfoEx s;
        EXPECT_FALSE(Decode(byTiny, &s)) << n;
    }
    SDaxOrviCBDeviceInfoEx s;
    // 626 matches Reply()'s size, so only the null data pointer makes this call fail.
    EXPECT_FALSE(m_pFinder->DecodeAnnounce(nullptr, 626, &s));
    const auto byGood = Reply();
    // A valid datagram with a null output record must also be refused.
    EXPECT_FALSE(m_pFinder->DecodeAnnounce(byGood.data(), static_cast<int32_t>(byGood.size()), nullptr));
}

TEST_F(FinderDecode, LongerAnnounceIsAccepted)
{
    // The length field says 700 and the tail sits at 720, so the decoder accepts a payload of at
    // least 602 bytes, not exactly 602.
    auto by = Reply(700);
    // Same fields as the standard reply, with trailing bytes the record does not take.
    const auto byStd = Reply();
    // Copies the standard payload at 20..621 into the longer datagram, leaving 622..719 zero.
    std::memcpy(by.data() + 20, byStd.data() + 20, 602);
    SDaxOrviCBDeviceInfoEx s;
    ASSERT_TRUE(Decode(by, &s));
    EXPECT_STREQ(s.szIP, "127.0.8.200");
}
