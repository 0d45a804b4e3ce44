// The capture verb: one left and right camera image, saved as PNG files.
#include "verbs.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace orvicb {

namespace {

// Fails on a null surface before writing anything. The printed line comes only after the file is
// saved, and it reports colour for eKepPixelRGB24 and gray for any other format.
void SaveSurface(IKepSurface* pISurface, const std::filesystem::path& sPath, const char* szSide)
{
    if (pISurface == nullptr) {
        Fail(std::string("the device sent no ") + szSide + " image");
    }
    const int32_t nStatus = KepImageUtils::SaveImage(sPath.string().c_str(), pISurface, nullptr);
    if (nStatus != 0) {
        Fail("cannot write " + sPath.string() + " (status " + std::to_string(nStatus) + ")");
    }
    const SDax2DPoint ptOrigin = pISurface->GetOrigin();
    std::printf("%-5s %s  %d x %d pixels, %s, origin on the sensor (%d, %d)\n", szSide, sPath.string().c_str(),
                pISurface->GetWidth(), pISurface->GetHeight(),
                pISurface->GetFormat() == eKepPixelRGB24 ? "colour" : "gray", ptOrigin.x, ptOrigin.y);
}

} // namespace

int RunCapture(const SConnectOptions& sConnect, const SCaptureOptions& sOptions)
{
    std::error_code oError;
    // Errors go into oError instead of being thrown. The is_directory check also rejects a path
    // that exists but is not a directory.
    std::filesystem::create_directories(sOptions.szOutDir, oError);
    if (oError || !std::filesystem::is_directory(sOptions.szOutDir)) {
        Fail("cannot make the directory " + sOptions.szOutDir + ": " + oError.message());
    }
    // "png" maps to 0, "jpeg-high" to 1, and any other text to 2.
    const int32_t nMode = sOptions.szCompression == "png" ? 0 : sOptions.szCompression == "jpeg-high" ? 1 : 2;

    CDeviceSession oSession(sConnect);
    oSession->SetImageCompress(nMode);
    CRef<IKepSurface> pILeft;
    CRef<IKepSurface> pIRight;
    int32_t nStatus = 0;
    {
        // The guard allows the SDK's own timeout plus the general limit. With 5000 ms and a 10 s
        // limit it arms for 15 s, so the SDK's timeout can answer before the watchdog does.
        CWatchdog::CGuard oGuard("capturing images from " + oSession.Address(),
                                 sOptions.nTimeoutMs / 1000.0 + CWatchdog::GetLimitSeconds());
        nStatus = oSession->GetImage(pILeft.Out(), pIRight.Out(), sOptions.nTimeoutMs);
    }
    // This check runs after the guard's scope has ended, so a failure is reported with the
    // watchdog disarmed.
    CheckStatus(nStatus, "capturing images from " + oSession.Address());
    const std::filesystem::path sDir(sOptions.szOutDir);
    SaveSurface(pILeft.Get(), sDir / "left.png", "left");
    SaveSurface(pIRight.Get(), sDir / "right.png", "right");
    return 0;
}

} // namespace orvicb
