// Stream counters and the live progress line (shown only on a terminal).
#include "progress.h"

#include "KepKernel.h"

#include <cstdio>

namespace orvicb {

CProgress::CProgress(bool bShow) : m_bShow(bShow), m_llStartMs(KepKernel::GetTickCount64Ms()) {}

void CProgress::AddProfile(uint64_t llFrameIdx, int32_t nPoints, size_t nBytes)
{
    // The first profile only records its frame. After that, any index other than last+1 counts as
    // a gap, and only forward jumps add to Missing: 10 then 14 gives one gap and three missing. A
    // jump back counts as a gap only.
    if (m_nProfiles == 0) {
        m_llFirstFrame = llFrameIdx;
    } else if (llFrameIdx != m_llLastFrame + 1) {
        ++m_nGaps;
        if (llFrameIdx > m_llLastFrame) {
            m_nMissing += llFrameIdx - m_llLastFrame - 1;
        }
    }
    m_llLastFrame = llFrameIdx;
    ++m_nProfiles;
    m_nPoints += static_cast<uint64_t>(nPoints > 0 ? nPoints : 0);
    m_nBytes += nBytes;
}

double CProgress::Seconds() const
{
    return static_cast<double>(KepKernel::GetTickCount64Ms() - m_llStartMs) / 1000.0;
}

std::string CProgress::RateText() const
{
    // Clamped to one millisecond so that a call right after construction does not divide by zero.
    const double dSeconds = Seconds() > 0.001 ? Seconds() : 0.001;
    char szText[160];
    std::snprintf(szText, sizeof(szText), "%.1f profiles/s, %.2f M points/s, %.1f MB/s",
                  static_cast<double>(m_nProfiles) / dSeconds, static_cast<double>(m_nPoints) / dSeconds / 1e6,
                  static_cast<double>(m_nBytes) / dSeconds / 1e6);
    return szText;
}

void CProgress::Tick()
{
    if (!m_bShow) {
        return;
    }
    const uint64_t llNow = KepKernel::GetTickCount64Ms();
    if (llNow - m_llLastDrawMs < 200) {
        return;
    }
    m_llLastDrawMs = llNow;
    char szLine[256];
    const int n = std::snprintf(szLine, sizeof(szLine), "%llu profiles, %.2f M points, %s, frame gaps %llu",
                                static_cast<unsigned long long>(m_nProfiles), static_cast<double>(m_nPoints) / 1e6,
                                RateText().c_str(), static_cast<unsigned long long>(m_nGaps));
    const size_t nWidth = n > 0 ? static_cast<size_t>(n) : 0;
    // The carriage return rewrites the line in place, and spaces pad over what a longer previous
    // line left behind: 70 then 65 characters adds five spaces.
    std::fprintf(stderr, "\r%s%*s", szLine, m_nLastWidth > nWidth ? static_cast<int>(m_nLastWidth - nWidth) : 0, "");
    std::fflush(stderr);
    m_nLastWidth = nWidth;
}

void CProgress::Done()
{
    if (m_bShow && m_nLastWidth > 0) {
        // Blanks the last drawn width and returns to column zero, so the next output starts on a
        // clean line.
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(m_nLastWidth), "");
        std::fflush(stderr);
        m_nLastWidth = 0;
    }
}

} // namespace orvicb
