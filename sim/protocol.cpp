// The instrument's side of the protocol: its thread's loop, the power-on
// text, commands recognised by their content (nothing carries a terminator),
// the replies and the faults a test asks for.
#include "sim/state.h"

#include "sim/realtime.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <sys/prctl.h>
#include <termios.h>

namespace sim {
namespace {

// A text that carries no length of its own ends after this much quiet.
constexpr int64_t kGapNs = 20'000'000;

const char *const kCommands[] = {"BAUDA", "BAUDB", "BAUDC", "BAUDD", "ERASE", "GO"};

}  // namespace

void Instrument::State::Record(const Received &rec) {
    std::lock_guard<std::mutex> lock(mu);
    commands.push_back(rec);
    cv.notify_all();
}

void Instrument::State::SendPowerOn() {
    DrainWatch();
    // On a real line the instrument hears a "#" within a character time. Here
    // the host's bytes reach the master side only when the kernel's worker
    // has moved them, which on a loaded machine can take hundreds of
    // milliseconds; a read waits for what is under way. A command that has
    // come holds the text back: it is taken next, and a "#" ends the texts.
    if (master >= 0) ReadAvailable(true);
    if (!pending.empty()) {
        Event("power-on text held back: the host has sent \"" + pending.substr(0, 8) + "\"");
        return;
    }
    if (!HostListening()) {
        setupWaitNs = 0;
        Event("power-on text, no one listening");
        return;
    }
    // A port at the kernel's defaults echoes until its opener makes it raw, a
    // few system calls after the open; an opener held up between them (a busy
    // machine) would get the texts of that moment back, which no program can
    // prevent. So a text reaches such a port once its opener has set it up,
    // or 50 ms after it was opened: an opener that leaves the echo on still
    // gets the texts back.
    if (cfg.kernelDefaults && slave >= 0) {
        termios t;
        if (tcgetattr(slave, &t) == 0 && (t.c_lflag & ECHO) != 0) {
            const int64_t now = NowNs();
            if (setupWaitNs == 0) {
                setupWaitNs = now;
                Event("power-on text held: the port is still at the kernel's defaults");
            }
            if (now - setupWaitNs < 50'000'000) return;
        } else {
            setupWaitNs = 0;
        }
    }
    if (cfg.ignoreWrongRate && HostRate() != curRate) return;   // garbage on the host's side
    Event("power-on text sent");
    wire.Send(cfg.powerOnText, NowNs(), curRate);
    Pump();
}

// Sends noise and the reply byte once the command has arrived (readyNs). A
// late reply leaves later, to whoever has the port open then; any other to a
// command whose sender has closed the port is lost.
void Instrument::State::Answer(char reply, int64_t readyNs, int lineRate) {
    const bool chosen = cfg.delayOn.empty() || answering.compare(0, cfg.delayOn.size(), cfg.delayOn) == 0;
    const bool late = cfg.replyDelayMs > 0 && chosen && (cfg.delayCount == 0 || delaysGiven < cfg.delayCount);
    const bool data = !answering.empty() && answering[0] == 'S';
    if (mute && !late) {
        if (!data) Event(std::string("reply ") + reply + " to \"" + answering + "\" lost: its sender has closed");
        return;
    }
    if (late) {
        ++delaysGiven;
        // Counted from the command's arrival on the line, also when the
        // kernel handed it over late.
        readyNs += int64_t(cfg.replyDelayMs) * 1'000'000;
        if (!WaitUntil(readyNs)) return;
    }
    std::string out = cfg.noise;
    out += reply;
    if (master < 0) return;
    if (!data) Event(std::string("reply ") + reply + " to \"" + answering + "\" on its way");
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
    if (text[0] != 'S')
        Event("\"" + text + "\" taken" + (mute ? ", sent before the host closed" : "") +
              (early ? ", sent before the last reply came" : ""));
    stale = stale > n ? stale - n : 0;
    owing = cfg.answers;
    handling = true;
    Handle(text, first, done, early);
    handling = false;
    if (wire.Empty()) owing = false;   // no reply, or one that was lost
    mute = false;
}

// Decides the reply to a data line; reply is false when none goes out.
char Instrument::State::DataLine(const std::string &text, bool &reply) {
    int line = Get(&State::accepted) - acceptedAtErase + 1;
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
    std::lock_guard<std::mutex> lock(mu);
    const int result = flash.Store(text);
    if (result == Flash::CHECKSUM_ERROR) {
        ++checksumErrors;
        badRecords.push_back(text);
        return '?';
    }
    if (result != Flash::STORED) return '?';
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
            flash.Erase();
            if (!cfg.silentErase) commands.back().reply = cfg.eraseReply;
        }
        if (!cfg.silentErase) Answer(cfg.eraseReply, NowNs(), curRate);
        return;
    } else if (text == "GO") {
        reply = !cfg.silentGo;
        byte = cfg.goReply;
    } else if (text[0] == 'S') {
        if (cfg.disconnectLine > 0 && Get(&State::accepted) - acceptedAtErase + 1 == cfg.disconnectLine) {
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
        if (text == "GO" && reply && byte == '*') go = true;
        cv.notify_all();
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
    KeepTime();
    int64_t nextPowerOn = cfg.powerOn ? NowNs() + int64_t(cfg.powerOnDelayMs) * 1'000'000 : -1;
    if (cfg.powerOn && cfg.switchOnLater) nextPowerOn = -1;
    switchOnNs = nextPowerOn < 0 ? INT64_MAX : nextPowerOn;
    int64_t interval = int64_t(std::max(cfg.powerOnIntervalMs, 1)) * 1'000'000;
    wire.Configure(cfg.lineRate, cfg.uartTrigger, cfg.adapterLatencyMs);
    for (;;) {
        if (stopRequested.load(std::memory_order_acquire)) break;
        if (disconnectRequested.load(std::memory_order_acquire) && master >= 0) CloseLine();
        if (switchOnRequested.exchange(false, std::memory_order_acq_rel) && cfg.powerOn && nextPowerOn < 0) {
            nextPowerOn = NowNs();
            switchOnNs = nextPowerOn;
        }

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

}  // namespace sim
