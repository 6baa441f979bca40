// Slow replies named: the judgement over a window of lines, and a whole update
// behind a slow adapter, which says so once beside unchanged window texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/language.h"
#include "engine/linedelay.h"
#include "engine/thread.h"
#include "sim/instrument.h"
#include "tests/support/firmware.h"
#include "tests/support/ports.h"
#include "tests/support/worker.h"

using namespace testsupport;

namespace {

// A data line of 32 bytes as the update sends it, without CR LF.
constexpr int kLine = 78;

// Feeds lines whose exchanges took exchangeUs each (their begin set back by
// as much), each reply seen lateWakeUs after it came (a busy machine); the
// number of the line at which Confirmed() said so, or 0.
int SaidAt(LineDelay &delay, const std::vector<int64_t> &exchangeUs, int64_t lateWakeUs = 0)
{
    int said = 0;
    for (size_t i = 0; i < exchangeUs.size(); ++i) {
        const int64_t now = LineDelay::Now();
        if (delay.Confirmed(kLine, now - exchangeUs[i], now - lateWakeUs)) {
            EXPECT_EQ(said, 0) << "said twice";
            said = static_cast<int>(i) + 1;
        }
    }
    return said;
}

std::vector<int64_t> Lines(int count, int64_t us) { return std::vector<int64_t>(static_cast<size_t>(count), us); }

// A line's own time on the wire at 115200 is (78 + 1) * 10 / 115200 s, 6.9 ms;
// at 19200 41.1 ms. What counts is the wait beyond it.
TEST(LineDelay, JudgesTheMedianWaitBeyondTheLine)
{
    auto mixed = [](int slow, int fast) {
        std::vector<int64_t> lines = Lines(slow, 6900 + 16000);
        std::vector<int64_t> quick = Lines(fast, 6900 + 1000);
        lines.insert(lines.end(), quick.begin(), quick.end());
        return lines;
    };
    const struct {
        const char *what;
        int rate;
        std::vector<int64_t> lines;
        int said;
        int64_t lateWakeUs = 0;
    } cases[] = {
        {"1 ms adapter", 115200, Lines(200, 6900 + 1000), 0},
        {"16 ms adapter: said after the first window, once", 115200, Lines(200, 6900 + 16000), 32},
        {"slow lines a minority of the window", 115200, mixed(15, 17), 0},
        {"slow lines a majority of the window", 115200, mixed(17, 15), 32},
        {"fewer lines than a window", 115200, Lines(31, 6900 + 16000), 0},
        {"long exchanges that the line's time explains", 19200, Lines(100, 41100 + 2000), 0},
        {"the same wait at 19200", 19200, Lines(100, 41100 + 16000), 32},
        {"slow only from the second window on", 115200, [&] {
             std::vector<int64_t> lines = Lines(32, 6900 + 500);
             std::vector<int64_t> slow = Lines(32, 6900 + 12000);
             lines.insert(lines.end(), slow.begin(), slow.end());
             return lines;
         }(), 64},
        {"quick replies that a busy machine took 15 ms to wake up for", 115200, Lines(200, 6900 + 16000), 0,
         15000},
        {"slow replies seen a little late as well", 115200, Lines(200, 6900 + 16000 + 3000), 32, 3000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LineDelay delay(c.rate, "com1");
        EXPECT_EQ(SaidAt(delay, c.lines, c.lateWakeUs), c.said);
    }
}

// The user's text names the measured wait and where the timer is set, in the
// user's language.
TEST(LineDelay, HintNamesTheWaitAndTheFix)
{
    PointPorts({});
    for (bool german : {false, true}) {
        UseGerman = german;
        Language = german ? 2 : 1;
        LineDelay delay(115200, "com1");
        ASSERT_EQ(SaidAt(delay, Lines(32, 6900 + 12000)), 32);
        const std::string hint = delay.Hint();
        EXPECT_NE(hint.find(german ? "die Antwort des Geräts kommt 12 ms nach dem Ende jeder Zeile"
                                   : "the instrument's reply comes 12 ms after the end of each line"),
                  std::string::npos)
            << hint;
        EXPECT_NE(hint.find(german ? "Latenz-Timer" : "latency timer"), std::string::npos) << hint;
        EXPECT_NE(hint.find("1 ms: echo 1 > /sys/bus/usb-serial/devices/ttyUSBn/latency_timer"), std::string::npos)
            << hint;
    }
    UseGerman = false;
    Language = 1;
}

// The adapter's timer as the system records it: unknown and 16 ms lead to
// the fix; at 1 ms (the driver's answer to the program's low-latency request)
// the timer holds nothing back, and the text says what the wait points to.
TEST(LineDelay, HintFollowsTheAdaptersTimer)
{
    PointPorts({});
    using Timer = int (*)(const char *);
    const struct {
        const char *what;
        Timer timer;
        bool fix;            // the text tells to set the timer to 1 ms
        const char *said;    // besides
    } cases[] = {
        {"not recorded", [](const char *) { return -1; }, true, "runs out."},
        {"16 ms", [](const char *) { return 16; }, true, "(this one: 16 ms)"},
        {"1 ms already", [](const char *) { return 1; }, false,
         "latency timer is already 1 ms, so it is not what holds them back.\n"
         "12 ms a line points to the instrument taking that long to answer each line, or to a delay between the "
         "adapter and this computer"},
    };
    UseGerman = false;
    Language = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DebugCapture debug;
        LineDelay delay(115200, "com1", c.timer);
        ASSERT_EQ(SaidAt(delay, Lines(32, 6900 + 12000)), 32);
        const std::string hint = delay.Hint();
        EXPECT_NE(hint.find(c.said), std::string::npos) << hint;
        EXPECT_EQ(hint.find("Set the timer to 1 ms") != std::string::npos, c.fix) << hint;
        EXPECT_EQ(debug.Text().find("set it to 1 ms") != std::string::npos, c.fix) << debug.Text();
    }
}

// A whole update behind a slow adapter and behind a fast one: the slow one is
// named once in the debug output and in LineHint(); the window's texts are
// the same in both.
TEST(LineDelay, WholeUpdateBehindASlowAdapter)
{
    const Firmware fw = MakeSyntheticFirmware(ScratchPath("slow.mot"), 3200);
    UseGerman = false;
    Language = 1;
    struct Run {
        std::string debug;
        UpdateOutcome out;
    };
    auto runBehind = [&](int latencyMs) {
        // A paced line behind a USB adapter with this latency timer.
        sim::Config config;
        config.powerOn = false;
        config.lineRate = true;
        config.adapterLatencyMs = latencyMs;
        sim::Instrument instrument(config);
        Run r;
        if (instrument.Start() != 0)
            return r;
        PointPorts({{1, instrument.SlavePath()}});
        DebugCapture debug;
        UpdateRun run;
        run.file = fw.path;
        run.port = "com1";
        r.out = RunUpdate(run);
        r.debug = debug.Text();
        EXPECT_EQ(instrument.FlashImage(), fw.image);
        return r;
    };
    const Run slow = runBehind(16);
    const Run fast = runBehind(1);
    ASSERT_TRUE(slow.out.finished && fast.out.finished);
    EXPECT_EQ(slow.out.result, 0);
    EXPECT_EQ(fast.out.result, 0);

    const char *line = "slow replies: ";
    const size_t at = slow.debug.find(line);
    ASSERT_NE(at, std::string::npos) << slow.debug;
    EXPECT_EQ(slow.debug.find(line, at + 1), std::string::npos) << "said twice:\n" << slow.debug;
    const int ms = std::atoi(slow.debug.c_str() + at + std::strlen(line));
    EXPECT_GE(ms, 5) << slow.debug;
    EXPECT_LE(ms, 32) << slow.debug;
    EXPECT_NE(slow.debug.find("set it to 1 ms: echo 1 > /sys/bus/usb-serial/devices/ttyUSBn/latency_timer"),
              std::string::npos)
        << slow.debug;
    EXPECT_NE(slow.out.lineHint.find("Slow replies"), std::string::npos) << slow.out.lineHint;

    EXPECT_EQ(fast.debug.find(line), std::string::npos) << fast.debug;
    EXPECT_EQ(fast.out.lineHint, "");

    // The window sees the same texts but for the time estimates.
    auto texts = [](const UpdateOutcome &out) {
        std::vector<std::string> kept;
        for (const std::string &m : out.messages)
            if (!m.empty() && m[0] != '2')
                kept.push_back(m);
        return kept;
    };
    EXPECT_EQ(texts(slow.out), texts(fast.out));
}

}  // namespace
