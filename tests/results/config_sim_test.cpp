// Configuration objects attached to a real device object talking to the simulator on loopback.
#include "resulttestutil.h"

#include "kepdetectrect.h"
#include "kepdetectworkpieceslot.h"
#include "simparams.h"
#include "simserver.h"

namespace {

// Linear search that returns the first received package whose group, item and action all match, or
// null.
const orvicbsim::SimPackage* Find(const std::vector<orvicbsim::SimPackage>& vet, int32_t nGroup, int32_t nItem,
                                  int32_t nAction)
{
    for (const auto& s : vet) {
        if (s.nCmd == nGroup && s.nItem == nItem && s.nAction == nAction) {
            return &s;
        }
    }
    return nullptr;
}

TEST(DetectConfigSim, CommandsReachTheDeviceWithTheirPayloads)
{
    orvicbsim::SimConfig sSim;
    // The simulator listens on a loopback address, and the device object reaches it through the IP
    // copied into sInfo.
    sSim.szAddress = "127.0.5.1";
    orvicbsim::SimServer oServer(sSim);
    orvicbsim::SimInstallParams(oServer.Device(), {});
    ASSERT_TRUE(oServer.Start());

    KepPtr<IKepMemBlockPool> pIMemPool;
    ASSERT_TRUE(KepKernel::KepCreateMemBlockPool(pIMemPool.Out()));
    auto pISurfacePool = MakeSurfacePool();
    SDaxOrviCBDeviceInfoEx sInfo{};
    sInfo.nSize = sizeof(sInfo);
    sInfo.nInfoType = 1;
    std::strncpy(sInfo.szIP, sSim.szAddress.c_str(), sizeof(sInfo.szIP) - 1);
    sInfo.nProtocolVersion = 3;
    sInfo.nDeviceType = 0x10;
    // Image width and height are derived from the device type rather than set by hand.
    KepOrviCBImageSizeFromType(sInfo.nDeviceType, &sInfo.nImageWidth, &sInfo.nImageHeight);
    KepPtr<IKepOrviCBDevice> pIDevice;
    ASSERT_TRUE(KepCreateOrviCBDevice(&sInfo, pISurfacePool.Get(), pIMemPool.Get(), pIDevice.Out()));
    SKepOrviCBOpenParam sOpen{640, 480, 0, 0};
    ASSERT_EQ(pIDevice->Open(&sOpen), 0);
    // Clearing after Open drops the connection traffic, so only configuration commands are
    // searched below.
    oServer.Device().ClearReceived();

    KepPtr<CKepDetectRect> pRect;
    ASSERT_TRUE(KepCreateObject<CKepDetectRect>(pRect.Out()));
    ASSERT_EQ(pRect->Attach(pIDevice.Get()), 0);
    ASSERT_EQ(pRect->SetRects({{1, 2, 3, 4}, {5, 6, 7, 8}}), 0);
    EXPECT_EQ(pRect->ApplyDetect(), 0);
    EXPECT_EQ(pRect->SetDetectDistance(100, 500), 0);

    KepPtr<CKepDetectWorkpieceSlot> pSlot;
    ASSERT_TRUE(KepCreateObject<CKepDetectWorkpieceSlot>(pSlot.Out()));
    ASSERT_EQ(pSlot->Attach(pIDevice.Get()), 0);
    EXPECT_EQ(pSlot->SetDetectDistance(100, 800), 0);

    const auto vetReceived = oServer.Device().GetReceived();
    // Each command arrives as a group, item and action triple. The payloads match what the
    // fake-device tests expect for the same calls.
    const auto* pApply = Find(vetReceived, 1, 7, 3);
    ASSERT_NE(pApply, nullptr);
    EXPECT_EQ(pApply->byPayload, Ints({4, 1, 2, 1, 2, 3, 4, 5, 6, 7, 8}));
    const auto* pRange = Find(vetReceived, 6, 1, 3);
    ASSERT_NE(pRange, nullptr);
    EXPECT_EQ(pRange->byPayload, Ints({4, 0, 100, 500}));
    // The empty query comes from attaching the slot object.
    const auto* pQuery = Find(vetReceived, 7, 16, 2);
    ASSERT_NE(pQuery, nullptr);
    EXPECT_TRUE(pQuery->byPayload.empty());
    const auto* pText = Find(vetReceived, 6, 12, 1);
    ASSERT_NE(pText, nullptr);
    const std::string szText(pText->byPayload.begin(), pText->byPayload.end());
    EXPECT_NE(szText.find(R"("name":"Max Distance","value":"800")"), std::string::npos);
    EXPECT_NE(szText.find(R"("name":"Min Distance","value":"100")"), std::string::npos);
    // The text arrives with its terminating zero byte.
    EXPECT_EQ(pText->byPayload.back(), 0);

    // Both objects let go of the device before it is closed and released, and the server stops
    // last.
    pRect->Detach();
    pSlot.Reset();
    pIDevice->Close();
    pIDevice.Reset();
    oServer.Stop();
}

} // namespace
