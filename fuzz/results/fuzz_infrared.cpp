// Fuzzes the infrared-mark parse and its sort.
#include "fuzz_common.h"
#include "kepdetectinfraredmarkresult.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CKepDetectInfraredMarkResult oResult;
    const SKepDetectCreateParam s = FuzzCreateParam(pData, nSize);
    if (oResult.Parse(pData, static_cast<int32_t>(nSize), FuzzSurfacePool(), s) == 0) {
        int32_t nCount = 0;
        const SKepCircleMarkPosInfo* p = oResult.GetMarks(&nCount);
        for (int32_t i = 1; i < nCount; ++i) {
            if (CKepDetectInfraredMarkResult::MarkLess(p[i], p[i - 1])) {
                __builtin_trap(); // the marks must come out sorted
            }
        }
    }
    oResult.Reset();
    return 0;
}
