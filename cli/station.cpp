// The ports of a bench, each listened to for the instrument's power-on text
// and then updated on a worker of its own; one loop on the main thread serves
// them all and hands their progress to the view (benchview.cpp).
#include "cli/station.h"

#include "cli/benchview.h"
#include "cli/log.h"
#include "cli/text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "engine/instrument.h"
#include "engine/portprobe.h"
#include "engine/result.h"
#include "engine/thread.h"
#include "files/status.h"
#include "platform/console.h"
#include "platform/serial.h"
#include "platform/timer.h"
#include "platform/usbinfo.h"
#include "platform/language.h"
#include "support/match.h"
#include "platform/trace.h"

namespace {

using Clock = BenchClock;

// One pass of the loop: the longest wait for a port's input.
constexpr int kPassMs = 20;
// A port that does not open (no adapter yet) is tried again this often.
constexpr int kReopenMs = 1000;
// Without --count the run ends when no new instrument came for the listening
// time; a bench gets at least the single update's five-second round.
constexpr int kLeastListenSeconds = 5;

std::string FirstLine(const char *text)
{
    std::string out = text;
    const std::string::size_type end = out.find('\n');
    return end == std::string::npos ? out : out.substr(0, end);
}

class Station;
// The station whose running units the console's closing records (Windows).
std::mutex currentLock;
Station *current = nullptr;

class Station {
public:
    Station(const CliOptions &options, const std::vector<std::string> &list, const UpdateRecord &facts,
            std::shared_ptr<const UpdateImage> image, const StationSignals *signals)
        : options(options), facts(facts), image(std::move(image)), signals(signals), view(options, ports),
          listenSeconds(std::max(options.scanSeconds, kLeastListenSeconds))
    {
        for (const std::string &name : list) {
            auto port = std::make_unique<BenchPort>();
            port->name = name;
            ports.push_back(std::move(port));
        }
        host = HostName();
    }

    int Run();
    // The console closed: a record for each unit still running, and no more
    // records after it. Any thread.
    void RecordClosed();

private:
    bool Listen(BenchPort &p, Clock::time_point now);
    void Heard(BenchPort &p, Clock::time_point now);
    bool Ask(BenchPort &p, Clock::time_point now);
    void StartUpdate(BenchPort &p);
    void EndUnupdated(BenchPort &p, int code, const std::string &detail);
    void StopAsking();
    bool Listens(const BenchPort &p, bool listening, Clock::time_point now) const;
    void Follow(BenchPort &p);
    void Finish(BenchPort &p);
    void StopAll();
    void StopBeforeErase();
    void Keep(const UpdateRecord &record);

    const CliOptions &options;
    const UpdateRecord &facts;
    const std::shared_ptr<const UpdateImage> image;   // what every unit gets
    const StationSignals *signals;
    std::vector<std::unique_ptr<BenchPort>> ports;
    std::vector<FinishedUnit> finished;   // every unit's record, in the order they ended
    std::vector<FollowEvent> events;     // of one look at a worker
    BenchView view;
    std::string host;
    const int listenSeconds;   // the listening time, also the time a heard unit is asked
    Clock::time_point lastFound = Clock::now();   // the last unit heard, or the start
    bool stopped = false;      // a stop (or a failed wait) ended the listening for good
    int heardCount = 0;        // units heard, each one a unit of the summary
    int worst = 0;
    // The report file's writes and the records of the units under way, for
    // the console's closing on the system's thread.
    std::mutex recordsLock;
    bool recordsClosed = false;   // guarded by recordsLock
};

// One record to the report file at once: a bench that loses power keeps every
// record of the units already done.
void Station::Keep(const UpdateRecord &record)
{
    if (options.report.empty() || recordsClosed)
        return;
    if (AppendLine(options.report, RecordJson(record, nullptr)) != 0)
        std::fprintf(stderr, "ordelink-cli: %s: %s\n", options.report.c_str(),
                     Text("cannot append the record", "Eintrag nicht anfügbar").c_str());
}

void Station::RecordClosed()
{
    std::lock_guard<std::mutex> lock(recordsLock);
    for (auto &p : ports) {
        if (p->state == ASKING) {
            // Heard, never updated: nothing was sent to it.
            UpdateRecord record = p->record;
            record.end = std::time(nullptr);
            record.seconds = std::chrono::duration<double>(Clock::now() - p->started).count();
            record.result = UPDATE_STOPPED;
            record.message = "console closed before the update began";
            Keep(record);
            continue;
        }
        if (p->state != UPDATING || !p->worker)
            continue;
        UpdateRecord record = p->record;
        record.resent = p->worker->GetResent();
        record.end = std::time(nullptr);
        record.seconds = std::chrono::duration<double>(Clock::now() - p->started).count();
        if (p->worker->IsFinished()) {
            // Ended, not yet collected: its own result and detail, as Finish gives them.
            record.result = p->worker->GetResult();
            if (const FinalMessage *message = FinalMessageOf(record.result))
                record.message = FirstLine(message->english);
            record.detail = OneLine(OutcomeDetail(p->worker->GetOutcome(), false));
        } else {
            record.result = UPDATE_STOPPED;
            record.message = "console closed during the update";
        }
        Keep(record);
    }
    recordsClosed = true;
}

// Reads what came on a listening port. True when the port is worth waiting on
// (open and not hung up).
bool Station::Listen(BenchPort &p, Clock::time_point now)
{
    if (!p.line) {
        if (now < p.nextOpen)
            return false;
        p.nextOpen = now + std::chrono::milliseconds(kReopenMs);
        auto line = std::make_unique<wxSerialPort>();
        if (line->Open(p.name.c_str()) < 0 || line->SetBaudRate(kStartRate) < 0)
            return false;
        p.line = std::move(line);
        p.text.clear();
    }
    char piece[128];
    const int n = p.line->Read(piece, sizeof piece);
    if (n < 0) {
        // The adapter pulled or the instrument's line gone: as quiet as it gets.
        p.line.reset();
        p.text.clear();
        return false;
    }
    if (n > 0) {
        if (p.text.size() < 80)
            p.text.append(piece, static_cast<size_t>(n));
        p.lastBytes = now;
        if (p.state == QUIETING)
            p.quietSince = now;
        return true;
    }
    if (p.text.empty() || now - p.lastBytes < std::chrono::milliseconds(kTextGapMs))
        return true;
    // A whole text: the instrument's power-on message begins with O, A, D or P.
    const std::string text = p.text;
    p.text.clear();
    const bool powerOn = PatternMatch(text.c_str(), kPowerOnPattern) == 1;
    if (p.state == QUIETING && powerOn && !p.tooSoon) {
        // A unit switched on before the line was quiet for the quiet time: it
        // repeats its text and keeps the line from ever getting quiet.
        p.tooSoon = true;
        view.TooSoon(p);
    }
    if (p.state == LISTENING && powerOn) {
        Heard(p, now);
        return Ask(p, now);
    }
    return true;
}

// A power-on text: from now on the port's unit is one of the station's,
// updated or not. Its record begins here.
void Station::Heard(BenchPort &p, Clock::time_point now)
{
    ++heardCount;
    lastFound = now;
    p.tooSoon = false;
    p.started = now;
    p.heard = now;
    p.asked = Clock::time_point();
    p.noAnswer = false;
    p.record = facts;
    p.record.start = std::time(nullptr);
    p.record.host = host;
    p.record.port = p.name;
    std::string device;
    if (ResolvePortName(p.name.c_str(), &device) == 0)
        p.record.device = device;
    p.record.usb = UsbAdapterOf(device.c_str());
    p.record.rate = options.rate;
    LogPortHeader(p.record.port, p.record.device, p.record.usb);
    std::lock_guard<std::mutex> lock(recordsLock);
    p.state = ASKING;
}

// The update begins once the instrument has answered "#" with "*": a power-on
// text still on its way then cannot pass for the update's reply. Until then
// the port asks with "#" again each time the last one's reply is overdue, as
// the single update's port search does, for the listening time. True when
// the port is worth waiting on.
bool Station::Ask(BenchPort &p, Clock::time_point now)
{
    // No "#" awaiting its reply: also a port that will not open again meets its end.
    const bool overdue =
        p.asked == Clock::time_point() || now - p.asked >= std::chrono::milliseconds(kProbeReplyMs);
    if (overdue && now - p.heard >= std::chrono::seconds(listenSeconds)) {
        char detail[160];
        std::snprintf(detail, sizeof detail, "heard, no answer to # within %d s: switch the unit off and on again",
                      listenSeconds);
        EndUnupdated(p, UPDATE_NO_CONNECTION, detail);
        return false;
    }
    if (!p.line) {
        // The line went away meanwhile: it is opened again to ask.
        if (now < p.nextOpen)
            return false;
        p.nextOpen = now + std::chrono::milliseconds(kReopenMs);
        auto line = std::make_unique<wxSerialPort>();
        if (line->Open(p.name.c_str()) < 0 || line->SetBaudRate(kStartRate) < 0)
            return false;
        p.line = std::move(line);
        p.asked = Clock::time_point();
    }
    const bool asked = p.asked != Clock::time_point();
    if (!asked || now - p.asked >= std::chrono::milliseconds(kProbeReplyMs)) {
        if (asked && !p.noAnswer) {
            p.noAnswer = true;
            DebugPrint("%s: power-on text heard, but no \"*\" to \"#\"\n", p.name.c_str());
            view.NoAnswer(p);
        }
        if (p.line->Write("#", 1) != 1) {
            p.line.reset();
            return false;
        }
        p.asked = now;
    }
    char piece[128];
    const int n = p.line->Read(piece, sizeof piece);
    if (n < 0) {
        p.line.reset();
        return false;
    }
    // What came before the "*" (the rest of a power-on text) does not count.
    // The port stays open from the listening to the end of the update: the
    // line sees DTR and RTS go on once.
    if (n > 0 && std::memchr(piece, '*', static_cast<size_t>(n)) != nullptr) {
        StartUpdate(p);
        return false;
    }
    return true;
}

// A unit heard and never updated: its record, its row in the summary, and
// its code in the exit status, as an update's.
void Station::EndUnupdated(BenchPort &p, int code, const std::string &detail)
{
    const Clock::time_point now = Clock::now();
    {
        std::lock_guard<std::mutex> lock(recordsLock);
        p.line.reset();
        p.record.end = std::time(nullptr);
        p.record.seconds = std::chrono::duration<double>(now - p.started).count();
        p.record.result = code;
        if (const FinalMessage *message = FinalMessageOf(code))
            p.record.message = FirstLine(message->english);
        // Nothing was sent to a unit never updated: its detail says so, as an update's does.
        RunOutcome outcome;
        outcome.result = code;
        p.record.detail = detail + ". " + OneLine(OutcomeDetail(outcome, false));
        Keep(p.record);
        if (options.repeat) {
            p.state = QUIETING;
            p.quietSince = now;
            p.lastBytes = now;
        } else {
            p.state = DONE;
        }
    }
    worst = std::max(worst, code);
    finished.push_back({p.record, 0});
    view.Ended(p, code);
}

// A stop: the units still asked for their update end untouched.
void Station::StopAsking()
{
    for (auto &p : ports)
        if (p->state == ASKING)
            EndUnupdated(*p, UPDATE_STOPPED, "heard, stopped before the update began");
}

void Station::StartUpdate(BenchPort &p)
{
    p.follow = RunFollower();
    UpdateJob job;
    job.fileName = options.file;
    job.portName = p.name;
    job.portPath = p.record.device;   // the device the name stood for when the instrument was heard
    job.transferRate = options.rate;
    job.image = image;
    job.openPort = std::shared_ptr<wxSerialPort>(std::move(p.line));
    {
        std::lock_guard<std::mutex> lock(recordsLock);
        p.state = UPDATING;
        p.worker = std::make_unique<UpdateThread>(std::move(job));
    }
    view.Found(p);
    p.worker->Start();
}

// Shows what the worker's follower tells: a log gets one line per new step and per tenth.
void Station::Follow(BenchPort &p)
{
    events.clear();
    p.follow.Poll(*p.worker, &events);
    for (const FollowEvent &event : events) {
        if (event.kind != FollowEvent::HINT)
            view.Progress(p, event);
        else if (!options.quiet && !options.json)
            view.Note(p.name + ": " + event.hint + "\n");
    }
}

void Station::Finish(BenchPort &p)
{
    Follow(p);
    const int code = p.worker->GetResult();
    {
        std::lock_guard<std::mutex> lock(recordsLock);
        p.record.resent = p.worker->GetResent();
        p.record.end = std::time(nullptr);
        p.record.seconds = std::chrono::duration<double>(Clock::now() - p.started).count();
        p.record.result = code;
        if (const FinalMessage *message = FinalMessageOf(code))
            p.record.message = FirstLine(message->english);
        const LineLoss loss = p.worker->GetLineLoss();
        p.record.detail = OneLine(OutcomeDetail(p.worker->GetOutcome(), false));
        Keep(p.record);
        // A port that went away is listened on again when it comes back: the
        // unit there still needs its update.
        if (options.repeat || loss.lost) {
            p.state = QUIETING;
            p.quietSince = Clock::now();
            p.lastBytes = p.quietSince;
            // Also once the station's own listening has ended: for its quiet
            // time and the listening time after it, and the run waits for that.
            if (loss.lost)
                p.listenUntil = p.quietSince + std::chrono::milliseconds(options.quietMs) +
                                std::chrono::seconds(listenSeconds);
        } else {
            p.state = DONE;
        }
        p.worker.reset();
    }
    worst = std::max(worst, code);
    // The data bytes the unit got: all of them, or as far as the transfer came.
    const long long bytes = code == UPDATE_OK ? p.record.dataBytes : p.record.dataBytes * p.follow.Percent() / 100;
    finished.push_back({p.record, bytes});
    view.Ended(p, code);
}

// Every worker asked at once; each ends within its exchange's stop grace.
void Station::StopAll()
{
    std::vector<std::thread> waits;
    for (auto &p : ports)
        if (p->state == UPDATING && p->worker)
            waits.emplace_back([w = p->worker.get()] { w->StopAndWait(); });
    for (std::thread &t : waits)
        t.join();
}

// The runs whose erase command has not gone out stop, erasing nothing; the
// others go on to their end.
void Station::StopBeforeErase()
{
    std::vector<std::thread> waits;
    std::vector<BenchPort *> stopped;
    for (auto &p : ports) {
        if (p->state != UPDATING || !p->worker)
            continue;
        // The worker itself decides, at the erase command, which came first.
        if ((!p->worker->IsRunning() && p->worker->IsFinished()) || !p->worker->StopBeforeErase())
            continue;
        stopped.push_back(p.get());
        waits.emplace_back([w = p->worker.get()] { w->StopAndWait(); });
    }
    for (std::thread &t : waits)
        t.join();
    for (BenchPort *p : stopped)
        Finish(*p);
}

// Whether the port listens for a power-on text: while the station listens,
// and a port whose unit was lost mid-update until its own time is over.
bool Station::Listens(const BenchPort &p, bool listening, Clock::time_point now) const
{
    if (p.state != LISTENING && p.state != QUIETING)
        return false;
    return listening || (!stopped && now < p.listenUntil);
}

int Station::Run()
{
    lastFound = Clock::now();
    bool listening = true;
    bool anyOpened = false;
    bool waitFailed = false;
    int stopsTaken = 0;   // the stop signals (and a hang-up) acted on so far
    {
        std::lock_guard<std::mutex> lock(currentLock);
        current = this;
    }
    if (!options.quiet && !options.json) {
        std::string where = Text("com1 to com9", "com1 bis com9");
        if (!options.ports.empty()) {
            where.clear();
            for (const std::string &name : options.ports)
                where += (where.empty() ? "" : ", ") + name;
        }
        std::fprintf(stderr, "%s%s.\n",
                     Text("Switch the instruments on now: listening on ", "Schalten Sie die Geräte jetzt ein: warte auf ")
                         .c_str(),
                     where.c_str());
    }
    for (;;) {
        const Clock::time_point now = Clock::now();
        for (auto &p : ports) {
            if (p->state == UPDATING) {
                Follow(*p);
                if (!p->worker->IsRunning() && p->worker->IsFinished())
                    Finish(*p);
            }
            if (p->state == ASKING)
                Ask(*p, now);
            if (p->state == QUIETING && now - p->quietSince >= std::chrono::milliseconds(options.quietMs)) {
                p->state = LISTENING;
                p->text.clear();
                p->tooSoon = false;
            }
            if (Listens(*p, listening, now)) {
                const int before = heardCount;
                Listen(*p, now);
                anyOpened = anyOpened || p->line || heardCount > before;
            }
        }
        view.Draw(false);
        // A hang-up is at most a first stop: only a second Ctrl-C (or SIGTERM)
        // stops the runs past their erase, whatever came before or after it.
        const int stops = std::min(2, std::max(signals->stops.load(std::memory_order_acquire),
                                               signals->hungUp.load(std::memory_order_acquire) ? 1 : 0));
        if (stops >= 1 && stopsTaken < 1) {
            // No new unit from now on; the units before their erase stop untouched.
            stopsTaken = 1;
            listening = false;
            stopped = true;
            StopAsking();
            for (auto &p : ports)
                p->line.reset();
            StopBeforeErase();
            int running = 0;
            for (auto &p : ports)
                running += p->state == UPDATING;
            if (running > 0 && !options.quiet) {
                char text[320];
                std::snprintf(text, sizeof text,
                              Text("Stopping: %d update(s) past the erase go on to their end; a second Ctrl-C stops "
                                   "them,\nleaving those instruments without firmware.\n",
                                   "Abbruch: %d Update(s) nach dem Löschen laufen zu Ende; ein zweites Strg-C bricht "
                                   "sie ab\nund lässt diese Geräte ohne Firmware.\n")
                                  .c_str(),
                              running);
                view.Note(text);
            }
        }
        if (stops >= 2 && stopsTaken < 2) {
            stopsTaken = 2;
            bool any = false;
            for (auto &p : ports)
                any = any || p->state == UPDATING;
            if (any && !options.quiet)
                view.Note(Text("Stopping: waiting for the instruments' replies...\n",
                               "Abbruch: warte auf die Antworten der Geräte...\n"));
            StopAll();
            for (auto &p : ports)
                if (p->state == UPDATING)
                    Finish(*p);
        }
        // A unit heard is alive until its update has ended, or its asking.
        int alive = 0;
        bool lostListening = false;
        for (auto &p : ports) {
            alive += p->state == UPDATING || p->state == ASKING;
            lostListening = lostListening || Listens(*p, false, now);
        }
        // Enough units heard, or no new instrument for the listening time.
        if (listening && ((options.count > 0 && heardCount >= options.count) ||
                          (options.count == 0 && !options.repeat &&
                           now - lastFound >= std::chrono::seconds(listenSeconds)))) {
            listening = false;
            for (auto &p : ports)
                if (!Listens(*p, false, now) && p->state != ASKING)
                    p->line.reset();
        }
        if (!listening && alive == 0 && !lostListening)
            break;
        // The lines of the ports that listen or ask; any other is closed, so
        // that what arrives on it cannot wake every wait.
        std::vector<wxSerialPort *> waitOn;
        for (auto &p : ports) {
            if (p->line && p->state != ASKING && !Listens(*p, listening, now))
                p->line.reset();
            if (p->line)
                waitOn.push_back(p->line.get());
        }
        if (!waitOn.empty() && WaitAnyReadable(waitOn.data(), static_cast<int>(waitOn.size()), kPassMs) < 0) {
            // The ports cannot be listened to at all (on Windows more than 64
            // of them): the station ends as on a stop, instead of spinning.
            std::fprintf(stderr, "ordelink-cli: %s\n",
                         Text("cannot wait for the ports' input: the station ends",
                              "kann nicht auf die Ports warten: der Prüfplatz endet")
                             .c_str());
            waitFailed = true;
            listening = false;
            stopped = true;
            StopAsking();
            for (auto &p : ports)
                p->line.reset();
            StopBeforeErase();
        } else if (waitOn.empty()) {
            SleepMs(kPassMs);
        }
    }
    {
        std::lock_guard<std::mutex> lock(currentLock);
        current = nullptr;
    }
    view.Draw(true);
    int status = worst;
    if (waitFailed) {
        status = std::max(status, static_cast<int>(UPDATE_PORT_FAILS));
        if (finished.empty()) {
            view.Summary(finished, status);
            return status;
        }
    }
    if (finished.empty() && stopsTaken > 0) {
        status = UPDATE_STOPPED;
    } else if (finished.empty()) {
        // Nothing to update: say whether any port could be listened on at all.
        status = anyOpened ? UPDATE_NO_CONNECTION : UPDATE_PORT_FAILS;
        if (!options.json)
            std::fputs(ForTerminal(anyOpened ? Text("No instrument was heard: switch the instruments on while the "
                                                    "program listens\n(--scan-seconds gives more time).\n",
                                                    "Kein Gerät war zu hören: schalten Sie die Geräte ein, während das "
                                                    "Programm\nwartet (--scan-seconds gibt mehr Zeit).\n")
                                             : Text("No serial port could be opened: is the adapter plugged in?\n",
                                                    "Kein serieller Port ließ sich öffnen: ist der Adapter eingesteckt?\n"),
                                   stdout)
                           .c_str(),
                       stdout);
    }
    view.Summary(finished, status);
    return status;
}

}  // namespace

int RunAll(const CliOptions &options, const UpdateRecord &facts, std::shared_ptr<const UpdateImage> image,
           const StationSignals *signals)
{
    std::vector<std::string> list = options.ports;
    if (list.empty())
        list.assign(kComPortNames.begin(), kComPortNames.end());
    // Two names of one device would put two listeners on it: every port
    // resolved (links followed) before any is opened.
    std::vector<std::string> devices(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        if (CanonicalPortName(list[i].c_str(), &devices[i]) != 0)
            continue;
        for (size_t k = 0; k < i; ++k) {
            if (!devices[k].empty() && devices[k] == devices[i]) {
                std::fprintf(stderr, "ordelink-cli: ports '%s' and '%s' are one device: %s\n", list[k].c_str(),
                             list[i].c_str(), devices[i].c_str());
                return kUsageError;
            }
        }
    }
    Station station(options, list, facts, std::move(image), signals);
    return station.Run();
}

void StationConsoleClosed()
{
    std::lock_guard<std::mutex> lock(currentLock);
    if (current != nullptr)
        current->RecordClosed();
}
