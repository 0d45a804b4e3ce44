// Fuzzes the peak/valley, work-piece slot, cow nipple, red dates and asparagus parses; the first byte picks one.
#include "fuzz_common.h"
#include "kepdetectasparagusresult.h"
#include "kepdetectcownippleresult.h"
#include "kepdetectlaserpeakvalleyresult.h"
#include "kepdetectreddatesresult.h"
#include "kepdetectworkpieceslotresult.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    // An empty input has no selector byte.
    if (nSize < 1) {
        return 0;
    }
    // The bytes after the selector are the payload, which may be empty.
    const uint8_t* p = pData + 1;
    const auto n = static_cast<int32_t>(nSize - 1);
    // volatile keeps the sums from being optimized out, so each getter's array is really read.
    volatile int64_t llSum = 0;
    int32_t nCount = 0;
    // The selector modulo 5 picks the parser; remainder 4 falls to the asparagus case.
    switch (pData[0] % 5) {
    case 0: {
        CKepDetectLaserPeakValleyResult o;
        // Outputs are read whatever Parse returns, so the getters are also exercised after a
        // failed parse.
        o.Parse(p, n);
        const SDax2DPosition* pPeaks = o.Get2DPeaks(&nCount);
        for (int32_t i = 0; i < nCount; ++i) {
            llSum = llSum + pPeaks[i].ptRight.x;
        }
        break;
    }
    case 1: {
        CKepDetectWorkPieceSlotResult o;
        o.Parse(p, n, FuzzSurfacePool());
        const SDax2DPosition* pPositions = o.Get2DPositions(&nCount);
        for (int32_t i = 0; i < nCount; ++i) {
            llSum = llSum + pPositions[i].ptLeft.y;
        }
        break;
    }
    case 2: {
        CKepDetectCowNippleResult o;
        o.Parse(p, n, FuzzSurfacePool());
        const SDax3DPosition* pPositions = o.Get3DPositions(&nCount);
        for (int32_t i = 0; i < nCount; ++i) {
            llSum = llSum + pPositions[i].nIndex;
        }
        break;
    }
    case 3: {
        CKepDetectRedDatesResult o;
        o.Parse(p, n, FuzzSurfacePool());
        // For red dates only the parse runs; no output is read.
        break;
    }
    default: {
        CKepDetectAsparagusResult o;
        o.Parse(p, n, FuzzSurfacePool());
        int32_t nA = 0;
        int32_t nB = 0;
        o.GetValuesAB(&nA, &nB);
        llSum = llSum + nA + nB;
        break;
    }
    }
    return 0;
}
