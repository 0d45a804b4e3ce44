// Network-card listing under KEP_NETCARDS and unrestricted, the virtual-adapter rule, and the helpers'
// failure paths (nothing here changes a system table or sends beyond loopback).
#include "kepnetworkutils.h"

#include "KepKernel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace KepNetworkUtils;

namespace {

class CScopedEnv {
public:
    CScopedEnv(const char* szName, const char* szValue) : m_strName(szName)
    {
        const char* szOld = std::getenv(szName);
        m_bHadOld = szOld != nullptr;
        if (m_bHadOld) {
            m_strOld = szOld;
        }
        if (szValue != nullptr) {
            ::setenv(szName, szValue, 1);
        } else {
            ::unsetenv(szName);
        }
        KepGlobalSetting::Reload();
    }
    ~CScopedEnv()
    {
        if (m_bHadOld) {
            ::setenv(m_strName.c_str(), m_strOld.c_str(), 1);
        } else {
            ::unsetenv(m_strName.c_str());
        }
        KepGlobalSetting::Reload();
    }

private:
    std::string m_strName;
    bool m_bHadOld = false;
    std::string m_strOld;
};

std::string Text(const uint8_t by[4])
{
    char sz[KEP_IP_TEXT_SIZE];
    IPToString(by, sz);
    return sz;
}

} // namespace

TEST(NetCards, RestrictedListHasExactlyOneRecordPerItem)
{
    // A loopback item is held by lo; an address no adapter holds gets a synthetic record.
    CScopedEnv oEnv("KEP_NETCARDS", "127.0.8.224/28, 198.51.100.7/24");
    std::vector<SKepNetCardInfo> vet;
    SKepNetCardInfo sPrior;
    sPrior.nIfIndex = 4242;
    vet.push_back(sPrior); // the list is appended to, not emptied
    ASSERT_TRUE(GetNetCardInfo(vet));
    ASSERT_EQ(vet.size(), 3u);
    EXPECT_EQ(vet[0].nIfIndex, 4242);

    const SKepNetCardInfo& sLoop = vet[1];
    EXPECT_EQ(Text(sLoop.byIP), "127.0.8.224");
    EXPECT_EQ(Text(sLoop.byMask), "255.255.255.240");
#if defined(_WIN32)
    // Windows lists no loopback adapter: the item gets a synthetic record.
    EXPECT_EQ(sLoop.nIfIndex, 0);
    EXPECT_STREQ(sLoop.szDescription, "KEP_NETCARDS 127.0.8.224/28");
#else
    EXPECT_GT(sLoop.nIfIndex, 0);
    EXPECT_STRNE(sLoop.szDescription, "");
#endif
    EXPECT_EQ(Text(sLoop.byGateway), "0.0.0.0");
    EXPECT_EQ(sLoop.nSpeed, 0);
    uint8_t byBroadcast[4];
    GetBroadcastAddr(sLoop.byIP, sLoop.byMask, byBroadcast);
    EXPECT_EQ(Text(byBroadcast), "127.0.8.239");

    const SKepNetCardInfo& sSynthetic = vet[2];
    EXPECT_EQ(Text(sSynthetic.byIP), "198.51.100.7");
    EXPECT_EQ(Text(sSynthetic.byMask), "255.255.255.0");
    EXPECT_EQ(sSynthetic.nIfIndex, 0);
    EXPECT_STREQ(sSynthetic.szDescription, "KEP_NETCARDS 198.51.100.7/24");
    const uint8_t byZeroMAC[6] = {};
    EXPECT_EQ(std::memcmp(sSynthetic.byMAC, byZeroMAC, 6), 0);
}

TEST(NetCards, RestrictionWithoutValidItemsListsNothing)
{
    CScopedEnv oEnv("KEP_NETCARDS", "not-an-address");
    std::vector<SKepNetCardInfo> vet;
    EXPECT_FALSE(GetNetCardInfo(vet));
    EXPECT_TRUE(vet.empty());
}

TEST(NetCards, UnrestrictedListSkipsLoopbackAndVirtualAdapters)
{
    // Only reads the adapter list; whatever this machine has, no listed card may be loopback or virtual.
    CScopedEnv oEnv("KEP_NETCARDS", nullptr);
    std::vector<SKepNetCardInfo> vet;
    const bool bAny = GetNetCardInfo(vet);
    EXPECT_EQ(bAny, !vet.empty());
    for (const SKepNetCardInfo& s : vet) {
        EXPECT_NE(s.byIP[0], 127) << Text(s.byIP);
        EXPECT_NE(Text(s.byIP), "0.0.0.0");
        EXPECT_FALSE(IsVirtualNetCard(s.szDescription)) << s.szDescription;
        EXPECT_GT(s.nIfIndex, 0);
        EXPECT_GE(s.nSpeed, 0);
    }
}

TEST(NetCards, VirtualAdapterRule)
{
#if !defined(_WIN32) // Windows' rule reads the registry: netcardsregistry_test_win32.cpp
    EXPECT_TRUE(IsVirtualNetCard("lo"));            // no backing device
#endif
    EXPECT_FALSE(IsVirtualNetCard(nullptr));        // nothing to read: keep
    EXPECT_FALSE(IsVirtualNetCard(""));
    EXPECT_FALSE(IsVirtualNetCard("no-such-if0"));
    EXPECT_FALSE(IsVirtualNetCard("../../../etc")); // never leaves the adapter folder
    EXPECT_FALSE(IsVirtualNetCard(".."));
}

TEST(NetCards, TableHelpersFailCleanlyWithoutAUsableCard)
{
    const uint8_t byIP[4] = {127, 0, 8, 250};
    const uint8_t byMAC[6] = {0x02, 0, 0, 0, 0, 0x01};
    SKepNetCardInfo sNoSuchCard;
    sNoSuchCard.nIfIndex = 0x7FFFFFF0;
    EXPECT_FALSE(SetArpInfo(nullptr, byIP, byMAC));
    EXPECT_FALSE(SetArpInfo(&sNoSuchCard, byIP, byMAC, false));
    EXPECT_FALSE(DeleteArpInfo(&sNoSuchCard, byIP, byMAC));
    EXPECT_FALSE(DeleteArpInfo(nullptr, byIP, byMAC));
    EXPECT_FALSE(AddRoute(&sNoSuchCard, byIP));
    EXPECT_FALSE(AddRoute(nullptr, byIP));
    EXPECT_FALSE(PingIP(nullptr, 1));
}

TEST(NetCards, PingLoopback)
{
    const uint8_t byLoopback[4] = {127, 0, 0, 1};
    const uint64_t llStart = KepKernel::GetTickCount64Ms();
    const bool bAnswered = PingIP(byLoopback, 2);
    EXPECT_LT(KepKernel::GetTickCount64Ms() - llStart, 3000u);
    if (!bAnswered) {
        GTEST_SKIP() << "this system grants no ICMP socket to the test";
    }
}
