// Process clock and sleep.
#include "KepKernel.h"

#include <chrono>
#include <thread>

namespace {
// Captured during static initialization, so GetProcessMilliseconds counts from roughly program
// start.
const std::chrono::steady_clock::time_point g_tProcessStart = std::chrono::steady_clock::now();
}

namespace KepKernel {

uint32_t GetProcessMilliseconds()
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_tProcessStart);
    // Truncated to 32 bits, so the count wraps after 2^32 ms, about 49.7 days.
    return static_cast<uint32_t>(ms.count());
}

uint64_t GetTickCount64Ms()
{
    // The epoch of steady_clock is unspecified, so only the difference between two results has
    // meaning.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<uint64_t>(ms.count());
}

void SleepMs(uint32_t nMilliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(nMilliseconds));
}

} // namespace KepKernel
