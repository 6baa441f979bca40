// The virtual instrument's end of the line: the pseudo-terminal it opens and
// closes, the rate the host set on it, and whether the host has the port open
// (inotify for the opens and closes, /proc for who holds it); the owner's
// start, stop and waits.
#include "sim/state.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace sim {
namespace {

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

}  // namespace

void CloseFd(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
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

// Follows the host's opens, closes and writes of the slave: what the
// instrument sends while no one has the port open is lost, and a port opens
// with empty input, as on a real line.
//
// The host's bytes reach the master side only when the kernel's worker has
// moved them, which on a loaded machine can take hundreds of milliseconds,
// so the bytes alone cannot tell which session wrote them. The watch can: its
// events come in the host's own system calls, in order. But a write is
// reported when the call ends, after its bytes were handed to the worker: a
// read can bring them before the watch shows the write.
void Instrument::State::DrainWatch() {
    if (watch < 0) return;
    const int64_t lastLookNs = drainedNs, wroteBeforeNs = writeSeenNs;
    drainedNs = NowNs();
    alignas(inotify_event) char buf[4096];
    struct Events {
        bool session = false;          // an open or a close: a new session
        bool opened = false, closedLast = false, closed = false;
        bool reopened = false;         // an open after a close
        bool wrote = false;            // a write (by anyone)
        bool wroteSinceOpen = false;   // a write after the last open
        bool wroteSinceReopen = false; // a write after an open after a close
        bool wroteThenClosed = false;  // a write, and a close after it
    };
    // One batch of events, in order.
    auto drain = [&] {
        Events e;
        ssize_t got;
        while ((got = read(watch, buf, sizeof buf)) > 0) {
            for (ssize_t off = 0; off + ssize_t(sizeof(inotify_event)) <= got;) {
                const auto *ev = reinterpret_cast<const inotify_event *>(buf + off);
                if (ev->mask & IN_MODIFY) {
                    // Bytes read since the last look may be this write's own:
                    // then when it was made is not known.
                    if (hostWroteNs == 0 && gotNs <= lastLookNs) hostWroteNs = NowNs();
                    writeSeenNs = NowNs();
                    e.wrote = true;
                    e.wroteSinceOpen = e.wroteSinceOpen || e.opened;
                    e.wroteSinceReopen = e.wroteSinceReopen || e.reopened;
                }
                if (ev->mask & IN_CLOSE) {
                    e.session = e.closed = e.closedLast = true;
                    e.wroteThenClosed = e.wroteThenClosed || e.wrote;
                }
                if (ev->mask & IN_OPEN) {
                    e.reopened = e.reopened || e.closed;
                    e.session = e.opened = true, e.closedLast = e.wroteSinceOpen = false;
                }
                off += ssize_t(sizeof(inotify_event) + ev->len);
            }
        }
        return e;
    };
    const Events first = drain();
    if (!first.session) return;   // writes only: their bytes come as input
    Event(first.closedLast ? "the host closed the port" : first.opened ? "the host opened the port"
                                                                       : "the host's port changed");
    // Events coalesce, so any open or close counts as a new session, which
    // begins with empty input: what already reached the host's side is gone.
    if (slave >= 0) tcflush(slave, TCIFLUSH);
    wire.DropArrived(NowNs());
    // A reply dropped with them is owed to no one: the next opener's first
    // command does not come "before the last reply". One still being decided
    // (a late reply's wait) is owed until it goes out.
    if (!handling && wire.Empty()) owing = false;
    // What the host wrote before it closed was answered into a closed port on
    // a real line: the instrument still acts on it, but the reply is lost and
    // must not reach whoever opens the port next. A read of the master hands
    // over every byte written so far. If the next opener wrote too (a write
    // after its open, in this look or the next), some of them may be its own:
    // they are taken as live. Otherwise they are stale if the port was opened
    // again after the close, or no one holds it; else the writer still holds
    // it (someone else opened and closed it) and they are live. The scan finds
    // a holder, and an open seen after the scan means the holder it found may
    // be the next opener.
    //
    // A host's write reaches this side whole. So when a read brought bytes
    // after the last write the watch showed, and no write came before the
    // close in this look, every byte written before the close was in pending
    // already: what this read brings was written after it, and is live.
    size_t written = 0;
    bool mixed = false, reopened = first.reopened;
    if (first.closed && master >= 0) {
        const bool allIn = !first.wroteThenClosed && (wroteBeforeNs == 0 || gotNs > wroteBeforeNs);
        const size_t had = pending.size();
        ReadAvailable(true);
        written = allIn ? had : pending.size();
        const Events second = drain();
        // The first look held a close: an open in the second is a new session.
        mixed = first.wroteSinceReopen || (first.reopened && second.wrote) || second.wroteSinceOpen;
        reopened = reopened || second.opened;
    }
    listening = HostHasPortOpen();
    if (written > 0 && !mixed) {
        const Events during = drain();
        if (!listening || reopened || during.opened) stale = written;
        if (during.session) listening = HostHasPortOpen();
    }
    if (written > 0)
        Event(std::to_string(written) + (stale > 0 ? " bytes written before the close" : " bytes taken as live"));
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

void Instrument::State::RemoveLink() {
    if (linkMade) unlink(cfg.link.c_str());
    linkMade = false;
}

void Instrument::State::CloseDescriptors() {
    RemoveLink();
    CloseFd(master);
    CloseFd(slave);
    CloseFd(watch);
    CloseFd(wake);
}

// Ends the thread's wait at once, to look at the requests.
void Instrument::State::Wake() {
    uint64_t one = 1;
    if (write(wake, &one, sizeof one) < 0) {}
}

// Marks the line closed before the host can see the hangup, then closes.
void Instrument::State::CloseLine() {
    {
        std::lock_guard<std::mutex> lock(mu);
        closed = true;
    }
    RemoveLink();
    CloseFd(master);
    CloseFd(slave);
    CloseFd(watch);
    std::lock_guard<std::mutex> lock(mu);
    lineDown = true;
    cv.notify_all();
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
        s.CloseDescriptors();
        std::lock_guard<std::mutex> lock(s.mu);
        s.closed = true;
        return -1;
    };
    s.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (s.master < 0 || grantpt(s.master) != 0 || unlockpt(s.master) != 0) return fail();
    char name[128];
    if (ptsname_r(s.master, name, sizeof name) != 0) return fail();
    s.path = name;
    if (!s.cfg.link.empty()) {
        unlink(s.cfg.link.c_str());
        if (symlink(name, s.cfg.link.c_str()) != 0) return fail();
        s.linkMade = true;
    }
    // Our own descriptor keeps the line up before and between the host's opens
    // and shows us the rate the host set. It takes no lock.
    s.slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (s.slave < 0) return fail();
    termios t;
    if (tcgetattr(s.slave, &t) != 0) return fail();
    if (!s.cfg.kernelDefaults) {
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
    }
    cfsetispeed(&t, B19200);
    cfsetospeed(&t, B19200);
    if (tcsetattr(s.slave, TCSANOW, &t) != 0) return fail();
    s.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (s.wake < 0) return fail();
    // Without the watch the host counts as always listening.
    s.watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (s.watch >= 0 && inotify_add_watch(s.watch, name, IN_OPEN | IN_CLOSE | IN_MODIFY) < 0) CloseFd(s.watch);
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
        s.Wake();
        s.thread.join();
    }
    s.CloseDescriptors();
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
    s.Wake();
    s.cv.wait(lock, [&s] { return s.lineDown || !s.running; });
}

void Instrument::SwitchOn() {
    State &s = *state;
    std::lock_guard<std::mutex> lock(s.mu);
    if (!s.running) return;
    s.switchOnRequested.store(true, std::memory_order_release);
    s.Wake();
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

bool Instrument::WaitForCommands(size_t n, int timeoutMs) {
    State &s = *state;
    std::unique_lock<std::mutex> lock(s.mu);
    return s.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [&s, n] { return s.commands.size() >= n || s.closed; }) &&
           s.commands.size() >= n;
}

}  // namespace sim
