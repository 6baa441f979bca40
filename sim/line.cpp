// The serial line of the virtual instrument: the time each byte takes on the
// wire and the pieces the host's side hands over (Wire), the line's options,
// and the instrument thread's waits while the line carries bytes both ways.
#include "sim/line.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <poll.h>
#include <unistd.h>

#include "sim/instrument.h"
#include "sim/state.h"

namespace sim {
namespace {

// The kernel's delay worth a note: more than a scheduler's time slice.
constexpr int64_t kKernelLateNs = 20'000'000;

constexpr int64_t kNever = INT64_MAX;
// A 16550's receive FIFO, and what an FTDI-style adapter sends in one USB packet.
constexpr size_t kUartFifo = 16;
constexpr size_t kAdapterPacket = 62;
// A UART hands over a FIFO below its trigger level after this many character times of quiet.
constexpr int64_t kUartTimeoutChars = 4;

bool Number(const std::string &s, int lo, int hi, int *out) {
    if (s.empty()) return false;
    char *end;
    errno = 0;
    long v = strtol(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *out = int(v);
    return true;
}

}  // namespace

int64_t NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t CharacterNs(int rate) { return rate > 0 ? int64_t(10) * 1'000'000'000 / rate : 0; }

void Wire::Configure(bool pacedLine, int uartTrigger, int adapterLatencyMs) {
    paced = pacedLine;
    uart = uartTrigger > 0 && adapterLatencyMs <= 0;
    latencyNs = adapterLatencyMs > 0 ? int64_t(adapterLatencyMs) * 1'000'000 : 0;
    trigger = latencyNs > 0 ? kAdapterPacket : uart ? std::min(size_t(uartTrigger), kUartFifo) : 1;
}

void Wire::Send(const std::string &bytes, int64_t notBeforeNs, int rate) {
    const int64_t charNs = CharacterNs(rate);
    int64_t t = std::max(notBeforeNs, transmitterFreeNs);
    for (char c : bytes) {
        if (paced) t += charNs;
        wire.push_back({c, t, charNs});
    }
    transmitterFreeNs = t;
}

int64_t Wire::HandOverNs() const {
    if (held.empty()) return kNever;
    if (latencyNs > 0) return heldFirstNs + latencyNs;
    if (uart) return heldLastNs + kUartTimeoutChars * heldCharNs;
    return heldLastNs;
}

int64_t Wire::Deliver(int64_t nowNs, std::string &out, int64_t *lateNs) {
    auto give = [&](int64_t dueNs) {
        out += held;
        held.clear();
        if (lateNs) *lateNs = std::max(*lateNs, nowNs - dueNs);
    };
    for (;;) {
        const int64_t arrives = wire.empty() ? kNever : wire.front().doneNs;
        const int64_t handOver = HandOverNs();
        const int64_t next = std::min(arrives, handOver);
        if (next == kNever) return -1;
        if (next > nowNs) return next;
        if (handOver <= arrives) {
            give(handOver);
            continue;
        }
        const Byte b = wire.front();
        wire.pop_front();
        if (held.empty()) heldFirstNs = b.doneNs;
        held += b.c;
        heldLastNs = b.doneNs;
        heldCharNs = b.charNs;
        if (held.size() >= trigger) give(b.doneNs);
    }
}

void Wire::DropArrived(int64_t nowNs) {
    std::string gone;
    Deliver(nowNs, gone);
    held.clear();
}

bool ApplyLineOptions(const std::vector<std::string> &args, Config *config, std::string *bad) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &name = args[i];
        auto fail = [&] {
            if (bad) *bad = name + (i + 1 < args.size() ? " " + args[i + 1] : std::string());
            return false;
        };
        if (name == "--line-rate") {
            config->lineRate = true;
            continue;
        }
        if (i + 1 >= args.size()) return fail();
        const std::string &value = args[i + 1];
        if (name == "--uart-trigger") {
            int n;
            if (!Number(value, 1, 14, &n) || (n != 1 && n != 4 && n != 8 && n != 14)) return fail();
            config->uartTrigger = n;
        } else if (name == "--usb-latency") {
            if (!Number(value, 1, 255, &config->adapterLatencyMs)) return fail();
        } else if (name == "--late") {
            // CMD:MS or CMD:MS:COUNT; CMD itself may hold no ':'.
            size_t a = value.find(':');
            if (a == std::string::npos || a == 0) return fail();
            size_t b = value.find(':', a + 1);
            int ms, count = 0;
            if (!Number(value.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1), 0, 600000, &ms))
                return fail();
            if (b != std::string::npos && !Number(value.substr(b + 1), 1, INT_MAX, &count)) return fail();
            config->delayOn = value.substr(0, a);
            config->replyDelayMs = ms;
            config->delayCount = count;
        } else {
            return fail();
        }
        ++i;
    }
    return true;
}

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
// host's port or a wake-up; takes in what arrived. It sleeps to the deadline
// and never spins: at a real-time priority a spinning thread keeps its core
// from everything of lower priority (the host under test, the kernel's worker
// that carries the pseudo-terminal's bytes, the tests) and from the other
// instruments of its own, and a paced line at 115200 baud would spin without
// end. A real-time wake-up comes some tens of microseconds late, far inside
// what any line tolerates.
void Instrument::State::Idle(int64_t deadlineNs) {
    const int64_t left = deadlineNs < 0 ? -1 : deadlineNs - NowNs();
    if (deadlineNs >= 0 && left <= 0) return;
    timespec ts = {0, 0};
    if (left > 0) ts = {time_t(left / 1'000'000'000), long(left % 1'000'000'000)};
    pollfd fds[3] = {{wake, POLLIN, 0}, {master, POLLIN, 0}, {watch, POLLIN, 0}};
    if (ppoll(fds, 3, deadlineNs < 0 ? nullptr : &ts, nullptr) <= 0) return;   // time up, EINTR
    if (fds[0].revents & POLLIN) {
        uint64_t v;
        if (read(wake, &v, sizeof v) < 0) {}
    }
    // The watch first: the bytes of a write it reports are in hand for the
    // read that follows (a read may also bring them before the watch shows it).
    if (fds[2].revents || (fds[1].revents & POLLIN)) DrainWatch();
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
    int64_t now = NowNs(), lateNs = 0;
    nextDeliveryNs = wire.Deliver(now, out, &lateNs);
    if (out.empty()) return;
    // A reply is late by as much as its command came late from the kernel
    // too: only the rest is the instrument's own.
    if (lateNs - inputLateNs > CharacterNs(curRate)) NoteLate(lateNs - inputLateNs);
    if (now - drainedNs > 200'000) DrainWatch();   // the host may have left meanwhile
    const bool heard = master >= 0 && HostListening();
    if (heard && write(master, out.data(), out.size()) < 0) {}
    handedNs = now;
    if (!wire.Empty()) return;
    if (heard && dataReplyDueNs != 0) {
        dataReplyNs = NowNs();
        std::lock_guard<std::mutex> lock(mu);
        replyLateNs.push_back(dataReplyNs - dataReplyDueNs);
    }
    dataReplyDueNs = 0;
    owing = false;
}

// The instrument keeps time as hardware does; when this process could not
// (a loaded machine), that goes into its log, so that a failure says whose
// lateness it was.
// The host's bytes reached this side well after the host wrote them: the
// pseudo-terminal's own delay on a loaded machine, neither side's.
void Instrument::State::NoteKernelLate(int64_t lateNs) {
    char note[160];
    snprintf(note, sizeof note, "the host's bytes came %.1f ms after it wrote them (the kernel's delay)",
             double(lateNs) / 1e6);
    std::lock_guard<std::mutex> lock(mu);
    if (notes.size() < kMostNotes) notes.push_back(note);
    else ++notesDropped;
}

void Instrument::State::NoteLate(int64_t lateNs) {
    char note[160];
    snprintf(note, sizeof note, "instrument late by %.1f ms handing over %s", double(lateNs) / 1e6,
             answering.empty() ? "its power-on text" : ("the reply to \"" + answering.substr(0, 12) + "\"").c_str());
    std::lock_guard<std::mutex> lock(mu);
    if (notes.size() < kMostNotes) notes.push_back(note);
    else ++notesDropped;
}

// One event of the timeline, stamped with the UTC time of day.
void Instrument::State::Event(const std::string &what) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm t{};
    gmtime_r(&ts.tv_sec, &t);
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03ld ", t.tm_hour, t.tm_min, t.tm_sec, ts.tv_nsec / 1'000'000);
    std::lock_guard<std::mutex> lock(mu);
    timeline.push_back(stamp + what);
    if (timeline.size() > kTimelineEvents) timeline.pop_front();
}

// Appends what the host has written to pending; true if anything came. With
// all, reads until the pseudo-terminal reports nothing left: an empty read
// first waits for the bytes still on their way through the kernel.
bool Instrument::State::ReadAvailable(bool all) {
    bool any = false;
    char buf[4096];
    for (;;) {
        const int64_t askedNs = NowNs();
        ssize_t n = read(master, buf, sizeof buf);
        // A read with nothing in hand waits for the kernel's worker, which a
        // loaded machine can leave unscheduled for seconds: the instrument
        // is deaf meanwhile, and its timeline says so.
        if (const int64_t waitedNs = NowNs() - askedNs; waitedNs > kKernelLateNs) {
            char what[96];
            snprintf(what, sizeof what, "a read of the line waited %.0f ms for the kernel's worker",
                     double(waitedNs) / 1e6);
            Event(what);
        }
        if (n > 0) {
            // The bytes were on the line when the host wrote them, not when the
            // kernel handed them over (the watch saw the write when its call ended).
            // Paced, each byte arrives one character time after the one before.
            int64_t now = NowNs();
            gotNs = now;
            const int64_t charNs = cfg.lineRate ? CharacterNs(curRate) : 0;
            inputLateNs = 0;
            // Never before the instrument last sent something: the host
            // answers what it got.
            hostWroteNs = hostWroteNs != 0 ? std::max(hostWroteNs, handedNs) : 0;
            if (hostWroteNs != 0 && hostWroteNs < now) {
                inputLateNs = now - hostWroteNs;
                if (inputLateNs > kKernelLateNs) NoteKernelLate(inputLateNs);
                now = hostWroteNs;
            }
            hostWroteNs = 0;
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

}  // namespace sim
