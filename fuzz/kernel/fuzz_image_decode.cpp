// Fuzz target: arbitrary bytes through the image decoder into a surface.
#include "KepKernel.h"

#include <cstddef>
#include <cstdint>

namespace {
IKepSurfacePool* g_pISurfacePool = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    KepLogUtils::SetLogLevel(0); // every rejected input logs a line; keep the run quiet
    KepKernel::KepCreateSurfacePool(&g_pISurfacePool);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize > 1u << 24 || g_pISurfacePool == nullptr) {
        return 0;
    }
    IKepSurface* pISurface = nullptr;
    const bool bDecoded = KepImageUtils::CompressData2Surface(pData, static_cast<int32_t>(nSize), SDax2DPoint{3, 4},
                                                              g_pISurfacePool, &pISurface);
    if (bDecoded != (pISurface != nullptr)) {
        __builtin_trap();
    }
    if (pISurface != nullptr) {
        // Touch the last pixel row end to end so a short buffer shows up.
        const int32_t nRowBytes = pISurface->GetWidth() * static_cast<int32_t>(pISurface->GetFormat());
        volatile uint8_t bySum = 0;
        const uint8_t* pLastRow = pISurface->GetData() + (pISurface->GetHeight() - 1) * pISurface->GetStride();
        for (int32_t i = 0; i < nRowBytes; ++i) {
            bySum = static_cast<uint8_t>(bySum + pLastRow[i]);
        }
        if (pISurface->GetOrigin().x != 3 || pISurface->GetOrigin().y != 4) {
            __builtin_trap();
        }
        pISurface->Release();
    }
    return 0;
}
