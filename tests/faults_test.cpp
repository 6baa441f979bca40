// What a technician meets in the field, against the virtual instrument: the
// line going down in each phase, noise, endless "!", late replies, a file
// copied half, a port held by another program. One table; each case is its own
// test so the long waits run in parallel. Every case must end with its code and
// texts, within its bound, and leave no descriptor on the port behind.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <ostream>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "engine/portinfo.h"
#include "engine/thread.h"
#include "platform/serial.h"
#include "sim/instrument.h"
#include "tests/support/firmware.h"
#include "tests/support/ports.h"
#include "tests/support/worker.h"

using namespace testsupport;

namespace {

enum class FileKind { Mot, Mz, HalfMz, HalfMot, HalfMotAtLineEnd, HalfMzAtLineEnd, Missing };
enum class Holder { None, Update, Scan };
enum class Action { Update, Scan };
constexpr int kLastLine = -1;
// The quick runs: two 1 s pauses (rate switch, after "GO") and a short erase.
constexpr int kQuickMs = 3000;
constexpr int kLimitMs = 20000;
constexpr int kMiddleLine = 32;

struct FaultCase {
    const char *name = "";
    sim::Config config;
    int rate = 115200;
    FileKind file = FileKind::Mot;
    Action action = Action::Update;
    Holder holder = Holder::None;
    bool unplugged = false;      // the line is gone before the run opens the port
    int delayLine = 0;           // the reply to this data line comes late (kLastLine: the last)
    // A "#" sent and given up on just before the run opens the port, as the
    // port search leaves one: its late "*" reaches the run.
    bool hashBefore = false;
    int result = 0;              // update code; for a scan its result (1 found)
    std::vector<std::string> states;
    int maxMs = kQuickMs;        // the longest the Parts allow; the test adds 10 s
    int minMs = 0;               // a wait that must run out first
    const char *scanPort = "";   // the port a successful scan records
};

void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

FaultCase Named(const char *name)
{
    FaultCase c;
    c.name = name;
    return c;
}

const char *const kSwitch = "3Set transfer rate";
const char *const kErase = "3Erase flash memory";
const char *const kData = "3transfer data";
const char *const kInterrupted = "3data transfer interrupted";
const char *const kStart = "3Start qd9";
const char *const kDone = "3all data transfered";

std::vector<FaultCase> Cases()
{
    std::vector<FaultCase> cases;
    auto add = [&](FaultCase c) { cases.push_back(std::move(c)); };
    const std::vector<std::string> complete = {kSwitch, kErase, kData, kStart, kDone};
    const std::vector<std::string> complete19200 = {kErase, kData, kStart, kDone};
    const std::vector<std::string> lineLost = {kSwitch, kErase, kData, kInterrupted};

    // The device disappears, phase by phase.
    {
        FaultCase c = Named("UnpluggedBeforeTheRun");
        c.unplugged = true;
        c.result = 3;
        c.states = {"3cannot open given port"};
        c.maxMs = 0;
        add(c);
    }
    {
        FaultCase c = Named("GoneAtHash");
        c.config.disconnectOn = "#";
        c.result = 4;
        c.states = {"3Communication error"};
        add(c);
    }
    {
        FaultCase c = Named("GoneAtRateSwitch");
        c.config.disconnectOn = "BAUD";
        c.result = 6;
        c.states = {kSwitch, "3cannot switch baudrate"};
        add(c);
    }
    {
        FaultCase c = Named("GoneInEraseWait");
        c.config.eraseMs = 2000;
        c.config.disconnectInErase = true;
        c.result = 7;
        c.states = {kSwitch, kErase, "3no response"};
        c.maxMs = kQuickMs + 1000;
        add(c);
    }
    for (auto [name, line] : {std::pair{"GoneAtFirstLine", 1}, {"GoneAtMiddleLine", kMiddleLine},
                              {"GoneAtLastLine", kLastLine}}) {
        FaultCase c = Named(name);
        c.config.disconnectLine = line;
        c.result = 7;
        c.states = lineLost;
        add(c);
    }
    {
        FaultCase c = Named("GoneBeforeGo");
        c.config.disconnectOn = "GO";
        c.result = 9;
        c.states = {kSwitch, kErase, kData, kStart, "3start failed"};
        add(c);
    }

    // A noisy line: stray bytes in front of every reply.
    const struct {
        const char *name;
        std::string noise;
    } noisy[] = {{"NoiseBeforeEachReply", "~Z"},
                 {"LineEndNoiseBeforeEachReply", "\r\n"},
                 {"NulNoiseBeforeEachReply", std::string(1, '\0')}};
    for (const auto &n : noisy) {
        FaultCase c = Named(n.name);
        c.config.noise = n.noise;
        c.result = 4;
        c.states = {"3Communication error"};
        add(c);
    }

    // "!" for ever: resent until the one limit of the exchange runs out.
    {
        FaultCase c = Named("BangForeverOnData");
        c.config.bangForever = true;
        c.result = 7;
        c.states = lineLost;
        c.minMs = kLimitMs;
        c.maxMs = kQuickMs + kLimitMs;
        add(c);
    }
    {
        FaultCase c = Named("BangForeverOnHash");
        c.config.hashReply = '!';
        c.result = 4;
        c.states = {"3Communication error"};
        c.minMs = kLimitMs;
        c.maxMs = kLimitMs;
        add(c);
    }

    // Late replies: 19 s is still in time, 21 s is not. At 19200 baud, so that
    // "#" is exchanged once.
    auto late = [&](const char *name, const char *on, int line, int delayMs, int result,
                    std::vector<std::string> states) {
        FaultCase c = Named(name);
        c.rate = 19200;
        c.config.replyDelayMs = delayMs;
        c.config.delayOn = on;
        c.delayLine = line;
        c.result = result;
        c.states = std::move(states);
        c.minMs = result == 0 ? 19000 : kLimitMs;
        c.maxMs = kQuickMs + kLimitMs;
        add(c);
    };
    late("HashLateBy19s", "#", 0, 19000, 0, complete19200);
    late("HashLateBy21s", "#", 0, 21000, 4, {"3Communication error"});
    late("MiddleLineLateBy19s", "", kMiddleLine, 19000, 0, complete19200);
    late("MiddleLineLateBy21s", "", kMiddleLine, 21000, 7, {kErase, kData, kInterrupted});
    late("GoLateBy19s", "GO", 0, 19000, 0, complete19200);
    late("GoLateBy21s", "GO", 0, 21000, 9, {kErase, kData, kStart, "3start failed"});
    {
        // The port search's "#" answered 700 ms late: that "*" answers the
        // run's own "#" after the settle time, and the "*" meant for it comes
        // right behind it, before "ERASE" goes out. It must not pass for the
        // erase's reply, or every record would be confirmed by the reply to
        // the one before (the instrument sees them come early).
        FaultCase c = Named("StrayStarBeforeErase");
        c.rate = 19200;
        c.hashBefore = true;
        c.config.replyDelayMs = 700;
        c.config.delayOn = "#";
        c.config.delayCount = 1;
        c.states = complete19200;
        c.maxMs = kQuickMs + 700;
        add(c);
    }
    {
        // The erase has no limit: a slow one is waited for.
        FaultCase c = Named("EraseTakes25s");
        c.config.eraseMs = 25000;
        c.states = complete;
        c.minMs = 25000;
        c.maxMs = kQuickMs + 25000;
        add(c);
    }

    // Files copied half.
    {
        FaultCase c = Named("HalfCopiedMz");
        c.file = FileKind::HalfMz;
        c.result = 2;
        c.states = {"3file length fails"};
        add(c);
    }
    {
        // The broken last record fails the record check: nothing is erased.
        FaultCase c = Named("HalfCopiedMotCutInARecord");
        c.file = FileKind::HalfMot;
        c.result = 2;
        c.states = {"3file length fails"};
        add(c);
    }
    for (auto [name, kind] : {std::pair{"HalfCopiedMotCutAtALineEnd", FileKind::HalfMotAtLineEnd},
                              {"HalfCopiedMzCutAtALineEnd", FileKind::HalfMzAtLineEnd}}) {
        // Every record whole, the end record missing: nothing is erased.
        FaultCase c = Named(name);
        c.file = kind;
        c.result = 2;
        c.states = {"3file length fails"};
        add(c);
    }
    {
        FaultCase c = Named("FileMissing");
        c.file = FileKind::Missing;
        c.result = 1;
        c.states = {"3open fails"};
        add(c);
    }

    // Another program holds the instrument's port.
    {
        FaultCase c = Named("PortHeldDuringUpdate");
        c.holder = Holder::Update;
        c.result = 3;
        c.states = {"3cannot open given port"};
        c.maxMs = 0;
        add(c);
    }
    {
        // The only port with the instrument is held: nothing to listen to.
        FaultCase c = Named("PortHeldDuringScan");
        c.action = Action::Scan;
        c.holder = Holder::Scan;
        c.config.powerOn = true;
        c.result = 0;
        c.maxMs = 0;
        add(c);
    }
    {
        // Another instrument on com1 is held; the free one on com3 is found.
        FaultCase c = Named("HeldPortSkippedDuringScan");
        c.action = Action::Scan;
        c.holder = Holder::Scan;
        c.config.powerOn = true;
        c.result = 1;
        c.maxMs = 5000;
        c.minMs = 5000;
        c.scanPort = "com3";
        add(c);
    }
    return cases;
}

// Another program with the port open and locked, as a terminal program would
// hold it: a child process that keeps it until the pipe to it closes.
class PortHolder {
public:
    explicit PortHolder(const std::string &device)
    {
        int ready[2], hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            // Only async-signal-safe calls between fork and _exit.
            close(ready[0]);
            close(hold[1]);
            int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            char ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
            if (write(ready[1], &ok, 1) != 1)
                _exit(2);
            char c;
            while (read(hold[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        release = hold[1];
        char ok = '0';
        locked = pid > 0 && read(ready[0], &ok, 1) == 1 && ok == '1';
        close(ready[0]);
    }
    ~PortHolder() { Release(); }
    void Release()
    {
        if (release >= 0)
            close(release);
        release = -1;
        if (pid > 0)
            waitpid(pid, nullptr, 0);
        pid = -1;
    }
    bool locked = false;

private:
    pid_t pid = -1;
    int release = -1;
};

// Descriptors of this process open on the device.
int DescriptorsOn(const std::string &device)
{
    int count = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return -1;
    while (dirent *e = readdir(d)) {
        char link[PATH_MAX], target[PATH_MAX];
        std::snprintf(link, sizeof link, "/proc/self/fd/%s", e->d_name);
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n > 0) {
            target[n] = '\0';
            count += device == target;
        }
    }
    closedir(d);
    return count;
}

struct Files {
    Firmware fw;
    std::string mz, halfMz, halfMot, halfMotAtLineEnd, halfMzAtLineEnd;
};

const Files &TestFiles()
{
    static Files f = [] {
        Files f;
        f.fw = MakeSyntheticFirmware(ScratchPath("fw.mot"), 32 * 62);
        const std::string text = ReadFile(f.fw.path);
        f.mz = ScratchPath("fw.mz");
        GzipFile(f.fw.path, f.mz);
        const std::string gz = ReadFile(f.mz);
        f.halfMz = ScratchPath("half.mz");
        WriteFile(f.halfMz, gz.substr(0, gz.size() / 2));
        // Cut inside a record, as a copy that broke off would leave it.
        std::string half = text.substr(0, text.size() / 2);
        if (!half.empty() && (half.back() == '\n' || half.back() == '\r'))
            half.resize(half.size() - 3);
        f.halfMot = ScratchPath("half.mot");
        WriteFile(f.halfMot, half);
        const size_t lineEnd = text.rfind('\n', text.size() / 2);
        f.halfMotAtLineEnd = ScratchPath("half-at-line-end.mot");
        WriteFile(f.halfMotAtLineEnd, text.substr(0, lineEnd + 1));
        f.halfMzAtLineEnd = ScratchPath("half-at-line-end.mz");
        GzipFile(f.halfMotAtLineEnd, f.halfMzAtLineEnd);
        return f;
    }();
    return f;
}

class FieldFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FieldFault, EndsWithItsCodeInTime)
{
    FaultCase c = GetParam();
    const Files &files = TestFiles();
    ASSERT_FALSE(files.fw.path.empty());
    const int records = files.fw.records;
    if (c.config.disconnectLine == kLastLine)
        c.config.disconnectLine = records;
    if (c.delayLine != 0)
        c.config.delayOn = TextLines(ReadFile(files.fw.path))[static_cast<size_t>(c.delayLine - 1)];
    const int boundMs = c.maxMs + 10000;

    if (c.action == Action::Scan) {
        sim::Instrument held(c.config), free(c.config);
        ASSERT_EQ(0, held.Start());
        const bool second = c.scanPort[0] != '\0';
        if (second) {
            ASSERT_EQ(0, free.Start());
            PointPorts({{1, held.SlavePath()}, {3, free.SlavePath()}});
        } else {
            PointPorts({{2, held.SlavePath()}});
        }
        // The instrument keeps descriptors of its own on its line.
        const int heldOwn = DescriptorsOn(held.SlavePath());
        const int freeOwn = second ? DescriptorsOn(free.SlavePath()) : 0;
        PortHolder holder(held.SlavePath());
        ASSERT_TRUE(holder.locked);
        PortInfo info = {};
        const auto begin = std::chrono::steady_clock::now();
        DebugChannel quiet;
        const int found = AutoScan(&info, quiet);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - begin).count();
        EXPECT_EQ(c.result, found);
        EXPECT_STREQ(c.scanPort, info.name);
        EXPECT_EQ(found ? 19200 : 0, info.baud);
        EXPECT_GE(ms, c.minMs);
        EXPECT_LE(ms, boundMs);
        EXPECT_EQ(heldOwn, DescriptorsOn(held.SlavePath()));
        if (second) {
            EXPECT_EQ(freeOwn, DescriptorsOn(free.SlavePath()));
        }
        // Once the other program lets go, the instrument is found there.
        holder.Release();
        if (!second) {
            PortInfo again = {};
            EXPECT_EQ(1, AutoScan(&again, quiet));
            EXPECT_STREQ("com2", again.name);
        }
        return;
    }

    c.config.powerOn = false;   // the scan has had the power-on text
    sim::Instrument instrument(c.config);
    ASSERT_EQ(0, instrument.Start());
    const std::string device = instrument.SlavePath();
    // The port name leads to the device through a node of its own, which goes
    // away with the adapter: a closed pseudo-terminal's number is soon reused by
    // other programs, whose line the run must not open instead.
    const std::string node = ScratchPath("com1-" + std::string(c.name));
    ASSERT_EQ(0, symlink(device.c_str(), node.c_str()));
    PointPorts({{1, node}});
    if (c.unplugged) {
        instrument.Disconnect();
        unlink(node.c_str());
    }
    // The instrument keeps a descriptor of its own on its line while it is up.
    const int own = DescriptorsOn(device);
    std::unique_ptr<PortHolder> holder;
    if (c.holder == Holder::Update) {
        holder = std::make_unique<PortHolder>(device);
        ASSERT_TRUE(holder->locked);
    }

    if (c.hashBefore) {
        wxSerialPort search;
        ASSERT_EQ(0, search.Open("com1"));
        search.SetBaudRate(19200);
        ASSERT_EQ(1, search.Write("#", 1));
    }

    UpdateRun run;
    switch (c.file) {
    case FileKind::Mot: run.file = files.fw.path; break;
    case FileKind::Mz: run.file = files.mz; break;
    case FileKind::HalfMz: run.file = files.halfMz; break;
    case FileKind::HalfMot: run.file = files.halfMot; break;
    case FileKind::HalfMotAtLineEnd: run.file = files.halfMotAtLineEnd; break;
    case FileKind::HalfMzAtLineEnd: run.file = files.halfMzAtLineEnd; break;
    case FileKind::Missing: run.file = ScratchPath("missing.mot"); break;
    }
    run.rate = c.rate;
    run.deadlineMs = boundMs;
    const UpdateOutcome out = RunUpdate(run);

    ASSERT_TRUE(out.finished) << "no end within " << boundMs << " ms";
    EXPECT_EQ(c.result, out.result);
    EXPECT_EQ(c.states, out.States());
    EXPECT_FALSE(out.runningAfterFinished);
    EXPECT_GE(out.elapsedMs, c.minMs);
    EXPECT_LE(out.elapsedMs, boundMs);
    for (size_t i = 1; i < out.progressSeen.size(); ++i)
        EXPECT_LE(out.progressSeen[i - 1], out.progressSeen[i]);
    // Success is never claimed for an instrument that did not get it all.
    if (out.result == 0) {
        EXPECT_TRUE(instrument.Started());
        EXPECT_EQ(files.fw.image, instrument.FlashImage());
        EXPECT_EQ(100, out.progress);
    }
    // A file refused, a port or an instrument not had: the instrument keeps its firmware.
    if (out.result >= 1 && out.result <= 6) {
        for (const sim::Received &r : instrument.Commands())
            EXPECT_NE("ERASE", r.text);
    }
    if (c.hashBefore) {
        // From "ERASE" on, nothing went out before the reply to the command before it.
        bool erased = false;
        for (const sim::Received &r : instrument.Commands()) {
            erased = erased || r.text == "ERASE";
            if (erased) {
                EXPECT_FALSE(r.early) << r.text << " went out before the reply to the command before it";
            }
        }
        EXPECT_TRUE(erased);
    }
    if (c.config.disconnectLine > 0) {
        EXPECT_EQ(c.config.disconnectLine - 1, instrument.LinesAccepted());
        EXPECT_FALSE(instrument.Started());
    }

    // The run let go of the port: nothing of ours is left on it, and unless the
    // line is gone, another opener gets it.
    EXPECT_EQ(instrument.Closed() ? 0 : own, DescriptorsOn(device));
    if (holder)
        holder->Release();
    if (!instrument.Closed()) {
        wxSerialPort again;
        EXPECT_EQ(0, again.Open("com1"));
    }
    instrument.Stop();
    unlink(node.c_str());
}

INSTANTIATE_TEST_SUITE_P(Field, FieldFault, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<FaultCase> &info) { return info.param.name; });

}  // namespace
