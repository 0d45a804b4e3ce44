// Stream counters and the live progress line (shown only on a terminal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvicb {

class CProgress {
public:
    // bShow: draw the live line on stderr (the caller decides; only a terminal should get it).
    explicit CProgress(bool bShow);

    void AddProfile(uint64_t llFrameIdx, int32_t nPoints, size_t nBytes);
    // Redraws the line at most five times a second.
    void Tick();
    // Clears the line.
    void Done();

    uint64_t Profiles() const { return m_nProfiles; }
    uint64_t Points() const { return m_nPoints; }
    uint64_t Gaps() const { return m_nGaps; }          // breaks in the frame-index sequence
    uint64_t Missing() const { return m_nMissing; }    // frame indexes skipped over
    uint64_t FirstFrame() const { return m_llFirstFrame; }
    uint64_t LastFrame() const { return m_llLastFrame; }
    double Seconds() const;
    // "487.1 profiles/s, 0.62 M points/s, 19.9 MB/s"
    std::string RateText() const;

private:
    bool m_bShow;
    uint64_t m_llStartMs;
    uint64_t m_llLastDrawMs = 0;
    uint64_t m_nProfiles = 0;
    uint64_t m_nPoints = 0;
    uint64_t m_nBytes = 0;
    uint64_t m_nGaps = 0;
    uint64_t m_nMissing = 0;
    uint64_t m_llFirstFrame = 0;
    uint64_t m_llLastFrame = 0;
    size_t m_nLastWidth = 0;
};

} // namespace orvicb
