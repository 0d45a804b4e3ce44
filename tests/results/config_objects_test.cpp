// Detection configuration objects: command values, payload bytes, per-class checks, attach and detach.
#include "resulttestutil.h"

#include "kepdetectasparagus.h"
#include "kepdetectcownipple.h"
#include "kepdetectline.h"
#include "kepdetectrect.h"
#include "kepdetectreddates.h"
#include "kepdetecttriangle.h"
#include "kepdetectworkpieceslot.h"

#include <cstdio>
#include <string>

namespace {

// A device that is not a detection device.
class PlainDevice : public IKepDevice {
public:
    // Attach refuses this device, as the attach test checks. Each member returns a fixed value or
    // does nothing.
    int32_t GetDeviceType() override { return 1; }
    SDaxOrviCBDeviceInfoEx* GetDeviceInfo() override { return nullptr; }
    int32_t Open(SKepOrviCBOpenParam*) override { return 0; }
    void Close() override {}
    bool IsOpen() override { return false; }
    void Reserved8() override {}
    void SetNotify(IKepDeviceNotify*) override {}
    void Reserved10(void*) override {}
    int32_t GetDeviceClass() override { return 0; }
    void GetResolution(SKepVideoResolution*) override {}
    void Lock() override {}
    void Unlock() override {}
    int32_t GetDataEx(int32_t, void*, int32_t, int32_t*) override { return 0; }
    int32_t SetDataEx(int32_t, const void*, uint32_t) override { return 0; }
    int32_t GetCustomData(int32_t, void*, int32_t) override { return 0; }
    int32_t SetCustomData(int32_t, const void*, uint32_t) override { return 0; }
    void GetFixedParams(int32_t*, int32_t*) override {}
};

template <class T>
struct Attached {
    KepPtr<T> pObject;
    KepPtr<FakeDetectDevice> pIDevice;
    // Creates the object, attaches a fresh fake device and clears what the object sent during
    // Attach, so each test sees only the commands its own calls produce.
    Attached()
    {
        EXPECT_TRUE(KepCreateObject<T>(pObject.Out()));
        pIDevice = KepPtr<FakeDetectDevice>::Adopt(new FakeDetectDevice);
        EXPECT_EQ(pObject->Attach(pIDevice.Get()), 0);
        pIDevice->vetCalls.clear();
    }
    // Returned by reference so tests can clear the log between steps.
    std::vector<FakeDetectDevice::Call>& Calls() { return pIDevice->vetCalls; }
};

void ExpectCall(const FakeDetectDevice::Call& c, EKepOrviCBDeviceCmd eCmd, const std::vector<uint8_t>& byPayload,
                bool bWait = true)
{
    // Every command is expected with timeout -1. A null payload must go with an empty payload and
    // a non-null one with bytes. bWait defaults to true because only the switch command is sent
    // without waiting.
    EXPECT_EQ(c.eCmd, eCmd);
    EXPECT_EQ(c.byPayload, byPayload);
    EXPECT_EQ(c.bPayloadNull, byPayload.empty());
    EXPECT_EQ(c.bWait, bWait);
    EXPECT_EQ(c.nTimeout, -1);
}

TEST(DetectConfig, EveryClassBeforeAttach)
{
    // Seven classes are created behind the same interface; their detect types run from 4 to 10 in
    // this order.
    std::vector<KepPtr<IKepDetect>> vetObjects(7);
    ASSERT_TRUE(KepCreateObject<CKepDetectLine>(vetObjects[0].Out()));
    ASSERT_TRUE(KepCreateObject<CKepDetectRect>(vetObjects[1].Out()));
    ASSERT_TRUE(KepCreateObject<CKepDetectTriangle>(vetObjects[2].Out()));
    ASSERT_TRUE(KepCreateObject<CKepDetectWorkpieceSlot>(vetObjects[3].Out()));
    ASSERT_TRUE(KepCreateObject<CKepDetectCowNipple>(vetObjects[4].Out()));
    ASSERT_TRUE(KepCreateObject<CKepDetectRedDates>(vetObjects[5].Out()));
    ASSERT_TRUE(KepCreateObject<CKepDetectAsparagus>(vetObjects[6].Out()));
    for (size_t i = 0; i < vetObjects.size(); ++i) {
        IKepDetect* p = vetObjects[i].Get();
        EXPECT_EQ(p->GetDetectType(), static_cast<int32_t>(4 + i));
        // Without a device ApplyDetect returns -1, while the reserved operations return the same
        // fixed values for every class.
        EXPECT_EQ(p->ApplyDetect(), -1);
        EXPECT_EQ(p->ReservedOp1(nullptr), 0);
        EXPECT_EQ(p->ReservedOp2(true), -80000);
        EXPECT_FALSE(p->ReservedOp3());
        EXPECT_EQ(p->ReservedOp4(nullptr), -1);
        p->ReservedOp5(nullptr);
        p->ReservedOp6();
        EXPECT_EQ(p->ReservedOp7(nullptr), -59994);
    }
    auto* pShape = dynamic_cast<IKepDetectShape*>(vetObjects[0].Get());
    // The distance setter refuses without a device, and the getter then reports 0 and 0.
    EXPECT_EQ(pShape->SetDetectDistance(1, 2), -1);
    int32_t nMin = -1;
    int32_t nMax = -1;
    pShape->GetDetectDistance(&nMin, &nMax);
    EXPECT_EQ(nMin, 0);
    EXPECT_EQ(nMax, 0);
    // The shape parameter is held locally and works without a device.
    pShape->SetShapeParam(9);
    EXPECT_EQ(pShape->GetShapeParam(), 9);
    EXPECT_EQ(dynamic_cast<IKepDetectRect*>(vetObjects[1].Get())->SetRects({SKepDetectRegion{}}), -1);
    EXPECT_EQ(dynamic_cast<IKepDetectTriangle*>(vetObjects[2].Get())->SetTriangles({}), -1);
    EXPECT_EQ(dynamic_cast<IKepDetectWorkPieceSlot*>(vetObjects[3].Get())->SetSwitch(true), -1);
    // Before attach, SetSwitch(true) is refused but false returns 0. CowNipple accepts (0, 0),
    // which equals its initial range.
    EXPECT_EQ(dynamic_cast<IKepDetectWorkPieceSlot*>(vetObjects[3].Get())->SetSwitch(false), 0);
    EXPECT_EQ(dynamic_cast<IKepDetectCowNipple*>(vetObjects[4].Get())->SetDetectDistance(1, 2), -1);
    EXPECT_EQ(dynamic_cast<IKepDetectCowNipple*>(vetObjects[4].Get())->SetDetectDistance(0, 0), 0);
    // RedDates stores its parameter even without a device.
    EXPECT_EQ(dynamic_cast<IKepDetectRedDates*>(vetObjects[5].Get())->SetDetectParam(2.5), 0);
}

TEST(DetectConfig, AttachTwiceKeepsTheFirstDeviceAndDetachReleasesIt)
{
    bool bFirstGone = false;
    bool bSecondGone = false;
    auto* pFirst = new FakeDetectDevice;
    auto* pSecond = new FakeDetectDevice;
    // pbDestroyed lets the test see when each fake's last reference goes.
    pFirst->pbDestroyed = &bFirstGone;
    pSecond->pbDestroyed = &bSecondGone;
    KepPtr<CKepDetectLine> pLine;
    ASSERT_TRUE(KepCreateObject<CKepDetectLine>(pLine.Out()));
    EXPECT_EQ(pLine->Attach(pFirst), 0);
    // The second Attach is refused and the object takes no reference, so the Release below
    // destroys pSecond at once.
    EXPECT_EQ(pLine->Attach(pSecond), -1);
    EXPECT_EQ(pLine->ApplyDetect(), 0);
    // ApplyDetect reaches only the first device.
    EXPECT_EQ(pFirst->vetCalls.size(), 1u);
    EXPECT_TRUE(pSecond->vetCalls.empty());

    pFirst->Release();
    pSecond->Release();
    EXPECT_FALSE(bFirstGone); // the object holds its reference
    EXPECT_TRUE(bSecondGone);
    // Detach drops the object's reference, the last one after the test's Release, so the first
    // device is destroyed here and later commands return -1.
    pLine->Detach();
    EXPECT_TRUE(bFirstGone);
    EXPECT_EQ(pLine->ApplyDetect(), -1);
    EXPECT_EQ(pLine->SetDetectDistance(1, 2), -1);

    PlainDevice* pPlain = new PlainDevice;
    // A device that is not a detection device and a null pointer are both refused. pPlain's
    // Release then frees it.
    EXPECT_EQ(pLine->Attach(pPlain), -1);
    pPlain->Release();
    EXPECT_EQ(pLine->Attach(nullptr), -1);

    // An attached object that goes away lets its device go.
    bool bThirdGone = false;
    auto* pThird = new FakeDetectDevice;
    pThird->pbDestroyed = &bThirdGone;
    EXPECT_EQ(pLine->Attach(pThird), 0);
    pThird->Release();
    // Destroying the object releases its attached device.
    pLine.Reset();
    EXPECT_TRUE(bThirdGone);
}

TEST(DetectConfig, LineCommandsAndChecks)
{
    Attached<CKepDetectLine> o;
    EXPECT_EQ(o.pObject->ApplyDetect(), 0);
    ASSERT_EQ(o.Calls().size(), 1u);
    // Ints lays out each int32 as four little-endian bytes, as the byte check in the rectangle
    // test confirms.
    ExpectCall(o.Calls()[0], eCmdDetectModeLine, Ints({1}));
    EXPECT_EQ(static_cast<int32_t>(eCmdDetectModeLine), 62);

    o.Calls().clear();
    // vetStatus sets the status the fake returns per command, so the test can tell which answer
    // SetDetectDistance passes back.
    o.pIDevice->vetStatus = {{eCmdStop, -7}, {eCmdDetectParamLine, 33}};
    // The line object sends eCmdStop before the parameters and returns the parameter command's
    // status, 33, ignoring the stop's -7.
    EXPECT_EQ(o.pObject->SetDetectDistance(100, 500), 33);
    ASSERT_EQ(o.Calls().size(), 2u);
    ExpectCall(o.Calls()[0], eCmdStop, {});
    ExpectCall(o.Calls()[1], eCmdDetectParamLine, Ints({1, 0, 100, 500}));
    EXPECT_EQ(static_cast<int32_t>(eCmdDetectParamLine), 70);

    o.Calls().clear();
    // Setting the stored range again returns 0 without sending. A min greater than or equal to max
    // is refused, also without sending.
    EXPECT_EQ(o.pObject->SetDetectDistance(100, 500), 0); // unchanged: nothing sent
    EXPECT_EQ(o.pObject->SetDetectDistance(500, 100), -1);
    EXPECT_EQ(o.pObject->SetDetectDistance(300, 300), -1);
    EXPECT_TRUE(o.Calls().empty());
    int32_t nMin = 0;
    int32_t nMax = 0;
    o.pObject->GetDetectDistance(&nMin, &nMax);
    EXPECT_EQ(nMin, 100);
    EXPECT_EQ(nMax, 500);
}

TEST(DetectConfig, RectangleSendsFortyFourBytesForTwoRegions)
{
    Attached<CKepDetectRect> o;
    const std::vector<SKepDetectRegion> vetRects = {{1, 2, 3, 4}, {-5, 6, 700, 800}};
    EXPECT_EQ(o.pObject->SetRects(vetRects), 0);
    // SetRects only stores the regions; they reach the device in ApplyDetect's payload.
    EXPECT_TRUE(o.Calls().empty()); // nothing until ApplyDetect
    std::vector<SKepDetectRegion> vetBack;
    o.pObject->GetRects(&vetBack);
    ASSERT_EQ(vetBack.size(), 2u);
    EXPECT_EQ(vetBack[1].nWidth, 700);

    o.pIDevice->vetStatus = {{eCmdDetectModeRect, -79997}};
    // ApplyDetect passes the device's status back unchanged, here -79997.
    EXPECT_EQ(o.pObject->ApplyDetect(), -79997);
    ASSERT_EQ(o.Calls().size(), 1u);
    // 11 int32s make 44 bytes: two leading values, the region count 2, then the four fields of
    // each region in declaration order.
    ExpectCall(o.Calls()[0], eCmdDetectModeRect, Ints({4, 1, 2, 1, 2, 3, 4, -5, 6, 700, 800}));
    EXPECT_EQ(o.Calls()[0].byPayload.size(), 44u);
    const std::vector<uint8_t> byHead = {4, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_TRUE(std::equal(byHead.begin(), byHead.end(), o.Calls()[0].byPayload.begin()));
    EXPECT_EQ(static_cast<int32_t>(eCmdDetectModeRect), 65);

    o.Calls().clear();
    EXPECT_EQ(o.pObject->SetDetectDistance(100, 500), 0);
    // Unlike the line object, the rectangle refuses an unchanged range with -1 and sends no stop
    // first.
    EXPECT_EQ(o.pObject->SetDetectDistance(100, 500), -1); // unchanged is refused
    EXPECT_EQ(o.pObject->SetDetectDistance(500, 100), -1);
    ASSERT_EQ(o.Calls().size(), 1u);
    ExpectCall(o.Calls()[0], eCmdDetectParamRect, Ints({4, 0, 100, 500}));
    EXPECT_EQ(static_cast<int32_t>(eCmdDetectParamRect), 71);
}

TEST(DetectConfig, TriangleSendsEveryDistanceAndItsTriangles)
{
    Attached<CKepDetectTriangle> o;
    // The triangle sends every distance call, including an unchanged range and a min above the
    // max, and returns 0 each time.
    EXPECT_EQ(o.pObject->SetDetectDistance(100, 500), 0);
    EXPECT_EQ(o.pObject->SetDetectDistance(100, 500), 0);
    EXPECT_EQ(o.pObject->SetDetectDistance(500, 100), 0);
    ASSERT_EQ(o.Calls().size(), 3u);
    ExpectCall(o.Calls()[1], eCmdDetectParamTriangle, Ints({3, 0, 100, 500}));
    ExpectCall(o.Calls()[2], eCmdDetectParamTriangle, Ints({3, 0, 500, 100}));
    EXPECT_EQ(static_cast<int32_t>(eCmdDetectParamTriangle), 84);

    o.Calls().clear();
    SKepDetectTriangleRegion sTriangle;
    sTriangle.pt[0] = {1, 2};
    sTriangle.pt[1] = {3, 4};
    sTriangle.pt[2] = {5, 6};
    EXPECT_EQ(o.pObject->SetTriangles({sTriangle}), 0);
    EXPECT_EQ(o.pObject->ApplyDetect(), 0);
    ASSERT_EQ(o.Calls().size(), 1u);
    // Two leading values, the triangle count 1, then the three corners as x, y pairs.
    ExpectCall(o.Calls()[0], eCmdDetectModeTriangle, Ints({3, 1, 1, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(static_cast<int32_t>(eCmdDetectModeTriangle), 66);
}

TEST(DetectConfig, WorkPieceSlotTextSwitchAndFiles)
{
    KepPtr<CKepDetectWorkpieceSlot> pSlot;
    ASSERT_TRUE(KepCreateObject<CKepDetectWorkpieceSlot>(pSlot.Out()));
    auto pIDevice = KepPtr<FakeDetectDevice>::Adopt(new FakeDetectDevice);
    ASSERT_EQ(pSlot->Attach(pIDevice.Get()), 0);
    // Attach itself sends an empty query, which the Attached helper would have cleared.
    ASSERT_EQ(pIDevice->vetCalls.size(), 1u);
    ExpectCall(pIDevice->vetCalls[0], eCmdGet_7_16, {});
    EXPECT_EQ(static_cast<int32_t>(eCmdGet_7_16), 80);
    auto& vetCalls = pIDevice->vetCalls;

    vetCalls.clear();
    pIDevice->vetStatus = {{eCmdSetWorkpieceSlotConfig, 12}};
    // Returns the device's status, 12, for the configuration text.
    EXPECT_EQ(pSlot->SetDetectDistance(100, 800), 12);
    ASSERT_EQ(vetCalls.size(), 1u);
    EXPECT_EQ(vetCalls[0].eCmd, eCmdSetWorkpieceSlotConfig);
    EXPECT_EQ(static_cast<int32_t>(eCmdSetWorkpieceSlotConfig), 76);
    const std::string szExpected =
        R"({"configList":[{"id":"0","itemList":[{"id":"0","isOpen":1,"itemList":[{"id":"0300","name":"Max Distance","value":"800"},{"id":"1","name":"Min Distance","value":"100"}],"name":"Detect Distance","value":"0"}],"name":"Detect Distance","value":"0"}]})";
    std::vector<uint8_t> byExpected(szExpected.begin(), szExpected.end());
    // The JSON text is sent with its terminating zero byte.
    byExpected.push_back(0);
    EXPECT_EQ(vetCalls[0].byPayload, byExpected);
    // The same range again, a reversed range and an equal pair are each refused with -1.
    EXPECT_EQ(pSlot->SetDetectDistance(100, 800), -1);
    EXPECT_EQ(pSlot->SetDetectDistance(800, 100), -1);
    EXPECT_EQ(pSlot->SetDetectDistance(5, 5), -1);

    vetCalls.clear();
    EXPECT_EQ(pSlot->SetSwitch(true), 0);
    ASSERT_EQ(vetCalls.size(), 1u);
    // The switch goes as a single byte and is the only command here sent without waiting.
    ExpectCall(vetCalls[0], eCmdSet_7_16, {1}, false);
    EXPECT_EQ(static_cast<int32_t>(eCmdSet_7_16), 78);
    // When the stored switch already matches, SetSwitch returns 1 and sends nothing.
    EXPECT_EQ(pSlot->SetSwitch(true), 1); // stored true: answers 1, sends nothing
    EXPECT_EQ(vetCalls.size(), 1u);
    EXPECT_TRUE(pSlot->GetSwitch());

    vetCalls.clear();
    EXPECT_EQ(pSlot->ApplyDetect(), 0);
    ExpectCall(vetCalls[0], eCmdDetectModeWorkpieceSlot, {});
    EXPECT_EQ(static_cast<int32_t>(eCmdDetectModeWorkpieceSlot), 67);

    // Files: missing and empty send nothing; a file with bytes is sent whole.
    vetCalls.clear();
    const std::string szDir = ::testing::TempDir();
    const std::string szEmpty = szDir + "kep_results_empty.bin";
    const std::string szData = szDir + "kep_results_data.bin";
    std::FILE* pFile = std::fopen(szEmpty.c_str(), "wb");
    ASSERT_NE(pFile, nullptr);
    std::fclose(pFile);
    pFile = std::fopen(szData.c_str(), "wb");
    ASSERT_NE(pFile, nullptr);
    // The bytes include CR, LF, 0x1A and 0xFF, so any text-mode translation would change the
    // payload being compared.
    const uint8_t byFile[] = {0, 1, 2, 0x0D, 0x0A, 0x1A, 0xFF};
    std::fwrite(byFile, 1, sizeof(byFile), pFile);
    std::fclose(pFile);
    pSlot->SendFileA((szDir + "kep_results_missing.bin").c_str());
    pSlot->SendFileA(szEmpty.c_str());
    // A missing file, an empty file and a null path each send nothing.
    pSlot->SendFileB(nullptr);
    EXPECT_TRUE(vetCalls.empty());
    pSlot->SendFileA(szData.c_str());
    pSlot->SendFileB(szData.c_str());
    const std::vector<uint8_t> vetFile(byFile, byFile + sizeof(byFile));
    ASSERT_EQ(vetCalls.size(), 2u);
    // SendFileA and SendFileB use different commands with the same whole-file payload.
    ExpectCall(vetCalls[0], eCmdSet_8_17, vetFile);
    ExpectCall(vetCalls[1], eCmdSet_7_13, vetFile);
    EXPECT_EQ(static_cast<int32_t>(eCmdSet_8_17), 82);
    EXPECT_EQ(static_cast<int32_t>(eCmdSet_7_13), 81);
    pSlot->Detach();
    // After Detach, sending a file produces no call.
    pSlot->SendFileA(szData.c_str());
    EXPECT_EQ(vetCalls.size(), 2u);
    std::remove(szEmpty.c_str());
    std::remove(szData.c_str());
}

TEST(DetectConfig, CowNippleAcceptsEqualValuesAndHidesTheDeviceAnswer)
{
    Attached<CKepDetectCowNipple> o;
    o.pIDevice->vetStatus = {{eCmdDetectParamCowNipple, -79997}};
    // Equal min and max are accepted, and the device's -79997 is not passed back.
    EXPECT_EQ(o.pObject->SetDetectDistance(300, 300), 0);
    ASSERT_EQ(o.Calls().size(), 1u);
    ExpectCall(o.Calls()[0], eCmdDetectParamCowNipple, Ints({0, 300, 300}));
    EXPECT_EQ(static_cast<int32_t>(eCmdDetectParamCowNipple), 77);
    // Repeating the range returns 0 without sending. A min above the max is refused.
    EXPECT_EQ(o.pObject->SetDetectDistance(300, 300), 0);
    EXPECT_EQ(o.pObject->SetDetectDistance(400, 399), -1);
    EXPECT_EQ(o.Calls().size(), 1u);
    int32_t nMin = 0;
    int32_t nMax = 0;
    EXPECT_EQ(o.pObject->GetDetectDistance(&nMin, &nMax), 0);
    EXPECT_EQ(nMin, 300);
    EXPECT_EQ(nMax, 300);

    o.Calls().clear();
    EXPECT_EQ(o.pObject->ApplyDetect(), 0);
    // ApplyDetect sends command 91 with no payload.
    ExpectCall(o.Calls()[0], eCmdDetectModeApplication, {});
    EXPECT_EQ(static_cast<int32_t>(eCmdDetectModeApplication), 91);

    o.pObject->Detach();
    EXPECT_EQ(o.pObject->SetDetectDistance(300, 300), 0); // unchanged wins even while detached
    EXPECT_EQ(o.pObject->SetDetectDistance(1, 2), -1);
}

TEST(DetectConfig, RedDatesAndAsparagusStoreTheirParameterAndApplyWith91)
{
    Attached<CKepDetectRedDates> oRed;
    EXPECT_EQ(oRed.pObject->SetDetectParam(1.25), 0);
    EXPECT_DOUBLE_EQ(oRed.pObject->GetDetectParam(), 1.25);
    // SetDetectParam sends nothing, and ApplyDetect carries no payload, so these calls never
    // transmit the stored parameter.
    EXPECT_TRUE(oRed.Calls().empty());
    oRed.pIDevice->vetStatus = {{eCmdDetectModeApplication, 4}};
    // ApplyDetect returns the device's status, 4.
    EXPECT_EQ(oRed.pObject->ApplyDetect(), 4);
    ExpectCall(oRed.Calls()[0], eCmdDetectModeApplication, {});

    Attached<CKepDetectAsparagus> oAsparagus;
    EXPECT_EQ(oAsparagus.pObject->SetDetectParam(-3.0), 0);
    EXPECT_EQ(oAsparagus.pObject->ApplyDetect(), 0);
    ExpectCall(oAsparagus.Calls()[0], eCmdDetectModeApplication, {});
}

} // namespace
