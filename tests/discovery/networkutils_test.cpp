// Address and hardware-address conversions, broadcast and network addresses, the address-plan check.
#include "kepnetworkutils.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

using namespace KepNetworkUtils;

namespace {

using IP = std::array<uint8_t, 4>;

std::string IPText(const IP& a)
{
    char sz[KEP_IP_TEXT_SIZE];
    IPToString(a.data(), sz);
    return sz;
}

} // namespace

TEST(NetworkUtils, StringToIPAcceptsDottedTexts)
{
    const struct {
        const char* szText;
        IP expected;
    } cases[] = {
        {"192.168.001.010", {0xC0, 0xA8, 0x01, 0x0A}},
        {"127.0.8.5", {127, 0, 8, 5}},
        {"255.255.255.255", {255, 255, 255, 255}},
        {"10.1", {10, 1, 0, 0}},       // parts never reached stay 0
        {"", {0, 0, 0, 0}},
        {"1..2", {1, 0, 2, 0}},
    };
    for (const auto& c : cases) {
        // Starting the output at 9s shows that success resets every byte: parts never reached and
        // empty parts come out 0, as in "10.1" and "1..2".
        IP out = {9, 9, 9, 9};
        EXPECT_TRUE(StringToIP(c.szText, out.data())) << c.szText;
        EXPECT_EQ(out, c.expected) << c.szText;
    }
}

TEST(NetworkUtils, StringToIPRefusesBadTextsAndLeavesOutputAlone)
{
    // These texts are refused for a fifth part, a letter, a trailing space, a sign, a part above
    // 255 and an overflowing part. The output stays all 9s because it is written only on success.
    for (const char* szText : {"1.2.3.4.5", "1.2.3.a", "1.2.3.4 ", "-1.2.3.4", "1.2.3.300", "256.0.0.1",
                               "1.2.3.99999999999999999999"}) {
        IP out = {9, 9, 9, 9};
        EXPECT_FALSE(StringToIP(szText, out.data())) << szText;
        EXPECT_EQ(out, (IP{9, 9, 9, 9})) << szText;
    }
    IP out = {};
    EXPECT_FALSE(StringToIP(nullptr, out.data()));
}

TEST(NetworkUtils, IPToStringRoundTrips)
{
    EXPECT_EQ(IPText({0, 0, 0, 0}), "0.0.0.0");
    EXPECT_EQ(IPText({255, 255, 255, 255}), "255.255.255.255");
    EXPECT_EQ(IPText({192, 168, 1, 10}), "192.168.1.10");
    IP back = {};
    // Round trip: text from IPToString parses back to the same four bytes.
    ASSERT_TRUE(StringToIP(IPText({10, 200, 3, 45}).c_str(), back.data()));
    EXPECT_EQ(back, (IP{10, 200, 3, 45}));
}

TEST(NetworkUtils, BroadcastAndNetworkAddresses)
{
    const struct {
        IP ip, mask, broadcast, network;
    } cases[] = {
        {{10, 1, 2, 3}, {255, 255, 0, 0}, {10, 1, 255, 255}, {10, 1, 0, 0}},
        {{192, 168, 1, 10}, {255, 255, 255, 0}, {192, 168, 1, 255}, {192, 168, 1, 0}},
        {{10, 0, 0, 5}, {255, 0, 0, 0}, {10, 255, 255, 255}, {10, 0, 0, 0}},
        {{127, 0, 8, 21}, {255, 255, 255, 240}, {127, 0, 8, 31}, {127, 0, 8, 16}},
        {{1, 2, 3, 4}, {0, 0, 0, 0}, {255, 255, 255, 255}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        IP out = {};
        GetBroadcastAddr(c.ip.data(), c.mask.data(), out.data());
        EXPECT_EQ(out, c.broadcast) << IPText(c.ip);
        GetNetworkAddr(c.ip.data(), c.mask.data(), out.data());
        EXPECT_EQ(out, c.network) << IPText(c.ip);
    }
}

TEST(NetworkUtils, BroadcastAndNetworkOnTexts)
{
    char sz[KEP_IP_TEXT_SIZE] = "x";
    ASSERT_TRUE(GetBroadcastIP("10.1.2.3", "255.255.0.0", sz));
    EXPECT_STREQ(sz, "10.1.255.255");
    ASSERT_TRUE(GetNetworkIP("10.1.2.3", "255.255.0.0", sz));
    EXPECT_STREQ(sz, "10.1.0.0");
    std::strcpy(sz, "untouched");
    // A bad address, a five-part mask or a null text each fail, leaving sz unchanged.
    EXPECT_FALSE(GetBroadcastIP("10.1.2.x", "255.255.0.0", sz));
    EXPECT_FALSE(GetNetworkIP("10.1.2.3", "255.255.0.0.0", sz));
    EXPECT_FALSE(GetBroadcastIP(nullptr, "255.255.0.0", sz));
    EXPECT_STREQ(sz, "untouched");
}

TEST(NetworkUtils, StringToMAC)
{
    uint8_t by[6] = {};
    ASSERT_TRUE(StringToMAC("00:1A:2b:3C:4d:5E", by));
    const uint8_t expected[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    EXPECT_EQ(std::memcmp(by, expected, 6), 0);

    // Every accepted text has exactly six colon-separated parts of two hex digits each, in either
    // case. Dashes, single digits, a trailing colon, a non-hex digit, a leading space or plus,
    // five parts and an empty text are all refused. Only out[0] is checked for being left alone.
    for (const char* szText : {"00-1A-2B-3C-4D-5E", "0:1A:2B:3C:4D:5E", "00:1A:2B:3C:4D:5E:", "00:1A:2B:3C:4D:5G",
                               " 0:1A:2B:3C:4D:5E", "+0:1A:2B:3C:4D:5E", "00:1A:2B:3C:4D", ""}) {
        uint8_t out[6] = {7, 7, 7, 7, 7, 7};
        EXPECT_FALSE(StringToMAC(szText, out)) << szText;
        EXPECT_EQ(out[0], 7) << szText;
    }
    EXPECT_FALSE(StringToMAC(nullptr, by));
}

TEST(NetworkUtils, MACToStringIsLowerCaseAndRoundTrips)
{
    const uint8_t by[6] = {0x00, 0x1A, 0x2B, 0xFC, 0x4D, 0x05};
    char sz[KEP_MAC_TEXT_SIZE];
    // The 'x' filler would show if MACToString left out the terminator.
    std::memset(sz, 'x', sizeof sz);
    MACToString(by, sz);
    EXPECT_STREQ(sz, "00:1a:2b:fc:4d:05");
    uint8_t back[6] = {};
    ASSERT_TRUE(StringToMAC(sz, back));
    EXPECT_EQ(std::memcmp(by, back, 6), 0);
}

TEST(NetworkUtils, CheckIPConfig)
{
    const struct {
        IP ip, mask, gateway;
        int nErr;
    } cases[] = {
        {{192, 168, 1, 10}, {255, 255, 255, 0}, {0, 0, 0, 0}, KEP_IPCONFIG_OK},
        {{192, 168, 1, 10}, {255, 255, 255, 0}, {192, 168, 1, 1}, KEP_IPCONFIG_OK},
        {{192, 168, 1, 0}, {255, 255, 255, 0}, {192, 168, 1, 1}, KEP_IPCONFIG_INVALID_ADDRESS},
        {{192, 168, 1, 255}, {255, 255, 255, 0}, {192, 168, 1, 1}, KEP_IPCONFIG_INVALID_ADDRESS},
        {{127, 0, 0, 1}, {255, 0, 0, 0}, {0, 0, 0, 0}, KEP_IPCONFIG_INVALID_ADDRESS},
        {{255, 255, 255, 255}, {255, 255, 255, 0}, {0, 0, 0, 0}, KEP_IPCONFIG_INVALID_ADDRESS},
        {{192, 168, 1, 10}, {0, 255, 255, 255}, {0, 0, 0, 0}, KEP_IPCONFIG_INVALID_MASK},
        {{192, 168, 1, 10}, {255, 255, 255, 0}, {192, 168, 1, 255}, KEP_IPCONFIG_INVALID_GATEWAY},
        {{192, 168, 1, 10}, {255, 255, 255, 0}, {192, 168, 1, 0}, KEP_IPCONFIG_INVALID_GATEWAY},
        {{192, 168, 1, 10}, {255, 255, 255, 0}, {255, 255, 255, 255}, KEP_IPCONFIG_INVALID_GATEWAY},
        {{192, 168, 1, 10}, {255, 255, 255, 0}, {127, 0, 0, 1}, KEP_IPCONFIG_INVALID_GATEWAY},
    };
    for (const auto& c : cases) {
        // The 12345 sentinel shows that the code is written even on success.
        int nErr = 12345;
        // The result is true exactly when the expected code is 0, so KEP_IPCONFIG_OK must be 0. A
        // zero gateway means none and passes. Host parts of all zeros or all ones, loopback, and a
        // non-contiguous mask are refused, as are gateways on the network, broadcast,
        // limited-broadcast or loopback address.
        EXPECT_EQ(CheckIPConfig(c.ip.data(), c.mask.data(), c.gateway.data(), &nErr), c.nErr == 0)
            << IPText(c.ip) << " gw " << IPText(c.gateway);
        EXPECT_EQ(nErr, c.nErr) << IPText(c.ip) << " gw " << IPText(c.gateway);
        // The code is optional.
        EXPECT_EQ(CheckIPConfig(c.ip.data(), c.mask.data(), c.gateway.data(), nullptr), c.nErr == 0);
    }
}
