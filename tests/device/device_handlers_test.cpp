// Reply handlers: length rules, version records, wireless list, named data, record list, rebar messages.
#include "devicetestutil.h"

#include "keprebarparser.h"

#include <algorithm>
#include <cstdio>

using namespace orvicbsim;

namespace {

// A device object that is never opened: its handlers are driven directly.
struct CLocalDevice {
    // Results of the creation calls are not checked here; the tests that need the device assert
    // pDev themselves.
    CLocalDevice()
    {
        KepKernel::KepCreateMemBlockPool(pPool.Out());
        KepKernel::KepCreateSurfacePool(pSurfaces.Out());
        const SDaxOrviCBDeviceInfoEx sInfo = MakeDeviceInfo("127.0.6.254");
        KepCreateObject<CKepOrviCBDevice>(pDev.Out(), &sInfo, pSurfaces.Get(), pPool.Get());
    }
    // Drives the handler registered for the cmd/item/action triple with the given payload and
    // answers that handler's status.
    int32_t Dispatch(int32_t nCmd, int32_t nItem, int32_t nAction, const std::vector<uint8_t>& by)
    {
        return TA::Dispatch(pDev.Get(), nCmd, nItem, nAction, by);
    }
    // The tests treat the reply buffer as 648 bytes.
    const uint8_t* Reply() { return TA::Reply(pDev.Get()).byData; }
    KepPtr<IKepMemBlockPool> pPool;
    KepPtr<IKepSurfacePool> pSurfaces;
    KepPtr<CKepOrviCBDevice> pDev;
};

// No terminating zero is appended, so text handlers receive lists that end without one.
std::vector<uint8_t> TextBytes(const std::string& sz)
{
    return std::vector<uint8_t>(sz.begin(), sz.end());
}

} // namespace

TEST(DeviceHandlers, LengthRulesGuardTheReplyBuffer)
{
    CLocalDevice d;
    ASSERT_TRUE(d.pDev);
    // The reply buffer is pre-filled with 0x5A and checked after the loop, so no refused payload
    // may write a single reply byte.
    std::memset(TA::MutableReply(d.pDev.Get()).byData, 0x5A, 648);
    CDeviceLogCapture oLog;
    struct SCase {
        int32_t nCmd, nItem, nAction;
        size_t nLength;
        int32_t nStatus;
    };
    const std::vector<SCase> vetCases = {
        {4, 13, 4, 3, -79954},   {4, 13, 4, 5, -79954},  {2, 7, 4, 31, -79954},  {8, 3, 4, 129, -79954},
        {7, 11, 4, 250, -79954}, {7, 1, 4, 15, -79954},  {7, 31, 4, 63, -79954}, {7, 32, 4, 65, -79954},
        {6, 38, 4, 3, -79954},   {7, 5, 4, 0, -79954},   {5, 7, 4, 0, -79954},   {1, 124, 4, 29, -79954},
        {7, 3, 4, 2, -79954},    {6, 24, 4, 11, -79954}, {9, 9, 4, 4, 0},
    };
    for (const SCase& s : vetCases) {
        SCOPED_TRACE(std::to_string(s.nCmd) + "-" + std::to_string(s.nItem));
        // Fourteen cases carry lengths their handler refuses with -79954. The final 9-9-4 case
        // returns 0 and writes no log line, which makes the log count exactly 14.
        EXPECT_EQ(s.nStatus, d.Dispatch(s.nCmd, s.nItem, s.nAction, std::vector<uint8_t>(s.nLength, 0x11)));
    }
    for (int i = 0; i < 648; ++i) {
        ASSERT_EQ(0x5A, d.Reply()[i]) << i;
    }
    EXPECT_EQ(14, oLog.Count("ParseData Length Error"));

    SKepCommand sCommand(4, 13, 4, 1);
    // A command without parse data is a separate error, -79955, with its own log line.
    EXPECT_EQ(-79955, d.pDev->OnCommand(&sCommand, nullptr));
    EXPECT_EQ(1, oLog.Count("Invalid ParseData"));
}

TEST(DeviceHandlers, BoolAndCopyReplies)
{
    CLocalDevice d;
    // The word 0x00000100 gives 1 although its low byte is 0, so the bool is taken from the whole
    // word. Likewise 7-18-2 turns -1 into 1.
    EXPECT_EQ(0, d.Dispatch(4, 13, 4, Words({0x00000100})));
    EXPECT_EQ(1, d.Reply()[0]);
    EXPECT_EQ(0, d.Dispatch(6, 22, 4, Words({0})));
    EXPECT_EQ(0, d.Reply()[0]);
    EXPECT_EQ(0, d.Dispatch(7, 18, 2, Words({-1})));
    EXPECT_EQ(1, d.Reply()[0]);

    std::vector<uint8_t> byNet(30);
    for (int i = 0; i < 30; ++i) byNet[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(0, d.Dispatch(1, 124, 4, byNet));
    // The reply moves the six bytes at offsets 8-13 ahead of the four at offsets 4-7. Bytes 0-3
    // and 14-29 keep their places.
    const std::vector<uint8_t> byExpect = {0,  1,  2,  3,  8,  9,  10, 11, 12, 13, 4,  5,  6,  7,  14,
                                           15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};
    EXPECT_EQ(byExpect, std::vector<uint8_t>(d.Reply(), d.Reply() + 30));

    // These two handlers store the word into device state, which the getters then answer.
    EXPECT_EQ(0, d.Dispatch(1, 12, 4, Words({-77})));
    EXPECT_EQ(-77, d.pDev->GetSystemStatus());
    EXPECT_EQ(0, d.Dispatch(3, 16, 4, Words({31})));
    EXPECT_EQ(31, d.pDev->GetRightOffsetX());
}

TEST(DeviceHandlers, AddressTextsMustEndInsideTheirField)
{
    CLocalDevice d;
    std::vector<uint8_t> by16(16, 0);
    std::memcpy(by16.data(), "192.168.3.4", 11);
    // A dotted address ending with a zero inside the 16-byte field is written as four bytes to the
    // reply.
    EXPECT_EQ(0, d.Dispatch(7, 1, 4, by16));
    EXPECT_EQ((std::vector<uint8_t>{192, 168, 3, 4}), std::vector<uint8_t>(d.Reply(), d.Reply() + 4));
    std::vector<uint8_t> byFull(16, '1');
    byFull.push_back(0); // terminator only beyond the field
    EXPECT_EQ(-79954, d.Dispatch(7, 1, 4, byFull));
    std::vector<uint8_t> by64(64, 0);
    std::memcpy(by64.data(), "not.an.address", 14);
    // Text that is not an address is refused, and the reply still holds the address from the
    // earlier parse.
    EXPECT_EQ(-79954, d.Dispatch(7, 32, 4, by64));
    EXPECT_EQ((std::vector<uint8_t>{192, 168, 3, 4}), std::vector<uint8_t>(d.Reply(), d.Reply() + 4));
}

TEST(DeviceHandlers, NamedDataAndRecordList)
{
    CLocalDevice d;
    std::vector<uint8_t> byNamed(67, 0); // a 64-byte name field, then the data
    std::memcpy(byNamed.data(), "KepMatrixData", 13);
    byNamed[64] = 1;
    byNamed[65] = 2;
    byNamed[66] = 3;
    // Only the name KepMatrixData stores the bytes after the 64-byte name field as matrix data.
    // Another name, or a name field with no terminator, still answers 0 but changes neither store.
    EXPECT_EQ(0, d.Dispatch(7, 31, 4, byNamed));
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), TA::MatrixData(d.pDev.Get()));
    std::memcpy(byNamed.data(), "SomethingElse", 14);
    EXPECT_EQ(0, d.Dispatch(7, 31, 4, byNamed));
    std::vector<uint8_t> byUnterminated(70, 'K');
    EXPECT_EQ(0, d.Dispatch(7, 31, 4, byUnterminated));
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), TA::MatrixData(d.pDev.Get()));
    EXPECT_TRUE(TA::MultiOrviData(d.pDev.Get()).empty());

    // A count word of 2 followed by two 108-byte records: 4 + 216 = 220 bytes, and byte 107 of
    // record 1 is 0x42.
    std::vector<uint8_t> byList = Words({2});
    byList.resize(4 + 2 * 108, 0x42);
    EXPECT_EQ(0, d.Dispatch(6, 38, 4, byList));
    ASSERT_EQ(2u, TA::Records(d.pDev.Get()).size());
    EXPECT_EQ(0x42, TA::Records(d.pDev.Get())[1].byData[107]);
    // Counts that need more bytes than present, or are negative, leave the list as it was.
    for (int32_t nCount : {3, -1, 0x7FFFFFFF}) {
        std::vector<uint8_t> byBad = Words({nCount});
        byBad.resize(4 + 2 * 108, 0);
        EXPECT_EQ(-79954, d.Dispatch(6, 38, 4, byBad)) << nCount;
        EXPECT_EQ(2u, TA::Records(d.pDev.Get()).size());
    }
}

TEST(DeviceHandlers, WirelessListCases)
{
    CLocalDevice d;
    struct SCase {
        std::string szList;
        std::string szSSID; // empty: buffer untouched
        std::string szCipher;
    };
    // Each entry is four tab-ended fields per line. The reply holds the SSID at offset 0 and the
    // cipher at offset 160. An entry named cvdmbhmmlll is passed over when another entry follows
    // but used when it is alone. Otherwise the first complete entry wins, no complete line leaves
    // the buffer alone, and long fields are cut to 63 characters.
    const std::vector<SCase> vetCases = {
        {"cvdmbhmmlll\tp0\t00:00:00:00:00:01\tc0\t\nhome\tpw\t0a:0b:0c:0d:0e:0f\twpa\t\n", "home", "wpa"},
        {"cvdmbhmmlll\tp0\t00:00:00:00:00:01\tc0\t", "cvdmbhmmlll", "c0"},
        {"a\tb\tc\td\nx\ty", "", ""},
        {"first\tp\tm\tc\t\nsecond\tp\tm\tc\t", "first", "c"},
        {std::string(100, 'S') + "\tp\tm\t" + std::string(90, 'C') + "\t", std::string(63, 'S'), std::string(63, 'C')},
    };
    for (const SCase& s : vetCases) {
        SCOPED_TRACE(s.szList.substr(0, 20));
        // The buffer is refilled before each case so the untouched check in case three is
        // meaningful.
        std::memset(TA::MutableReply(d.pDev.Get()).byData, 0x7E, 648);
        EXPECT_EQ(0, d.Dispatch(7, 5, 4, TextBytes(s.szList)));
        const char* szReply = reinterpret_cast<const char*>(d.Reply());
        if (s.szSSID.empty()) {
            EXPECT_EQ(0x7E, d.Reply()[0]);
            continue;
        }
        EXPECT_EQ(s.szSSID, std::string(szReply));
        EXPECT_EQ(s.szCipher, std::string(szReply + 160));
    }
}

TEST(DeviceHandlers, VersionRepliesOfEachLength)
{
    SimParamConfig sConfig;
    sConfig.vetVersions = {"a", "b", "c"};
    CSimDevice oSim("127.0.6.30", 0, sConfig);
    ASSERT_TRUE(oSim.Started());
    ASSERT_EQ(0, oSim.Open());
    CKepOrviCBDevice* pDev = oSim.Dev();
    SKepVersionDesc sVersion{};
    ASSERT_EQ(0, pDev->GetVersion(&sVersion));
    // With three records, the first fills the app field and the third the algo field. The package
    // field stays empty and the mask is all ones.
    EXPECT_STREQ("a", sVersion.szVersion[eKepVersionApp]);
    EXPECT_STREQ("c", sVersion.szVersion[eKepVersionAlgo]);
    EXPECT_STREQ("", sVersion.szVersion[eKepVersionPackage]);
    EXPECT_EQ(0xFFFFFFFFu, sVersion.nMask);

    // 250 bytes: a length error that changes nothing (the device's status is still 0).
    SimParamConfig sChanged = sConfig;
    std::vector<uint8_t> by250 = SimVersionPayload({"x", "y", "z"});
    by250.resize(250);
    sChanged.byVersionPayload = by250;
    oSim.Model().Set(sChanged);
    CDeviceLogCapture oLog;
    EXPECT_EQ(0, pDev->GetVersion(&sVersion));
    EXPECT_EQ(1, oLog.Count("ParseData Length Error"));
    EXPECT_STREQ("a", sVersion.szVersion[eKepVersionApp]);

    // 1000 bytes: the head field from the ninth record, the device record's text from the tenth.
    sChanged.byVersionPayload = SimVersionPayload({"1", "2", "3", "4", "ID-5", "6", "7", "eight", "head", "tenth"});
    oSim.Model().Set(sChanged);
    EXPECT_EQ(0, pDev->GetVersion(&sVersion));
    EXPECT_STREQ("head", sVersion.szVersion[eKepVersionHead]);
    // The fifth record fills the device ID. The eighth record's text appears in no field.
    EXPECT_STREQ("ID-5", sVersion.szVersion[eKepVersionDevID]);
    EXPECT_STREQ("", sVersion.szVersion[eKepVersionFirmware]);
    for (const auto& szField : sVersion.szVersion) {
        EXPECT_STRNE("eight", szField);
    }
    EXPECT_STREQ("tenth", pDev->GetDeviceInfo()->szVersion);

    // A tenth record without a terminator in its first 64 bytes still ends inside the field.
    sChanged.byVersionPayload = SimVersionPayload({"1", "2", "3", "4", "5", "6", "7", "8", "9", std::string(99, 'T')});
    oSim.Model().Set(sChanged);
    EXPECT_EQ(0, pDev->GetVersion(&sVersion));
    // The 99 'T' characters are cut to 63, leaving the terminator inside a 64-byte field.
    EXPECT_EQ(63u, std::strlen(pDev->GetDeviceInfo()->szVersion));
}

TEST(DeviceHandlers, WirelessListThroughTheDevice)
{
    SimParamConfig sConfig;
    sConfig.szWifiList = "cvdmbhmmlll\tx\t00:00:00:00:00:00\tnone\t\nlab\tpw\t01:02:03:04:05:06\twpa2\t\n";
    CSimDevice oSim("127.0.6.31", 0, sConfig);
    ASSERT_TRUE(oSim.Started());
    ASSERT_EQ(0, oSim.Open());
    char szSSID[32], szPw[32], szCipher[32];
    uint8_t byMAC[6] = {};
    ASSERT_EQ(0, oSim.Dev()->GetWifiInfo(szSSID, szPw, byMAC, szCipher));
    // The cvdmbhmmlll entry is passed over, and the hardware address is read from colon-separated
    // hex pairs.
    EXPECT_STREQ("lab", szSSID);
    EXPECT_STREQ("pw", szPw);
    EXPECT_STREQ("wpa2", szCipher);
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 5, 6}), std::vector<uint8_t>(byMAC, byMAC + 6));

    // A malformed hardware address leaves that output untouched; long texts are cut at 31 characters.
    sConfig.szWifiList = std::string(40, 'n') + "\tpw\t01-02-03-04-05-06\twpa\t";
    oSim.Model().Set(sConfig);
    std::memset(byMAC, 0xEE, 6);
    ASSERT_EQ(0, oSim.Dev()->GetWifiInfo(szSSID, szPw, byMAC, szCipher));
    // The 40 'n' characters fit a 32-byte output as 31 characters plus the terminator.
    EXPECT_EQ(std::string(31, 'n'), szSSID);
    EXPECT_EQ(0xEE, byMAC[0]);
}

TEST(DeviceHandlers, RebarPushIsDecodedAndCopied)
{
    CSimDevice oSim("127.0.6.32", 0, {}, 4);
    ASSERT_TRUE(oSim.Started());
    ASSERT_EQ(0, oSim.Open());
    TA::SetDispatchAll(oSim.Dev(), true);
    SimRebarRecord sRec;
    sRec.nV1 = 11;
    sRec.nV2 = 22;
    sRec.fV3 = 2.5f;
    sRec.dV4 = 4.25;
    sRec.dV7[2] = 7.5;
    SimRebarPoint sPoint;
    sPoint.nID = 3;
    sPoint.dLeftX = 10.9;
    sPoint.dLeftY = -3.7;
    sPoint.d3D[1] = 1.25;
    std::array<uint8_t, 56> byExtra{};
    byExtra[55] = 0x99;
    ASSERT_TRUE(SimPushRebar(oSim.Sim(), SimRebarPayload(4, false, -5, {sRec, sRec}, sPoint, byExtra, {})));
    SKepRebarResult sResult;
    // The push is decoded on the device's side, so the result is polled every 10 ms for up to two
    // seconds until a point arrives.
    for (int i = 0; i < 200 && sResult.vetPoint.empty(); ++i) {
        KepKernel::SleepMs(10);
        oSim.Dev()->GetRebarResult(&sResult);
    }
    TA::SetDispatchAll(oSim.Dev(), false);
    ASSERT_EQ(2u, sResult.vetRebar.size());
    EXPECT_EQ(-5, sResult.nLeading);
    EXPECT_EQ(22, sResult.vetRebar[1].nV2);
    EXPECT_FLOAT_EQ(2.5f, sResult.vetRebar[1].fV3);
    EXPECT_DOUBLE_EQ(4.25, sResult.vetRebar[0].dV4);
    EXPECT_DOUBLE_EQ(7.5, sResult.vetRebar[0].dV7[2]);
    ASSERT_EQ(1u, sResult.vetPoint.size());
    // 10.9 and -3.7 become 10 and -3, so coordinates are truncated toward zero.
    EXPECT_EQ(10, sResult.vetPoint[0].sLeft.x);
    EXPECT_EQ(-3, sResult.vetPoint[0].sLeft.y);
    EXPECT_DOUBLE_EQ(1.25, sResult.vetPoint[0].d3D[1]);
    EXPECT_EQ(0x99, sResult.byExtra[55]);
    EXPECT_EQ(nullptr, sResult.pISurface);
}

TEST(RebarParser, LayoutsAndRefusals)
{
    SimRebarRecord sRec;
    sRec.nV1 = 1;
    sRec.nV2 = 2;
    sRec.dV4 = 3.5;
    sRec.nV6 = 6;
    SimRebarPoint sPoint;
    sPoint.dRightX = -0.5;
    sPoint.dRightY = 2147483648.0 * 4; // beyond 32 bits: clamped
    std::array<uint8_t, 56> byExtra{};
    byExtra[0] = 0x5A;

    // Protocol version 3: the first word is the count; 48-byte records converted.
    std::vector<uint8_t> by = SimRebarPayload(3, true, 9, {sRec}, sPoint, byExtra, {});
    // 8 header bytes, one 48-byte version-3 record, a 104-byte point and the 56 extra bytes.
    ASSERT_EQ(8u + 48 + 104 + 56, by.size());
    SKepRebarResult sResult;
    EXPECT_EQ(1, KepParseRebarResult(3, by.data(), static_cast<int32_t>(by.size()), nullptr, &sResult));
    ASSERT_EQ(1u, sResult.vetRebar.size());
    EXPECT_EQ(1, sResult.vetRebar[0].nV1);
    EXPECT_EQ(2, sResult.vetRebar[0].nV2);
    EXPECT_FLOAT_EQ(-1.0f, sResult.vetRebar[0].fV3);
    EXPECT_DOUBLE_EQ(3.5, sResult.vetRebar[0].dV4);
    EXPECT_EQ(6, sResult.vetRebar[0].nV6);
    // -0.5 truncates to 0, and 2^33 is clamped to INT32_MAX.
    EXPECT_EQ(0, sResult.vetPoint[0].sRight.x);
    EXPECT_EQ(INT32_MAX, sResult.vetPoint[0].sRight.y);
    EXPECT_EQ(9, sResult.nLeading);

    // Version 4 with layout 0: the layout word comes first.
    by = SimRebarPayload(4, true, 9, {sRec}, sPoint, byExtra, {});
    KepClearRebarResult(&sResult);
    EXPECT_EQ(1, KepParseRebarResult(4, by.data(), static_cast<int32_t>(by.size()), nullptr, &sResult));
    EXPECT_EQ(1u, sResult.vetRebar.size());
    EXPECT_EQ(0x5A, sResult.byExtra[0]);

    // Short payloads and counts beyond the bytes present are refused and leave the record empty.
    KepClearRebarResult(&sResult);
    // Dropping one byte, or passing a length of 0, is refused with -79993.
    EXPECT_EQ(-79993, KepParseRebarResult(4, by.data(), static_cast<int32_t>(by.size()) - 1, nullptr, &sResult));
    EXPECT_EQ(-79993, KepParseRebarResult(4, by.data(), 0, nullptr, &sResult));
    std::vector<uint8_t> byHuge = by;
    // Bytes 4-7, the count word after the layout word, are set to all ones.
    byHuge[4] = byHuge[5] = byHuge[6] = byHuge[7] = 0xFF;
    EXPECT_EQ(-79993, KepParseRebarResult(4, byHuge.data(), static_cast<int32_t>(byHuge.size()), nullptr, &sResult));
    EXPECT_TRUE(sResult.vetRebar.empty());
    EXPECT_TRUE(sResult.vetPoint.empty());
    // The extra bytes are 0 even though the previous parse set 0x5A, because KepClearRebarResult
    // ran before these refused calls.
    EXPECT_EQ(0, sResult.byExtra[0]); // nothing of the earlier message survives
}

TEST(DeviceHandlers, RawDataFamiliesReachTheDataCallBack)
{
    CLocalDevice d;
    struct CRaw : IKepOrviCBDataCallBack {
        std::vector<std::pair<int32_t, size_t>> vet;
        void OnData(int32_t nType, const uint8_t*, int32_t n) override { vet.emplace_back(nType, n); }
    } oRaw;
    std::memset(TA::MutableReply(d.pDev.Get()).byData, 0x33, 648);
    // A payload that is not 8 bytes answers 0 but writes nothing. With no callback set, nothing is
    // recorded either.
    EXPECT_EQ(0, d.Dispatch(6, 1, 4, std::vector<uint8_t>(5, 1))); // not 8 bytes: buffer untouched
    EXPECT_EQ(0x33, d.Reply()[0]);
    d.pDev->SetDataCallBack(&oRaw);
    // With the callback set, the 8 bytes are copied to the reply and also delivered as type 131.
    EXPECT_EQ(0, d.Dispatch(6, 1, 4, std::vector<uint8_t>(8, 2)));
    EXPECT_EQ(2, d.Reply()[7]);
    EXPECT_EQ(0, d.Dispatch(6, 25, 4, std::vector<uint8_t>(3, 9)));
    EXPECT_EQ(2, d.Reply()[0]); // the 6-25 family never writes the buffer
    d.pDev->SetDataCallBack(nullptr);
    // Once the callback is cleared, 6-25 reaches nobody, so only the two deliveries made while it
    // was set are recorded.
    EXPECT_EQ(0, d.Dispatch(6, 25, 4, std::vector<uint8_t>(3, 9)));
    EXPECT_EQ((std::vector<std::pair<int32_t, size_t>>{{131, 8}, {135, 3}}), oRaw.vet);
}

TEST(DeviceHandlers, BoolReplyWithHighByteSetThroughTheDevice)
{
    CSimDevice oSim("127.0.6.33");
    ASSERT_TRUE(oSim.Started());
    ASSERT_EQ(0, oSim.Open());
    // The device stores the word 0x00000100 for 4-13; its low byte is 0, but the word is not.
    oSim.Sim().SetParam(4, 13, Words({0x00000100}));
    uint8_t byValue = 7;
    ASSERT_EQ(0, oSim.Dev()->Get_4_13(&byValue));
    // Get_4_13 answers 1 for the word 0x100, matching the direct dispatch in BoolAndCopyReplies.
    EXPECT_EQ(1, byValue);
    oSim.Sim().SetParam(4, 13, Words({0}));
    ASSERT_EQ(0, oSim.Dev()->Get_4_13(&byValue));
    EXPECT_EQ(0, byValue);
}

TEST(DeviceHandlers, RegistryHoldsEveryKeyOnce)
{
    CLocalDevice d;
    const std::vector<std::string> vetKeys = TA::HandlerKeys(d.pDev.Get());
    // Keys take the form "cmd:X-item:Y-action:Z". The test checks the total of 53 keys and the
    // presence of five of them.
    EXPECT_EQ(53u, vetKeys.size());
    for (const char* szKey : {"cmd:1-item:12-action:4", "cmd:7-item:18-action:2", "cmd:125-item:125-action:4",
                              "cmd:3-item:16-action:4", "cmd:5-item:19-action:4"}) {
        EXPECT_NE(vetKeys.end(), std::find(vetKeys.begin(), vetKeys.end(), szKey)) << szKey;
    }
}

// Arbitrary bytes of arbitrary length for every handler: nothing is read or written outside its buffers
// (the sanitizer builds watch), and the reply buffer's tail beyond the widest reply stays untouched.
TEST(DeviceHandlers, ArbitraryPayloadsStayInsideTheBuffers)
{
    CLocalDevice d;
    std::memset(TA::MutableReply(d.pDev.Get()).byData, 0xA5, 648);
    uint32_t nSeed = 12345;
    // A linear congruential generator with a fixed seed makes every run repeat the same bytes. The
    // shift drops its low bits, which cycle with short periods.
    auto next = [&nSeed]() {
        nSeed = nSeed * 1664525u + 1013904223u;
        return nSeed >> 8;
    };
    // The lengths sit just below, at and just above the field and record sizes the handlers check.
    const size_t arrLengths[] = {0, 1, 3, 4, 8, 12, 16, 24, 30, 32, 63, 64, 100, 111, 128, 200, 300, 1000, 1100};
    for (const std::string& szKey : TA::HandlerKeys(d.pDev.Get())) {
        int nCmd = 0, nItem = 0, nAction = 0;
        ASSERT_EQ(3, std::sscanf(szKey.c_str(), "cmd:%d-item:%d-action:%d", &nCmd, &nItem, &nAction));
        if (nCmd == 5 && (nItem == 3 || nItem == 6)) {
            continue; // measurement intake parses the whole package block, which this drive does not give
        }
        for (size_t nLength : arrLengths) {
            for (int nRound = 0; nRound < 4; ++nRound) {
                std::vector<uint8_t> by(nLength);
                for (uint8_t& b : by) {
                    // Mostly printable with tabs, line feeds and zeros, so the text handlers see structure.
                    const uint32_t r = next() % 16;
                    b = r == 0 ? 0 : r == 1 ? '\t' : r == 2 ? '\n' : static_cast<uint8_t>('0' + next() % 60);
                }
                if (nLength >= 4 && nRound == 3) {
                    by[0] = by[1] = by[2] = by[3] = 0xFF; // a negative count or length word
                }
                // The status is ignored: only the memory behaviour and the buffer tail below are
                // judged.
                d.Dispatch(nCmd, nItem, nAction, by);
            }
        }
    }
    // Bytes 256 to 647 must still hold 0xA5, so no handler may write beyond the first 256 reply
    // bytes.
    for (int i = 256; i < 648; ++i) {
        ASSERT_EQ(0xA5, d.Reply()[i]) << i;
    }
}
