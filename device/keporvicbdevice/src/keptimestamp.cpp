// Time-stamp and frame-index reconstruction from the device's wrapping counters.
#include "keptimestamp.h"

#include "KepKernel.h"

#include <cmath>
#include <cstdlib>

namespace {
// Indexed by clock kind. The last entry, all zeros, is the fallback for any kind outside 0 to 3,
// and its tick length of 0 makes every time stamp 0.
constexpr SKepClockKind g_sClockKinds[4] = {
    {0xFFFFFFFFu, 4096u, 1.0},
    {0xFFFFFFFFu, 4096u, 0.00000002},
    {0x7FFFFu, 4096u, 0.000001},
    {0u, 0u, 0.0},
};
} // namespace

SKepClockKind KepGetClockKind(int32_t nClockType)
{
    if (nClockType < 0 || nClockType > 3) {
        return g_sClockKinds[3];
    }
    return g_sClockKinds[nClockType];
}

uint64_t KepClockTicksToMicroseconds(int32_t nClockType, uint64_t llTicks)
{
    // For kind 1, 50,000,000 ticks × 0.00000002 s is 1 s, giving 1,000,000 microseconds.
    const double dMicro = static_cast<double>(llTicks) * KepGetClockKind(nClockType).dSecondsPerTick * 1000000.0;
    const double dRounded = std::round(dMicro); // halves go away from zero
    // The negated test sends NaN to 0 as well as negative values.
    if (!(dRounded >= 0.0)) {
        return 0;
    }
    if (dRounded >= 18446744073709551615.0) {
        return UINT64_MAX;
    }
    return static_cast<uint64_t>(dRounded);
}

bool KepCalcTimeStamp(const void* pTag, int32_t nClockType, bool bHasNotify, SKepClockState& s, uint32_t t, uint32_t f,
                      uint64_t* pllTimeStamp, uint64_t* pllFrameIdx)
{
    const SKepClockKind sKind = KepGetClockKind(nClockType);
    bool bNotify = false;
    uint64_t llOut = 0;

    // The first sample after Reset seeds both accumulators directly; no step or wrap is computed.
    if (s.nPreTimeStamp == 0xFFFFFFFFu) {
        s.llTimeStamp = t;
        s.llFrameIdx = f;
        llOut = KepClockTicksToMicroseconds(nClockType, s.llTimeStamp);
    } else {
        // All counter arithmetic is unsigned 32-bit and wraps, as the device's counters do.
        uint32_t nForward = 0;
        uint32_t nBackward = 0;
        // Distances both ways round the wrap: with kind 2 (wrap 0x7FFFF), previous 524000 and t
        // 100 give forward 387 and backward 523900, so the forward step is used.
        if (s.nPreTimeStamp > t) {
            nForward = sKind.nTimeStampWrap - s.nPreTimeStamp + t;
            nBackward = s.nPreTimeStamp - t;
        } else {
            nForward = t - s.nPreTimeStamp;
            nBackward = sKind.nTimeStampWrap - t + s.nPreTimeStamp;
        }
        uint32_t nDelta = nForward;
        bool bBackwards = false;
        if (nForward > nBackward) {
            KepLogUtils::PrintLog(2, "Device %p: ErrorData TimeStamp %u, OriTimeStamp %u \r\n", pTag, s.nPreTimeStamp, t);
            // A small step back is jitter of the device clock; a large one is taken as a wrap.
            if (s.nTimeStampStep != 0 && nBackward / s.nTimeStampStep < 20 && nBackward < s.llTimeStamp) {
                nDelta = nBackward;
                bBackwards = true;
            }
        }
        if (bBackwards) {
            s.llTimeStamp -= nDelta;
        } else {
            s.llTimeStamp += nDelta;
        }
        llOut = KepClockTicksToMicroseconds(nClockType, s.llTimeStamp);

        // The first distance after seeding becomes the expected step and is kept until Reset; a
        // first distance of 0 leaves it to be learned on the next sample.
        if (s.nTimeStampStep == 0) {
            s.nTimeStampStep = nDelta;
        } else if (bHasNotify) {
            // Compared as signed 32-bit values: step 1000 and delta 2500 differ by 1500, which is
            // more than 1000, so it notifies; delta 0 differs by exactly 1000 and does not.
            const int64_t llStep = static_cast<int32_t>(s.nTimeStampStep);
            const int64_t llDelta = static_cast<int32_t>(nDelta);
            if (std::llabs(llStep - llDelta) > std::llabs(llStep)) {
                KepLogUtils::PrintLog(2, "Device %p: ErrorTimeStamp %u OriTimeStamp %u", pTag,
                                      static_cast<uint32_t>(llOut), t);
                bNotify = true;
            }
        }

        uint32_t nFrameDelta = 0;
        // The frame index has no backward case, so any decrease counts as a wrap: previous 4090
        // and f 5 with wrap 4096 add 11.
        if (s.nPreFrameIdx > f) {
            nFrameDelta = sKind.nFrameIdxWrap - s.nPreFrameIdx + f;
        } else {
            nFrameDelta = f - s.nPreFrameIdx;
        }
        s.llFrameIdx += nFrameDelta;
    }

    if (pllTimeStamp != nullptr) {
        *pllTimeStamp = llOut;
    }
    if (pllFrameIdx != nullptr) {
        *pllFrameIdx = s.llFrameIdx;
    }
    // Raw values are stored last on every path, so the next call measures from this sample.
    s.nPreFrameIdx = f;
    s.nPreTimeStamp = t;
    return bNotify;
}
