// The serial kit's one-shot timer and its sleep.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "platform/timer.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Waits (bounded) until the timer thread has set the flag.
bool WaitForFlag(const std::atomic<int> &flag, int limitMs = 5000) {
    Clock::time_point start = Clock::now();
    while (flag.load() == 0) {
        if (MsSince(start) > limitMs)
            return false;
        SleepMs(1);
    }
    return true;
}

// A later timer as witness: the timers fire in deadline order on one thread, so
// once the witness has fired, an earlier timer that was going to fire has fired.
bool WaitPast(int ms) {
    std::atomic<int> flag{0};
    OneShotTimer witness(ms, &flag);
    witness.Start();
    return WaitForFlag(flag);
}

struct Firing {
    std::atomic<int> *flag = nullptr;
    std::atomic<int> calls{0};
    std::atomic<int> flagAtCall{-1};
    std::atomic<bool> stopped{false};
    std::atomic<bool> late{false};   // called after Stop had returned
};

void CountFiring(void *context) {
    Firing *f = static_cast<Firing *>(context);
    if (f->flag != nullptr)
        f->flagAtCall.store(f->flag->load());
    f->calls.fetch_add(1);
    // Stay a while, so that a Stop which does not wait for a running expiry
    // is caught returning before the expiry has ended.
    Clock::time_point until = Clock::now() + std::chrono::microseconds(200);
    while (Clock::now() < until) {
    }
    if (f->stopped.load())
        f->late.store(true);
}

TEST(OneShotTimer, FiresOnceCallbackFirstThenFlag) {
    for (int ms : {0, 1, 25}) {
        SCOPED_TRACE(ms);
        std::atomic<int> flag{0};
        Firing firing;
        firing.flag = &flag;
        OneShotTimer timer(ms, &flag, CountFiring, &firing);
        Clock::time_point start = Clock::now();
        timer.Start();
        ASSERT_TRUE(WaitForFlag(flag));
        EXPECT_GE(MsSince(start), ms == 0 ? 1 : ms);
        EXPECT_EQ(flag.load(), 1);
        EXPECT_EQ(firing.calls.load(), 1);
        EXPECT_EQ(firing.flagAtCall.load(), 0);
        ASSERT_TRUE(WaitPast(30));
        EXPECT_EQ(firing.calls.load(), 1);
        // The timer never clears the flag; the caller does before it starts again.
        flag.store(0);
        timer.Start();
        ASSERT_TRUE(WaitForFlag(flag));
        EXPECT_EQ(firing.calls.load(), 2);
    }
}

TEST(OneShotTimer, StopAndDestructionDisarm) {
    std::atomic<int> stoppedFlag{0}, destroyedFlag{0};
    OneShotTimer stopped(20, &stoppedFlag);
    stopped.Start();
    {
        OneShotTimer destroyed(20, &destroyedFlag);
        destroyed.Start();
    }
    stopped.Stop();
    stopped.Stop();
    ASSERT_TRUE(WaitPast(80));
    EXPECT_EQ(stoppedFlag.load(), 0);
    EXPECT_EQ(destroyedFlag.load(), 0);
}

TEST(OneShotTimer, StartAgainRearms) {
    std::atomic<int> flag{0};
    Firing firing;
    OneShotTimer timer(300, &flag, CountFiring, &firing);
    timer.Start();
    SleepMs(50);
    ASSERT_EQ(flag.load(), 0);
    Clock::time_point restarted = Clock::now();
    timer.Start();
    ASSERT_TRUE(WaitForFlag(flag));
    EXPECT_GE(MsSince(restarted), 300);
    ASSERT_TRUE(WaitPast(100));
    EXPECT_EQ(firing.calls.load(), 1);
}

// Stop racing with the expiry: once Stop has returned, the timer no longer
// touches the flag or calls back, so a flag on the caller's stack is safe.
TEST(OneShotTimer, NothingHappensAfterStopReturns) {
    std::vector<std::unique_ptr<Firing>> firings;
    for (int i = 0; i < 300; ++i) {
        firings.push_back(std::make_unique<Firing>());
        Firing *f = firings.back().get();
        auto flag = std::make_unique<std::atomic<int>>(0);
        f->flag = flag.get();
        OneShotTimer timer(1, flag.get(), CountFiring, f);
        timer.Start();
        Clock::time_point until = Clock::now() + std::chrono::microseconds(300 * (i % 7));
        while (Clock::now() < until) {
        }
        timer.Stop();
        f->stopped.store(true);
        f->flag = nullptr;
    }
    ASSERT_TRUE(WaitPast(20));
    int fired = 0;
    for (const auto &f : firings) {
        EXPECT_FALSE(f->late.load());
        fired += f->calls.load();
    }
    EXPECT_GT(fired, 0);   // the race was really run
}

TEST(SleepMs, BlocksForTheTime) {
    for (int ms : {-5, 0, 1, 20}) {
        SCOPED_TRACE(ms);
        Clock::time_point start = Clock::now();
        SleepMs(ms);
        EXPECT_GE(MsSince(start), ms > 0 ? ms : 0);
    }
}

}  // namespace
