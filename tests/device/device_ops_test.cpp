// Parameter and control operations against the simulator: payloads, guards, retries and read-back.
#include "devicetestutil.h"

#include <atomic>
#include <functional>
#include <thread>

using namespace orvicbsim;

namespace {

// Opens a simulated device and forgets the initialisation traffic.
struct COpened {
    // The 0 is the device type, which CSimDevice hands to both the simulator and the device
    // description; sConfig seeds the simulator's parameter model.
    explicit COpened(const char* szIP, const SimParamConfig& sConfig = {}) : oSim(szIP, 0, sConfig)
    {
        // Open runs only when the simulator started and the device object exists, so bOK stays
        // false otherwise and each test's ASSERT_TRUE stops before a null device is touched.
        bOK = oSim.Started() && oSim.Open() == 0;
        // Drops the packages sent during Open, so a test's first Take holds only the traffic that
        // test caused.
        oSim.Take();
    }
    // Lets a test write d->Call() on the device; oSim owns the object and outlives every such
    // call.
    CKepOrviCBDevice* operator->() { return oSim.Dev(); }
    CSimDevice oSim;
    bool bOK = false;
};

} // namespace

// Every get of the parameter operations, after the matching set, answers what was set.
TEST(DeviceOps, EveryGetReadsBackItsSet)
{
    // Each test uses its own loopback address, so simulators of different tests never share one.
    COpened d("127.0.6.20");
    ASSERT_TRUE(d.bOK);
    // fnGet returns a status and writes the values read as comma-terminated text; for the getters
    // that return bool, it returns the status they write out and prints the bool instead.
    struct SCase {
        const char* szName;
        std::function<int32_t(CKepOrviCBDevice*)> fnSet;
        std::function<int32_t(CKepOrviCBDevice*, std::string*)> fnGet; // writes what it read
        std::string szExpect;
    };
    // Each argument goes through std::to_string and gets a trailing comma, so text(-7, 99) gives
    // "-7,99,"; uint8_t and bool promote to int, so they print as numbers such as "1", not as
    // characters.
    auto text = [](auto... v) {
        std::string sz;
        ((sz += std::to_string(v) + ","), ...);
        return sz;
    };
    // Some pairs read back through a getter of another name, such as Set_7_21 through Get_7_20;
    // worked values: 0xBEEF is 48879, SetTriggerMode(0x04030201) reads back low byte first as
    // 1,2,3,4, and in the 6_32 case b[i] = 255 - i gives 255, 191 and 128 at 0, 64 and 127.
    const std::vector<SCase> vetCases = {
        {"Set_4_16/Get_4_18", [](auto* p) { return p->Set_4_16(-7, 99); },
         [&](auto* p, std::string* s) { int32_t a = 0, b = 0; int32_t n = p->Get_4_18(&a, &b); *s = text(a, b); return n; },
         "-7,99,"},
        {"CameraGain", [](auto* p) { return p->SetCameraGain(1, 0xBEEF); },
         [&](auto* p, std::string* s) { uint16_t g = 0; int32_t n = p->GetCameraGain(1, &g); *s = text(g); return n; },
         "48879,"},
        {"FrameRate", [](auto* p) { return p->SetFrameRate(250); },
         [&](auto* p, std::string* s) { uint16_t r = 0; int32_t n = p->GetFrameRate(&r); *s = text(r); return n; },
         "250,"},
        {"4_13", [](auto* p) { return p->Set_4_13(true); },
         [&](auto* p, std::string* s) { uint8_t v = 9; int32_t n = p->Get_4_13(&v); *s = text(v); return n; }, "1,"},
        {"1_11", [](auto* p) { return p->Exec_1_11(true); },
         [&](auto* p, std::string* s) { int32_t st = -1; bool b = p->Get_1_11(&st); *s = text(b); return st; }, "1,"},
        {"TriggerMode/6_37", [](auto* p) { return p->SetTriggerMode(0x04030201); },
         [&](auto* p, std::string* s) { uint8_t v[4] = {}; int32_t n = p->Get_6_37(v); *s = text(v[0], v[1], v[2], v[3]); return n; },
         "1,2,3,4,"},
        {"2_2", [](auto* p) { return p->Set_2_2(5, -6); },
         [&](auto* p, std::string* s) { int32_t a = 0, b = 0; int32_t n = p->Get_2_2(&a, &b); *s = text(a, b); return n; },
         "5,-6,"},
        {"7_19/7_18", [](auto* p) { return p->Set_7_19(true); },
         [&](auto* p, std::string* s) { uint8_t v = 9; int32_t n = p->Get_7_18(&v); *s = text(v); return n; }, "1,"},
        {"4_17", [](auto* p) { return p->Set_4_17(false); },
         [&](auto* p, std::string* s) { uint8_t v = 9; int32_t n = p->Get_4_17(&v); *s = text(v); return n; }, "0,"},
        {"7_21/7_20", [](auto* p) { return p->Set_7_21(0, 77); },
         [&](auto* p, std::string* s) { int32_t a = 5, b = 5; int32_t n = p->Get_7_20(&a, &b); *s = text(a, b); return n; },
         "0,77,"},
        {"Network", [](auto* p) {
             // Only some bytes are compared: m[5] is 0xCC, so it reads back as 204, and b[3] reads
             // back as 9.
             const uint8_t h[4] = {192, 168, 1, 20}, m[6] = {1, 2, 3, 0xAA, 0xBB, 0xCC}, b[4] = {10, 0, 0, 9};
             return p->SetNetwork(h, m, b); },
         [&](auto* p, std::string* s) {
             uint8_t h[4] = {}, m[6] = {}, b[4] = {};
             int32_t n = p->GetNetwork(h, m, b);
             *s = text(h[0], h[1], h[2], h[3], m[0], m[5], b[0], b[3]);
             return n; },
         "192,168,1,20,1,204,10,9,"},
        {"7_32", [](auto* p) { const uint8_t a[4] = {172, 16, 5, 4}; return p->Set_7_32(0, a); },
         [&](auto* p, std::string* s) { uint8_t a[4] = {}; int32_t n = p->Get_7_32(0, a); *s = text(a[0], a[1], a[2], a[3]); return n; },
         "172,16,5,4,"},
        {"PicTrans", [](auto* p) { const uint8_t a[4] = {10, 1, 2, 3}; return p->SetPicTrans(a, 4242, true); },
         [&](auto* p, std::string* s) {
             // The getter starts e at 9 rather than 0, so a read that leaves e unchanged cannot
             // pass as the expected 1.
             uint8_t a[4] = {}, e = 9;
             int32_t v = 0;
             int32_t n = p->GetPicTrans(a, &v, &e);
             *s = text(a[0], a[1], a[2], a[3], v, e);
             return n; },
         "10,1,2,3,4242,1,"},
        {"Wifi", [](auto* p) { return p->SetWifiInfo("lab", "secret", "0a:1b:2c:3d:4e:5f", "wpa2"); },
         [&](auto* p, std::string* s) {
             char szS[32], szP[32], szC[32];
             uint8_t m[6] = {};
             // The MAC text "0a:1b:2c:3d:4e:5f" comes back as bytes, so m[0] is 0x0a = 10 and m[5]
             // is 0x5f = 95; szC follows with no comma of its own because text already ends in
             // one.
             int32_t n = p->GetWifiInfo(szS, szP, m, szC);
             *s = std::string(szS) + "," + szP + "," + text(m[0], m[5]) + szC;
             return n; },
         "lab,secret,10,95,wpa2"},
        {"6_22", [](auto* p) { return p->Set_6_22(true); },
         [&](auto* p, std::string* s) { int32_t st = -1; bool b = p->Get_6_22(&st); *s = text(b); return st; }, "1,"},
        {"6_23", [](auto* p) { return p->Set_6_23(true); },
         [&](auto* p, std::string* s) { int32_t st = -1; bool b = p->Get_6_23(&st); *s = text(b); return st; }, "1,"},
        {"3_14", [](auto* p) { return p->Set_3_14(-12345); },
         [&](auto* p, std::string* s) { int32_t st = -1; int32_t v = p->Get_3_14(&st); *s = text(v); return st; }, "-12345,"},
        {"6_32", [](auto* p) { uint8_t b[128]; for (int i = 0; i < 128; ++i) b[i] = static_cast<uint8_t>(255 - i); return p->Set_6_32(b); },
         [&](auto* p, std::string* s) { uint8_t b[128] = {}; int32_t n = p->Get_6_32(b); *s = text(b[0], b[64], b[127]); return n; },
         "255,191,128,"},
        {"ROI", [](auto* p) { SKepROI l{1, 2, 3, 4}, r{5, 6, 7, 8}; return p->SetROI(&l, &r); },
         [&](auto* p, std::string* s) { SKepROI l{}, r{}; int32_t n = p->GetROI(&l, &r); *s = text(l.nX, l.nHeight, r.nX, r.nHeight); return n; },
         "1,4,5,8,"},
    };
    // Each case sets and then reads back at once on the same device; SCOPED_TRACE puts the case
    // name on any failure inside the loop.
    for (const SCase& sCase : vetCases) {
        SCOPED_TRACE(sCase.szName);
        EXPECT_EQ(0, sCase.fnSet(d.oSim.Dev()));
        std::string szGot;
        EXPECT_EQ(0, sCase.fnGet(d.oSim.Dev(), &szGot));
        EXPECT_EQ(sCase.szExpect, szGot);
    }
}

TEST(DeviceOps, RetriesWhileTheDeviceAsksForIt)
{
    COpened d("127.0.6.21");
    ASSERT_TRUE(d.bOK);
    {
        CDeviceLogCapture oLog;
        // The simulator now answers every 4-16-1 with -10014; the device sends the command three
        // times in all, returns that status and logs "Execute Failed" once with no "Failed Times"
        // line.
        d.oSim.Sim().UpdateFaults([](SimFaults& s) { s.mapStatus[SimKey(4, 16, 1)] = -10014; });
        EXPECT_EQ(-10014, d->Set_4_16(1, 2));
        const std::vector<SimPackage> vetSent = d.oSim.Take();
        EXPECT_EQ((std::vector<std::string>{"4-16-1", "4-16-1", "4-16-1"}), Keys(vetSent));
        // Words writes each int32 through SimPutI32, so the payload is the two arguments as
        // consecutive 32-bit words.
        EXPECT_EQ(Words({1, 2}), vetSent[0].byPayload);
        EXPECT_EQ(1, oLog.Count("Execute Failed: -10014"));
        EXPECT_EQ(0, oLog.Count("Failed Times"));
    }
    {
        CDeviceLogCapture oLog;
        // Removes the standing fault, so only the handler registered below decides the reply
        // status.
        d.oSim.Sim().UpdateFaults([](SimFaults& s) { s.mapStatus.clear(); });
        // The lambda captures by value, so the shared counter is the only thing that persists
        // between its calls.
        auto pCalls = std::make_shared<int>(0);
        d.oSim.Sim().RegisterHandler(4, 16, 1, [pCalls](SimDevice&, const SimPackage&, SimReply& sReply) {
            // The first reply is -10014 and every later one is 0, so the device succeeds on its
            // second send: two packages, one "Failed Times 1" log line and no "Execute Failed".
            sReply.nStatus = (*pCalls)++ == 0 ? -10014 : 0;
        });
        EXPECT_EQ(0, d->Set_4_16(3, 4));
        EXPECT_EQ(2u, d.oSim.Take().size());
        EXPECT_EQ(1, oLog.Count("Failed Times 1"));
        EXPECT_EQ(0, oLog.Count("Execute Failed"));
    }
}

TEST(DeviceOps, GuardedOperationsAreRefusedWhileDetecting)
{
    COpened d("127.0.6.22");
    ASSERT_TRUE(d.bOK);
    // Writes the device's detect-stopped flag directly through TA, so the device acts as if
    // detection runs without any command being sent.
    TA::SetDetecting(d.oSim.Dev(), true);
    const SKepROI sRoi{9, 9, 9, 9};
    const uint8_t by128[128] = {};
    uint8_t byOut[128];
    uint16_t nOut = 0;
    int32_t a = 0, b = 0;
    // Every listed call must return -79971 without sending anything; the getters capture by
    // reference so they write into live buffers declared above.
    const std::vector<std::pair<const char*, std::function<int32_t(CKepOrviCBDevice*)>>> vetGuarded = {
        {"Set_4_15", [](auto* p) { return p->Set_4_15(true); }},
        {"Set_4_16", [](auto* p) { return p->Set_4_16(1, 2); }},
        {"Get_4_18", [&](auto* p) { return p->Get_4_18(&a, &b); }},
        {"SetROI", [&](auto* p) { return p->SetROI(&sRoi, &sRoi); }},
        {"SetCameraGain", [](auto* p) { return p->SetCameraGain(0, 1); }},
        {"SetFrameRate", [](auto* p) { return p->SetFrameRate(5); }},
        {"GetFrameRate", [&](auto* p) { return p->GetFrameRate(&nOut); }},
        {"Set_8_8", [](auto* p) { return p->Set_8_8(1.5); }},
        {"Set_8_18", [](auto* p) { return p->Set_8_18(1); }},
        {"Set_4_13", [](auto* p) { return p->Set_4_13(true); }},
        {"Get_4_13", [&](auto* p) { return p->Get_4_13(byOut); }},
        {"Set_6_19", [](auto* p) { return p->Set_6_19(1); }},
        {"Set_6_18", [](auto* p) { return p->Set_6_18(1); }},
        {"Exec_1_11", [](auto* p) { return p->Exec_1_11(true); }},
        {"SetTriggerMode", [](auto* p) { return p->SetTriggerMode(1); }},
        {"Get_6_37", [&](auto* p) { return p->Get_6_37(byOut); }},
        {"SetDetectParamRange", [](auto* p) { return p->SetDetectParamRange(1, 2); }},
        {"SetDetectParamTriple", [](auto* p) { return p->SetDetectParamTriple(1, 2, 3); }},
        {"SetDetectParamValue", [](auto* p) { return p->SetDetectParamValue(1); }},
        {"Set_6_32", [&](auto* p) { return p->Set_6_32(by128); }},
        {"Get_6_32", [&](auto* p) { return p->Get_6_32(byOut); }},
        {"Exec_6_33", [](auto* p) { return p->Exec_6_33(true); }},
        {"Set_8_22", [](auto* p) { return p->Set_8_22(1); }},
        {"GetVersion", [](auto* p) { SKepVersionDesc s; return p->GetVersion(&s); }},
    };
    for (const auto& [szName, fn] : vetGuarded) {
        // << szName puts the refused call's name into the failure message.
        EXPECT_EQ(-79971, fn(d.oSim.Dev())) << szName;
    }
    // Get_1_11 reports refusal by returning false and leaves the status unwritten, so the sentinel
    // 12345 must survive.
    int32_t nStatus = 12345;
    EXPECT_FALSE(d->Get_1_11(&nStatus));
    EXPECT_EQ(12345, nStatus);
    // Gives any stray send time to reach the simulator before the check that nothing arrived.
    KepKernel::SleepMs(50);
    EXPECT_TRUE(d.oSim.Take().empty());

    // The unguarded forms still go out.
    EXPECT_EQ(0, d->Exec_1_11Direct(true));
    EXPECT_EQ(0, d->Set_6_21(4));
    // Both unguarded forms go out while the flag is still set: Exec_1_11Direct as action 3 and
    // Set_6_21 as action 1.
    EXPECT_EQ((std::vector<std::string>{"1-11-3", "6-21-1"}), Keys(d.oSim.Take()));
}

TEST(DeviceOps, SetNetworkSendsReversedAddressesAndTheBoxAddressText)
{
    COpened d("127.0.6.23");
    ASSERT_TRUE(d.bOK);
    const uint8_t byHead[4] = {192, 168, 1, 20};
    const uint8_t byMAC[6] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    const uint8_t byBox[4] = {10, 11, 12, 13};
    EXPECT_EQ(0, d->SetNetwork(byHead, byMAC, byBox));
    d.oSim.Sim().WaitReceived(4, 2000);
    const std::vector<SimPackage> vetSent = d.oSim.Take();
    // The order is head address, MAC, box address, then the box address again as text.
    ASSERT_EQ((std::vector<std::string>{"3-3-1", "3-4-1", "3-5-1", "7-2-3"}), Keys(vetSent));
    EXPECT_EQ((std::vector<uint8_t>{20, 1, 168, 192}), vetSent[0].byPayload);
    EXPECT_EQ(std::vector<uint8_t>(byMAC, byMAC + 6), vetSent[1].byPayload);
    EXPECT_EQ((std::vector<uint8_t>{13, 12, 11, 10}), vetSent[2].byPayload);
    std::vector<uint8_t> byText(16, 0);
    std::memcpy(byText.data(), "10.11.12.13", 11);
    EXPECT_EQ(byText, vetSent[3].byPayload);
    // A null head address is refused with -79993.
    EXPECT_EQ(-79993, d->SetNetwork(nullptr, byMAC, byBox));
}

TEST(DeviceOps, SetDetectTypeSendsTheModeWordOfEachType)
{
    COpened d("127.0.6.24");
    ASSERT_TRUE(d.bOK);
    const int32_t nMode19 = 6;
    // nTypeAfter is the type the device remembers after the call, read through TA.
    struct SCase {
        uint32_t nType;
        const void* pAddition;
        int32_t nLength;
        int32_t nStatus;
        std::vector<int32_t> vetSent; // empty: nothing sent
        int32_t nTypeAfter;
    };
    // Types 0, 17 and 20 send the fixed words -1, 0 and 3; 19 sends its 4-byte addition (6); 5
    // sends nothing yet is remembered; 18 without a 4-byte addition is refused and the remembered
    // type stays 5.
    const std::vector<SCase> vetCases = {
        {0, nullptr, 0, 0, {-1}, 0},
        {17, nullptr, 0, 0, {0}, 17},
        {19, &nMode19, 4, 0, {6}, 19},
        {20, nullptr, 0, 0, {3}, 20},
        {5, nullptr, 0, 0, {}, 5},
        {18, nullptr, 0, -79993, {}, 5},  // type 18 without its mode word
        {18, &nMode19, 2, -79993, {}, 5}, // wrong addition length
    };
    for (const SCase& sCase : vetCases) {
        SCOPED_TRACE(sCase.nType);
        EXPECT_EQ(sCase.nStatus, d->SetDetectType(sCase.nType, sCase.pAddition, sCase.nLength));
        const std::vector<SimPackage> vetSent = d.oSim.Take();
        // An empty expectation means no package at all may have gone out.
        if (sCase.vetSent.empty()) {
            EXPECT_TRUE(vetSent.empty());
        } else {
            ASSERT_EQ(1u, vetSent.size());
            EXPECT_EQ("6-16-1", Key(vetSent[0]));
            EXPECT_EQ(Words({sCase.vetSent[0]}), vetSent[0].byPayload);
        }
        // Reads m_nDetectType directly, which checks that refused calls keep the previous type.
        EXPECT_EQ(sCase.nTypeAfter, TA::DetectType(d.oSim.Dev()));
    }
    // A refused mode keeps the previous type.
    d.oSim.Sim().UpdateFaults([](SimFaults& s) { s.mapStatus[SimKey(6, 16, 1)] = -3; });
    // With 6-16-1 answered -3, the device returns that status and keeps type 5 from the last
    // accepted case.
    EXPECT_EQ(-3, d->SetDetectType(20, nullptr, 0));
    EXPECT_EQ(5, TA::DetectType(d.oSim.Dev()));
}

TEST(DeviceOps, SetDetectParamRangeRefusesAndRemembers)
{
    COpened d("127.0.6.25");
    ASSERT_TRUE(d.bOK);
    // Equal bounds and reversed bounds (6 above -6) are refused locally, before anything is sent.
    EXPECT_EQ(-79993, d->SetDetectParamRange(5, 5));
    EXPECT_EQ(-79993, d->SetDetectParamRange(6, -6));
    EXPECT_TRUE(d.oSim.Take().empty());

    // A valid range sends 1-3-3 first and then 6-1-3, whose payload is the words 0, low and high.
    EXPECT_EQ(0, d->SetDetectParamRange(-10, 20));
    std::vector<SimPackage> vetSent = d.oSim.Take();
    ASSERT_EQ((std::vector<std::string>{"1-3-3", "6-1-3"}), Keys(vetSent));
    EXPECT_EQ(Words({0, -10, 20}), vetSent[1].byPayload);
    // The same range again sends nothing because the last accepted range is remembered.
    EXPECT_EQ(0, d->SetDetectParamRange(-10, 20));
    EXPECT_TRUE(d.oSim.Take().empty());

    // A refused range is not remembered, so it is sent again.
    d.oSim.Sim().UpdateFaults([](SimFaults& s) { s.mapStatus[SimKey(6, 1, 3)] = -8; });
    EXPECT_EQ(-8, d->SetDetectParamRange(1, 2));
    d.oSim.Sim().UpdateFaults([](SimFaults& s) { s.mapStatus.clear(); });
    // Drops the packages of the refused attempt, so the count below covers only the resend.
    d.oSim.Take();
    EXPECT_EQ(0, d->SetDetectParamRange(1, 2));
    EXPECT_EQ(2u, d.oSim.Take().size());
    // A failed stop is returned and the range command is not sent.
    d.oSim.Sim().UpdateFaults([](SimFaults& s) { s.mapStatus[SimKey(1, 3, 3)] = -9; });
    // The -9 of the 1-3-3 comes back unchanged, and the range is neither sent nor remembered.
    EXPECT_EQ(-9, d->SetDetectParamRange(3, 4));
    EXPECT_EQ((std::vector<std::string>{"1-3-3"}), Keys(d.oSim.Take()));
}

TEST(DeviceOps, RegionsAndOtherPayloadLayouts)
{
    COpened d("127.0.6.26");
    ASSERT_TRUE(d.bOK);
    // The buffer sizes match the counts in the first region: 2 × 24 bytes, 1 × 24 bytes and 2 × 8
    // bytes.
    uint8_t byA[48], byB[24], byC[16];
    for (int i = 0; i < 48; ++i) byA[i] = static_cast<uint8_t>(i);
    std::memset(byB, 0xB0, sizeof(byB));
    std::memset(byC, 0xC0, sizeof(byC));
    const int32_t arrSub1[2] = {101, 102};
    const int32_t arrSub2[1] = {201};
    const SKepDetectParamSubList arrSubs[2] = {{2, arrSub1}, {1, arrSub2}};
    const SKepDetectParamRegion arrRegions[2] = {
        {7, byA, 2, byB, 1, byC, 2, arrSubs, 2},
        {8, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0},
    };
    EXPECT_EQ(0, d->SetDetectParamRegions(arrRegions, 2));
    // The payload opens with five words: 1, the region count 2, 104 (2*24+24+2*8+16), the region
    // id 7 and byA's count 2; byA's 48 bytes follow.
    std::vector<uint8_t> byExpect = Words({1, 2, 2 * 24 + 24 + 2 * 8 + 16, 7, 2});
    byExpect.insert(byExpect.end(), byA, byA + 48);
    const auto put = [&byExpect](std::initializer_list<int32_t> l) {
        const std::vector<uint8_t> w = Words(l);
        byExpect.insert(byExpect.end(), w.begin(), w.end());
    };
    // Each later buffer is preceded by its count word: 1 before byB and 2 before byC.
    put({1});
    byExpect.insert(byExpect.end(), byB, byB + 24);
    put({2});
    byExpect.insert(byExpect.end(), byC, byC + 16);
    // Sub-list count 2, then each sub-list as its length followed by its values: 2,101,102 and
    // 1,201.
    put({2, 2, 101, 102, 1, 201});
    // The empty second region still adds six words: 16, its id 8, then four zeros.
    put({16, 8, 0, 0, 0, 0});
    std::vector<SimPackage> vetSent = d.oSim.Take();
    ASSERT_EQ(1u, vetSent.size());
    EXPECT_EQ("6-1-3", Key(vetSent[0]));
    EXPECT_EQ(byExpect, vetSent[0].byPayload);

    // sBroken claims 3 entries behind a null buffer and sNegative gives a count of -1; both, like
    // a null array or a region count of 0, are refused with -79993.
    const SKepDetectParamRegion sBroken{1, nullptr, 3, nullptr, 0, nullptr, 0, nullptr, 0};
    const SKepDetectParamRegion sNegative{1, byA, -1, nullptr, 0, nullptr, 0, nullptr, 0};
    EXPECT_EQ(-79993, d->SetDetectParamRegions(nullptr, 1));
    EXPECT_EQ(-79993, d->SetDetectParamRegions(arrRegions, 0));
    EXPECT_EQ(-79993, d->SetDetectParamRegions(&sBroken, 1));
    EXPECT_EQ(-79993, d->SetDetectParamRegions(&sNegative, 1));

    EXPECT_EQ(0, d->SetDetectParamTriple(1.5, -2.0, 3.25));
    EXPECT_EQ(0, d->SetDetectParamValue(-4));
    EXPECT_EQ(0, d->Set_6_19(0xAB));
    EXPECT_EQ(0, d->Set_8_8(2.5));
    EXPECT_EQ(0, d->Set_1_128("hello"));
    EXPECT_EQ(0, d->Set_7_21(5, 6)); // non-zero first value: the second is not sent
    vetSent = d.oSim.Take();
    ASSERT_EQ((std::vector<std::string>{"6-1-3", "6-1-3", "6-19-1", "8-8-1", "1-128-1", "7-21-1"}), Keys(vetSent));
    // The triple goes out as 6-1-3 with word 2 followed by the raw bytes of the three doubles, 24
    // in all.
    std::vector<uint8_t> byTriple = Words({2});
    const double arrD[3] = {1.5, -2.0, 3.25};
    byTriple.insert(byTriple.end(), reinterpret_cast<const uint8_t*>(arrD), reinterpret_cast<const uint8_t*>(arrD) + 24);
    EXPECT_EQ(byTriple, vetSent[0].byPayload);
    // The single value also goes out as 6-1-3, as words 3 and -4.
    EXPECT_EQ(Words({3, -4}), vetSent[1].byPayload);
    EXPECT_EQ((std::vector<uint8_t>{0xAB}), vetSent[2].byPayload);
    // Only the size is checked here: 8 bytes, the width of the double argument.
    EXPECT_EQ(8u, vetSent[3].byPayload.size());
    // The text is sent with its terminating zero.
    EXPECT_EQ((std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', 0}), vetSent[4].byPayload);

    // The formatted text must fit 127 characters: 121 + 7 does not.
    const std::string szLong(121, 'x');
    EXPECT_EQ(-79993, d->SetWifiInfo(szLong.c_str(), "p", "m", "c"));
    // A null field is refused with -79993, the same as text that is too long.
    EXPECT_EQ(-79993, d->SetWifiInfo(nullptr, "p", "m", "c"));
    EXPECT_EQ(0, d->SetWifiInfo("a", "b", "c", "d"));
    vetSent = d.oSim.Take();
    ASSERT_EQ(1u, vetSent.size());
    const std::string szSent(vetSent[0].byPayload.begin(), vetSent[0].byPayload.end());
    // Every field is followed by a tab, the last one included.
    EXPECT_EQ("a\tb\tc\td\t", szSent);
}

TEST(DeviceOps, SetROIWithCachedRegionsSendsNothing)
{
    SimParamConfig sConfig;
    // Seeds the simulator's stored regions with eight words equal to sLeft then sRight, so the
    // first SetROI below matches the cached values.
    const std::vector<uint8_t> byRegions = Words({1, 2, 3, 4, 5, 6, 7, 8});
    std::memcpy(sConfig.byRegions.data(), byRegions.data(), 32);
    COpened d("127.0.6.27", sConfig);
    ASSERT_TRUE(d.bOK);
    const SKepROI sLeft{1, 2, 3, 4}, sRight{5, 6, 7, 8};
    EXPECT_EQ(0, d->SetROI(&sLeft, &sRight));
    EXPECT_TRUE(d.oSim.Take().empty());
    const SKepROI sNew{1, 2, 3, 5};
    // Changing only the left height (4 to 5) sends 2-3-1 with all eight words, followed by 2-7-3.
    EXPECT_EQ(0, d->SetROI(&sNew, &sRight));
    const std::vector<SimPackage> vetSent = d.oSim.Take();
    ASSERT_EQ((std::vector<std::string>{"2-3-1", "2-7-3"}), Keys(vetSent));
    EXPECT_EQ(Words({1, 2, 3, 5, 5, 6, 7, 8}), vetSent[0].byPayload);
    // Repeating the new values sends nothing, so the cache took the last accepted regions.
    EXPECT_EQ(0, d->SetROI(&sNew, &sRight));
    EXPECT_TRUE(d.oSim.Take().empty());
}

// Host threads share one device: every query sees its own reply, never another thread's.
TEST(DeviceOps, ConcurrentHostThreadsGetTheirOwnReplies)
{
    COpened d("127.0.6.28");
    ASSERT_TRUE(d.bOK);
    // Known values are set first, so each worker can tell a correct reply from a wrong one.
    ASSERT_EQ(0, d->Set_2_2(11, 22));
    ASSERT_EQ(0, d->Set_3_14(33));
    std::atomic<int> nBad{0};
    // One thread calls Get_2_2 40 times; the other calls Get_3_14 and then GetVersion 40 times;
    // any wrong status or value adds to the atomic nBad.
    auto fnWorker = [&](bool bFirst) {
        for (int i = 0; i < 40; ++i) {
            if (bFirst) {
                int32_t a = 0, b = 0;
                if (d->Get_2_2(&a, &b) != 0 || a != 11 || b != 22) ++nBad;
            } else {
                int32_t nStatus = -1;
                // Get_3_14 returns the value and writes the status, so both have to match.
                if (d->Get_3_14(&nStatus) != 33 || nStatus != 0) ++nBad;
                SKepVersionDesc sVersion;
                if (d->GetVersion(&sVersion) != 0) ++nBad;
            }
        }
    };
    std::thread oFirst(fnWorker, true);
    std::thread oSecond(fnWorker, false);
    oFirst.join();
    oSecond.join();
    EXPECT_EQ(0, nBad.load());
}
