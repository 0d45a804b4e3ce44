// Alarm clock: a countdown that a waiter sleeps on until it is stopped or the time runs out.
#include "KepKernel.h"
#include "kepobject.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

class CKepAlarmClock final : public IKepAlarmClock {
public:
    bool Init() { return true; }

    void Restart() override
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        if (!m_bArmed || m_nDuration == KEP_INFINITE) {
            return;
        }
        // The deadline only moves later, so the waiter need not be woken: when it wakes at the old deadline
        // it re-reads this one and sleeps on. Waking it here would cost a thread switch per restart.
        m_tDeadline = Clock::now() + std::chrono::milliseconds(m_nDuration);
    }

    void Arm(uint32_t nMilliseconds) override
    {
        {
            std::lock_guard<std::mutex> oGuard(m_oLock);
            m_bArmed = true;
            m_bStopped = false;
            m_nDuration = nMilliseconds;
            if (nMilliseconds != KEP_INFINITE) {
                m_tDeadline = Clock::now() + std::chrono::milliseconds(nMilliseconds);
            }
        }
        m_oCond.notify_all();
    }

    void Stop() override
    {
        {
            std::lock_guard<std::mutex> oGuard(m_oLock);
            m_bStopped = true;
        }
        m_oCond.notify_all();
    }

    bool Wait() override
    {
        std::unique_lock<std::mutex> oGuard(m_oLock);
        for (;;) {
            if (m_bStopped) {
                return true;
            }
            // A clock never armed has no limit, like an infinite arm.
            if (!m_bArmed || m_nDuration == KEP_INFINITE) {
                m_oCond.wait(oGuard);
                continue;
            }
            if (Clock::now() >= m_tDeadline) {
                return false;
            }
            m_oCond.wait_until(oGuard, m_tDeadline);
        }
    }

private:
    std::mutex m_oLock;
    std::condition_variable m_oCond;
    bool m_bArmed = false;
    bool m_bStopped = false;
    uint32_t m_nDuration = KEP_INFINITE;
    Clock::time_point m_tDeadline{};
};

} // namespace

namespace KepKernel {

bool KepCreateAlarmClock(IKepAlarmClock** ppIAlarmClock)
{
    return KepCreateObject<CKepAlarmClock>(ppIAlarmClock);
}

} // namespace KepKernel
