// The window's run control without a window: start, follow, stop, drop.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "engine/resultcode.h"
#include "sim/instrument.h"
#include "tests/support/firmware.h"
#include "tests/support/ports.h"
#include "ui/RunControl.h"

using namespace testsupport;

namespace {

PortInfo Port(const char *name)
{
    PortInfo port = {};
    std::snprintf(port.name, sizeof port.name, "%s", name);
    port.baud = 19200;
    return port;
}

// Polls as the window's idle passes do until the run has ended; the last
// state and each state text as it came (a port or time line between two
// states changes none).
int PollUntilEnded(RunControl &control, std::string &states, int *percent)
{
    std::string port, time, state, shown;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const int now = control.Query(percent);
        while (control.PollStatus(port, time, state) != 0) {
            if (state != shown)
                states += state + "|";
            shown = state;
        }
        if (now != 1 && now != 0)
            return now;
        if (std::chrono::steady_clock::now() > deadline)
            return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

TEST(RunControl, WithoutARunNothingIsReported)
{
    RunControl control;
    std::string port, time, state;
    int percent = 42;
    EXPECT_FALSE(control.HasRun());
    EXPECT_EQ(0, control.Query(&percent));
    EXPECT_EQ(42, percent);
    EXPECT_EQ(0, control.PollStatus(port, time, state));
    EXPECT_EQ(UPDATE_NOT_RUN, control.Result());
    control.Stop();   // nothing to stop
    control.Drop();
}

// A whole run: its texts in order, 100 %, success; then a second run on a
// port that does not open replaces it with its own code and texts.
TEST(RunControl, RunsToTheEndThenAnotherRunReplacesIt)
{
    sim::Config config;
    config.powerOn = false;
    sim::Instrument instrument(config);
    ASSERT_EQ(0, instrument.Start());
    PointPorts({{3, instrument.SlavePath()}});
    const Firmware fw = MakeSyntheticFirmware(ScratchPath("runcontrol.mot"), 32 * 40);

    RunControl control;
    ASSERT_EQ(0, control.Start(fw.path, Port("com3"), 115200));
    EXPECT_TRUE(control.HasRun());
    std::string states;
    int percent = -1;
    EXPECT_EQ(2, PollUntilEnded(control, states, &percent));
    EXPECT_EQ(100, percent);
    EXPECT_EQ(UPDATE_OK, control.Result());
    EXPECT_EQ(fw.image, instrument.FlashImage());
    EXPECT_NE(std::string::npos, states.find("Erase flash memory|transfer data|Start qd9|all data transfered|"))
        << states;

    ASSERT_EQ(0, control.Start(fw.path, Port("com5"), 115200));   // com5 points at nothing
    states.clear();
    EXPECT_EQ(-UPDATE_PORT_FAILS, PollUntilEnded(control, states, &percent));
    EXPECT_EQ("cannot open given port|", states);
    control.Drop();
    EXPECT_FALSE(control.HasRun());
    instrument.Stop();
}

// A stop while the instrument erases: the run ends with code 8 and Stop
// returns only after it has ended; leaving the control stops a run as well.
TEST(RunControl, StopEndsTheRunAndWaitsForIt)
{
    sim::Config config;
    config.powerOn = false;
    config.eraseMs = 600000;   // the run waits in the erase until it is stopped
    sim::Instrument instrument(config);
    ASSERT_EQ(0, instrument.Start());
    PointPorts({{3, instrument.SlavePath()}});
    const Firmware fw = MakeSyntheticFirmware(ScratchPath("runcontrol-stop.mot"), 32 * 40);

    RunControl control;
    ASSERT_EQ(0, control.Start(fw.path, Port("com3"), 19200));
    std::string port, time, state;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (state != "Erase flash memory" && std::chrono::steady_clock::now() < deadline) {
        control.PollStatus(port, time, state);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ("Erase flash memory", state);
    EXPECT_EQ(1, control.Query());
    EXPECT_EQ("com3 19200 8N1", port);
    control.Stop();
    EXPECT_EQ(-UPDATE_STOPPED, control.Query());
    EXPECT_TRUE(instrument.FlashImage().empty());

    {
        auto other = std::make_unique<RunControl>();
        ASSERT_EQ(0, other->Start(fw.path, Port("com3"), 19200));
        other.reset();   // must not return before the run has let go of the port
    }
    EXPECT_TRUE(instrument.WaitForPortClosed(5000));
    instrument.Stop();
}

}  // namespace
