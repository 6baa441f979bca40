// Several update runs in one process at once: each against its own virtual
// instrument, with its own job, status ring, result and trace tag.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/resultcode.h"
#include "engine/thread.h"
#include "sim/instrument.h"
#include "platform/trace.h"
#include "tests/support/firmware.h"
#include "tests/support/ports.h"
#include "tests/support/worker.h"

using namespace testsupport;

namespace {

struct Bench {
    const char *port;
    int rate;
    size_t bytes;         // each a firmware of its own
    int silentLine;       // 0: the instrument answers every line
    int result;
    const char *lastState;
};

int Count(const std::vector<std::string> &messages, const std::string &text)
{
    return static_cast<int>(std::count(messages.begin(), messages.end(), text));
}

// Three instruments updated at once; the one on com2 falls silent in the
// middle of the transfer. Each run ends with its own code and its own
// instrument's flash, and reports only into its own ring.
TEST(MultipleRuns, ThreeInstrumentsAtOnceOneFallsSilent)
{
    const Bench benches[] = {
        {"com1", 115200, 32 * 150, 0, UPDATE_OK, "3all data transfered"},
        {"com2", 57600, 32 * 140, 60, UPDATE_NO_RESPONSE, "3data transfer interrupted"},
        {"com3", 38400, 32 * 90, 0, UPDATE_OK, "3all data transfered"},
    };
    constexpr int kRuns = 3;
    std::unique_ptr<sim::Instrument> instruments[kRuns];
    Firmware firmware[kRuns];
    std::map<int, std::string> devices;
    for (int k = 0; k < kRuns; ++k) {
        sim::Config config;
        config.powerOn = false;
        config.silentLine = benches[k].silentLine;
        instruments[k] = std::make_unique<sim::Instrument>(config);
        ASSERT_EQ(0, instruments[k]->Start());
        devices[k + 1] = instruments[k]->SlavePath();
        firmware[k] = MakeSyntheticFirmware(ScratchPath(std::string("multirun-") + benches[k].port + ".mot"),
                                            benches[k].bytes, 0x10000 + 0x1000 * static_cast<uint32_t>(k));
        ASSERT_FALSE(firmware[k].path.empty());
    }
    PointPorts(devices);

    TraceLines trace;
    std::unique_ptr<UpdateThread> runs[kRuns];
    for (int k = 0; k < kRuns; ++k)
        runs[k] = std::make_unique<UpdateThread>(
            UpdateJob{firmware[k].path, benches[k].port, "", benches[k].rate, &trace, nullptr, nullptr});
    for (auto &run : runs)
        run->Start();

    StatusCollector collectors[kRuns];
    std::vector<std::string> messages[kRuns];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        bool allFinished = true;
        for (int k = 0; k < kRuns; ++k) {
            allFinished = allFinished && runs[k]->IsFinished();
            collectors[k].Drain(runs[k]->Status(), messages[k]);
        }
        if (allFinished || std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (int k = 0; k < kRuns; ++k) {
        collectors[k].Drain(runs[k]->Status(), messages[k]);
        ASSERT_TRUE(runs[k]->IsFinished()) << benches[k].port;
    }

    for (int k = 0; k < kRuns; ++k) {
        const Bench &b = benches[k];
        SCOPED_TRACE(b.port);
        EXPECT_EQ(b.result, runs[k]->GetResult());
        std::string lastState;
        for (const std::string &m : messages[k])
            if (m[0] == '3')
                lastState = m;
        EXPECT_EQ(b.lastState, lastState);
        if (b.result == UPDATE_OK) {
            EXPECT_EQ(firmware[k].image, instruments[k]->FlashImage());
            EXPECT_TRUE(instruments[k]->Started());
        } else {
            EXPECT_FALSE(instruments[k]->Started());
            EXPECT_EQ(b.silentLine - 1, instruments[k]->LinesAccepted());
        }
        // Its own port line once, and no text of another run.
        const std::string portLine = std::string("0") + b.port + " " + std::to_string(b.rate) + " 8N1";
        EXPECT_EQ(1, Count(messages[k], portLine));
        for (int other = 0; other < kRuns; ++other) {
            if (other == k)
                continue;
            const std::string otherPort = std::string("0") + benches[other].port;
            for (const std::string &m : messages[k]) {
                EXPECT_NE(0u, m.rfind(otherPort, 0)) << m;
            }
            if (benches[other].result != b.result) {
                EXPECT_EQ(0, Count(messages[k], benches[other].lastState));
            }
        }
    }

    // Three runs were alive at the erase: each one's lines carry its port.
    const std::string lines = trace.Text();
    for (const Bench &b : benches)
        EXPECT_NE(std::string::npos, lines.find(std::string(b.port) + ": erase flash\n")) << lines;
    size_t erases = 0;
    for (size_t at = 0; (at = lines.find("erase flash\n", at)) != std::string::npos; ++at)
        ++erases;
    EXPECT_EQ(3u, erases) << lines;
    EXPECT_EQ(0, trace.RunsAlive());

    for (auto &instrument : instruments)
        instrument->Stop();
}

// A lone run's lines carry no port: there is nothing to tell apart.
TEST(MultipleRuns, ALoneRunTracesWithoutItsPort)
{
    TraceLines trace;
    UpdateRun run;
    run.file = ScratchPath("multirun-lone.mot");
    run.port = "com9";   // points at nothing: the run ends at its start with code 3
    run.trace = &trace;
    PointPorts({});
    const UpdateOutcome outcome = RunUpdate(run);
    EXPECT_EQ(UPDATE_PORT_FAILS, outcome.result);
    EXPECT_EQ(0, trace.RunsAlive());

    // Two runs alive on the channel: a line of this thread's run has the tag.
    trace.RunBegins();
    trace.RunBegins();
    {
        DebugScope scope(trace, "com4");
        DebugPrint("erase flash\n");
    }
    DebugPrint("not traced here\n");   // the default channel, off
    trace.RunEnds();
    {
        DebugScope scope(trace, "com4");
        DebugPrint("lone\n");
    }
    trace.RunEnds();
    EXPECT_EQ("com4: erase flash\nlone\n", trace.Text());
}

}  // namespace
