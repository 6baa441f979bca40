// The command exchange with the instrument: SendCmd's replies, its time limit
// and its stop, the stale input dropped before the first "#", the rate-switch
// commands.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "engine/sendcmd.h"
#include "platform/serial.h"
#include "sim/realtime.h"
#include "tests/support/ports.h"
#include "tests/support/pty.h"
#include "tests/support/worker.h"

using namespace testsupport;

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
