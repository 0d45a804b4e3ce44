// Feeds arbitrary bytes as a laser profile payload through the laser profile result (both modes) and the laser
// detect block (every layout), with and without post-processing.
#include "kepdetectlaserresult.h"
#include "keporvicbdetectlaserblock.h"
#include "keporvicbresultdatamemblock.h"

#include <cstring>

namespace {

// Pools shared by every input; they are created once because the instance in
// LLVMFuzzerTestOneInput is static.
struct Pools {
    Pools()
    {
        KepLogUtils::SetLogLevel(0);
        KepKernel::KepCreateMemBlockPool(pIMemPool.Out());
        KepKernel::KepCreateSurfacePool(pISurfacePool.Out());
    }
    KepPtr<IKepMemBlockPool> pIMemPool;
    KepPtr<IKepSurfacePool> pISurfacePool;
};

// volatile, so the sums from Touch are really stored and the reads cannot be optimized away.
volatile uint32_t g_nSink = 0;

// Reads every byte handed out, so the sanitizer sees any read past the output.
void Touch(const void* p, size_t n)
{
    const auto* pBytes = static_cast<const uint8_t*>(p);
    uint32_t nSum = 0;
    for (size_t i = 0; i < n; ++i) {
        nSum += pBytes[i];
    }
    g_nSink = g_nSink + nSum;
}

// Selector bits 0–3 turn on the transform, filtering, Y flip and X offset independently, so the 16
// combinations reach each post-processing step alone and together.
SKepLaserResultAfterProcParam ParamFrom(uint8_t nSelector)
{
    SKepLaserResultAfterProcParam s;
    if (nSelector & 0x1) {
        s.bEnableTransform = true;
        // 0.8² + 0.6² = 1, so the matrix is a rotation and keeps lengths unchanged.
        const double aRotate[9] = {0.8, 0.6, 0, -0.6, 0.8, 0, 0, 0, 1};
        std::memcpy(s.dRotate, aRotate, sizeof(aRotate));
        s.dZBase = 500;
        s.dZScale = 1;
        s.dXHalfWidth = 1e6;
    }
    if (nSelector & 0x2) {
        s.nFilterFlags = 0x2 | 0x10 | 0x100;
        s.dYRange[0] = -1;
        s.dYRange[1] = 1;
        s.dZRange[0] = -1e9;
        s.dZRange[1] = 1e9;
        s.dXRange[0] = -1e9;
        s.dXRange[1] = 1e9;
    }
    if (nSelector & 0x4) {
        s.nFlipY = 1;
    }
    s.dXOffset = (nSelector & 0x8) ? 0.5 : 0.0;
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    static Pools s_oPools;
    // Inputs above 1 MiB are skipped; the first byte is the selector and the rest, possibly empty,
    // is the payload.
    if (nSize < 1 || nSize > (1u << 20)) {
        return 0;
    }
    const uint8_t nSelector = pData[0];
    ++pData;
    --nSize;

    // The payload sits exactly at the end of its block so any over-read leaves the allocation.
    KepPtr<IKepMemBlock> pIBlock;
    // The block is exactly the payload size, 0 included.
    if (!s_oPools.pIMemPool->CreateMemBlock(static_cast<int32_t>(nSize), pIBlock.Out())) {
        return 0;
    }
    SKepMemBlockData sBlock;
    pIBlock->Lock(&sBlock);
    if (nSize > 0) {
        std::memcpy(sBlock.pData, pData, nSize);
    }
    pIBlock->Unlock();
    KepPtr<IKepOrviCBResultDataMemBlock> pIWindow;
    // The window covers the whole block from offset 0 and feeds both result kinds below.
    KepCreateResultDataMemBlock(pIBlock.Get(), 0, static_cast<int32_t>(nSize), pIWindow.Out());

    SKepDetectCreateParam sCreate;
    sCreate.dQMatrix[3] = -320;
    sCreate.dQMatrix[7] = -240;
    sCreate.dQMatrix[11] = 1000;
    // Selector bit 4 makes entry 14 zero and bit 5 sets nRightOffsetX to the largest int32, so the
    // zero entry and the extreme right offset are both reached.
    sCreate.dQMatrix[14] = (nSelector & 0x10) ? 0.0 : 0.01;
    sCreate.nRightOffsetX = (nSelector & 0x20) ? 0x7FFFFFFF : 3;
    const SKepLaserResultAfterProcParam sParam = ParamFrom(nSelector);

    {
        // Adopt takes over the reference that new created, so the result is released when this
        // scope ends.
        auto pResult = KepPtr<CKepDetectLaserResult>::Adopt(new CKepDetectLaserResult());
        pResult->Bind(pIWindow.Get(), s_oPools.pISurfacePool.Get(), sCreate);
        pResult->SetAfterProcParam(sParam);
        // Each returned count sizes the read in Touch, so a count larger than the buffer behind it
        // shows up as an over-read.
        for (int32_t nMode : {0, 1}) {
            int32_t nCount = 0;
            const SDax3DPosition* p3D = pResult->Get3DPositions(nMode, &nCount);
            Touch(p3D, static_cast<size_t>(nCount) * sizeof(*p3D));
            const SDax2DPosition* p2D = pResult->Get2DPositions(nMode, &nCount);
            Touch(p2D, static_cast<size_t>(nCount) * sizeof(*p2D));
        }
        int32_t nCount = 0;
        const SDax3DFloatPoint* pF = pResult->Get3DFloatPoints(&nCount);
        Touch(pF, static_cast<size_t>(nCount) * sizeof(*pF));
        const SDax2DPoint* pLeft = nullptr;
        const SDax2DPoint* pRight = nullptr;
        // A single count covers both the left and the right pixel arrays.
        nCount = pResult->GetFloatPointPixels(&pLeft, &pRight);
        Touch(pLeft, static_cast<size_t>(nCount) * sizeof(*pLeft));
        Touch(pRight, static_cast<size_t>(nCount) * sizeof(*pRight));
        KepPtr<IKepSurface> pILeft;
        KepPtr<IKepSurface> pIRight;
        IKepSurface* pIRightRaw = nullptr;
        // The left surface goes straight into a KepPtr; the right one comes back raw and is
        // adopted, so it is also released at the end of the scope.
        pResult->GetSurface(pILeft.Out(), &pIRightRaw);
        pIRight = KepPtr<IKepSurface>::Adopt(pIRightRaw);
    }
    {
        KepPtr<IKepLaserOrviResultBlock> pIBlockResult;
        KepCreateDetectLaserBlock(pIWindow.Get(), s_oPools.pIMemPool.Get(), s_oPools.pISurfacePool.Get(), sCreate,
                                  pIBlockResult.Out());
        pIBlockResult->SetAfterProcParam(sParam);
        // Every layout is read, and each record is sized from the per-layout tables kRecord3DSize
        // and kRecord2DSize.
        for (int32_t nLayout = 0; nLayout < CKepOrviCBDetectLaserBlock::kLayoutCount; ++nLayout) {
            int32_t nCount = 0;
            const void* p3D = pIBlockResult->GetPoints3D(nLayout, &nCount);
            Touch(p3D, static_cast<size_t>(nCount) * CKepOrviCBDetectLaserBlock::kRecord3DSize[nLayout]);
            const void* p2D = pIBlockResult->GetPoints2D(nLayout, &nCount);
            Touch(p2D, static_cast<size_t>(nCount) * CKepOrviCBDetectLaserBlock::kRecord2DSize[nLayout]);
        }
        IKepSurface* pILeft = nullptr;
        IKepSurface* pIRight = nullptr;
        // Here both surfaces come back raw and are released by hand.
        pIBlockResult->GetSurface(&pILeft, &pIRight);
        SafeRelease(pILeft);
        SafeRelease(pIRight);
    }
    return 0;
}
