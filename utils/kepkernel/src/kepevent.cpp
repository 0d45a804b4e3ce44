// Kernel events: manual- or auto-reset, waitable with a time-out.
#include "KepKernel.h"
#include "kepobject.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

class CKepEvent final : public IKepEvent {
public:
    bool Init(bool bManualReset, bool bInitialSet)
    {
        m_bManualReset = bManualReset;
        m_bSet = bInitialSet;
        return true;
    }

    void Set() override
    {
        {
            std::lock_guard<std::mutex> oGuard(m_oLock);
            m_bSet = true;
        }
        // A manual-reset event stays set and lets every waiter through, so all are woken. An
        // auto-reset event admits one waiter, so waking more would only send the rest back to
        // sleep.
        if (m_bManualReset) {
            m_oCond.notify_all();
        } else {
            m_oCond.notify_one();
        }
    }

    // Reset wakes nobody, because no waiter waits for the cleared state.
    void Reset() override
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        m_bSet = false;
    }

    bool Wait(uint32_t nMilliseconds) override
    {
        std::unique_lock<std::mutex> oGuard(m_oLock);
        // The predicate makes a wait on an already set event return at once, and it sends spurious
        // wakeups back to sleep.
        const auto fnIsSet = [this] { return m_bSet; };
        bool bSignalled = true;
        if (nMilliseconds == KEP_INFINITE) {
            m_oCond.wait(oGuard, fnIsSet);
        } else {
            // wait_for returns the predicate's final value, which is false on time-out. A time-out
            // of 0 only tests the flag.
            bSignalled = m_oCond.wait_for(oGuard, std::chrono::milliseconds(nMilliseconds), fnIsSet);
        }
        if (bSignalled && !m_bManualReset) {
            m_bSet = false; // an auto-reset event lets exactly one waiter through
        }
        return bSignalled;
    }

private:
    std::mutex m_oLock;
    std::condition_variable m_oCond;
    bool m_bManualReset = true;
    bool m_bSet = false;
};

} // namespace

namespace KepKernel {

bool KepCreateEvent(bool bManualReset, bool bInitialSet, IKepEvent** ppIEvent)
{
    return KepCreateObject<CKepEvent>(ppIEvent, bManualReset, bInitialSet);
}

} // namespace KepKernel
