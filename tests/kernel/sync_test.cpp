// Events, alarm clock and threads. Bounds are generous: the machine may be loaded and sanitized.
#include "KepKernel.h"
#include "kepobject.h"
#include "kerneltestutil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

// Lower bounds subtract this slack, and upper bounds are kept loose instead.
constexpr int64_t kSlackMs = 5; // clock granularity between our reading and the library's

// A failure is recorded by EXPECT and the empty holder is returned, so the caller's next use fails
// the test.
KepPtr<IKepEvent> MakeEvent(bool bManualReset, bool bInitialSet)
{
    KepPtr<IKepEvent> pIEvent;
    EXPECT_TRUE(KepKernel::KepCreateEvent(bManualReset, bInitialSet, pIEvent.Out()));
    return pIEvent;
}

KepPtr<IKepAlarmClock> MakeAlarmClock()
{
    KepPtr<IKepAlarmClock> pIClock;
    EXPECT_TRUE(KepCreateAlarmClock(pIClock.Out()));
    return pIClock;
}

TEST(EventTest, WaitTimesOutUnsetAndReturnsOnceSetFromAnotherThread)
{
    KepPtr<IKepEvent> pIEvent = MakeEvent(true, false);
    const int64_t tStart = KepTestNowMs();
    // Wait returns false on timeout and must not return early. A zero wait only polls.
    EXPECT_FALSE(pIEvent->Wait(100));
    EXPECT_GE(KepTestNowMs() - tStart, 100 - kSlackMs);
    EXPECT_FALSE(pIEvent->Wait(0));

    // Set comes 50 ms later from another thread, while the main thread waits with no limit.
    std::thread oSetter([&pIEvent] {
        KepKernel::SleepMs(50);
        pIEvent->Set();
    });
    EXPECT_TRUE(pIEvent->Wait(KEP_INFINITE));
    oSetter.join();
}

TEST(EventTest, ManualResetStaysSetUntilReset)
{
    KepPtr<IKepEvent> pIEvent = MakeEvent(true, true);
    // A manual-reset event stays set however many waits pass, until Reset.
    EXPECT_TRUE(pIEvent->Wait(0));
    EXPECT_TRUE(pIEvent->Wait(0));
    pIEvent->Reset();
    EXPECT_FALSE(pIEvent->Wait(10));
    pIEvent->Set();
    EXPECT_TRUE(pIEvent->Wait(10));
    EXPECT_TRUE(pIEvent->Wait(10));
}

TEST(EventTest, SetReleasesEveryWaiterOfAManualEvent)
{
    KepPtr<IKepEvent> pIEvent = MakeEvent(true, false);
    std::atomic<int> nWoken{0};
    std::thread oWaiters[3];
    for (std::thread& oWaiter : oWaiters) {
        // Each waiter has a 10-second bound, so a lost wakeup fails the count instead of hanging
        // the test.
        oWaiter = std::thread([&] {
            if (pIEvent->Wait(10000)) {
                ++nWoken;
            }
        });
    }
    // Gives the waiters time to block before the single Set.
    KepKernel::SleepMs(50);
    pIEvent->Set();
    for (std::thread& oWaiter : oWaiters) {
        oWaiter.join();
    }
    EXPECT_EQ(nWoken.load(), 3);
}

TEST(EventTest, AutoResetLetsOneWaitThrough)
{
    KepPtr<IKepEvent> pIEvent = MakeEvent(false, true);
    // The first wait consumes an auto-reset event's signal, so the next poll fails.
    EXPECT_TRUE(pIEvent->Wait(0));
    EXPECT_FALSE(pIEvent->Wait(0));
}

TEST(AlarmClockTest, StopEndsTheWaitWithTrue)
{
    KepPtr<IKepAlarmClock> pIClock = MakeAlarmClock();
    // The 20 s countdown is far beyond the stop at 100 ms, so a true result comes from Stop and
    // not from time running out. The 15 s upper bound keeps those two cases apart.
    pIClock->Arm(20000);
    const int64_t tStart = KepTestNowMs();
    std::thread oStopper([&pIClock] {
        KepKernel::SleepMs(100);
        pIClock->Stop();
    });
    EXPECT_TRUE(pIClock->Wait());
    const int64_t nElapsed = KepTestNowMs() - tStart;
    oStopper.join();
    EXPECT_GE(nElapsed, 100 - kSlackMs);
    EXPECT_LT(nElapsed, 15000);
}

TEST(AlarmClockTest, RunningOutOfTimeEndsTheWaitWithFalse)
{
    KepPtr<IKepAlarmClock> pIClock = MakeAlarmClock();
    const int64_t tStart = KepTestNowMs();
    pIClock->Arm(150);
    // With no stop, Wait returns false once the countdown has run out.
    EXPECT_FALSE(pIClock->Wait());
    const int64_t nElapsed = KepTestNowMs() - tStart;
    EXPECT_GE(nElapsed, 150 - kSlackMs);
    EXPECT_LT(nElapsed, 10000);
}

TEST(AlarmClockTest, RestartMidWaitExtendsItWithoutEndingIt)
{
    KepPtr<IKepAlarmClock> pIClock = MakeAlarmClock();
    constexpr uint32_t kCountdownMs = 1000;
    std::atomic<int64_t> tLastRestart{0};
    pIClock->Arm(kCountdownMs);
    const int64_t tStart = KepTestNowMs();
    // Twelve restarts come 100 ms apart, each before the 1000 ms countdown ends. The last comes at
    // least 1200 ms after the start, so the wait should end no sooner than 2200 ms.
    std::thread oRestarter([&] {
        // Restarts well inside the countdown, for longer than the countdown itself.
        for (int i = 0; i < 12; ++i) {
            KepKernel::SleepMs(100);
            // Recorded just before Restart, so the bound below is measured against a time no later
            // than the real restart.
            tLastRestart.store(KepTestNowMs());
            pIClock->Restart();
        }
    });
    const bool bStopped = pIClock->Wait();
    const int64_t tEnd = KepTestNowMs();
    oRestarter.join();
    EXPECT_FALSE(bStopped);
    // The wait outlived the first countdown and ended no sooner than a full countdown after the last restart.
    EXPECT_GE(tEnd - tStart, 1200 + kCountdownMs - kSlackMs);
    EXPECT_GE(tEnd, tLastRestart.load() + kCountdownMs - kSlackMs);
}

TEST(AlarmClockTest, StopBeforeWaitIsRememberedUntilTheNextArm)
{
    KepPtr<IKepAlarmClock> pIClock = MakeAlarmClock();
    // A Stop before any Wait is latched, so both later waits return true at once.
    pIClock->Arm(20000);
    pIClock->Stop();
    const int64_t tStart = KepTestNowMs();
    EXPECT_TRUE(pIClock->Wait());
    EXPECT_TRUE(pIClock->Wait());
    EXPECT_LT(KepTestNowMs() - tStart, 10000);

    // Arm clears the latched stop, so this 50 ms countdown ends with false.
    pIClock->Arm(50);
    EXPECT_FALSE(pIClock->Wait()); // the new arm forgot the old stop
}

TEST(AlarmClockTest, InfiniteArmWaitsUntilStopped)
{
    KepPtr<IKepAlarmClock> pIClock = MakeAlarmClock();
    // KEP_INFINITE means no countdown, so only Stop can end this wait.
    pIClock->Arm(KEP_INFINITE);
    pIClock->Restart(); // harmless without a limit
    const int64_t tStart = KepTestNowMs();
    std::thread oStopper([&pIClock] {
        KepKernel::SleepMs(300);
        pIClock->Stop();
    });
    EXPECT_TRUE(pIClock->Wait());
    oStopper.join();
    EXPECT_GE(KepTestNowMs() - tStart, 300 - kSlackMs);
}

KepPtr<IKepThread> MakeThread()
{
    KepPtr<IKepThread> pIThread;
    // Failures are handled the same way as in MakeEvent.
    EXPECT_TRUE(KepKernel::KepCreateThread(pIThread.Out(), KEP_INFINITE));
    return pIThread;
}

TEST(ThreadTest, RoutineRunsUntilItsStopEventAndJoins)
{
    KepPtr<IKepThread> pIThread = MakeThread();
    std::atomic<int> nLoops{0};
    int nParam = 7;
    std::atomic<void*> pSeenParam{nullptr};
    EXPECT_FALSE(pIThread->Start(0)); // no routine yet
    // The routine receives the parameter given here and a stop event. It polls that event every 5
    // ms until Stop sets it.
    ASSERT_TRUE(pIThread->SetRoutine(
        [&](void* pParam, IKepEvent* pIStop) -> unsigned {
            pSeenParam.store(pParam);
            while (!pIStop->Wait(5)) {
                ++nLoops;
            }
            return 0;
        },
        &nParam, "loop"));
    ASSERT_TRUE(pIThread->Start(0));
    EXPECT_FALSE(pIThread->Start(0)); // already running
    EXPECT_TRUE(pIThread->IsRunning());
    EXPECT_NE(pIThread->GetThreadId(), 0);
    pIThread->SetPriority(4);
    KepKernel::SleepMs(50);
    // A loaded machine may start the thread late; give it time to loop at least once.
    for (int i = 0; i < 400 && nLoops.load() == 0; ++i) {
        KepKernel::SleepMs(5);
    }
    // Stop signals the routine's stop event, and Wait then joins with a bound.
    pIThread->Stop();
    EXPECT_TRUE(pIThread->Wait(10000));
    EXPECT_FALSE(pIThread->IsRunning());
    EXPECT_EQ(pSeenParam.load(), &nParam);
    EXPECT_GT(nLoops.load(), 0);

    // A finished thread can run its routine again with a fresh stop event.
    ASSERT_TRUE(pIThread->Start(0));
    pIThread->Stop();
    EXPECT_TRUE(pIThread->Wait(10000));
}

TEST(ThreadTest, RoutineThatThrowsEndsItsThreadCleanly)
{
    KepPtr<IKepThread> pIThread = MakeThread();
    // The exception must not escape the thread, and Wait still sees the thread end.
    ASSERT_TRUE(pIThread->SetRoutine([](void*, IKepEvent*) -> unsigned { throw std::runtime_error("boom"); }, nullptr,
                                     "throws"));
    ASSERT_TRUE(pIThread->Start(0));
    EXPECT_TRUE(pIThread->Wait(10000));
    EXPECT_FALSE(pIThread->IsRunning());
}

// A routine that ignores its stop event but keeps using it, so a dangling event would show under ASAN.
std::atomic<bool> g_bLetGo{false};
std::atomic<bool> g_bEnded{false};

// Ignores Stop and polls the let-go flag instead, giving up after 30 s so a broken test cannot
// hang forever. The final Wait(0) touches the stop event once more just before returning.
unsigned StubbornRoutine(void*, IKepEvent* pIStop)
{
    const int64_t tGiveUp = KepTestNowMs() + 30000;
    while (!g_bLetGo.load() && KepTestNowMs() < tGiveUp) {
        pIStop->Wait(5);
    }
    pIStop->Wait(0);
    g_bEnded.store(true);
    return 0;
}

// Polls every 5 ms until the flag is set or the timeout passes, then returns the flag's final
// value.
bool WaitForFlag(const std::atomic<bool>& bFlag, int64_t nTimeoutMs)
{
    const int64_t tEnd = KepTestNowMs() + nTimeoutMs;
    while (!bFlag.load() && KepTestNowMs() < tEnd) {
        KepKernel::SleepMs(5);
    }
    return bFlag.load();
}

TEST(ThreadTest, BoundedJoinGivesUpOnARoutineThatIgnoresStop)
{
    // Two tests share these globals, so each resets them first.
    g_bLetGo = false;
    g_bEnded = false;
    KepPtr<IKepThread> pIThread = MakeThread();
    ASSERT_TRUE(pIThread->SetRoutine(&StubbornRoutine, nullptr, "stubborn"));
    ASSERT_TRUE(pIThread->Start(0));
    pIThread->Stop();
    const int64_t tStart = KepTestNowMs();
    // The routine is still in its loop, so the bounded wait must time out after about 300 ms and
    // leave the thread running.
    EXPECT_FALSE(pIThread->Wait(300));
    const int64_t nElapsed = KepTestNowMs() - tStart;
    EXPECT_GE(nElapsed, 300 - kSlackMs);
    EXPECT_LT(nElapsed, 10000);
    EXPECT_TRUE(pIThread->IsRunning());

    // Once the routine does return, a later wait sees it.
    g_bLetGo = true;
    EXPECT_TRUE(pIThread->Wait(20000));
    EXPECT_TRUE(g_bEnded.load());
}

TEST(ThreadTest, ReleasingWhileTheRoutineRunsOnLeavesItsStateAlive)
{
    g_bLetGo = false;
    g_bEnded = false;
    {
        KepPtr<IKepThread> pIThread = MakeThread();
        ASSERT_TRUE(pIThread->SetRoutine(&StubbornRoutine, nullptr, "stubborn"));
        ASSERT_TRUE(pIThread->Start(0));
        const int64_t tStart = KepTestNowMs();
        pIThread.Reset(); // stops, waits its 2000 ms, then lets the thread go
        const int64_t nElapsed = KepTestNowMs() - tStart;
        EXPECT_GE(nElapsed, 2000 - kSlackMs);
        EXPECT_LT(nElapsed, 15000);
    }
    // The release returned while the routine was still running.
    EXPECT_FALSE(g_bEnded.load());
    g_bLetGo = true; // the routine still uses its stop event after its owner is gone
    EXPECT_TRUE(WaitForFlag(g_bEnded, 20000));
    KepKernel::SleepMs(20); // let the thread leave the routine before the process ends
}

TEST(ThreadTest, ReleasingAStoppedThreadJoinsPromptly)
{
    std::atomic<bool> bRan{false};
    KepPtr<IKepThread> pIThread = MakeThread();
    ASSERT_TRUE(pIThread->SetRoutine(
        [&bRan](void*, IKepEvent* pIStop) -> unsigned {
            bRan = true;
            // Waits only on its stop event, so the stop issued by the release ends it at once.
            pIStop->Wait(KEP_INFINITE);
            return 0;
        },
        nullptr, "waits"));
    ASSERT_TRUE(pIThread->Start(0));
    EXPECT_TRUE(WaitForFlag(bRan, 10000));
    const int64_t tStart = KepTestNowMs();
    pIThread.Reset();
    // Under 1900 ms shows the release did not sit out its 2000 ms bound.
    EXPECT_LT(KepTestNowMs() - tStart, 1900);
}

} // namespace
