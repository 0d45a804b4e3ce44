// Fuzzes the circle object parse.
#include "fuzz_common.h"
#include "kepdetectcircleresult.h"

// Feeds the whole input to the circle parse, walks every point of a successful result, then
// resets.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CKepDetectCircleResult oResult;
    const SKepDetectCreateParam s = FuzzCreateParam(pData, nSize);
    if (oResult.Parse(pData, static_cast<int32_t>(nSize), FuzzSurfacePool(), s) == 0) {
        int32_t nCount = 0;
        const SDax2DCircleObjectResult* p = oResult.Get2DObjects(&nCount);
        // The volatile sum keeps the compiler from dropping the nested reads, so each point
        // pointer is really read.
        volatile int64_t llSum = 0;
        for (int32_t i = 0; i < nCount; ++i) {
            for (int32_t j = 0; j < p[i].nCircleCount; ++j) {
                for (int32_t k = 0; k < p[i].pCircles[j].nPointCount; ++k) {
                    // Each point index is read from both the left and the right array.
                    llSum = llSum + p[i].pCircles[j].pLeftPoints[k].x + p[i].pCircles[j].pRightPoints[k].y;
                }
            }
        }
    }
    // Reset runs even when Parse failed, so a partly built result is cleared as well.
    oResult.Reset();
    return 0;
}
