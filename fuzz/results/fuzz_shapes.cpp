// Fuzzes the line, rectangle and triangle parses; the first byte picks the kind.
#include "fuzz_common.h"
#include "kepdetectlineresult.h"
#include "kepdetectrectresult.h"
#include "kepdetecttriangleresult.h"

namespace {
// Drives one shape parse with the shared surface pool and no creation parameters, then checks the
// 2D and 3D results against each other.
template <class T>
void Run(const uint8_t* pData, size_t nSize)
{
    T oResult;
    if (oResult.Parse(pData, static_cast<int32_t>(nSize), FuzzSurfacePool()) == 0) {
        int32_t n2D = 0;
        int32_t n3D = 0;
        const auto* p2D = oResult.Get2DResults(&n2D);
        const auto* p3D = oResult.Get3DResults(&n3D);
        // A success must give as many 3D results as 2D ones, and any non-empty result needs both
        // arrays.
        if (n2D != n3D || (n2D > 0 && (p2D == nullptr || p3D == nullptr))) {
            __builtin_trap();
        }
    }
    oResult.Reset();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    // An empty input has no byte to pick the shape kind with.
    if (nSize < 1) {
        return 0;
    }
    // The first byte is used up as the selector, so the parse sees only the rest; for example 7 %
    // 3 = 1 picks the rectangle parse.
    switch (pData[0] % 3) {
    case 0:
        Run<CKepDetectLineResult>(pData + 1, nSize - 1);
        break;
    case 1:
        Run<CKepDetectRectResult>(pData + 1, nSize - 1);
        break;
    default:
        Run<CKepDetectTriangleResult>(pData + 1, nSize - 1);
        break;
    }
    return 0;
}
