// The worker thread's life: start, stop, wait and delete, and a refused start.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/follow.h"
#include "engine/thread.h"
#include "tests/support/worker.h"

using namespace testsupport;

namespace {

int Count(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

bool WaitFinished(const Thread &t, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!t.IsFinished()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A Run that waits for the test's go-ahead or a stop, and notes which it saw.
class GateThread : public Thread {
public:
    std::atomic<int> gate{0};
    std::atomic<int> sawStop{-1};
    int Run(void *) override
    {
        while (gate.load() == 0 && !StopRequested())
            std::this_thread::yield();
        sawStop.store(StopRequested());
        return 0;
    }
};

}  // namespace

TEST(ThreadLifecycle, StartMarksRunningBeforeTheThreadAndFinishedAfterRun)
{
    GateThread t;
    EXPECT_EQ(0, t.IsRunning());
    EXPECT_EQ(0, t.IsFinished());
    t.Start();
    EXPECT_EQ(1, t.IsRunning());   // Run cannot pass the gate yet
    EXPECT_EQ(0, t.IsFinished());
    t.gate.store(1);
    ASSERT_TRUE(WaitFinished(t));
    EXPECT_EQ(0, t.IsRunning());
    EXPECT_EQ(0, t.sawStop.load());
}

TEST(ThreadLifecycle, DeleteAfterEndWaitsOnceAndRunSeesNoStop)
{
    DebugCapture debug;
    auto *t = new GateThread;
    t->gate.store(1);
    t->Start();
    ASSERT_TRUE(WaitFinished(*t));
    const int sawStop = t->sawStop.load();
    delete t;
    const std::string text = debug.Text();
    EXPECT_EQ(0, sawStop);
    EXPECT_EQ(1, Count(text, "exit thread function\n"));
    EXPECT_EQ(1, Count(text, "thread finished\n"));
    EXPECT_EQ(1, Count(text, "wait for thread exit\n"));
    EXPECT_NE(std::string::npos,
              text.find("wait for thread exit\nthread exited\nthread handle closed\n"));
}

TEST(ThreadLifecycle, StopAndWaitEndsARunningThreadAndDeleteDoesNotWaitAgain)
{
    DebugCapture debug;
    auto *t = new GateThread;
    t->Start();
    EXPECT_EQ(0, t->StopAndWait());
    EXPECT_EQ(1, t->IsFinished());
    EXPECT_EQ(0, t->IsRunning());
    EXPECT_EQ(1, t->sawStop.load());
    delete t;
    const std::string text = debug.Text();
    EXPECT_EQ(1, Count(text, "wait for thread exit\n"));
    EXPECT_EQ(1, Count(text, "thread handle closed\n"));
    // The run's end marks come before the waiter's return.
    EXPECT_LT(text.find("thread finished\n"), text.find("thread exited\n"));
}

TEST(ThreadLifecycle, NeverStartedThreadHasNothingToWaitFor)
{
    auto *t = new GateThread;
    EXPECT_EQ(0, t->IsRunning());
    delete t;   // must return at once
    SUCCEED();
}

TEST(ThreadLifecycle, RefusedThreadEndsAsAFinishedFailedRun)
{
    auto *t = new UpdateThread(UpdateJob{"firmware.mot", "com1", "", 115200, nullptr, nullptr, nullptr});
    t->RefuseStarts(1);
    EXPECT_EQ(0, t->Start());
    // Seen by the window as a finished run that failed, never as "not run" (10).
    EXPECT_EQ(0, t->IsRunning());
    EXPECT_EQ(1, t->IsFinished());
    EXPECT_EQ(UPDATE_STOPPED, t->GetResult());
    EXPECT_EQ(0, t->GetProgress());
    // A front end that follows it learns of its end, once.
    RunFollower follow;
    std::vector<FollowEvent> events;
    follow.Poll(*t, &events);
    follow.Poll(*t, &events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, FollowEvent::END);
    EXPECT_EQ(events[0].result, UPDATE_STOPPED);
    delete t;
}

TEST(ThreadLifecycle, UpdateThreadStartsWithResultTenAndProgressZero)
{
    UpdateThread t(UpdateJob{"firmware.mot", "", "", 19200, nullptr, nullptr, nullptr});
    EXPECT_EQ(UPDATE_NOT_RUN, t.GetResult());
    EXPECT_EQ(0, t.GetProgress());
    EXPECT_EQ(0, t.IsRunning());
    EXPECT_EQ(0, t.IsFinished());
}
