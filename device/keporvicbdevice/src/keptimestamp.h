// Rebuilds continuous 64-bit time stamps and frame indexes from the device's wrapping 32-bit counters.
#pragma once

#include <cstdint>

// Reconstruction state of one data stream; StartDetect puts it back to these values.
struct SKepClockState {
    uint32_t nPreTimeStamp = 0xFFFFFFFFu; // last raw time stamp; all ones means no sample yet
    uint32_t nPreFrameIdx = 0xFFFFFFFFu;  // last raw frame index
    uint64_t llTimeStamp = 0;             // accumulated ticks
    uint64_t llFrameIdx = 0;              // accumulated frame index
    uint32_t nTimeStampStep = 0;          // first distance seen, the expected step

    void Reset() { *this = SKepClockState(); }
};

// Wrap of the raw counters and tick length of one clock kind (the low four bits of the device type).
struct SKepClockKind {
    uint32_t nTimeStampWrap;
    uint32_t nFrameIdxWrap;
    double dSecondsPerTick;
};

// Kinds 4 to 15 have no table entry; they behave as kind 3, a device without a clock (time stamps 0).
SKepClockKind KepGetClockKind(int32_t nClockType);

// Ticks to microseconds, rounded half away from zero; saturates instead of overflowing.
uint64_t KepClockTicksToMicroseconds(int32_t nClockType, uint64_t llTicks);

// Feeds one raw sample (t, f) into the state and writes the rebuilt time stamp (microseconds) and frame index.
// Anomalies are logged with pTag as the device. Returns true when the sample broke the learned step and a
// notify interface is present (bHasNotify): the caller then raises the time-stamp error notification.
bool KepCalcTimeStamp(const void* pTag, int32_t nClockType, bool bHasNotify, SKepClockState& sState, uint32_t nRawTimeStamp,
                      uint32_t nRawFrameIdx, uint64_t* pllTimeStamp, uint64_t* pllFrameIdx);
