// Device finder and enumerator against simulated devices on loopback, each test in its own /28 subnet.
#include "kepudpdevicefinder.h"
#include "kepudporvicbenumrator.h"

#include "kepobject.h"
#include "kepwinetest.h"
#include "simdiscovery.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace orvicbsim;

namespace {

// Restricts discovery to one loopback subnet for the life of the test.
class CScopedNetCards {
public:
    explicit CScopedNetCards(const char* szValue)
    {
        // Remembers whether the variable existed, because the destructor must unset it rather than
        // leave it set to something.
        const char* szOld = std::getenv("KEP_NETCARDS");
        m_bHadOld = szOld != nullptr;
        if (m_bHadOld) {
            m_strOld = szOld;
        }
        ::setenv("KEP_NETCARDS", szValue, 1);
        // The reload makes the finder and enumerator see the new subnet restriction.
        KepGlobalSetting::Reload();
    }
    ~CScopedNetCards()
    {
        if (m_bHadOld) {
            ::setenv("KEP_NETCARDS", m_strOld.c_str(), 1);
        } else {
            ::unsetenv("KEP_NETCARDS");
        }
        // The reload puts back the settings that were in force before the test.
        KepGlobalSetting::Reload();
    }

private:
    bool m_bHadOld = false;
    std::string m_strOld;
};

// Simulator settings with defaults; sAnnounce overrides announced fields and sFaults shapes the
// replies.
struct SSimDevice {
    std::string strAddress;
    int32_t nProtocolVersion = 3;
    int32_t nDeviceType = 0x35;
    SimAnnounce sAnnounce;
    SimDiscoveryFaults sFaults;
};

std::unique_ptr<SimDiscovery> StartSim(const SSimDevice& s)
{
    SimDiscoveryOptions sOptions;
    sOptions.nPrefix = 28;
    sOptions.sAnnounce = s.sAnnounce;
    auto p = std::make_unique<SimDiscovery>(sOptions);
    p->SetFaults(s.sFaults);
    SimConfig sConfig;
    sConfig.szAddress = s.strAddress;
    sConfig.nProtocolVersion = s.nProtocolVersion;
    sConfig.nDeviceType = s.nDeviceType;
    // EXPECT rather than ASSERT, because this function returns a value; the pointer is returned
    // even if Start fails.
    EXPECT_TRUE(p->Start(sConfig)) << s.strAddress;
    return p;
}

KepPtr<IKepOrviCBDeviceEnumrator> MakeEnumerator()
{
    KepPtr<IKepOrviCBDeviceEnumrator> p;
    // A failed create leaves p empty, so callers check it before use.
    EXPECT_TRUE(KepCreateUDPOrviCBEnumrator(p.Out()));
    return p;
}

std::vector<SDaxOrviCBDeviceInfoEx> Devices(IKepOrviCBDeviceEnumrator* p)
{
    std::vector<SDaxOrviCBDeviceInfoEx> vet;
    // Copies every entry by index, from 0 to GetDeviceCount() - 1.
    for (int i = 0; i < p->GetDeviceCount(); ++i) {
        SDaxOrviCBDeviceInfoEx s;
        EXPECT_TRUE(p->GetDeviceInfo(i, &s));
        vet.push_back(s);
    }
    return vet;
}

// Records what the finder reports, duplicates included.
class CFinderListener : public IKepDeviceFinderNotify {
public:
    void Reserved1() override {}
    // Called once per reply, duplicates included; the lock is shared with Found.
    void OnFindDevice(const SDaxOrviCBDeviceInfoEx* p) override
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        m_vetFound.push_back(*p);
    }
    void Reserved2(int) override {}
    // Returns a copy taken under the lock.
    std::vector<SDaxOrviCBDeviceInfoEx> Found()
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        return m_vetFound;
    }

private:
    std::mutex m_oLock;
    std::vector<SDaxOrviCBDeviceInfoEx> m_vetFound;
};

// Wall time in milliseconds of one EnumDevices call.
uint64_t TimedEnum(IKepOrviCBDeviceEnumrator* p)
{
    const uint64_t llStart = KepKernel::GetTickCount64Ms();
    p->EnumDevices();
    return KepKernel::GetTickCount64Ms() - llStart;
}

} // namespace

TEST(Discovery, SeveralDevicesAreFoundWithTheirFieldsMapped)
{
    KEP_SKIP_SEVERAL_UDP_LOOPBACK_ADDRESSES_UNDER_WINE();
    CScopedNetCards oCards("127.0.8.16/28");
    SSimDevice a;
    a.strAddress = "127.0.8.17";
    a.nProtocolVersion = 3;
    a.nDeviceType = 0x35;
    a.sAnnounce.szDevID = "DEV-A";
    a.sAnnounce.szInfo1 = "first text";
    a.sAnnounce.szInfo2 = std::string(255, 'L'); // fills the 256-byte field to its last character
    a.sAnnounce.szInfo3 = "third text";
    a.sAnnounce.szMAC = "00:1a:2b:3c:4d:5e";
    a.sAnnounce.szIP2 = "10.1.2.3";
    a.sAnnounce.szMAC2 = "00:1a:2b:3c:4d:5f";
    SSimDevice b;
    b.strAddress = "127.0.8.18";
    b.nProtocolVersion = 2;
    b.nDeviceType = 0x42;
    SSimDevice c;
    c.strAddress = "127.0.8.19";
    c.nDeviceType = 0x65;
    auto pA = StartSim(a);
    auto pB = StartSim(b);
    auto pC = StartSim(c);
    EXPECT_EQ(pA->GetBroadcastAddress(), "127.0.8.31");

    auto pEnum = MakeEnumerator();
    ASSERT_TRUE(pEnum);
    // Takes at least 800 ms even when every device answers at once, because the search waits out a
    // quiet period.
    const uint64_t llMs = TimedEnum(pEnum.Get());
    std::printf("enumeration with 3 devices answering at once: %llu ms\n", static_cast<unsigned long long>(llMs));
    EXPECT_GE(llMs, 800u);
    const auto vet = Devices(pEnum.Get());
    ASSERT_EQ(vet.size(), 3u);

    // Type 0x65 is expected to map to an image size of 0 × 0.
    struct {
        const char* szIP;
        int32_t nVersion, nType, nWidth, nHeight;
    } const expected[] = {
        {"127.0.8.17", 3, 0x35, 2048, 1520},
        {"127.0.8.18", 2, 0x42, 1536, 2048},
        {"127.0.8.19", 3, 0x65, 0, 0},
    };
    for (const auto& e : expected) {
        const SDaxOrviCBDeviceInfoEx* p = nullptr;
        // Entries are matched by IP because this test does not assert their order.
        for (const auto& s : vet) {
            if (std::strcmp(s.szIP, e.szIP) == 0) {
                p = &s;
            }
        }
        ASSERT_NE(p, nullptr) << e.szIP;
        // Every entry carries size 736, info type 1 and bEnumerated 1, as the enumerator fills
        // them.
        EXPECT_EQ(p->nSize, 736);
        EXPECT_EQ(p->nInfoType, 1);
        EXPECT_EQ(p->bEnumerated, 1);
        EXPECT_EQ(p->nProtocolVersion, e.nVersion);
        EXPECT_EQ(p->nDeviceType, e.nType);
        EXPECT_EQ(p->nImageWidth, e.nWidth);
        EXPECT_EQ(p->nImageHeight, e.nHeight);
        // The GUID is 36 characters long and no version text is filled in.
        EXPECT_EQ(std::strlen(p->szGUID), 36u);
        EXPECT_STREQ(p->szVersion, "");
    }
    const SDaxOrviCBDeviceInfoEx* pa = nullptr;
    for (const auto& s : vet) {
        if (std::strcmp(s.szIP, "127.0.8.17") == 0) {
            pa = &s;
        }
    }
    ASSERT_NE(pa, nullptr);
    EXPECT_STREQ(pa->szDevID, "DEV-A");
    EXPECT_STREQ(pa->szInfo1, "first text");
    EXPECT_EQ(std::string(pa->szInfo2), std::string(255, 'L'));
    EXPECT_STREQ(pa->szInfo3, "third text");
    EXPECT_STREQ(pa->szMAC, "00:1a:2b:3c:4d:5e");
    EXPECT_STREQ(pa->szIP2, "10.1.2.3");
    EXPECT_STREQ(pa->szMAC2, "00:1a:2b:3c:4d:5f");
    // Each device its own GUID.
    EXPECT_STRNE(vet[0].szGUID, vet[1].szGUID);
    EXPECT_STRNE(vet[1].szGUID, vet[2].szGUID);
    EXPECT_STRNE(vet[0].szGUID, vet[2].szGUID);
    // Device A saw exactly one request from the enumeration.
    EXPECT_EQ(pA->GetRequestCount(), 1);
}

TEST(Discovery, OneEntryPerAddressThoughTheFinderReportsEveryReply)
{
    KEP_SKIP_SEVERAL_UDP_LOOPBACK_ADDRESSES_UNDER_WINE();
    CScopedNetCards oCards("127.0.8.32/28");
    SSimDevice twice;
    twice.strAddress = "127.0.8.33";
    twice.sAnnounce.szDevID = "TWICE";
    // This device answers twice, 50 ms apart.
    twice.sFaults.nReplyCount = 2;
    twice.sFaults.nReplyIntervalMs = 50;
    // A second device that claims the first one's address, later.
    SSimDevice impostor;
    impostor.strAddress = "127.0.8.34";
    // It announces the first device's IP, 200 ms after the request.
    impostor.sAnnounce.szIP = "127.0.8.33";
    impostor.sAnnounce.szDevID = "IMPOSTOR";
    impostor.sFaults.nReplyDelayMs = 200;
    auto p1 = StartSim(twice);
    auto p2 = StartSim(impostor);

    auto pEnum = MakeEnumerator();
    pEnum->EnumDevices();
    const auto vet = Devices(pEnum.Get());
    // The enumerator keeps one entry per address, the first to answer: TWICE.
    ASSERT_EQ(vet.size(), 1u);
    EXPECT_STREQ(vet[0].szIP, "127.0.8.33");
    EXPECT_STREQ(vet[0].szDevID, "TWICE");

    // The finder itself does not filter: three reports, and the twice-answering device keeps its GUID.
    KepPtr<CKepUDPDeviceFinder> pFinder;
    ASSERT_TRUE(KepCreateUDPDeviceFinder(pFinder.Out()));
    CFinderListener oListener;
    // Found is read right after Search returns, so all three reports must be in by then.
    pFinder->Search(&oListener);
    const auto vetFound = oListener.Found();
    ASSERT_EQ(vetFound.size(), 3u);
    EXPECT_STREQ(vetFound[0].szDevID, "TWICE");
    EXPECT_STREQ(vetFound[1].szDevID, "TWICE");
    EXPECT_STREQ(vetFound[2].szDevID, "IMPOSTOR");
    EXPECT_STREQ(vetFound[0].szGUID, vetFound[1].szGUID);
    for (const auto& s : vetFound) {
        EXPECT_EQ(s.bEnumerated, 0); // as the finder builds it
        EXPECT_EQ(s.nSize, 736);
        EXPECT_EQ(s.nInfoType, 1);
    }
}

TEST(Discovery, RecordsKeepTheOrderOfFirstAnswer)
{
    KEP_SKIP_SEVERAL_UDP_LOOPBACK_ADDRESSES_UNDER_WINE();
    CScopedNetCards oCards("127.0.8.48/28");
    SSimDevice a, b, c;
    a.strAddress = "127.0.8.49";
    // Reply delays: b at once, c after 200 ms, a after 400 ms, which gives the order .50, .51,
    // .49.
    a.sFaults.nReplyDelayMs = 400;
    b.strAddress = "127.0.8.50";
    c.strAddress = "127.0.8.51";
    c.sFaults.nReplyDelayMs = 200;
    auto pA = StartSim(a);
    auto pB = StartSim(b);
    auto pC = StartSim(c);
    auto pEnum = MakeEnumerator();
    pEnum->EnumDevices();
    const auto vet = Devices(pEnum.Get());
    ASSERT_EQ(vet.size(), 3u);
    EXPECT_STREQ(vet[0].szIP, "127.0.8.50");
    EXPECT_STREQ(vet[1].szIP, "127.0.8.51");
    EXPECT_STREQ(vet[2].szIP, "127.0.8.49");

    // A second enumeration starts from an empty list; ClearDevices empties it.
    pEnum->EnumDevices();
    EXPECT_EQ(pEnum->GetDeviceCount(), 3);
    pEnum->ClearDevices();
    EXPECT_EQ(pEnum->GetDeviceCount(), 0);
}

TEST(Discovery, GUIDStaysWithTheFinderAndFollowsTheHardwareAddress)
{
    KEP_SKIP_SEVERAL_UDP_LOOPBACK_ADDRESSES_UNDER_WINE();
    CScopedNetCards oCards("127.0.8.64/28");
    SSimDevice a, b;
    a.strAddress = "127.0.8.65";
    a.sAnnounce.szMAC = "02:00:00:00:00:41";
    b.strAddress = "127.0.8.66";
    b.sAnnounce.szMAC = "02:00:00:00:00:41"; // same hardware address text: same table entry
    b.sFaults.nReplyDelayMs = 100;
    auto pA = StartSim(a);
    auto pB = StartSim(b);

    auto pEnum = MakeEnumerator();
    pEnum->EnumDevices();
    auto vet = Devices(pEnum.Get());
    ASSERT_EQ(vet.size(), 2u);
    // Both devices announce the same MAC text, so they share one GUID.
    const std::string strGUID = vet[0].szGUID;
    EXPECT_EQ(strGUID.size(), 36u);
    EXPECT_EQ(strGUID, vet[1].szGUID);

    // The same enumerator gives the same GUID again, so its table outlives one enumeration.
    pEnum->EnumDevices();
    vet = Devices(pEnum.Get());
    ASSERT_EQ(vet.size(), 2u);
    EXPECT_EQ(strGUID, vet[0].szGUID);

    // A new enumerator assigns a new GUID to the same MAC.
    auto pOther = MakeEnumerator();
    pOther->EnumDevices();
    vet = Devices(pOther.Get());
    ASSERT_EQ(vet.size(), 2u);
    EXPECT_NE(strGUID, vet[0].szGUID);
}

TEST(Discovery, ReplyWithWrongTailIsNotReported)
{
    KEP_SKIP_SEVERAL_UDP_LOOPBACK_ADDRESSES_UNDER_WINE();
    CScopedNetCards oCards("127.0.8.80/28");
    SSimDevice bad, good;
    bad.strAddress = "127.0.8.81";
    // The wrong-tail reply comes 500 ms after the request.
    bad.sFaults.bWrongTail = true;
    bad.sFaults.nReplyDelayMs = 500;
    good.strAddress = "127.0.8.82";
    auto pBad = StartSim(bad);
    auto pGood = StartSim(good);
    auto pEnum = MakeEnumerator();
    // Refused, the late reply still counts as traffic: the search waits its quiet period after it.
    EXPECT_GE(TimedEnum(pEnum.Get()), 500u + 800u);
    const auto vet = Devices(pEnum.Get());
    ASSERT_EQ(vet.size(), 1u);
    EXPECT_STREQ(vet[0].szIP, "127.0.8.82");
    // The bad device did answer once, yet it is not listed.
    EXPECT_EQ(pBad->GetReplyCount(), 1); // it did answer
}

TEST(Discovery, EmptyNetworkAnswersAfterTheQuietPeriod)
{
    CScopedNetCards oCards("127.0.8.96/28");
    auto pEnum = MakeEnumerator();
    SDaxOrviCBDeviceInfoEx sUntouched;
    // The 0xAB fill is a sentinel that shows a failed GetDeviceInfo leaves its output untouched.
    std::memset(&sUntouched, 0xAB, sizeof sUntouched);
    const uint64_t llMs = TimedEnum(pEnum.Get());
    std::printf("enumeration with no device: %llu ms\n", static_cast<unsigned long long>(llMs));
    EXPECT_GE(llMs, 800u);
    // The upper bound catches a search that never ends.
    EXPECT_LT(llMs, 10000u);
    EXPECT_EQ(pEnum->GetDeviceCount(), 0);
    SDaxOrviCBDeviceInfoEx s = sUntouched;
    EXPECT_FALSE(pEnum->GetDeviceInfo(0, &s));
    EXPECT_FALSE(pEnum->GetDeviceInfo(-1, &s));
    EXPECT_EQ(std::memcmp(&s, &sUntouched, sizeof s), 0);
}

TEST(Discovery, SearchWithoutListenerReturnsAtOnce)
{
    CScopedNetCards oCards("127.0.8.96/28");
    KepPtr<CKepUDPDeviceFinder> pFinder;
    ASSERT_TRUE(KepCreateUDPDeviceFinder(pFinder.Out()));
    EXPECT_EQ(pFinder->GetState(), 0);
    const uint64_t llStart = KepKernel::GetTickCount64Ms();
    // Without a listener, Search returns in under 500 ms.
    pFinder->Search(nullptr);
    EXPECT_LT(KepKernel::GetTickCount64Ms() - llStart, 500u);
    // Both create functions refuse a null out pointer.
    EXPECT_FALSE(KepCreateUDPDeviceFinder(nullptr));
    EXPECT_FALSE(KepCreateUDPOrviCBEnumrator(nullptr));
}

TEST(Discovery, OversizedDatagramDoesNotLoseLaterReplies)
{
    CScopedNetCards oCards("127.0.8.112/28");
    SSimDevice s;
    s.strAddress = "127.0.8.113";
    // The simulator sends an oversized datagram first and then its normal reply.
    s.sFaults.bOversizedFirst = true;
    auto p = StartSim(s);
    auto pEnum = MakeEnumerator();
    pEnum->EnumDevices();
    const auto vet = Devices(pEnum.Get());
    ASSERT_EQ(vet.size(), 1u);
    EXPECT_STREQ(vet[0].szIP, "127.0.8.113");
}

TEST(Discovery, ShortOrUnterminatedAnnounceIsRefused)
{
    KEP_SKIP_SEVERAL_UDP_LOOPBACK_ADDRESSES_UNDER_WINE();
    CScopedNetCards oCards("127.0.8.128/28");
    SSimDevice shortOne, unterminated, good;
    shortOne.strAddress = "127.0.8.129";
    // A 601-byte payload is refused.
    shortOne.sFaults.nPayloadLength = 601;
    unterminated.strAddress = "127.0.8.130";
    unterminated.sFaults.bUnterminatedTexts = true;
    good.strAddress = "127.0.8.131";
    auto p1 = StartSim(shortOne);
    auto p2 = StartSim(unterminated);
    auto p3 = StartSim(good);
    auto pEnum = MakeEnumerator();
    pEnum->EnumDevices();
    const auto vet = Devices(pEnum.Get());
    ASSERT_EQ(vet.size(), 1u);
    EXPECT_STREQ(vet[0].szIP, "127.0.8.131");
    // Both refused devices answered once, yet neither is listed.
    EXPECT_EQ(p1->GetReplyCount(), 1);
    EXPECT_EQ(p2->GetReplyCount(), 1);
}

TEST(Discovery, SearchEndsAboutQuietPeriodAfterTheLastReply)
{
    CScopedNetCards oCards("127.0.8.144/28");
    SSimDevice s;
    s.strAddress = "127.0.8.145";
    s.sFaults.nReplyCount = 4;
    s.sFaults.nReplyIntervalMs = 500;
    auto p = StartSim(s);
    auto pEnum = MakeEnumerator();
    const uint64_t llMs = TimedEnum(pEnum.Get());
    std::printf("enumeration with 4 replies 500 ms apart: %llu ms (last reply at about 1500 ms)\n",
                static_cast<unsigned long long>(llMs));
    // All four replies came, the last about 1500 ms after the first.
    EXPECT_EQ(p->GetReplyCount(), 4);
    // The search cannot end before 800 ms have passed after the last of the replies.
    EXPECT_GE(llMs, 1500u + 800u);
    // The upper bound catches a search that never ends.
    EXPECT_LT(llMs, 10000u);
    EXPECT_EQ(pEnum->GetDeviceCount(), 1);
}

TEST(Discovery, DevicesOfAnotherSubnetAreNotFound)
{
    KEP_SKIP_SEVERAL_UDP_LOOPBACK_ADDRESSES_UNDER_WINE();
    // Restricted to 127.0.8.160/28: a device in 127.0.8.176/28 does not hear the request.
    CScopedNetCards oCards("127.0.8.160/28");
    SSimDevice inside, outside;
    inside.strAddress = "127.0.8.161";
    outside.strAddress = "127.0.8.177";
    auto pIn = StartSim(inside);
    auto pOut = StartSim(outside);
    auto pEnum = MakeEnumerator();
    pEnum->EnumDevices();
    const auto vet = Devices(pEnum.Get());
    ASSERT_EQ(vet.size(), 1u);
    EXPECT_STREQ(vet[0].szIP, "127.0.8.161");
    // The device outside the subnet never saw a request.
    EXPECT_EQ(pOut->GetRequestCount(), 0);
}

TEST(Discovery, TwoCardsOnOneSubnetReportEachDeviceTwiceWithOneGUID)
{
    // Two cards on one subnet send the request twice, so the device answers twice.
    CScopedNetCards oCards("127.0.8.240/28,127.0.8.241/28");
    SSimDevice s;
    s.strAddress = "127.0.8.242";
    auto p = StartSim(s);

    KepPtr<CKepUDPDeviceFinder> pFinder;
    ASSERT_TRUE(KepCreateUDPDeviceFinder(pFinder.Out()));
    CFinderListener oListener;
    pFinder->Search(&oListener);
    const auto vetFound = oListener.Found();
    ASSERT_EQ(vetFound.size(), 2u);
    EXPECT_STREQ(vetFound[0].szIP, "127.0.8.242");
    EXPECT_STREQ(vetFound[1].szIP, "127.0.8.242");
    // Both reports carry the same GUID.
    EXPECT_STREQ(vetFound[0].szGUID, vetFound[1].szGUID);
    EXPECT_EQ(p->GetRequestCount(), 2);

    auto pEnum = MakeEnumerator();
    pEnum->EnumDevices();
    // The enumerator still keeps a single entry for the address.
    EXPECT_EQ(pEnum->GetDeviceCount(), 1);
}
