// Minimal host of the OrviCB SDK: finds a device, opens it, streams 100 laser profiles, prints their first points.
//
//   orvicb-example-stream [ADDRESS]
//
// Without ADDRESS it takes the first device that answers. KEP_NETCARDS=address/prefix limits the search to
// the networks listed (for example KEP_NETCARDS=192.168.1.0/24).
#include "KepOrviCBDevice.h"

#include <cstdio>
#include <cstring>

namespace {

// Status codes in words; a code the SDK does not define is the device's own.
const char* Words(int32_t nStatus)
{
    const char* szText = KepOrviCBStatusText(nStatus);
    return szText != nullptr ? szText : "device status";
}

bool IsLaserProfile(int32_t nType)
{
    return nType == eKepDetectLaser || nType == eKepDetectLaserPlain || nType == eKepDetectLaserDeviceMode0 ||
           nType == eKepDetectLaserDeviceMode3 || nType == eKepDetectLaserAlt;
}

} // namespace

int main(int argc, char** argv)
{
    const char* szWanted = argc > 1 ? argv[1] : nullptr;

    // 1. Find the device. The search takes a little under a second.
    IKepOrviCBDeviceEnumrator* pIEnum = nullptr;
    if (!KepCreateOrviCBEnumrator(&pIEnum)) {
        std::fprintf(stderr, "cannot create the device enumerator\n");
        return 1;
    }
    pIEnum->EnumDevices();
    SDaxOrviCBDeviceInfoEx sInfo{};
    bool bFound = false;
    for (int i = 0; i < pIEnum->GetDeviceCount() && !bFound; ++i) {
        SDaxOrviCBDeviceInfoEx sCandidate{};
        if (pIEnum->GetDeviceInfo(i, &sCandidate) && (szWanted == nullptr || std::strcmp(sCandidate.szIP, szWanted) == 0)) {
            sInfo = sCandidate;
            bFound = true;
        }
    }
    SafeRelease(pIEnum);
    if (!bFound) {
        std::fprintf(stderr, "no device %s answered\n", szWanted != nullptr ? szWanted : "at all");
        return 1;
    }
    std::printf("device %s (%s), protocol version %d\n", sInfo.szIP, sInfo.szDevID, sInfo.nProtocolVersion);

    // 2. The host owns the two pools and hands them to every device it creates.
    IKepSurfacePool* pISurfaces = nullptr;
    IKepMemBlockPool* pIBlocks = nullptr;
    IKepOrviCBDevice* pIDevice = nullptr;
    int nExit = 1;
    if (KepKernel::KepCreateSurfacePool(&pISurfaces) && KepKernel::KepCreateMemBlockPool(&pIBlocks) &&
        KepCreateOrviCBDevice(&sInfo, pISurfaces, pIBlocks, &pIDevice)) {
        SKepOrviCBOpenParam sOpen;
        sOpen.nWidth = sInfo.nImageWidth;
        sOpen.nHeight = sInfo.nImageHeight;
        int32_t nStatus = pIDevice->Open(&sOpen);
        if (nStatus == 0) {
            nStatus = pIDevice->SetDetectType(eKepDetectLaser, nullptr, 0);
        }
        if (nStatus == 0) {
            nStatus = pIDevice->StartDetect(0);
        }
        // 3. Take the profiles from the result queue; each result goes back to its pool on Release.
        for (int nProfile = 0; nStatus == 0 && nProfile < 100;) {
            IKepDetectResult* pIResult = nullptr;
            nStatus = pIDevice->GetDetectResult(&pIResult, 2000);
            if (nStatus != 0) {
                break;
            }
            if (IsLaserProfile(pIResult->GetDetectType())) {
                // The detection type tells the kind; the interface is reached by a static cast.
                auto* pILaser = static_cast<IKepDetectLaserResult*>(pIResult);
                int32_t nCount = 0;
                const SDax3DPosition* pPoints = pILaser->Get3DPositions(0, &nCount);
                std::printf("profile %3d  frame %6llu  time %10llu us  %5d points", nProfile,
                            static_cast<unsigned long long>(pIResult->GetFrameIdx()),
                            static_cast<unsigned long long>(pIResult->GetTimeStamp()), nCount);
                if (nCount > 0) {
                    std::printf("  first (%.3f, %.3f, %.3f) mm", pPoints[0].dX, pPoints[0].dY, pPoints[0].dZ);
                }
                std::printf("\n");
                ++nProfile;
            }
            pIResult->Release();
        }
        if (pIDevice->IsDetecting()) {
            pIDevice->StopDetect();
        }
        if (nStatus != 0) {
            std::fprintf(stderr, "failed: %s (%d)\n", Words(nStatus), nStatus);
        } else {
            nExit = 0;
        }
        pIDevice->Close();
    } else {
        std::fprintf(stderr, "cannot create the device\n");
    }
    SafeRelease(pIDevice);
    SafeRelease(pIBlocks);
    SafeRelease(pISurfaces);
    return nExit;
}
