// The worker thread's life, the command exchange and the status channel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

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
    auto *t = new UpdateThread(UpdateJob{"firmware.mot", "com1", "", 115200, nullptr});
    t->RefuseStarts(1);
    EXPECT_EQ(0, t->Start());
    // Seen by the window as a finished run that failed, never as "not run" (10).
    EXPECT_EQ(0, t->IsRunning());
    EXPECT_EQ(1, t->IsFinished());
    EXPECT_EQ(UPDATE_STOPPED, t->GetResult());
    EXPECT_EQ(0, t->GetProgress());
    delete t;
}

TEST(ThreadLifecycle, UpdateThreadStartsWithResultTenAndProgressZero)
{
    UpdateThread t(UpdateJob{"firmware.mot", "", "", 19200, nullptr});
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
    UpdateThread t(UpdateJob{"x.mot", "com1", "", 19200, nullptr});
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
    // The device's side keeps its time as the instrument would.
    std::thread late([this] {
        sim::KeepTime();
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleQuietMs / 2));
        device.Send("*");
    });
    auto begin = std::chrono::steady_clock::now();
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
