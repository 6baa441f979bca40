// The virtual instrument, driven as the host drives it: raw POSIX I/O on the
// slave side of its pseudo-terminal.
#include "sim/instrument.h"
#include "sim/line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

speed_t SpeedOf(int rate) {
    switch (rate) {
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B19200;
    }
}

// The host's end of the line.
class Host {
public:
    explicit Host(const char *path) {
        fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) return;
        termios t;
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
        SetRate(19200);
    }
    ~Host() { Close(); }
    void Close() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    void SetRate(int rate) {
        termios t;
        tcgetattr(fd, &t);
        cfsetispeed(&t, SpeedOf(rate));
        cfsetospeed(&t, SpeedOf(rate));
        tcsetattr(fd, TCSANOW, &t);
    }
    bool Send(const std::string &text) {
        return write(fd, text.data(), text.size()) == ssize_t(text.size());
    }
    // The next byte within ms; -1 when none came.
    int Byte(int ms) {
        std::string s = Read(1, ms);
        return s.empty() ? -1 : (unsigned char)s[0];
    }
    // Up to n bytes, waiting at most ms in all.
    std::string Read(size_t n, int ms) {
        std::string got;
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (got.size() < n) {
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            pollfd p = {fd, POLLIN, 0};
            if (left < 0 || poll(&p, 1, left) <= 0 || !(p.revents & POLLIN)) break;
            char c[256];
            ssize_t r = read(fd, c, std::min(sizeof c, n - got.size()));
            if (r <= 0) break;
            got.append(c, size_t(r));
        }
        return got;
    }
    // One exchange: the text out, the one-byte reply in.
    int Exchange(const std::string &text, int ms = 2000) { return Send(text) ? Byte(ms) : -1; }

    int fd = -1;
};

// An S-record of the given type, address and data, with its checksum.
std::string Record(char type, uint32_t addr, const std::vector<uint8_t> &data, bool badSum = false) {
    int addrBytes = type == '1' || type == '9' || type == '0' ? 2 : type == '2' || type == '8' ? 3 : 4;
    std::vector<uint8_t> bytes = {uint8_t(addrBytes + data.size() + 1)};
    for (int i = addrBytes - 1; i >= 0; --i) bytes.push_back(uint8_t(addr >> (8 * i)));
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t b : bytes) sum += b;
    bytes.push_back(uint8_t(~sum ^ (badSum ? 1 : 0)));
    std::string s = std::string("S") + type;
    char hex[3];
    for (uint8_t b : bytes) snprintf(hex, sizeof hex, "%02X", b), s += hex;
    return s;
}

sim::Config Quiet() {
    sim::Config c;
    c.powerOn = false;
    return c;
}

TEST(SimInstrument, PowerOnTextRepeatsUntilHash) {
    sim::Config cfg;
    cfg.powerOnText = "OK KXM720\r\n";
    cfg.powerOnIntervalMs = 40;
    sim::Instrument inst(cfg);
    ASSERT_EQ(inst.Start(), 0);
    Host host(inst.SlavePath());
    ASSERT_GE(host.fd, 0);
    EXPECT_EQ(host.Read(22, 2000), "OK KXM720\r\nOK KXM720\r\n");
    ASSERT_TRUE(host.Send("#"));
    // Text already on its way may come before the reply, none after it.
    std::string got = host.Read(64, 300);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), '*') << got;
    EXPECT_EQ(got.find_first_not_of("OK KXM720\r\n"), got.size() - 1) << got;
    EXPECT_EQ(host.Byte(200), -1);
    ASSERT_EQ(inst.Commands().size(), 1u);
    EXPECT_EQ(inst.Commands()[0].text, "#");
}

TEST(SimInstrument, RateSwitchAnswersOnlyAtTheNewRate) {
    const struct { const char *command; int rate; } cases[] = {
        {"BAUDA", 19200}, {"BAUDB", 38400}, {"BAUDC", 57600}, {"BAUDD", 115200}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        sim::Instrument inst(Quiet());
        ASSERT_EQ(inst.Start(), 0);
        Host host(inst.SlavePath());
        EXPECT_EQ(host.Exchange("#"), '*');
        EXPECT_EQ(host.Exchange(c.command), '*');
        EXPECT_EQ(inst.Rate(), c.rate);
        if (c.rate != 19200) {
            EXPECT_EQ(host.Exchange("#", 300), -1);   // host still at 19200
        }
        host.SetRate(c.rate);
        EXPECT_EQ(host.Exchange("#"), '*');
        auto cmds = inst.Commands();
        ASSERT_EQ(cmds.size(), c.rate == 19200 ? 3u : 4u);
        EXPECT_EQ(cmds[1].rate, 19200);
        EXPECT_EQ(cmds.back().rate, c.rate);
        EXPECT_EQ(cmds.back().reply, '*');
    }
}

TEST(SimInstrument, EraseRepliesAfterTheEraseTimeAndEmptiesTheFlash) {
    sim::Config cfg = Quiet();
    cfg.eraseMs = 150;
    cfg.eraseReply = '?';
    sim::Instrument inst(cfg);
    ASSERT_EQ(inst.Start(), 0);
    Host host(inst.SlavePath());
    ASSERT_EQ(host.Exchange(Record('1', 0x100, {1, 2})), '*');
    auto t0 = Clock::now();
    EXPECT_EQ(host.Exchange("ERASE"), '?');
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(145));
    EXPECT_EQ(inst.Erased(), 1);
    EXPECT_TRUE(inst.FlashImage().empty());   // what was written before is gone
}

TEST(SimInstrument, RecordsLandAtTheirAddresses) {
    sim::Instrument inst(Quiet());
    ASSERT_EQ(inst.Start(), 0);
    Host host(inst.SlavePath());
    const struct { std::string line; int reply; } lines[] = {
        {Record('0', 0, {'h', 'd', 'r'}), '*'},          // header: no data
        {Record('1', 0x1000, {1, 2, 3}), '*'},
        {Record('2', 0x001004, {4, 5}), '*'},             // one byte gap at 0x1003
        {Record('3', 0x00000FFE, {0xA, 0xB}), '*'},       // below the lowest so far
        {Record('1', 0x2000, {9}, true), '?'},            // bad checksum: not stored
        {"S1XYZ", '?'},                                   // no count: ends by the quiet gap
        {"HELLO", '?'},
        {Record('9', 0x1000, {}), '*'},
    };
    for (const auto &l : lines) EXPECT_EQ(host.Exchange(l.line), l.reply) << l.line;
    EXPECT_EQ(inst.FlashBase(), 0xFFEu);
    EXPECT_EQ(inst.FlashImage(), (std::vector<uint8_t>{0xA, 0xB, 1, 2, 3, 0xFF, 4, 5}));
    EXPECT_EQ(inst.ChecksumErrors(), 1);
    EXPECT_EQ(inst.ChecksumErrorLines(), std::vector<std::string>{lines[4].line});
    EXPECT_EQ(inst.LinesAccepted(), 5);
    EXPECT_EQ(inst.Commands().size(), std::size(lines));
}

// Data-line faults: what the host reads for lines 1..3 (repeating a line after "!").
TEST(SimInstrument, DataLineFaults) {
    const std::string line1 = Record('1', 0, {1}), line2 = Record('1', 1, {2}), line3 = Record('1', 2, {3});
    struct Case {
        const char *name;
        void (*set)(sim::Config &);
        std::string expected;   // replies in order, '-' for none
    };
    const Case cases[] = {
        {"bang three times on line 2", [](sim::Config &c) { c.bangLine = 2, c.bangCount = 3; }, "*!!!**"},
        {"bad reply on line 2", [](sim::Config &c) { c.badLine = 2, c.badReply = 'X'; }, "*X"},
        {"silent on line 2", [](sim::Config &c) { c.silentLine = 2; }, "*-"},
        {"disconnect at line 2", [](sim::Config &c) { c.disconnectLine = 2; }, "*-"},
        {"bang forever", [](sim::Config &c) { c.bangForever = true; }, "!!!"},
        {"noise before each reply", [](sim::Config &c) { c.noise = "zz"; }, "zz*zz*zz*"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::Config cfg = Quiet();
        c.set(cfg);
        sim::Instrument inst(cfg);
        ASSERT_EQ(inst.Start(), 0);
        Host host(inst.SlavePath());
        std::string got;
        const std::string *next = &line1;
        while (got.size() < c.expected.size()) {
            ASSERT_TRUE(host.Send(*next));
            std::string r = host.Read(cfg.noise.size() + 1, 300);
            got += r.empty() ? "-" : r;
            if (r.empty()) break;
            if (r.back() == '*') next = next == &line1 ? &line2 : &line3;
        }
        EXPECT_EQ(got, c.expected);
        if (std::string(c.name) == "disconnect at line 2") {
            EXPECT_TRUE(inst.Closed());
            EXPECT_FALSE(host.Send("GO"));
        }
    }
}

TEST(SimInstrument, CommandFaults) {
    struct Case {
        const char *name;
        void (*set)(sim::Config &);
        const char *command;
        int reply;   // -1: none
        bool closed;
    };
    const Case cases[] = {
        {"silent #", [](sim::Config &c) { c.silentHash = true; }, "#", -1, false},
        {"silent rate switch", [](sim::Config &c) { c.silentBaud = true; }, "BAUDD", -1, false},
        {"silent erase", [](sim::Config &c) { c.silentErase = true; }, "ERASE", -1, false},
        {"silent GO", [](sim::Config &c) { c.silentGo = true; }, "GO", -1, false},
        {"GO answered ?", [](sim::Config &c) { c.goReply = '?'; }, "GO", '?', false},
        {"disconnect on ERASE", [](sim::Config &c) { c.disconnectOn = "ERASE"; }, "ERASE", -1, true},
        {"disconnect in the erase", [](sim::Config &c) { c.disconnectInErase = true; }, "ERASE", -1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::Config cfg = Quiet();
        cfg.eraseMs = 50;
        c.set(cfg);
        sim::Instrument inst(cfg);
        ASSERT_EQ(inst.Start(), 0);
        Host host(inst.SlavePath());
        EXPECT_EQ(host.Exchange(c.command, 400), c.reply);
        EXPECT_EQ(inst.Closed(), c.closed);
        EXPECT_FALSE(inst.Started());
        EXPECT_EQ(inst.Rate(), 19200);   // a switch not confirmed is not made
    }
}

TEST(SimInstrument, DisconnectEndsTheHostsLine) {
    sim::Instrument inst(Quiet());
    ASSERT_EQ(inst.Start(), 0);
    Host host(inst.SlavePath());
    EXPECT_EQ(host.Exchange("#"), '*');
    inst.Disconnect();
    EXPECT_FALSE(inst.WaitForGo(5000));   // returns at once: the line is closed
    pollfd p = {host.fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    EXPECT_TRUE(p.revents & POLLHUP);
    char c;
    EXPECT_LE(read(host.fd, &c, 1), 0);
    EXPECT_FALSE(host.Send("GO"));
}

// A name given to the port goes before the line does, as a pulled adapter's
// name goes with it: a host that sees the hangup and opens the name again
// finds nothing, never the next pseudo-terminal given the freed number.
TEST(SimInstrument, ItsLinkGoesBeforeTheLine) {
    char dir[] = "/tmp/ordelink-sim-link-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/com3";
    for (bool ownDisconnect : {true, false}) {
        SCOPED_TRACE(ownDisconnect ? "the instrument cuts the line at a data line" : "Stop");
        sim::Config cfg = Quiet();
        cfg.link = link;
        if (ownDisconnect) cfg.disconnectLine = 1;
        sim::Instrument inst(cfg);
        ASSERT_EQ(inst.Start(), 0);
        char target[256] = {};
        ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_STREQ(target, inst.SlavePath());
        Host host(link.c_str());
        ASSERT_GE(host.fd, 0);
        if (ownDisconnect)
            ASSERT_TRUE(host.Send(Record('1', 0, {1})));
        else
            inst.Stop();
        pollfd p = {host.fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1);
        EXPECT_TRUE(p.revents & POLLHUP);
        // At the hangup the name is gone already.
        struct stat st;
        EXPECT_NE(lstat(link.c_str(), &st), 0);
        const int again = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_LT(again, 0);
        if (again >= 0) close(again);
    }
    rmdir(dir);
}

// A reply still held on its way (an adapter's latency timer) when the host
// closes the port is lost with it: the next opener's "#" is not taken as sent
// before that reply came.
TEST(SimInstrument, ReplyLostWithAClosedPortIsOwedToNoOne) {
    sim::Config cfg = Quiet();
    cfg.adapterLatencyMs = 200;
    sim::Instrument inst(cfg);
    ASSERT_EQ(inst.Start(), 0);
    {
        Host first(inst.SlavePath());
        ASSERT_TRUE(first.Send("#"));
        ASSERT_TRUE(inst.WaitForCommands(1, 5000));
    }   // closed while the "*" waits for the timer, at once
    Host next(inst.SlavePath());
    EXPECT_EQ(next.Exchange("#", 2000), '*');
    const std::vector<sim::Received> got = inst.Commands();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FALSE(got[1].early);
}

TEST(SimInstrument, HostKeepsItsExclusiveLock) {
    sim::Instrument inst(Quiet());
    ASSERT_EQ(inst.Start(), 0);
    int fd = open(inst.SlavePath(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(ioctl(fd, TIOCEXCL), 0);
    int other = open(inst.SlavePath(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (other >= 0) {   // privileged: TIOCEXCL lets us in, the lock still does not
        EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
        close(other);
    }
    ASSERT_EQ(write(fd, "#", 1), 1);
    pollfd p = {fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    char c = 0;
    EXPECT_EQ(read(fd, &c, 1), 1);
    EXPECT_EQ(c, '*');
    close(fd);
}

TEST(SimInstrument, LineRateMakesAnExchangeTakeTheLineTime) {
    sim::Config cfg = Quiet();
    cfg.lineRate = true;
    sim::Instrument inst(cfg);
    ASSERT_EQ(inst.Start(), 0);
    Host host(inst.SlavePath());
    std::string line = Record('1', 0, std::vector<uint8_t>(45, 0x5A));
    ASSERT_EQ(line.size(), 100u);
    auto t0 = Clock::now();
    EXPECT_EQ(host.Exchange(line), '*');
    // 101 bytes of 10 bits at 19200 baud: 52.6 ms.
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(45));
}

// What the host's read gets, and when, for each kind of line: bytes sent at
// time 0, the hand-overs as (time, bytes).
TEST(SimWire, HandsOverAsTheHostsSideWould) {
    const int64_t c19 = sim::CharacterNs(19200), c115 = sim::CharacterNs(115200), ms = 1'000'000;
    using HandOvers = std::vector<std::pair<int64_t, size_t>>;
    const struct {
        const char *name;
        bool paced;
        int trigger, latencyMs, rate;
        size_t bytes;
        HandOvers expected;
    } cases[] = {
        {"ideal: all at once", false, 0, 0, 19200, 11, {{0, 11}}},
        {"paced: each after its character time", true, 0, 0, 19200, 3, {{c19, 1}, {2 * c19, 1}, {3 * c19, 1}}},
        {"UART at 8: the trigger, then 4 quiet character times", true, 8, 0, 19200, 11,
         {{8 * c19, 8}, {15 * c19, 3}}},
        {"UART at 8 unpaced: the rest 4 character times later", false, 8, 0, 19200, 11, {{0, 8}, {4 * c19, 3}}},
        {"USB 16 ms: the timer runs from the first byte", true, 0, 16, 19200, 11, {{c19 + 16 * ms, 11}}},
        {"USB: 62 waiting go at once", true, 0, 16, 115200, 70, {{62 * c115, 62}, {63 * c115 + 16 * ms, 8}}},
        {"USB wins over the UART", true, 8, 1, 115200, 4, {{c115 + ms, 4}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim::Wire wire;
        wire.Configure(c.paced, c.trigger, c.latencyMs);
        wire.Send(std::string(c.bytes, 'x'), 0, c.rate);
        HandOvers got;
        for (int64_t t = 0; t >= 0;) {
            std::string out;
            const int64_t next = wire.Deliver(t, out);
            if (!out.empty()) got.emplace_back(t, out.size());
            ASSERT_TRUE(next < 0 || next > t);
            t = next;
        }
        EXPECT_EQ(got, c.expected);
        EXPECT_TRUE(wire.Empty());
    }
}

TEST(SimWire, LineOptions) {
    sim::Config cfg;
    EXPECT_TRUE(sim::ApplyLineOptions({"--line-rate", "--uart-trigger", "14", "--usb-latency", "255", "--late", "#:150:1"},
                                      &cfg));
    EXPECT_TRUE(cfg.lineRate);
    EXPECT_EQ(cfg.uartTrigger, 14);
    EXPECT_EQ(cfg.adapterLatencyMs, 255);
    EXPECT_EQ(cfg.delayOn, "#");
    EXPECT_EQ(cfg.replyDelayMs, 150);
    EXPECT_EQ(cfg.delayCount, 1);
    for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{
             {"--uart-trigger", "5"}, {"--usb-latency", "0"}, {"--usb-latency", "256"}, {"--late", "#150"},
             {"--late", ":150"}, {"--late", "#:x"}, {"--uart-trigger"}, {"--fast"}}) {
        std::string why;
        EXPECT_FALSE(sim::ApplyLineOptions(bad, &cfg, &why)) << bad[0];
        EXPECT_EQ(why.rfind(bad[0], 0), 0u) << why;
    }
}

// A reply made late reaches whoever has the port open when it leaves: the
// host that sent the command closed its port, the next opener gets the "*".
TEST(SimInstrument, LateReplyReachesTheNextOpener) {
    sim::Config cfg = Quiet();
    cfg.replyDelayMs = 150;
    cfg.delayOn = "#";
    cfg.delayCount = 1;
    sim::Instrument inst(cfg);
    ASSERT_EQ(inst.Start(), 0);
    {
        Host scan(inst.SlavePath());
        ASSERT_EQ(write(scan.fd, "#", 1), 1);
    }
    // The next opener speaks while the instrument still owes the first "*":
    // the instrument notes it. Only the first reply was late: the second
    // follows right after it.
    const auto t0 = Clock::now();
    ASSERT_TRUE(inst.WaitForCommands(1, 2000));
    Host update(inst.SlavePath());
    ASSERT_TRUE(update.Send("#"));
    std::string got;
    Clock::time_point at[2];
    while (got.size() < 2 && Clock::now() - t0 < std::chrono::seconds(2)) {
        pollfd p = {update.fd, POLLIN, 0};
        char c = 0;
        if (poll(&p, 1, 2000) == 1 && read(update.fd, &c, 1) == 1) {
            at[got.size()] = Clock::now();
            got += c;
        }
    }
    ASSERT_EQ(got, "**");
    EXPECT_GE(at[0] - t0, std::chrono::milliseconds(140));
    EXPECT_LT(at[1] - at[0], std::chrono::milliseconds(100));
    const auto cmds = inst.Commands();
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_FALSE(cmds[0].early);
    EXPECT_TRUE(cmds[1].early);
}

TEST(SimInstrument, ReportWritesTheImageByteForByte) {
    sim::Instrument inst(Quiet());
    ASSERT_EQ(inst.Start(), 0);
    Host host(inst.SlavePath());
    std::vector<uint8_t> data(300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    for (size_t off = 0; off < data.size(); off += 30)
        ASSERT_EQ(host.Exchange(Record('3', 0x08000000 + uint32_t(off),
                                       std::vector<uint8_t>(data.begin() + off, data.begin() + off + 30))), '*');
    ASSERT_EQ(host.Exchange(Record('1', 0, {1}, true)), '?');
    ASSERT_EQ(host.Exchange("GO"), '*');
    ASSERT_TRUE(inst.WaitForGo(2000));
    inst.Stop();

    char dir[] = "/tmp/sim_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string log = std::string(dir) + "/log.txt", bin = std::string(dir) + "/image.bin";
    ASSERT_EQ(inst.WriteReport(log.c_str(), bin.c_str()), 0);
    std::ifstream image(bin, std::ios::binary);
    std::vector<uint8_t> written((std::istreambuf_iterator<char>(image)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, data);
    std::ifstream text(log);
    std::string report((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
    EXPECT_NE(report.find("19200 data lines: 10"), std::string::npos) << report;
    EXPECT_NE(report.find("checksum error: " + Record('1', 0, {1}, true)), std::string::npos) << report;
    EXPECT_NE(report.find("19200 GO, reply *"), std::string::npos) << report;
    remove(log.c_str());
    remove(bin.c_str());
    rmdir(dir);
}

int CountEntries(const char *dir) {
    int n = 0;
    if (DIR *d = opendir(dir)) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

TEST(SimInstrument, NineInstrumentsLeaveNoDescriptorOrThread) {
    // A sanitizer runtime starts a helper thread of its own with the first thread.
    std::thread([] {}).join();
    int fds = CountEntries("/proc/self/fd"), threads = CountEntries("/proc/self/task");
    {
        std::vector<std::unique_ptr<sim::Instrument>> ports;
        for (int i = 0; i < 9; ++i) {
            sim::Config cfg;
            cfg.powerOn = i % 3 != 0;
            cfg.powerOnText = i == 4 ? "A device\r\n" : "P KXM720\r\n";
            ports.push_back(std::make_unique<sim::Instrument>(cfg));
            ASSERT_EQ(ports.back()->Start(), 0);
        }
        EXPECT_GT(CountEntries("/proc/self/task"), threads);
        Host host(ports[4]->SlavePath());
        EXPECT_EQ(host.Read(1, 2000), "A");
        ports[7]->Disconnect();
        ports[8]->Stop();
    }
    EXPECT_EQ(CountEntries("/proc/self/fd"), fds);
    EXPECT_EQ(CountEntries("/proc/self/task"), threads);
}

}  // namespace

namespace {

// The program: ports printed, the update driven on the instrument's port, and
// with --exit-after-go it ends by itself once the host has closed the port,
// leaving the report and the image behind.
TEST(SimProgram, ReportsAndEndsAfterGo) {
    std::string program = std::string(ORDELINK_BINARY_DIR) + "/ordelink-sim";
    if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "not built: " << program;
    char dir[] = "/tmp/sim_prog_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string log = std::string(dir) + "/log.txt", bin = std::string(dir) + "/image.bin";
    std::string cmd = program + " --ports 2 --instrument 2 --no-power-on --erase-ms 10 --exit-after-go" +
                      " --report " + log + " --image " + bin;
    FILE *out = popen(cmd.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[256];
    std::vector<std::string> ports;
    while (ports.size() < 2 && fgets(line, sizeof line, out) != nullptr) ports.push_back(line);
    ASSERT_EQ(ports.size(), 2u);
    ASSERT_EQ(ports[1].rfind("com2=", 0), 0u) << ports[1];
    std::string device = ports[1].substr(5, ports[1].size() - 6);
    {
        Host host(device.c_str());
        ASSERT_GE(host.fd, 0);
        EXPECT_EQ(host.Exchange("#"), '*');
        EXPECT_EQ(host.Exchange("ERASE"), '*');
        EXPECT_EQ(host.Exchange(Record('1', 0x10, {0xC0, 0xDE})), '*');
        EXPECT_EQ(host.Exchange("GO"), '*');
    }
    EXPECT_EQ(pclose(out), 0);   // exit status 0: the firmware was started
    std::ifstream image(bin, std::ios::binary);
    std::vector<uint8_t> written((std::istreambuf_iterator<char>(image)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, (std::vector<uint8_t>{0xC0, 0xDE}));
    std::ifstream text(log);
    std::string report((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
    EXPECT_NE(report.find("19200 ERASE, reply *"), std::string::npos) << report;
    remove(log.c_str());
    remove(bin.c_str());
    rmdir(dir);
}

}  // namespace
