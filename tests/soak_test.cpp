// Many update runs in one process against the virtual instrument, each with a
// fault drawn from a seeded generator. Every run must end with the code its
// fault calls for, a success must leave the firmware in the flash, and nothing
// may pile up: descriptors, threads, heap.
//   ORDELINK_SOAK_RUNS  number of runs (default 12)
//   ORDELINK_SOAK_SEED  the generator's seed (default: from the clock; printed)
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <functional>
#include <malloc.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/thread.h"
#include "sim/instrument.h"
#include "tests/support/firmware.h"
#include "tests/support/ports.h"
#include "tests/support/worker.h"

#if defined(__SANITIZE_ADDRESS__)
#define ORDELINK_SOAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORDELINK_SOAK_ASAN 1
#endif
#endif
#ifdef ORDELINK_SOAK_ASAN
// The sanitizer's count of live heap bytes (its header does not come with gcc).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

using namespace testsupport;

namespace {

int Entries(const char *dir)
{
    int n = 0;
    if (DIR *d = opendir(dir)) {
        while (dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// Bytes the program holds on the heap now.
long long HeapInUse()
{
#ifdef ORDELINK_SOAK_ASAN
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    return static_cast<long long>(mallinfo2().uordblks);
#endif
}

long long ResidentKiB()
{
    long long kib = -1;
    if (FILE *f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmRSS: %lld kB", &kib) == 1)
                break;
        std::fclose(f);
    }
    return kib;
}

long long EnvNumber(const char *name, long long fallback)
{
    const char *v = std::getenv(name);
    return v && *v ? std::strtoll(v, nullptr, 10) : fallback;
}

struct Files {
    Firmware fw;
    std::string mz, damagedMz, bin;
};

const Files &TestFiles()
{
    static Files f = [] {
        Files f;
        f.fw = MakeSyntheticFirmware(ScratchPath("fw.mot"), 32 * 30);
        f.mz = ScratchPath("fw.mz");
        GzipFile(f.fw.path, f.mz);
        std::string gz = ReadFile(f.mz);
        for (size_t i = gz.size() / 2; i < gz.size() / 2 + 8; ++i)
            gz[i] = static_cast<char>(gz[i] ^ 0x33);
        f.damagedMz = ScratchPath("damaged.mz");
        WriteFile(f.damagedMz, gz);
        f.bin = ScratchPath("fw.bin");
        WriteFile(f.bin, ReadFile(f.fw.path));
        return f;
    }();
    return f;
}

// One run's fault, as drawn.
struct Draw {
    std::string name;
    sim::Config config;
    UpdateRun run;
    bool unplugged = false;
    bool stopInEraseWait = false;   // stopped once "ERASE" has reached the instrument
    int result = 0;
    std::string lastState;   // empty: no state text at all
};

// The fast faults: none of them waits for the 20 s limit.
Draw DrawFault(std::mt19937 &gen)
{
    const Files &f = TestFiles();
    auto pick = [&gen](int n) { return static_cast<int>(gen() % static_cast<unsigned>(n)); };
    static const int rates[] = {19200, 38400, 57600, 115200};
    Draw d;
    d.config.powerOn = false;
    d.config.eraseMs = 20;
    d.run.rate = rates[pick(4)];
    const bool compressed = pick(2) == 1;
    d.run.file = compressed ? f.mz : f.fw.path;
    d.run.deadlineMs = 30000;
    const int line = 1 + pick(f.fw.records);
    const bool switching = d.run.rate != 19200;
    const std::string transfer = compressed ? "3transfer compressed data" : "3transfer data";

    switch (pick(16)) {
    case 0:
        d.name = "none";
        d.lastState = "3all data transfered";
        break;
    case 1:
        d.name = "! to line " + std::to_string(line);
        d.config.bangLine = line;
        d.config.bangCount = 1 + pick(3);
        d.lastState = "3all data transfered";
        break;
    case 2:
        d.name = "erase answered ? or !";
        d.config.eraseReply = pick(2) ? '?' : '!';
        d.lastState = "3all data transfered";
        break;
    case 3:
        d.name = "line gone at data line " + std::to_string(line);
        d.config.disconnectLine = line;
        d.result = 7;
        d.lastState = "3data transfer interrupted";
        break;
    case 4:
        d.name = "line gone at #";
        d.config.disconnectOn = "#";
        d.result = 4;
        d.lastState = "3Communication error";
        break;
    case 5:
        d.name = "line gone at the rate switch";
        d.config.disconnectOn = switching ? "BAUD" : "ERASE";
        // At 19200 there is no switch; the line goes at "ERASE" instead.
        d.result = switching ? 6 : 7;
        d.lastState = switching ? "3cannot switch baudrate" : "3no response";
        break;
    case 6:
        d.name = "line gone in the erase wait";
        d.config.eraseMs = 200;
        d.config.disconnectInErase = true;
        d.result = 7;
        d.lastState = "3no response";
        break;
    case 7:
        d.name = "line gone at GO";
        d.config.disconnectOn = "GO";
        d.result = 9;
        d.lastState = "3start failed";
        break;
    case 8:
        d.name = "? to data line " + std::to_string(line);
        d.config.badLine = line;
        d.result = 7;
        d.lastState = "3data transfer interrupted";
        break;
    case 9: {
        // A record whose checksum is wrong: the check before the erase refuses the file.
        d.name = "bad checksum in line " + std::to_string(line);
        std::string text = ReadFile(f.fw.path);
        size_t at = 0;
        for (int i = 1; i < line; ++i)
            at = text.find('\n', at) + 1;
        const size_t cr = text.find('\r', at);
        text[cr - 1] = text[cr - 1] == '0' ? '1' : '0';
        d.run.file = ScratchPath("checksum.mot");
        WriteFile(d.run.file, text);
        d.result = 2;
        d.lastState = "3file length fails";
        break;
    }
    case 10:
        d.name = "reply ? to #, BAUD or GO";
        switch (pick(3)) {
        case 0:
            d.config.hashReply = '?';
            d.result = 4;
            d.lastState = "3Communication error";
            break;
        case 1:
            d.run.rate = 57600;
            d.config.baudReply = '?';
            d.result = 6;
            d.lastState = "3cannot switch baudrate";
            break;
        default:
            d.config.goReply = '?';
            d.result = 9;
            d.lastState = "3start failed";
            break;
        }
        break;
    case 11:
        d.name = "file missing, damaged or of another kind";
        switch (pick(3)) {
        case 0:
            d.run.file = ScratchPath("missing.mz");
            d.result = 1;
            d.lastState = "3open fails";
            break;
        case 1:
            d.run.file = f.damagedMz;
            d.result = 2;
            d.lastState = "3file length fails";
            break;
        default:
            d.run.file = f.bin;
            d.result = 10;
            break;
        }
        break;
    case 12:
        d.name = "unplugged before the run";
        d.unplugged = true;
        d.result = 3;
        d.lastState = "3cannot open given port";
        break;
    case 13:
        d.name = "noise before each reply";
        d.config.noise = std::string(1, "~Z\r\n\xff"[pick(5)]);
        d.result = 4;
        d.lastState = "3Communication error";
        break;
    case 14:
        d.name = "stop in the erase wait";
        d.config.eraseMs = 60000;
        d.stopInEraseWait = true;
        d.result = 8;
        d.lastState = "3erase flash stopped";
        break;
    default: {
        d.name = "stop in the transfer";
        // Slow enough lines that the request comes well before the last one.
        d.config.replyDelayMs = 5;
        const int percent = 1 + pick(60);
        d.run.onPoll = [percent](UpdateThread &thread, const std::vector<std::string> &) {
            if (!thread.StopRequested() && thread.GetProgress() >= percent)
                thread.StopAndWait();
        };
        d.result = 8;
        d.lastState = transfer;
        break;
    }
    }
    return d;
}

// One drawn run from the start of the instrument to its end; the failures
// name the run and its fault.
void RunOnce(int index, std::mt19937 &gen)
{
    Draw d = DrawFault(gen);
    SCOPED_TRACE("run " + std::to_string(index) + ": " + d.name + " at " + std::to_string(d.run.rate));
    sim::Instrument instrument(d.config);
    ASSERT_EQ(0, instrument.Start());
    // A node of its own that goes away with the adapter: the closed line's
    // number may soon belong to another program's pseudo-terminal.
    const std::string node = ScratchPath("com1");
    unlink(node.c_str());
    ASSERT_EQ(0, symlink(instrument.SlavePath(), node.c_str()));
    PointPorts({{1, node}});
    if (d.unplugged) {
        instrument.Disconnect();
        unlink(node.c_str());
    }
    // Not at the text "Erase flash memory": a stop between it and "ERASE"
    // going out ends the run before the erase, with that text the last.
    if (d.stopInEraseWait)
        d.run.onPoll = [&instrument](UpdateThread &thread, const std::vector<std::string> &) {
            if (thread.StopRequested())
                return;
            for (const sim::Received &r : instrument.Commands())
                if (r.text == "ERASE") {
                    thread.StopAndWait();
                    return;
                }
        };
    const UpdateOutcome out = RunUpdate(d.run);
    instrument.Stop();
    unlink(node.c_str());
    ASSERT_TRUE(out.finished);
    EXPECT_EQ(d.result, out.result);
    const std::vector<std::string> states = out.States();
    if (d.lastState.empty()) {
        EXPECT_TRUE(states.empty());
    } else {
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(d.lastState, states.back());
    }
    if (out.result == 0) {
        EXPECT_TRUE(instrument.Started());
        EXPECT_EQ(TestFiles().fw.image, instrument.FlashImage());
        EXPECT_EQ(100, out.progress);
    } else {
        EXPECT_FALSE(instrument.Started());
    }
}

TEST(Soak, FaultyRunsLeaveNothingBehind)
{
    ASSERT_FALSE(TestFiles().fw.path.empty());
    const int runs = static_cast<int>(EnvNumber("ORDELINK_SOAK_RUNS", 12));
    const unsigned seed = static_cast<unsigned>(
        EnvNumber("ORDELINK_SOAK_SEED", std::chrono::system_clock::now().time_since_epoch().count() % 1000000007));
    std::printf("soak: %d runs, seed %u (ORDELINK_SOAK_SEED=%u repeats them)\n", runs, seed, seed);
    std::fflush(stdout);
    RecordProperty("seed", static_cast<int>(seed));
    std::mt19937 gen(seed);

    // Warm-up: what lives for the whole process (the timer thread, the test
    // framework's buffers) comes into being here.
    const int warmUp = runs < 4 ? 1 : 2;
    for (int i = 0; i < warmUp; ++i)
        RunOnce(i, gen);
    const int fds = Entries("/proc/self/fd");
    const int threads = Entries("/proc/self/task");
    const long long heap = HeapInUse();
    const long long rss = ResidentKiB();

    int failed = 0;
    for (int i = warmUp; i < runs; ++i) {
        const int before = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        RunOnce(i, gen);
        failed += ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() != before;
        if (failed >= 5)
            break;   // the seed is printed; the first failures tell enough
    }

    EXPECT_EQ(fds, Entries("/proc/self/fd")) << "descriptors left over";
    EXPECT_EQ(threads, Entries("/proc/self/task")) << "threads left over";
    const long long grown = HeapInUse() - heap;
    std::printf("soak: heap %+lld bytes, resident %lld -> %lld KiB after %d runs\n", grown, rss, ResidentKiB(),
                runs);
    EXPECT_LT(grown, 256 * 1024) << "heap grew over the runs";
}

}  // namespace
