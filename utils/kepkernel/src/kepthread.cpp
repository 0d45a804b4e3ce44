// Kernel threads: a routine on a std::thread with a stop event and a bounded join.
#include "KepKernel.h"
#include "kepobject.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace {

// Milliseconds the destructor waits for the routine before it gives up the handle.
constexpr uint32_t kDestructorJoinMs = 2000;

// Process-wide counter; each successful Start takes the next id, starting from 1.
std::atomic<int32_t> g_nNextThreadId{1};

// What a running routine needs. The std::thread holds its own reference, so a detached thread that outlives
// its owner still finds everything alive until the routine returns.
struct SKepThreadRun {
    KepThreadRoutine fnRoutine;
    void* pParam = nullptr;
    std::string szDesc;
    KepPtr<IKepEvent> pIStopEvent;
    int32_t nThreadId = 0;
    std::mutex oLock;
    std::condition_variable oDone;
    // Guarded by oLock and set once, after the routine returns or throws; oDone is signalled right
    // after.
    bool bDone = false;
};

void RunRoutine(const std::shared_ptr<SKepThreadRun>& pRun)
{
    // Catching everything means bDone is still set after a throw, so waiters are released; an
    // exception leaving a std::thread function would call std::terminate.
    try {
        pRun->fnRoutine(pRun->pParam, pRun->pIStopEvent.Get());
    } catch (...) {
        KepLogUtils::PrintLog(1, "Thread %s: routine ended with an exception", pRun->szDesc.c_str());
    }
    {
        std::lock_guard<std::mutex> oGuard(pRun->oLock);
        pRun->bDone = true;
    }
    pRun->oDone.notify_all();
}

class CKepThread final : public IKepThread {
public:
    bool Init(uint32_t /*nFlags*/) { return true; }

    // Stop only raises the stop event, and Wait then joins or detaches the handle. The final
    // detach covers a handle that is still joinable, because destroying a joinable std::thread
    // calls std::terminate.
    ~CKepThread() override
    {
        Stop();
        // The last reference may go on the thread itself; it cannot join itself and simply lets go.
        if (!IsCallerTheThread() && !Wait(kDestructorJoinMs)) {
            std::lock_guard<std::mutex> oGuard(m_oLock);
            KepLogUtils::PrintLog(1, "Thread %s did not end within %u ms; left running detached",
                                  m_szDesc.c_str(), kDestructorJoinMs);
        }
        std::lock_guard<std::mutex> oGuard(m_oLock);
        if (m_oThread.joinable()) {
            m_oThread.detach();
        }
    }

    // Returns 0 before the first Start and keeps the last run's id after that run ends.
    int32_t GetThreadId() const override
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        return m_pRun ? m_pRun->nThreadId : 0;
    }

    bool IsRunning() const override
    {
        std::shared_ptr<SKepThreadRun> pRun = CurrentRun();
        if (!pRun) {
            return false;
        }
        std::lock_guard<std::mutex> oGuard(pRun->oLock);
        return !pRun->bDone;
    }

    // Refused while a run is in progress; a new routine only affects the next Start, because each
    // run copies it.
    bool SetRoutine(KepThreadRoutine fnRoutine, void* pParam, const char* szDesc) override
    {
        try {
            std::lock_guard<std::mutex> oGuard(m_oLock);
            if (!fnRoutine || IsRunningLocked()) {
                return false;
            }
            m_fnRoutine = std::move(fnRoutine);
            m_pParam = pParam;
            m_szDesc = szDesc != nullptr ? szDesc : "";
            return true;
        } catch (...) {
            return false;
        }
    }

    // nFlags is ignored. Each run gets a fresh stop event, so a Stop aimed at an earlier run does
    // not carry over.
    bool Start(uint32_t /*nFlags*/) override
    {
        try {
            std::lock_guard<std::mutex> oGuard(m_oLock);
            if (!m_fnRoutine || IsRunningLocked()) {
                return false;
            }
            if (m_oThread.joinable()) {
                m_oThread.join(); // the previous run has finished; reap it
            }
            auto pRun = std::make_shared<SKepThreadRun>();
            if (!KepKernel::KepCreateEvent(true, false, pRun->pIStopEvent.Out())) {
                return false;
            }
            pRun->fnRoutine = m_fnRoutine;
            pRun->pParam = m_pParam;
            pRun->szDesc = m_szDesc;
            pRun->nThreadId = g_nNextThreadId.fetch_add(1);
            // The lambda holds its own reference to pRun. m_pRun is replaced only after the thread
            // exists, so if thread creation throws, the previous run stays current.
            m_oThread = std::thread([pRun] { RunRoutine(pRun); });
            m_pRun = std::move(pRun);
            return true;
        } catch (...) {
            KepLogUtils::PrintLog(1, "Thread %s could not be started", m_szDesc.c_str());
            return false;
        }
    }

    // Only signals the event and returns at once; the routine must watch the event itself to end.
    void Stop() override
    {
        std::shared_ptr<SKepThreadRun> pRun = CurrentRun();
        if (pRun) {
            pRun->pIStopEvent->Set();
        }
    }

    // Returns true when nothing was ever started. On timeout the handle is detached, so the run
    // keeps going, and IsRunning and later Waits still track it through m_pRun.
    bool Wait(uint32_t nMilliseconds) override
    {
        std::shared_ptr<SKepThreadRun> pRun = CurrentRun();
        if (!pRun) {
            return true;
        }
        const bool bSelf = IsCallerTheThread();
        bool bDone = false;
        {
            std::unique_lock<std::mutex> oGuard(pRun->oLock);
            const auto fnDone = [&pRun] { return pRun->bDone; };
            // Joining itself would throw, so the thread's own call just reports the current flag.
            if (bSelf) {
                bDone = pRun->bDone; // a routine cannot wait for its own end
            } else if (nMilliseconds == KEP_INFINITE) {
                pRun->oDone.wait(oGuard, fnDone);
                bDone = true;
            } else {
                bDone = pRun->oDone.wait_for(oGuard, std::chrono::milliseconds(nMilliseconds), fnDone);
            }
        }
        // The run's lock is released before m_oLock is taken, which keeps the order
        // m_oLock-then-run-lock used in IsRunningLocked.
        std::lock_guard<std::mutex> oGuard(m_oLock);
        // Another Start may have replaced the run during the wait, or the handle may already have
        // been reaped or detached.
        if (m_pRun != pRun || !m_oThread.joinable()) {
            return bDone;
        }
        if (bDone && !bSelf) {
            m_oThread.join(); // the routine has returned; only the thread's exit is left
        } else if (!bDone) {
            // The run keeps its own state alive; letting go of the handle leaves nothing dangling.
            m_oThread.detach();
        }
        return bDone;
    }

    void SetPriority(int32_t nPriority) override
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        // Stored only; nothing reads it.
        m_nPriority = nPriority; // a hint; the scheduler's default serves every use here
    }

private:
    std::shared_ptr<SKepThreadRun> CurrentRun() const
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        return m_pRun;
    }

    // The caller must hold m_oLock; the run's lock is taken inside it.
    bool IsRunningLocked() const
    {
        if (!m_pRun) {
            return false;
        }
        std::lock_guard<std::mutex> oGuard(m_pRun->oLock);
        return !m_pRun->bDone;
    }

    bool IsCallerTheThread() const
    {
        std::lock_guard<std::mutex> oGuard(m_oLock);
        return IsCallerTheThreadLocked();
    }

    bool IsCallerTheThreadLocked() const
    {
        // get_id is compared only while the handle is joinable, so after a detach the thread is no
        // longer recognised as the caller.
        return m_oThread.joinable() && m_oThread.get_id() == std::this_thread::get_id();
    }

    mutable std::mutex m_oLock;
    KepThreadRoutine m_fnRoutine;
    void* m_pParam = nullptr;
    std::string m_szDesc;
    int32_t m_nPriority = 0;
    std::thread m_oThread;
    std::shared_ptr<SKepThreadRun> m_pRun;
};

} // namespace

namespace KepKernel {

bool KepCreateThread(IKepThread** ppIThread, uint32_t nFlags)
{
    return KepCreateObject<CKepThread>(ppIThread, nFlags);
}

} // namespace KepKernel
