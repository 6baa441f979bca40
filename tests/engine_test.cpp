// The worker thread's life, the command exchange and the status channel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/follow.h"
#include "engine/portinfo.h"
#include "engine/sendcmd.h"
#include "engine/thread.h"
#include "files/fifo.h"
#include "files/status.h"
#include "platform/serial.h"
#include "sim/realtime.h"
#include "tests/support/ports.h"
#include "tests/support/pty.h"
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

// What the follower tells of a sequence of looks at a run: each step entered,
// each tenth, the hint and the end exactly once, in that order within a look.
TEST(RunFollower, TellsEachStepTenthHintAndEndOnce)
{
    using K = FollowEvent::Kind;
    auto bit = [](int step) { return 1u << step; };
    const unsigned upToErase = bit(STEP_CONNECT) | bit(STEP_CHECK) | bit(STEP_RATE) | bit(STEP_ERASE);
    const unsigned upToTransfer = upToErase | bit(STEP_TRANSFER);
    const unsigned upToStart = upToTransfer | bit(STEP_START);
    const char *hint = "slow replies";
    struct Case {
        const char *what;
        std::vector<RunSnapshot> looks;
        std::vector<FollowEvent> told;
    } cases[] = {
        {"each step seen in its own look, then the end",
         {{bit(STEP_CONNECT), 0, nullptr, 0}, {bit(STEP_CONNECT), 0, nullptr, 0},
          {bit(STEP_CONNECT) | bit(STEP_CHECK), 0, nullptr, 0}, {upToErase, 0, nullptr, 0},
          {upToTransfer, 0, nullptr, 0}, {upToTransfer, 100, nullptr, 0}, {upToStart, 100, nullptr, 0},
          {upToStart | bit(STEP_ENDED), 100, nullptr, 0}, {upToStart | bit(STEP_ENDED), 100, nullptr, 0}},
         {{K::STEP, STEP_CONNECT, 0, nullptr, 0},  {K::STEP, STEP_CHECK, 0, nullptr, 0},
          {K::STEP, STEP_RATE, 0, nullptr, 0},     {K::STEP, STEP_ERASE, 0, nullptr, 0},
          {K::STEP, STEP_TRANSFER, 0, nullptr, 0}, {K::TENTH, STEP_TRANSFER, 10, nullptr, 0},
          {K::TENTH, STEP_TRANSFER, 20, nullptr, 0}, {K::TENTH, STEP_TRANSFER, 30, nullptr, 0},
          {K::TENTH, STEP_TRANSFER, 40, nullptr, 0}, {K::TENTH, STEP_TRANSFER, 50, nullptr, 0},
          {K::TENTH, STEP_TRANSFER, 60, nullptr, 0}, {K::TENTH, STEP_TRANSFER, 70, nullptr, 0},
          {K::TENTH, STEP_TRANSFER, 80, nullptr, 0}, {K::TENTH, STEP_TRANSFER, 90, nullptr, 0},
          {K::TENTH, STEP_TRANSFER, 100, nullptr, 0}, {K::STEP, STEP_START, 100, nullptr, 0},
          {K::END, STEP_START, 100, nullptr, 0}}},
        {"a whole fast run between two looks: every step, then the tenths, then the end",
         {{0, 0, nullptr, 0}, {upToStart | bit(STEP_ENDED), 100, nullptr, 0}},
         {{K::STEP, STEP_CONNECT, 0, nullptr, 0},  {K::STEP, STEP_CHECK, 0, nullptr, 0},
          {K::STEP, STEP_RATE, 0, nullptr, 0},     {K::STEP, STEP_ERASE, 0, nullptr, 0},
          {K::STEP, STEP_TRANSFER, 0, nullptr, 0}, {K::STEP, STEP_START, 0, nullptr, 0},
          {K::TENTH, STEP_START, 10, nullptr, 0},  {K::TENTH, STEP_START, 20, nullptr, 0},
          {K::TENTH, STEP_START, 30, nullptr, 0},  {K::TENTH, STEP_START, 40, nullptr, 0},
          {K::TENTH, STEP_START, 50, nullptr, 0},  {K::TENTH, STEP_START, 60, nullptr, 0},
          {K::TENTH, STEP_START, 70, nullptr, 0},  {K::TENTH, STEP_START, 80, nullptr, 0},
          {K::TENTH, STEP_START, 90, nullptr, 0},  {K::TENTH, STEP_START, 100, nullptr, 0},
          {K::END, STEP_START, 100, nullptr, 0}}},
        {"progress by 9, 19, 35 %: a tenth once it is reached, a step shows the percent before it",
         {{upToTransfer, 9, nullptr, 0}, {upToTransfer, 19, nullptr, 0}, {upToTransfer, 35, nullptr, 0},
          {upToTransfer, 35, nullptr, 0}},
         {{K::STEP, STEP_CONNECT, 0, nullptr, 0}, {K::STEP, STEP_CHECK, 0, nullptr, 0},
          {K::STEP, STEP_RATE, 0, nullptr, 0}, {K::STEP, STEP_ERASE, 0, nullptr, 0},
          {K::STEP, STEP_TRANSFER, 0, nullptr, 0}, {K::TENTH, STEP_TRANSFER, 10, nullptr, 0},
          {K::TENTH, STEP_TRANSFER, 20, nullptr, 0}, {K::TENTH, STEP_TRANSFER, 30, nullptr, 0}}},
        {"the hint once, though every later look still has it",
         {{upToTransfer, 0, hint, 0}, {upToTransfer, 0, hint, 0}, {upToTransfer | bit(STEP_ENDED), 0, hint, 7}},
         {{K::STEP, STEP_CONNECT, 0, nullptr, 0}, {K::STEP, STEP_CHECK, 0, nullptr, 0},
          {K::STEP, STEP_RATE, 0, nullptr, 0}, {K::STEP, STEP_ERASE, 0, nullptr, 0},
          {K::STEP, STEP_TRANSFER, 0, nullptr, 0}, {K::HINT, STEP_TRANSFER, 0, hint, 0},
          {K::END, STEP_TRANSFER, 0, nullptr, 7}}},
        {"a run that ends in its first step: its result, no later step",
         {{bit(STEP_CONNECT), 0, nullptr, 0}, {bit(STEP_CONNECT) | bit(STEP_ENDED), 0, nullptr, 4}},
         {{K::STEP, STEP_CONNECT, 0, nullptr, 0}, {K::END, STEP_CONNECT, 0, nullptr, 4}}},
        {"progress out of range is held to 0..100",
         {{upToTransfer, -5, nullptr, 0}, {upToTransfer, 250, nullptr, 0}},
         {{K::STEP, STEP_CONNECT, 0, nullptr, 0}, {K::STEP, STEP_CHECK, 0, nullptr, 0},
          {K::STEP, STEP_RATE, 0, nullptr, 0}, {K::STEP, STEP_ERASE, 0, nullptr, 0},
          {K::STEP, STEP_TRANSFER, 0, nullptr, 0}, {K::TENTH, STEP_TRANSFER, 10, nullptr, 0},
          {K::TENTH, STEP_TRANSFER, 20, nullptr, 0}, {K::TENTH, STEP_TRANSFER, 30, nullptr, 0},
          {K::TENTH, STEP_TRANSFER, 40, nullptr, 0}, {K::TENTH, STEP_TRANSFER, 50, nullptr, 0},
          {K::TENTH, STEP_TRANSFER, 60, nullptr, 0}, {K::TENTH, STEP_TRANSFER, 70, nullptr, 0},
          {K::TENTH, STEP_TRANSFER, 80, nullptr, 0}, {K::TENTH, STEP_TRANSFER, 90, nullptr, 0},
          {K::TENTH, STEP_TRANSFER, 100, nullptr, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RunFollower follow;
        std::vector<FollowEvent> told;
        for (const RunSnapshot &look : c.looks)
            follow.Look(look, &told);
        ASSERT_EQ(told.size(), c.told.size());
        for (size_t i = 0; i < told.size(); ++i) {
            SCOPED_TRACE("event " + std::to_string(i));
            EXPECT_EQ(told[i].kind, c.told[i].kind);
            EXPECT_EQ(told[i].step, c.told[i].step);
            EXPECT_EQ(told[i].percent, c.told[i].percent);
            EXPECT_EQ(told[i].hint, c.told[i].hint);
            EXPECT_EQ(told[i].result, c.told[i].result);
        }
    }
}

TEST(ThreadLifecycle, UpdateThreadStartsWithResultTenAndProgressZero)
{
    UpdateThread t(UpdateJob{"firmware.mot", "", "", 19200, nullptr, nullptr, nullptr});
    EXPECT_EQ(UPDATE_NOT_RUN, t.GetResult());
    EXPECT_EQ(0, t.GetProgress());
    EXPECT_EQ(0, t.IsRunning());
    EXPECT_EQ(0, t.IsFinished());
}

TEST(PostStatus, StoresLengthByteAndTextOrDropsWhole)
{
    EXPECT_EQ(0, PostStatusMessage(nullptr, "3no fifo"));

    char area[16];
    fifo f(area, sizeof area);
    EXPECT_EQ(4, PostStatusMessage(&f, "3abc"));
    char bytes[16] = {};
    ASSERT_EQ(5, f.read(bytes, 16));
    EXPECT_EQ(4, bytes[0]);
    EXPECT_EQ(std::string("3abc"), std::string(bytes + 1, 4));

    // 15 bytes free: room for a 14-byte text with its length byte, not for 15.
    DebugCapture debug;
    EXPECT_EQ(0, PostStatusMessage(&f, "3abcdefghijklmn"));
    EXPECT_EQ(0, f.used());
    EXPECT_EQ(14, PostStatusMessage(&f, "3abcdefghijklm"));
    EXPECT_EQ(15, f.used());
    EXPECT_EQ(1, Count(debug.Text(), "fifo blocks!\n"));
}

// Each line's channel character is put in front of the text; a run posts into
// its own ring.
TEST(PostStatus, ChannelsPutTheirCharacterInFront)
{
    UpdateThread t(UpdateJob{"x.mot", "com1", "", 19200, nullptr, nullptr, nullptr});
    fifo &ring = t.Status();
    EXPECT_EQ(4, PostState(&ring, "abc"));
    EXPECT_EQ(16, PostPort(&ring, "com1 115200 8N1"));
    EXPECT_EQ(9, PostTime(&ring, "00:00:07"));
    EXPECT_EQ(0, PostState(&ring, std::string(127, 'x').c_str()));   // 128 with its channel: dropped
    EXPECT_EQ(127, PostState(&ring, std::string(126, 'y').c_str()));
    EXPECT_EQ(2, t.PostStatus("3z"));
    StatusReceiver receiver;
    std::string port, time, state;
    EXPECT_EQ('3', receiver.Poll(ring, port, time, state));
    EXPECT_EQ("abc", state);
    EXPECT_EQ('0', receiver.Poll(ring, port, time, state));
    EXPECT_EQ("com1 115200 8N1", port);
    EXPECT_EQ('2', receiver.Poll(ring, port, time, state));
    EXPECT_EQ("00:00:07", time);
    EXPECT_EQ('3', receiver.Poll(ring, port, time, state));
    EXPECT_EQ(std::string(126, 'y'), state);
    EXPECT_EQ('3', receiver.Poll(ring, port, time, state));
    EXPECT_EQ("z", state);
    EXPECT_EQ(0, receiver.Poll(ring, port, time, state));
}

TEST(BaudCommandName, EachRateItsCommand)
{
    const struct { int rate; const char *command; } cases[] = {
        {38400, "BAUDB"}, {57600, "BAUDC"}, {115200, "BAUDD"},
        {19200, "BAUDA"}, {9600, "BAUDA"}, {12345, "BAUDA"}, {0, "BAUDA"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(c.command, BaudCommandName(c.rate)) << c.rate;
}

// SendCmd against a pty whose device side the test plays: the replies are put
// on the line before the exchange, so nothing depends on timing.
class SendCmdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(device.ok());
        PointPorts({{1, device.SlavePath()}});
        ASSERT_EQ(0, port.Open("com1"));
    }
    Pty device;
    wxSerialPort port;
};

TEST_F(SendCmdTest, RepliesDecideTheOutcome)
{
    const struct {
        const char *name;
        std::string text;       // what SendCmd is given
        int length;
        std::string replies;    // on the line before the call
        int result;
        std::string written;    // what the device must receive
        const char *debug;      // must appear in the trace ("" none)
    } cases[] = {
        {"confirmed", "#", 1, "*", 1, "#", ""},
        {"sent again after two !", "S1130000", 8, "!!*", 1, "S1130000S1130000S1130000", ""},
        {"? fails at once", "GO", 2, "?", 0, "GO", "SendCmd receive '?' (3f)\nSendCmd timeout!\n"},
        {"other byte fails", "GO", 2, "\xE9", 0, "GO", "SendCmd receive '\xE9' (e9)\nSendCmd timeout!\n"},
        {"cut at the first CR", "S107\r\nS2", 9, "*", 1, "S107", ""},
        {"CR beyond the length still cuts", std::string("AB\rC"), 1, "*", 1, "AB", ""},
        {"first byte CR writes nothing", "\r\nS1", 4, "*", 1, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        device.Received();
        ASSERT_TRUE(device.Send(c.replies));
        DebugCapture debug;
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(c.result, SendCmd(&port, c.text.c_str(), c.length));
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
        EXPECT_EQ(c.written, device.ReceiveAtLeast(c.written.size(), 2000));
        if (*c.debug) {
            const std::string text = debug.Text();
            EXPECT_NE(std::string::npos, text.find(c.debug)) << text;
        }
        // Nothing of the reply is left over for the next exchange.
        char rest = 0;
        EXPECT_EQ(0, port.Read(&rest, 1));
    }
}

TEST_F(SendCmdTest, NoReplyFailsAfterTwentySeconds)
{
    DebugCapture debug;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(0, SendCmd(&port, "#", 1));
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(took, std::chrono::milliseconds(kCommandTimeoutMs - 50));
    EXPECT_LT(took, std::chrono::milliseconds(kCommandTimeoutMs + 3000));
    EXPECT_EQ("#", device.Received());
    EXPECT_NE(std::string::npos,
              debug.Text().find("SendCmd without confirmation!\nSendCmd timeout!\n"));
}

// A stop cuts the exchange short: a reply already there still counts, "!" is
// not answered with another sending, and no reply is waited for beyond the
// stop's grace instead of the 20 s.
TEST_F(SendCmdTest, StopCutsTheWaitShort)
{
    const struct {
        const char *name;
        std::string replies;   // on the line before the call
        int result;
        std::string written;
        const char *debug;
    } cases[] = {
        {"reply there: confirmed", "*", 1, "S1", ""},
        {"! after the stop: not sent again", "!", 0, "S1", "SendCmd stopped!\nSendCmd timeout!\n"},
        {"no reply", "", 0, "S1", "SendCmd stopped!\nSendCmd timeout!\n"},
    };
    const std::atomic<int> stop{1};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        device.Received();
        ASSERT_TRUE(device.Send(c.replies));
        DebugCapture debug;
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(c.result, SendCmd(&port, "S1", 2, &stop));
        const auto took = std::chrono::steady_clock::now() - begin;
        EXPECT_LT(took, std::chrono::milliseconds(kStopGraceMs + 2000));
        if (c.replies.empty()) {
            EXPECT_GE(took, std::chrono::milliseconds(kStopGraceMs - 50));
        }
        EXPECT_EQ(c.written, device.ReceiveAtLeast(c.written.size(), 2000));
        EXPECT_EQ("", device.Received());
        const std::string text = debug.Text();
        EXPECT_NE(std::string::npos, text.find(c.debug)) << text;
    }
}

// Before the first "#": what arrives is dropped until the line has been quiet
// for kSettleQuietMs, a late reply included; a line that never falls quiet
// holds the update up for kSettleLimitMs at most.
TEST_F(SendCmdTest, StaleInputIsDroppedUntilTheLineIsQuiet)
{
    ASSERT_TRUE(device.Send("*"));
    // Taken before the device's thread starts its wait: the second "*" then
    // comes at least half the quiet time after it, and the quiet after that.
    auto begin = std::chrono::steady_clock::now();
    // The device's side keeps its time as the instrument would.
    std::thread late([this] {
        sim::KeepTime();
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleQuietMs / 2));
        device.Send("*");
    });
    EXPECT_EQ(2, DiscardStaleInput(&port));
    late.join();
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(kSettleQuietMs * 3 / 2));
    char rest = 0;
    EXPECT_EQ(0, port.Read(&rest, 1));

    std::atomic<bool> done{false};
    std::thread chatter([&] {
        sim::KeepTime();
        while (!done.load()) {
            device.Send("OK KXM720\r\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(kSettleQuietMs / 4));
        }
    });
    begin = std::chrono::steady_clock::now();
    EXPECT_GT(DiscardStaleInput(&port), 0);
    const auto took = std::chrono::steady_clock::now() - begin;
    done.store(true);
    chatter.join();
    EXPECT_GE(took, std::chrono::milliseconds(kSettleLimitMs));
    EXPECT_LT(took, std::chrono::milliseconds(kSettleLimitMs + kSettleQuietMs + 500));
}
