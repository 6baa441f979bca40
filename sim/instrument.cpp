// The virtual KXM720 on a pseudo-terminal. One thread per instrument reads what
// the host writes on the master side, recognises the command by its content
// (nothing carries a terminator) and answers with one byte.
#include "sim/instrument.h"
#include "sim/line.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace sim {
namespace {

constexpr int kStartRate = 19200;
// A text that carries no length of its own ends after this much quiet.
constexpr int64_t kGapNs = 20'000'000;
// The last stretch of a timed wait is spun rather than slept.
constexpr int64_t kSpinNs = 150'000;
// Far more than the instrument's flash: a record beyond it is refused.
constexpr uint64_t kFlashSpan = 64u << 20;

int64_t NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int RateOf(speed_t s) {
    switch (s) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    case B460800: return 460800;
    case B921600: return 921600;
    default: return 0;
    }
}

int HexNibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

int HexByte(const std::string &s, size_t pos) {
    if (pos + 1 >= s.size()) return -1;
    int hi = HexNibble(s[pos]), lo = HexNibble(s[pos + 1]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// Address bytes of a record type; 0 for a type the instrument does not know.
int AddressBytes(char type) {
    switch (type) {
    case '0': case '1': case '5': case '9': return 2;
    case '2': case '6': case '8': return 3;
    case '3': case '7': return 4;
    default: return 0;
    }
}

const char *const kCommands[] = {"BAUDA", "BAUDB", "BAUDC", "BAUDD", "ERASE", "GO"};

void CloseFd(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

struct Instrument::State {
    Config cfg;
    std::string path;
    std::thread thread;
    bool everStarted = false;            // owner's thread only

    // Descriptors: written by the owner before the thread starts and after it
    // is joined; in between only the instrument thread touches them.
    int master = -1, slave = -1, wake = -1, watch = -1;
    std::atomic<bool> stopRequested{false}, disconnectRequested{false};

    mutable std::mutex mu;
    std::condition_variable cv;
    // Guarded by mu.
    std::vector<Received> commands;
    std::vector<uint8_t> flash;
    uint32_t flashBase = 0;
    int checksumErrors = 0;
    std::vector<std::string> badRecords;
    int erased = 0, rate = kStartRate, accepted = 0;
    bool go = false, closed = false, lineDown = false, running = false, portOpen = false;
    // Timing of the data lines with line-rate emulation: how late each reply
    // left after its line time, and how long the host took from a reply to the
    // first byte of its next line (the way back, its own work, the way here).
    std::vector<int64_t> replyLateNs, turnaroundNs;

    // The instrument thread's own.
    std::string pending;                 // bytes of the exchange in progress
    std::deque<int64_t> arrivedNs;       // when each byte of pending has arrived
    std::deque<bool> earlyBytes;         // which came while a reply was still owed
    bool owing = false;                  // a reply is decided or on its way, not yet at the host
    int64_t inputFreeNs = 0;             // when the host's last byte so far arrives
    std::string answering;               // the command the next reply answers
    Wire wire;                           // what the instrument sends, on its way to the host
    int64_t nextDeliveryNs = -1;         // the wire's next hand-over, -1 none
    int delaysGiven = 0;                 // late replies so far
    int64_t dataReplyDueNs = 0;          // a data line's reply on the wire: when it was due, else 0
    int curRate = kStartRate;
    bool talking = false, switched = false;
    int bangLine = 0, bangsGiven = 0;    // the line that got "!" and how often
    int acceptedAtErase = 0;             // lines accepted before the last erase
    int64_t drainedNs = 0;               // when the watch was last looked at
    size_t stale = 0;                    // leading bytes of pending sent before the host closed
    bool mute = false;                   // handling a command whose sender has closed the port
    bool listening = true;               // the host has the port open (true without the watch)
    int64_t notListeningNs = INT64_MIN / 2;  // when /proc last showed no host
    int64_t dataReplyNs = 0;             // when the last data line's reply left, 0 after anything else
    int64_t switchOnNs = 0;              // with power-on: before this the instrument is off

    explicit State(const Config &c) : cfg(c) {}

    void Run();
    bool WaitUntil(int64_t deadlineNs);
    void Idle(int64_t deadlineNs);
    void Pump();
    bool Interrupted() const {
        return stopRequested.load(std::memory_order_acquire) ||
               disconnectRequested.load(std::memory_order_acquire);
    }
    int HostRate() const;
    bool HostListening();
    bool HostHasPortOpen() const;
    void DrainWatch();
    void CloseLine();
    void SendPowerOn();
    bool ReadAvailable(bool all);
    void HandleFront(size_t n);
    size_t CompleteLength() const;
    void Handle(const std::string &text, int64_t firstNs, int64_t doneNs, bool early);
    char DataLine(const std::string &text, bool &reply);
    bool StoreRecord(const std::string &text, int &result);
    void Answer(char reply, int64_t readyNs, int lineRate);
    void Record(const Received &rec);
    int LinesAccepted() const {
        std::lock_guard<std::mutex> lock(mu);
        return accepted;
    }
};

// Sleeps to an absolute deadline while the line goes on carrying what was
// sent and what the host writes. False if woken by Stop or Disconnect.
bool Instrument::State::WaitUntil(int64_t deadlineNs) {
    for (;;) {
        if (Interrupted()) return false;
        Pump();
        if (NowNs() >= deadlineNs) return true;
        Idle(nextDeliveryNs >= 0 ? std::min(deadlineNs, nextDeliveryNs) : deadlineNs);
    }
}

// Waits until deadlineNs (-1: none), input from the host, a change of the
// host's port or a wake-up; takes in what arrived. A wake-up comes tens of
// microseconds late: the last stretch is spun, so bytes leave on time, as
// from hardware.
void Instrument::State::Idle(int64_t deadlineNs) {
    int64_t left = deadlineNs < 0 ? -1 : deadlineNs - NowNs();
    if (deadlineNs >= 0 && left <= kSpinNs) {
        while (NowNs() < deadlineNs) {}
        return;
    }
    timespec ts = {0, 0};
    if (left > 0) {
        left -= kSpinNs;
        ts = {time_t(left / 1'000'000'000), long(left % 1'000'000'000)};
    }
    pollfd fds[3] = {{wake, POLLIN, 0}, {master, POLLIN, 0}, {watch, POLLIN, 0}};
    if (ppoll(fds, 3, deadlineNs < 0 ? nullptr : &ts, nullptr) <= 0) return;   // time up, EINTR
    if (fds[0].revents & POLLIN) {
        uint64_t v;
        if (read(wake, &v, sizeof v) < 0) {}
    }
    if (fds[2].revents) DrainWatch();
    if (fds[1].revents & POLLIN) {
        ReadAvailable(false);
        DrainWatch();
    } else if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        CloseLine();   // cannot happen while our own slave descriptor is open
    }
}

// Hands the host what the line has brought by now; lost while no one has the
// port open, as on a real line.
void Instrument::State::Pump() {
    if (master < 0) {
        nextDeliveryNs = -1;
        return;
    }
    std::string out;
    int64_t now = NowNs();
    nextDeliveryNs = wire.Deliver(now, out);
    if (out.empty()) return;
    if (now - drainedNs > 200'000) DrainWatch();   // the host may have left meanwhile
    const bool heard = master >= 0 && HostListening();
    if (heard && write(master, out.data(), out.size()) < 0) {}
    if (!wire.Empty()) return;
    if (heard && dataReplyDueNs != 0) {
        dataReplyNs = NowNs();
        std::lock_guard<std::mutex> lock(mu);
        replyLateNs.push_back(dataReplyNs - dataReplyDueNs);
    }
    dataReplyDueNs = 0;
    owing = false;
}

int Instrument::State::HostRate() const {
    termios t;
    if (slave < 0 || tcgetattr(slave, &t) != 0) return 0;
    return RateOf(cfgetospeed(&t));
}

// Whether a descriptor other than our own is open on the slave: the host's
// port. inotify events coalesce, so opens and closes cannot simply be counted.
bool Instrument::State::HostHasPortOpen() const {
    struct stat own;
    if (fstat(slave, &own) != 0) return true;
    auto scan = [&](int pid) {
        char dirPath[64];
        snprintf(dirPath, sizeof dirPath, "/proc/%d/fd", pid);
        DIR *d = opendir(dirPath);
        if (d == nullptr) return false;
        bool found = false;
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
            if (pid == getpid() && (atoi(e->d_name) == slave || atoi(e->d_name) == dirfd(d))) continue;
            struct stat st;
            if (fstatat(dirfd(d), e->d_name, &st, 0) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == own.st_rdev) {
                found = true;
                break;
            }
        }
        closedir(d);
        return found;
    };
    if (scan(getpid())) return true;   // tests run the host in-process
    DIR *proc = opendir("/proc");
    if (proc == nullptr) return true;
    bool found = false;
    while (dirent *e = readdir(proc)) {
        int pid = atoi(e->d_name);
        if (pid > 0 && pid != getpid() && scan(pid)) {
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
}

// Follows the host's opens and closes of the slave: what the instrument sends
// while no one has the port open is lost, and a port opens with empty input,
// as on a real line.
void Instrument::State::DrainWatch() {
    if (watch < 0) return;
    drainedNs = NowNs();
    alignas(inotify_event) char buf[4096];
    struct Events {
        bool any = false, opened = false, closedLast = false;
    };
    // One batch of events, in order.
    auto drain = [&] {
        Events e;
        ssize_t got;
        while ((got = read(watch, buf, sizeof buf)) > 0) {
            e.any = true;
            for (ssize_t off = 0; off + ssize_t(sizeof(inotify_event)) <= got;) {
                const auto *ev = reinterpret_cast<const inotify_event *>(buf + off);
                if (ev->mask & IN_CLOSE) e.closedLast = true;
                if (ev->mask & IN_OPEN) e.opened = true, e.closedLast = false;
                off += ssize_t(sizeof(inotify_event) + ev->len);
            }
        }
        return e;
    };
    const Events first = drain();
    if (!first.any) return;
    // Events coalesce, so any open or close counts as a new session, which
    // begins with empty input: what already reached the host's side is gone.
    if (slave >= 0) tcflush(slave, TCIFLUSH);
    wire.DropArrived(NowNs());
    // What the host wrote before it closed was answered into a closed port on
    // a real line: the instrument still acts on it, but the reply is lost and
    // must not reach whoever opens the port next. A read of the master hands
    // over every byte written so far. If an open shows in a second look, the
    // next opener may have written some of them: they are taken as live.
    // Otherwise they are stale unless the writer still holds the port (someone
    // else opened and closed it): the scan finds a holder, and an open seen
    // after the scan means the holder it found may be the next opener.
    size_t written = 0;
    bool mixed = false;
    if (first.closedLast && master >= 0) {
        ReadAvailable(true);
        written = pending.size();
        mixed = drain().opened;
    }
    listening = HostHasPortOpen();
    if (written > 0 && !mixed) {
        const Events during = drain();
        if (!listening || during.opened) stale = written;
        if (during.any) listening = HostHasPortOpen();
    }
    std::lock_guard<std::mutex> lock(mu);
    portOpen = listening;
    cv.notify_all();
}

// The kernel announces an open before the opener's descriptor shows in
// /proc, so a "no one listens" taken right after an event may be stale. A
// close is announced after the descriptor is gone: "listening" needs no check.
bool Instrument::State::HostListening() {
    // A paced line asks once a character: the scan of /proc is not repeated
    // more often than every 2 ms.
    if (listening || watch < 0 || slave < 0 || NowNs() - notListeningNs < 2'000'000) return listening;
    notListeningNs = NowNs();
    if (HostHasPortOpen()) {
        listening = true;
        std::lock_guard<std::mutex> lock(mu);
        portOpen = true;
    }
    return listening;
}

// Marks the line closed before the host can see the hangup, then closes.
void Instrument::State::CloseLine() {
    {
        std::lock_guard<std::mutex> lock(mu);
        closed = true;
    }
    CloseFd(master);
    CloseFd(slave);
    CloseFd(watch);
    std::lock_guard<std::mutex> lock(mu);
    lineDown = true;
    cv.notify_all();
}

void Instrument::State::Record(const Received &rec) {
    std::lock_guard<std::mutex> lock(mu);
    commands.push_back(rec);
}

void Instrument::State::SendPowerOn() {
    DrainWatch();
    if (!HostListening()) return;
    if (cfg.ignoreWrongRate && HostRate() != curRate) return;   // garbage on the host's side
    wire.Send(cfg.powerOnText, NowNs(), curRate);
    Pump();
}

// Sends noise and the reply byte once the command has arrived (readyNs). A
// late reply leaves later, to whoever has the port open then; any other to a
// command whose sender has closed the port is lost.
void Instrument::State::Answer(char reply, int64_t readyNs, int lineRate) {
    const bool chosen = cfg.delayOn.empty() || answering.compare(0, cfg.delayOn.size(), cfg.delayOn) == 0;
    const bool late = cfg.replyDelayMs > 0 && chosen && (cfg.delayCount == 0 || delaysGiven < cfg.delayCount);
    if (mute && !late) return;
    if (late) {
        ++delaysGiven;
        readyNs = std::max(readyNs, NowNs()) + int64_t(cfg.replyDelayMs) * 1'000'000;
        if (!WaitUntil(readyNs)) return;
    }
    std::string out = cfg.noise;
    out += reply;
    if (master < 0) return;
    wire.Send(out, readyNs, lineRate);
    if (cfg.lineRate && !answering.empty() && answering[0] == 'S')
        dataReplyDueNs = readyNs + int64_t(out.size()) * CharacterNs(lineRate);
    Pump();
}

// How many bytes of pending form one complete command; 0 while more must come.
size_t Instrument::State::CompleteLength() const {
    const std::string &p = pending;
    if (p[0] == '#') return 1;
    for (const char *c : kCommands) {
        size_t n = strlen(c);
        if (p.compare(0, n, c) == 0) return n;
        if (p.size() < n && std::string_view(c).substr(0, p.size()) == p) return 0;
    }
    if (p[0] == 'S' && p.size() >= 4) {
        int count = HexByte(p, 2);
        if (count >= 0) {
            size_t total = 4 + 2 * size_t(count);
            return p.size() >= total ? total : 0;
        }
    }
    return 0;   // the quiet gap decides
}

// Appends what the host has written to pending; true if anything came. With
// all, reads until the pseudo-terminal reports nothing left: an empty read
// first waits for the bytes still on their way through the kernel.
bool Instrument::State::ReadAvailable(bool all) {
    bool any = false;
    char buf[4096];
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) {
            // Paced, each byte arrives one character time after the one before.
            const int64_t now = NowNs(), charNs = cfg.lineRate ? CharacterNs(curRate) : 0;
            for (ssize_t i = 0; i < n; ++i) {
                inputFreeNs = std::max(inputFreeNs, now) + charNs;
                arrivedNs.push_back(inputFreeNs);
                earlyBytes.push_back(owing);
            }
            pending.append(buf, size_t(n));
            any = true;
            if (!all && size_t(n) < sizeof buf) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    return any;
}

// Takes the first n bytes of pending as one command.
void Instrument::State::HandleFront(size_t n) {
    std::string text = pending.substr(0, n);
    pending.erase(0, n);
    const int64_t charNs = cfg.lineRate ? CharacterNs(curRate) : 0;
    const int64_t first = arrivedNs.front() - charNs, done = arrivedNs[n - 1];
    arrivedNs.erase(arrivedNs.begin(), arrivedNs.begin() + ptrdiff_t(n));
    const bool early = earlyBytes.front();
    earlyBytes.erase(earlyBytes.begin(), earlyBytes.begin() + ptrdiff_t(n));
    mute = n <= stale;
    stale = stale > n ? stale - n : 0;
    owing = cfg.answers;
    Handle(text, first, done, early);
    if (wire.Empty()) owing = false;   // no reply, or one that was lost
    mute = false;
}

// Checks an S-record and writes its data into the flash. result: 0 good,
// 1 checksum error, 2 malformed or out of range.
bool Instrument::State::StoreRecord(const std::string &text, int &result) {
    result = 2;
    int addrBytes = text.size() >= 2 ? AddressBytes(text[1]) : 0;
    int count = HexByte(text, 2);
    if (addrBytes == 0 || count < addrBytes + 1 || text.size() != 4 + 2 * size_t(count))
        return false;
    uint8_t bytes[256];   // count byte, address, data; the count is one byte
    bytes[0] = uint8_t(count);
    unsigned sum = uint8_t(count);
    for (int i = 1; i <= count; ++i) {
        int b = HexByte(text, 2 + 2 * size_t(i));
        if (b < 0) return false;
        bytes[size_t(i)] = uint8_t(b);
        sum += unsigned(b);
    }
    if ((sum & 0xFF) != 0xFF) {
        result = 1;
        return false;
    }
    result = 0;
    if (text[1] != '1' && text[1] != '2' && text[1] != '3') return true;   // no data
    uint32_t addr = 0;
    for (int i = 1; i <= addrBytes; ++i) addr = (addr << 8) | bytes[size_t(i)];
    size_t dataLen = size_t(count - addrBytes - 1);
    if (dataLen == 0) return true;
    const uint8_t *data = bytes + 1 + addrBytes;

    std::lock_guard<std::mutex> lock(mu);
    uint64_t lo = flash.empty() ? addr : std::min<uint64_t>(flashBase, addr);
    uint64_t hi = flash.empty() ? uint64_t(addr) + dataLen
                                : std::max<uint64_t>(uint64_t(flashBase) + flash.size(), uint64_t(addr) + dataLen);
    if (hi - lo > kFlashSpan) {
        result = 2;
        return false;
    }
    if (flash.empty()) {
        flashBase = addr;
    } else if (lo < flashBase) {
        flash.insert(flash.begin(), size_t(flashBase - lo), 0xFF);
        flashBase = uint32_t(lo);
    }
    if (flash.size() < hi - lo) flash.resize(size_t(hi - lo), 0xFF);
    std::copy(data, data + dataLen, flash.begin() + (addr - flashBase));
    return true;
}

// Decides the reply to a data line; reply is false when none goes out.
char Instrument::State::DataLine(const std::string &text, bool &reply) {
    int line = LinesAccepted() - acceptedAtErase + 1;
    reply = true;
    if (cfg.silentLine == line) {
        reply = false;
        return 0;
    }
    if (cfg.bangForever) return '!';
    if (cfg.bangLine == line) {
        if (bangLine != line) bangLine = line, bangsGiven = 0;
        if (bangsGiven < cfg.bangCount) {
            ++bangsGiven;
            return '!';
        }
    }
    if (cfg.badLine == line) return cfg.badReply;
    int result;
    StoreRecord(text, result);
    std::lock_guard<std::mutex> lock(mu);
    if (result == 1) {
        ++checksumErrors;
        badRecords.push_back(text);
        return '?';
    }
    if (result == 2) return '?';
    ++accepted;
    return '*';
}

void Instrument::State::Handle(const std::string &text, int64_t first, int64_t done, bool early) {
    if (cfg.powerOn && first < switchOnNs) return;   // switched off: nothing hears it
    answering = text;
    if (dataReplyNs != 0 && text[0] == 'S') {
        std::lock_guard<std::mutex> lock(mu);
        turnaroundNs.push_back(first - dataReplyNs);
    }
    dataReplyNs = 0;
    Received rec{text, curRate, HostRate(), 0, early};
    if (!cfg.answers) {
        Record(rec);
        return;
    }
    if (cfg.ignoreWrongRate && rec.hostRate != curRate) {
        Record(rec);   // garbled on the line: nothing the instrument understands
        return;
    }
    if (!cfg.disconnectOn.empty() && text.compare(0, cfg.disconnectOn.size(), cfg.disconnectOn) == 0) {
        Record(rec);
        CloseLine();
        return;
    }
    bool reply = true;
    char byte = '?';
    int newRate = 0;
    if (text == "#") {
        talking = true;
        reply = !cfg.silentHash && !(switched && cfg.silentHashAfterSwitch);
        byte = cfg.hashReply;
    } else if (text.size() == 5 && text.compare(0, 4, "BAUD") == 0 && text[4] >= 'A' && text[4] <= 'D') {
        static const int rates[] = {19200, 38400, 57600, 115200};
        reply = !cfg.silentBaud;
        byte = cfg.baudReply;
        if (reply && byte == '*') newRate = rates[text[4] - 'A'];
    } else if (text == "ERASE") {
        Record(rec);   // seen before the wait, so a test can follow the erase
        int64_t start = NowNs();
        if (cfg.disconnectInErase) {
            if (WaitUntil(start + int64_t(cfg.eraseMs) * 500'000)) CloseLine();
            return;
        }
        if (!WaitUntil(start + int64_t(cfg.eraseMs) * 1'000'000)) return;
        {
            std::lock_guard<std::mutex> lock(mu);
            ++erased;
            acceptedAtErase = accepted;   // a new update numbers its lines from 1
            bangLine = bangsGiven = 0;
            flash.clear();
            flashBase = 0;
            if (!cfg.silentErase) commands.back().reply = cfg.eraseReply;
        }
        if (!cfg.silentErase) Answer(cfg.eraseReply, NowNs(), curRate);
        return;
    } else if (text == "GO") {
        reply = !cfg.silentGo;
        byte = cfg.goReply;
    } else if (text[0] == 'S') {
        if (cfg.disconnectLine > 0 && LinesAccepted() - acceptedAtErase + 1 == cfg.disconnectLine) {
            Record(rec);
            CloseLine();
            return;
        }
        byte = DataLine(text, reply);
    }
    if (reply) rec.reply = byte;
    {
        std::lock_guard<std::mutex> lock(mu);
        commands.push_back(rec);
        if (text == "GO" && reply && byte == '*') {
            go = true;
            cv.notify_all();
        }
    }
    // The "*" to a rate switch still goes out at the old rate; the switch is
    // public before it, so whoever sees the "*" sees the new rate.
    int replyRate = curRate;
    if (newRate != 0) {
        curRate = newRate;
        switched = true;
        std::lock_guard<std::mutex> lock(mu);
        rate = newRate;
    }
    // Held before the reply leaves: nothing the host sends after it gets through.
    if (reply && !cfg.holdAfter.empty() && text.compare(0, cfg.holdAfter.size(), cfg.holdAfter) == 0 && slave >= 0)
        tcflow(slave, TCOOFF);
    if (reply) Answer(byte, done, replyRate);
}

void Instrument::State::Run() {
    // The default 50 us timer slack would make every emulated reply late by as
    // much: 0.7 % of a data line's line time at 115200 baud.
    prctl(PR_SET_TIMERSLACK, 1UL);
    int64_t nextPowerOn = cfg.powerOn ? NowNs() + int64_t(cfg.powerOnDelayMs) * 1'000'000 : -1;
    switchOnNs = nextPowerOn;
    int64_t interval = int64_t(std::max(cfg.powerOnIntervalMs, 1)) * 1'000'000;
    wire.Configure(cfg.lineRate, cfg.uartTrigger, cfg.adapterLatencyMs);
    for (;;) {
        if (stopRequested.load(std::memory_order_acquire)) break;
        if (disconnectRequested.load(std::memory_order_acquire) && master >= 0) CloseLine();

        Pump();
        int64_t deadline = nextDeliveryNs;
        const int64_t now = NowNs();
        auto until = [&](int64_t t) { deadline = deadline < 0 ? t : std::min(deadline, t); };
        if (master >= 0 && nextPowerOn >= 0 && !talking) {
            if (now >= nextPowerOn) {
                SendPowerOn();
                nextPowerOn += interval * ((now - nextPowerOn) / interval + 1);
                continue;
            }
            until(nextPowerOn);
        }
        // A command is taken once its last byte has arrived; a text that
        // carries no length of its own once the line has been quiet.
        if (master >= 0 && !pending.empty()) {
            const size_t n = CompleteLength();
            const int64_t due = n > 0 ? arrivedNs[n - 1] : arrivedNs.back() + kGapNs;
            if (now >= due) {
                HandleFront(n > 0 ? n : pending.size());
                continue;
            }
            until(due);
        }
        Idle(deadline);
    }
}

Instrument::Instrument(const Config &config) : state(new State(config)) {}

Instrument::~Instrument() {
    Stop();
    delete state;
}

int Instrument::Start() {
    State &s = *state;
    if (s.everStarted) return -1;
    s.everStarted = true;
    auto fail = [&s] {
        CloseFd(s.master);
        CloseFd(s.slave);
        CloseFd(s.wake);
        CloseFd(s.watch);
        std::lock_guard<std::mutex> lock(s.mu);
        s.closed = true;
        return -1;
    };
    s.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (s.master < 0 || grantpt(s.master) != 0 || unlockpt(s.master) != 0) return fail();
    char name[128];
    if (ptsname_r(s.master, name, sizeof name) != 0) return fail();
    s.path = name;
    // Our own descriptor keeps the line up before and between the host's opens
    // and shows us the rate the host set. It takes no lock.
    s.slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (s.slave < 0) return fail();
    termios t;
    if (tcgetattr(s.slave, &t) != 0) return fail();
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, B19200);
    cfsetospeed(&t, B19200);
    if (tcsetattr(s.slave, TCSANOW, &t) != 0) return fail();
    s.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (s.wake < 0) return fail();
    // Without the watch the host counts as always listening.
    s.watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (s.watch >= 0 && inotify_add_watch(s.watch, name, IN_OPEN | IN_CLOSE) < 0) CloseFd(s.watch);
    s.listening = s.watch < 0;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        s.running = true;
    }
    s.thread = std::thread([&s] { s.Run(); });
    return 0;
}

void Instrument::Stop() {
    State &s = *state;
    if (s.thread.joinable()) {
        s.stopRequested.store(true, std::memory_order_release);
        uint64_t one = 1;
        if (write(s.wake, &one, sizeof one) < 0) {}
        s.thread.join();
    }
    CloseFd(s.master);
    CloseFd(s.slave);
    CloseFd(s.watch);
    CloseFd(s.wake);
    std::lock_guard<std::mutex> lock(s.mu);
    s.running = false;
    s.closed = true;
    s.lineDown = true;
    s.cv.notify_all();
}

void Instrument::Disconnect() {
    State &s = *state;
    std::unique_lock<std::mutex> lock(s.mu);
    if (!s.running) return;
    s.disconnectRequested.store(true, std::memory_order_release);
    uint64_t one = 1;
    if (write(s.wake, &one, sizeof one) < 0) {}
    s.cv.wait(lock, [&s] { return s.lineDown || !s.running; });
}

const char *Instrument::SlavePath() const { return state->path.c_str(); }

bool Instrument::WaitForGo(int timeoutMs) {
    State &s = *state;
    std::unique_lock<std::mutex> lock(s.mu);
    s.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&s] { return s.go || s.closed; });
    return s.go;
}

bool Instrument::WaitForPortClosed(int timeoutMs) {
    State &s = *state;
    std::unique_lock<std::mutex> lock(s.mu);
    return s.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&s] { return !s.portOpen || s.lineDown; });
}

std::vector<Received> Instrument::Commands() const {
    std::lock_guard<std::mutex> lock(state->mu);
    return state->commands;
}

std::vector<uint8_t> Instrument::FlashImage() const {
    std::lock_guard<std::mutex> lock(state->mu);
    return state->flash;
}

uint32_t Instrument::FlashBase() const {
    std::lock_guard<std::mutex> lock(state->mu);
    return state->flashBase;
}

int Instrument::ChecksumErrors() const {
    std::lock_guard<std::mutex> lock(state->mu);
    return state->checksumErrors;
}

std::vector<std::string> Instrument::ChecksumErrorLines() const {
    std::lock_guard<std::mutex> lock(state->mu);
    return state->badRecords;
}

int Instrument::Erased() const {
    std::lock_guard<std::mutex> lock(state->mu);
    return state->erased;
}

int Instrument::Rate() const {
    std::lock_guard<std::mutex> lock(state->mu);
    return state->rate;
}

int Instrument::LinesAccepted() const {
    std::lock_guard<std::mutex> lock(state->mu);
    return state->accepted;
}

bool Instrument::Started() const {
    std::lock_guard<std::mutex> lock(state->mu);
    return state->go;
}

bool Instrument::Closed() const {
    std::lock_guard<std::mutex> lock(state->mu);
    return state->closed;
}

namespace {

// "median m, mean a, p90 x, p99 y, max z" in microseconds; empty without samples.
std::string Spread(std::vector<int64_t> ns) {
    if (ns.empty()) return std::string();
    std::sort(ns.begin(), ns.end());
    double sum = 0;
    for (int64_t v : ns) sum += double(v);
    auto at = [&ns](size_t permille) { return double(ns[std::min(ns.size() - 1, ns.size() * permille / 1000)]) / 1e3; };
    char text[160];
    snprintf(text, sizeof text, "median %.1f, mean %.1f, p90 %.1f, p99 %.1f, max %.1f (%zu)", at(500),
             sum / double(ns.size()) / 1e3, at(900), at(990), double(ns.back()) / 1e3, ns.size());
    return text;
}

}  // namespace

int Instrument::WriteReport(const char *logPath, const char *imagePath) const {
    std::vector<int64_t> replyLate, turnaround;
    std::vector<Received> cmds;
    std::vector<uint8_t> image;
    std::vector<std::string> badRecords;
    uint32_t base;
    int errors, erased, accepted;
    bool go;
    {
        std::lock_guard<std::mutex> lock(state->mu);
        cmds = state->commands;
        image = state->flash;
        badRecords = state->badRecords;
        base = state->flashBase;
        errors = state->checksumErrors;
        erased = state->erased;
        accepted = state->accepted;
        go = state->go;
        replyLate = state->replyLateNs;
        turnaround = state->turnaroundNs;
    }
    int rc = 0;
    if (logPath != nullptr && *logPath != '\0') {
        FILE *f = fopen(logPath, "w");
        if (f == nullptr) return -1;
        // Runs of confirmed data lines at one rate shrink to a count; everything
        // else is shown as received, with the rate in force and the reply.
        auto reply = [](char r) { return r == 0 ? std::string("none") : std::string(1, r); };
        size_t i = 0;
        while (i < cmds.size()) {
            const Received &c = cmds[i];
            bool plainData = !c.text.empty() && c.text[0] == 'S' && c.reply == '*' && c.hostRate == c.rate && !c.early;
            if (plainData) {
                size_t j = i, bytes = 0;
                while (j < cmds.size() && !cmds[j].text.empty() && cmds[j].text[0] == 'S' &&
                       cmds[j].reply == '*' && cmds[j].rate == c.rate && cmds[j].hostRate == c.rate &&
                       !cmds[j].early)
                    bytes += cmds[j++].text.size();
                fprintf(f, "%d data lines: %zu (%zu characters), reply *\n", c.rate, j - i, bytes);
                i = j;
                continue;
            }
            fprintf(f, "%d %s, reply %s", c.rate, c.text.c_str(), reply(c.reply).c_str());
            if (c.hostRate != c.rate) fprintf(f, " (host at %d: garbled)", c.hostRate);
            if (c.early) fprintf(f, " (sent before the last reply came)");
            fputc('\n', f);
            ++i;
        }
        fprintf(f, "lines accepted: %d\nchecksum errors: %d\n", accepted, errors);
        for (const std::string &bad : badRecords) fprintf(f, "checksum error: %s\n", bad.c_str());
        fprintf(f, "erased: %d\nstarted: %s\nflash: %zu bytes from 0x%08X\n", erased, go ? "yes" : "no",
                image.size(), unsigned(base));
        if (!replyLate.empty())
            fprintf(f, "reply after its line time, us: %s\n", Spread(replyLate).c_str());
        if (!turnaround.empty())
            fprintf(f, "from a reply to the next line, us: %s\n", Spread(turnaround).c_str());
        if (fclose(f) != 0) rc = -1;
    }
    if (imagePath != nullptr && *imagePath != '\0') {
        FILE *f = fopen(imagePath, "wb");
        if (f == nullptr) return -1;
        if (!image.empty() && fwrite(image.data(), 1, image.size(), f) != image.size()) rc = -1;
        if (fclose(f) != 0) rc = -1;
    }
    return rc;
}

}  // namespace sim
