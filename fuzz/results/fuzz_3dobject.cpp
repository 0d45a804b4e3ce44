// Fuzzes the 3D model object parse.
#include "fuzz_common.h"
#include "kepdetect3dmodelobjectresult.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CKepDetect3DModelObjectResult oResult;
    // Outputs are walked only when Parse returns 0; the sum touches each object's 2D panels, its
    // identifier, its 3D vertices and every line.
    if (oResult.Parse(pData, static_cast<int32_t>(nSize), FuzzSurfacePool()) == 0) {
        volatile int64_t llSum = 0;
        for (int32_t i = 0; i < oResult.GetObjectCount(); ++i) {
            const SKep2DModelPart* p2D = oResult.GetObject2D(i);
            // Only the panel sizes are read, not their contents.
            for (const auto& vetPanel : p2D->vetPanel) {
                llSum = llSum + static_cast<int64_t>(vetPanel.size());
            }
            llSum = llSum + oResult.GetObjectId(i) + static_cast<int64_t>(oResult.GetObject3D(i)->vetVertex.size());
        }
        int32_t nLines = 0;
        const SDax2DLineResult* pLines = oResult.Get2DLines(&nLines);
        for (int32_t i = 0; i < nLines; ++i) {
            llSum = llSum + pLines[i].ptRightEnd.x;
        }
    }
    // Reset runs whether or not the parse succeeded.
    oResult.Reset();
    return 0;
}
