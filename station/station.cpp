// The positions of a bench, each listened to for the instrument's power-on
// text and then updated on a worker of its own; one loop on the station's
// thread serves them all and tells the view what each tile shows.
#include "station/station.h"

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

#include "engine/follow.h"
#include "engine/portprobe.h"
#include "engine/result.h"
#include "engine/thread.h"
#include "files/status.h"
#include "platform/language.h"
#include "platform/serial.h"
#include "platform/timer.h"
#include "platform/trace.h"
#include "platform/usbinfo.h"
#include "station/log.h"
#include "support/match.h"

namespace {

using Clock = std::chrono::steady_clock;

// One pass of the loop: the longest wait for a port's input.
constexpr int kPassMs = 20;
// A port that does not open (no adapter yet) is tried again this often.
constexpr int kReopenMs = 1000;
// Without a count the run ends when no new instrument came for the listening
// time; a bench gets at least the single update's five-second round.
constexpr int kLeastListenSeconds = 5;

std::string Text(const char *english, const char *german) { return ChooseText(english, german); }

// The record's message of a code: the final message's first line in English.
std::string MessageOf(int code)
{
    const FinalMessage *message = FinalMessageOf(code);
    return message != nullptr ? FirstLine(message->english) : std::string();
}

std::string ResultTextOf(int code)
{
    const FinalMessage *message = FinalMessageOf(code);
    return message != nullptr ? FirstLine(ChooseText(message->english, message->german)) : std::string();
}

struct Port {
    int index = 0;
    StationPosition at;
    // Read also by the console's closing, on the system's thread (Windows).
    std::atomic<StationState> state{STATION_LISTENING};
    std::unique_ptr<wxSerialPort> line;
    Clock::time_point nextOpen;
    // The text arriving while listening.
    std::string text;
    Clock::time_point lastBytes;
    Clock::time_point quietSince;
    // Its unit lost mid-update: listened on until then, after the station's listening.
    Clock::time_point listenUntil;
    // The unit heard, and the last "#" sent to it (zero: none yet on this line).
    Clock::time_point heard;
    Clock::time_point asked;
    bool noAnswer = false;   // a "#" went unanswered, and was said so
    bool tooSoon = false;    // a power-on text came within the quiet time, and was said so
    bool active = false;     // has had a unit since the start

    // The update under way, or the last one.
    std::unique_ptr<UpdateThread> worker;
    RunFollower follow;   // its step, tenths, hint and end, and its status texts
    int step = 0;
    std::string shownTime, shownState;   // the texts the view was last told
    Clock::time_point started;
    UpdateRecord record;   // guarded by the station's recordsLock while a unit is under way
    int failuresInRow = 0;
    bool checkPort = false;
};

class StationLoopBase {
public:
    virtual ~StationLoopBase() = default;
    virtual void RecordClosed() = 0;
};

// The station whose running units the console's closing records (Windows).
std::mutex currentLock;
StationLoopBase *current = nullptr;

}  // namespace

class StationLoop : public StationLoopBase {
public:
    StationLoop(const StationOptions &options, const UpdateRecord &facts, std::shared_ptr<const UpdateImage> image,
                StationView &view, const StationSignals *signals, std::shared_ptr<LabelQueue> labels);

    int Run();
    // The console closed: a record for each unit still running, and no more
    // records after it. Any thread.
    void RecordClosed() override;

private:
    StationUnit Unit(const Port &p) const;
    bool Listen(Port &p, Clock::time_point now);
    bool Reopen(Port &p, Clock::time_point now);
    void Heard(Port &p, Clock::time_point now, const std::string &powerOnText);
    bool Ask(Port &p, Clock::time_point now);
    void Wait(Port &p);
    void BindLabels(Clock::time_point now);
    void Bind(Port &p, const std::string &label, Clock::time_point now);
    void StartUpdate(Port &p);
    void EndUnupdated(Port &p, int code, const std::string &detail);
    void Ended(Port &p, long long bytes);
    void StopAsking();
    void FirstStop();
    bool Listens(const Port &p, bool listening, Clock::time_point now) const;
    void Follow(Port &p);
    void Finish(Port &p);
    void StopAll();
    void StopBeforeErase();
    bool Keep(const UpdateRecord &record);
    void TellKept(bool kept);
    int Running() const;
    void TellFigures();

    const StationOptions options;
    const UpdateRecord facts;
    const std::shared_ptr<const UpdateImage> image;   // what every unit gets
    StationView &view;
    const StationSignals *signals;
    const std::shared_ptr<LabelQueue> labels;
    std::vector<std::unique_ptr<Port>> ports;
    std::vector<Port *> unlabelled;       // units heard without a label, in the order heard
    std::vector<FinishedUnit> finished;   // every unit's record, in the order they ended
    std::vector<FollowEvent> events;      // of one look at a worker
    FigureCount figures;
    std::string host;
    const int listenSeconds;   // the listening time, also the time a heard unit is asked
    const Clock::time_point begun = Clock::now();
    Clock::time_point lastFound = Clock::now();   // the last unit heard, or the start
    bool listening = true;
    bool stopped = false;      // a stop (or a failed wait) ended the listening for good
    bool labelsGone = false;   // a unit needs a label and none will come: as a first stop
    int heardCount = 0;        // units heard, each one a unit of the summary
    int worst = 0;
    // The report file's writes and the records of the units under way, for
    // the console's closing on the system's thread.
    std::mutex recordsLock;
    bool recordsClosed = false;   // guarded by recordsLock
};

namespace {

std::vector<std::string> NamesOf(const std::vector<StationPosition> &positions)
{
    std::vector<std::string> names;
    for (const StationPosition &at : positions)
        names.push_back(at.name);
    return names;
}

const std::vector<StationPosition> &PositionsOr(const std::vector<StationPosition> &given,
                                                std::vector<StationPosition> *defaults)
{
    if (!given.empty())
        return given;
    *defaults = DefaultStationPositions();
    return *defaults;
}

}  // namespace

StationLoop::StationLoop(const StationOptions &options, const UpdateRecord &facts,
                         std::shared_ptr<const UpdateImage> image, StationView &view, const StationSignals *signals,
                         std::shared_ptr<LabelQueue> labels)
    : options(options), facts(facts), image(std::move(image)), view(view), signals(signals),
      labels(std::move(labels)), figures({}), listenSeconds(std::max(options.listenSeconds, kLeastListenSeconds))
{
    std::vector<StationPosition> defaults;
    const std::vector<StationPosition> &positions = PositionsOr(options.positions, &defaults);
    for (const StationPosition &at : positions) {
        auto port = std::make_unique<Port>();
        port->index = static_cast<int>(ports.size());
        port->at = at;
        ports.push_back(std::move(port));
    }
    figures = FigureCount(NamesOf(positions));
    host = HostName();
}

StationUnit StationLoop::Unit(const Port &p) const
{
    StationUnit u;
    u.index = p.index;
    u.position = p.at.name;
    u.port = p.at.port;
    u.device = p.record.device;
    u.label = p.record.label;
    u.state = p.state.load(std::memory_order_relaxed);
    u.noAnswer = p.noAnswer;
    u.tooSoon = p.tooSoon;
    u.step = p.step;
    u.percent = p.follow.Percent();
    u.time = p.follow.TimeText();
    u.stateText = p.follow.StateText();
    u.record = p.record;
    if (u.state != STATION_UPDATING && u.state != STATION_ASKING && u.state != STATION_WAITING_LABEL && p.active)
        u.resultText = ResultTextOf(p.record.result);
    u.failuresInRow = p.failuresInRow;
    u.checkPort = p.checkPort;
    return u;
}

int StationLoop::Running() const
{
    int running = 0;
    for (auto &p : ports) {
        const StationState s = p->state.load(std::memory_order_relaxed);
        running += s == STATION_UPDATING || s == STATION_ASKING || s == STATION_WAITING_LABEL;
    }
    return running;
}

void StationLoop::TellFigures()
{
    view.Figures(figures.Figures(Running(), std::chrono::duration<double>(Clock::now() - begun).count() / 3600));
}

// One record to the report file at once: a bench that loses power keeps every
// record of the units already done. Under recordsLock; false when it could
// not be appended.
bool StationLoop::Keep(const UpdateRecord &record)
{
    if (options.report.empty() || recordsClosed)
        return true;
    return AppendLine(options.report, RecordJson(record, nullptr)) == 0;
}

void StationLoop::TellKept(bool kept)
{
    if (!kept)
        view.Note(NOTE_REPORT_FAILED,
                  options.report + ": " + Text("cannot append the record", "Eintrag nicht anfügbar"));
}

void StationLoop::RecordClosed()
{
    std::lock_guard<std::mutex> lock(recordsLock);
    for (auto &p : ports) {
        const StationState state = p->state.load(std::memory_order_acquire);
        if (state == STATION_ASKING || state == STATION_WAITING_LABEL) {
            // Heard, never updated: nothing was sent to it.
            UpdateRecord record = p->record;
            record.end = std::time(nullptr);
            record.seconds = std::chrono::duration<double>(Clock::now() - p->started).count();
            record.result = UPDATE_STOPPED;
            record.message = "console closed before the update began";
            Keep(record);
            continue;
        }
        if (state != STATION_UPDATING || !p->worker)
            continue;
        UpdateRecord record = p->record;
        record.resent = p->worker->GetResent();
        record.end = std::time(nullptr);
        record.seconds = std::chrono::duration<double>(Clock::now() - p->started).count();
        if (p->worker->IsFinished()) {
            // Ended, not yet collected: its own result and detail, as Finish gives them.
            record.result = p->worker->GetResult();
            record.message = MessageOf(record.result);
            record.detail = OneLine(OutcomeDetail(p->worker->GetOutcome(), false));
        } else {
            record.result = UPDATE_STOPPED;
            record.message = "console closed during the update";
        }
        Keep(record);
    }
    recordsClosed = true;
}

// Opens a port whose line is gone, at the start rate, once every kReopenMs
// at most. True when it is open now.
bool StationLoop::Reopen(Port &p, Clock::time_point now)
{
    if (now < p.nextOpen)
        return false;
    p.nextOpen = now + std::chrono::milliseconds(kReopenMs);
    auto line = std::make_unique<wxSerialPort>();
    if (line->Open(p.at.port.c_str()) < 0 || line->SetBaudRate(kStartRate) < 0)
        return false;
    p.line = std::move(line);
    return true;
}

// Reads what came on a listening port. True when the port is worth waiting on
// (open and not hung up).
bool StationLoop::Listen(Port &p, Clock::time_point now)
{
    if (!p.line) {
        if (!Reopen(p, now))
            return false;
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
        if (p.state == STATION_QUIETING)
            p.quietSince = now;
        return true;
    }
    if (p.text.empty() || now - p.lastBytes < std::chrono::milliseconds(kTextGapMs))
        return true;
    // A whole text: the instrument's power-on message begins with O, A, D or P.
    const std::string text = p.text;
    p.text.clear();
    const bool powerOn = PatternMatch(text.c_str(), kPowerOnPattern) == 1;
    if (p.state == STATION_QUIETING && powerOn && !p.tooSoon) {
        // A unit switched on before the line was quiet for the quiet time: it
        // repeats its text and keeps the line from ever getting quiet.
        p.tooSoon = true;
        view.TooSoon(Unit(p));
    }
    if (p.state == STATION_LISTENING && powerOn) {
        Heard(p, now, text);
        return p.state == STATION_ASKING && Ask(p, now);
    }
    return true;
}

// A power-on text: from now on the port's unit is one of the station's,
// updated or not. Its record begins here; the next label is its own.
void StationLoop::Heard(Port &p, Clock::time_point now, const std::string &powerOnText)
{
    ++heardCount;
    lastFound = now;
    p.tooSoon = false;
    p.started = now;
    p.heard = now;
    p.asked = Clock::time_point();
    p.noAnswer = false;
    p.active = true;
    p.step = 0;
    p.follow = RunFollower();
    p.shownTime.clear();
    p.shownState.clear();
    UpdateRecord record = facts;
    record.start = std::time(nullptr);
    record.host = host;
    record.port = p.at.port;
    record.position = p.at.name;
    record.powerOnText = powerOnText;
    std::string device;
    if (ResolvePortName(p.at.port.c_str(), &device) == 0)
        record.device = device;
    record.usb = UsbAdapterOf(device.c_str());
    record.rate = options.rate;
    LogPortHeader(record.port, record.device, record.usb);
    {
        std::lock_guard<std::mutex> lock(recordsLock);
        p.record = std::move(record);
        p.state = STATION_ASKING;
    }
    if (options.labels == LABELS_OPTIONAL) {
        std::string label;
        if (labels->Take(&label) == 1)
            Bind(p, label, now);
    } else if (options.labels == LABELS_ASK) {
        unlabelled.push_back(&p);
        BindLabels(now);
    }
    view.Heard(Unit(p));
    TellFigures();
}

// Each unit heard without a label gets the next one handed in, in the order
// they were heard. One that needs a label when none will come ends the
// station as a first stop does.
void StationLoop::BindLabels(Clock::time_point now)
{
    while (!unlabelled.empty()) {
        std::string label;
        const int taken = labels->Take(&label);
        if (taken == 0)
            return;
        if (taken < 0) {
            labelsGone = true;
            return;
        }
        Port *p = unlabelled.front();
        unlabelled.erase(unlabelled.begin());
        Bind(*p, label, now);
    }
}

void StationLoop::Bind(Port &p, const std::string &label, Clock::time_point now)
{
    {
        std::lock_guard<std::mutex> lock(recordsLock);
        p.record.label = label;
    }
    if (p.state == STATION_WAITING_LABEL) {
        // Asked again: the unit waited and may have been switched off and on meanwhile.
        p.state = STATION_ASKING;
        p.heard = now;
        p.asked = Clock::time_point();
        p.noAnswer = false;
    }
    view.Changed(Unit(p));
}

// The update begins once the instrument has answered "#" with "*": a power-on
// text still on its way then cannot pass for the update's reply. Until then
// the port asks with "#" again each time the last one's reply is overdue, as
// the single update's port search does, for the listening time. True when
// the port is worth waiting on.
bool StationLoop::Ask(Port &p, Clock::time_point now)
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
        if (!Reopen(p, now))
            return false;
        p.asked = Clock::time_point();
    }
    const bool asked = p.asked != Clock::time_point();
    if (!asked || now - p.asked >= std::chrono::milliseconds(kProbeReplyMs)) {
        if (asked && !p.noAnswer) {
            p.noAnswer = true;
            DebugPrint("%s: power-on text heard, but no \"*\" to \"#\"\n", p.at.name.c_str());
            view.NoAnswer(Unit(p));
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
        if (options.labels == LABELS_ASK && p.record.label.empty()) {
            // The unit waits in its loader, answered and not erased, its line
            // held, until its label comes; then it is asked again.
            p.state = STATION_WAITING_LABEL;
            view.WaitingForLabel(Unit(p));
            return true;
        }
        StartUpdate(p);
        return false;
    }
    return true;
}

// A unit waiting for its label: what comes meanwhile is read and dropped, so
// that the update begins on a clean line. A line gone is opened again when
// the label comes.
void StationLoop::Wait(Port &p)
{
    if (!p.line)
        return;
    char piece[128];
    if (p.line->Read(piece, sizeof piece) < 0)
        p.line.reset();
}

// A unit heard and never updated: its record, its row in the summary, and
// its code in the exit status, as an update's.
void StationLoop::EndUnupdated(Port &p, int code, const std::string &detail)
{
    const Clock::time_point now = Clock::now();
    unlabelled.erase(std::remove(unlabelled.begin(), unlabelled.end(), &p), unlabelled.end());
    bool kept = true;
    {
        std::lock_guard<std::mutex> lock(recordsLock);
        p.line.reset();
        p.record.end = std::time(nullptr);
        p.record.seconds = std::chrono::duration<double>(now - p.started).count();
        p.record.result = code;
        p.record.message = MessageOf(code);
        // Nothing was sent to a unit never updated: its detail says so, as an update's does.
        RunOutcome outcome;
        outcome.result = code;
        p.record.detail = detail + ". " + OneLine(OutcomeDetail(outcome, false));
        kept = Keep(p.record);
        if (options.repeat) {
            p.state = STATION_QUIETING;
            p.quietSince = now;
            p.lastBytes = now;
        } else {
            p.state = STATION_DONE;
        }
    }
    TellKept(kept);
    Ended(p, 0);
}

// What every end has in common: the exit status, the summary's row, the
// figures and the position's failures in a row.
void StationLoop::Ended(Port &p, long long bytes)
{
    const int code = p.record.result;
    worst = std::max(worst, code);
    finished.push_back({p.record, bytes});
    figures.Add(p.record);
    // A stop says nothing of the port: it counts neither way.
    bool newlyBad = false;
    if (code == UPDATE_OK) {
        p.failuresInRow = 0;
        p.checkPort = false;
    } else if (code != UPDATE_STOPPED) {
        ++p.failuresInRow;
        newlyBad = !p.checkPort && options.checkPortAfter > 0 && p.failuresInRow >= options.checkPortAfter;
        p.checkPort = p.checkPort || newlyBad;
    }
    const StationUnit unit = Unit(p);
    view.Ended(unit);
    if (newlyBad)
        view.CheckPort(unit);
    TellFigures();
}

// A stop: the units still asked for their update, or waiting for their
// label, end untouched.
void StationLoop::StopAsking()
{
    for (auto &p : ports) {
        if (p->state == STATION_ASKING)
            EndUnupdated(*p, UPDATE_STOPPED,
                         labelsGone && p->record.label.empty() && options.labels == LABELS_ASK
                             ? "heard, no label: the labels have ended"
                             : "heard, stopped before the update began");
        else if (p->state == STATION_WAITING_LABEL)
            EndUnupdated(*p, UPDATE_STOPPED,
                         labelsGone ? "heard, no label: the labels have ended"
                                    : "heard, stopped while it waited for its label");
    }
}

void StationLoop::StartUpdate(Port &p)
{
    p.follow = RunFollower();
    p.step = 0;
    UpdateJob job;
    job.fileName = options.file;
    job.portName = p.at.port;
    job.portPath = p.record.device;   // the device the name stood for when the instrument was heard
    job.transferRate = options.rate;
    job.image = image;
    job.openPort = std::shared_ptr<wxSerialPort>(std::move(p.line));
    {
        std::lock_guard<std::mutex> lock(recordsLock);
        p.state = STATION_UPDATING;
        p.worker = std::make_unique<UpdateThread>(std::move(job));
    }
    view.Found(Unit(p));
    p.worker->Start();
}

// Tells what the worker's follower tells: each new step, tenth and end, and
// newer texts.
void StationLoop::Follow(Port &p)
{
    events.clear();
    p.follow.Poll(*p.worker, &events);
    for (const FollowEvent &event : events) {
        if (event.kind == FollowEvent::HINT) {
            view.Hint(Unit(p), event.hint);
            continue;
        }
        StationProgress progress;
        progress.percent = event.percent;
        if (event.kind == FollowEvent::TENTH) {
            progress.kind = StationProgress::TENTH;
            progress.step = event.step;
            progress.time = p.follow.TimeText();
            progress.state = p.follow.StateText();
        } else {
            // A step shows its own texts, also when later ones came in the same look.
            const bool step = event.kind == FollowEvent::STEP;
            progress.kind = step ? StationProgress::STEP : StationProgress::ENDED;
            progress.step = step ? event.step : STEP_ENDED;
            progress.time = step ? p.follow.TimeTextOf(event.step) : p.follow.TimeText();
            progress.state = step ? p.follow.StateTextOf(event.step) : p.follow.StateText();
            for (const RunFollower::Message &message : p.follow.TakeMessages())
                if (!message.port)
                    progress.texts.push_back(message.text);
        }
        p.step = progress.step;
        p.shownTime = p.follow.TimeText();
        p.shownState = p.follow.StateText();
        view.Progress(Unit(p), progress);
    }
    if (p.shownTime != p.follow.TimeText() || p.shownState != p.follow.StateText()) {
        p.shownTime = p.follow.TimeText();
        p.shownState = p.follow.StateText();
        StationProgress progress;
        progress.step = p.step;
        progress.percent = p.follow.Percent();
        progress.time = p.shownTime;
        progress.state = p.shownState;
        view.Progress(Unit(p), progress);
    }
}

void StationLoop::Finish(Port &p)
{
    Follow(p);
    const int code = p.worker->GetResult();
    bool kept = true;
    {
        std::lock_guard<std::mutex> lock(recordsLock);
        p.record.resent = p.worker->GetResent();
        p.record.end = std::time(nullptr);
        p.record.seconds = std::chrono::duration<double>(Clock::now() - p.started).count();
        p.record.result = code;
        p.record.message = MessageOf(code);
        const LineLoss loss = p.worker->GetLineLoss();
        p.record.detail = OneLine(OutcomeDetail(p.worker->GetOutcome(), false));
        kept = Keep(p.record);
        // A port that went away is listened on again when it comes back: the
        // unit there still needs its update.
        if (options.repeat || loss.lost) {
            p.state = STATION_QUIETING;
            p.quietSince = Clock::now();
            p.lastBytes = p.quietSince;
            // Also once the station's own listening has ended: for its quiet
            // time and the listening time after it, and the run waits for that.
            if (loss.lost)
                p.listenUntil = p.quietSince + std::chrono::milliseconds(options.quietMs) +
                                std::chrono::seconds(listenSeconds);
        } else {
            p.state = STATION_DONE;
        }
        p.worker.reset();
    }
    TellKept(kept);
    // The data bytes the unit got: all of them, or as far as the transfer came.
    const long long bytes = code == UPDATE_OK ? p.record.dataBytes : p.record.dataBytes * p.follow.Percent() / 100;
    Ended(p, bytes);
}

// Every worker asked at once; each ends within its exchange's stop grace.
void StationLoop::StopAll()
{
    std::vector<std::thread> waits;
    for (auto &p : ports)
        if (p->state == STATION_UPDATING && p->worker)
            waits.emplace_back([w = p->worker.get()] { w->StopAndWait(); });
    for (std::thread &t : waits)
        t.join();
}

// The runs whose erase command has not gone out stop, erasing nothing; the
// others go on to their end.
void StationLoop::StopBeforeErase()
{
    std::vector<std::thread> waits;
    std::vector<Port *> stopping;
    for (auto &p : ports) {
        if (p->state != STATION_UPDATING || !p->worker)
            continue;
        // The worker itself decides, at the erase command, which came first.
        if ((!p->worker->IsRunning() && p->worker->IsFinished()) || !p->worker->StopBeforeErase())
            continue;
        stopping.push_back(p.get());
        waits.emplace_back([w = p->worker.get()] { w->StopAndWait(); });
    }
    for (std::thread &t : waits)
        t.join();
    for (Port *p : stopping)
        Finish(*p);
}

// No new unit from now on; the units before their erase stop untouched.
void StationLoop::FirstStop()
{
    listening = false;
    stopped = true;
    StopAsking();
    for (auto &p : ports)
        p->line.reset();
    StopBeforeErase();
}

// Whether the port listens for a power-on text: while the station listens,
// and a port whose unit was lost mid-update until its own time is over.
bool StationLoop::Listens(const Port &p, bool listening, Clock::time_point now) const
{
    if (p.state != STATION_LISTENING && p.state != STATION_QUIETING)
        return false;
    return listening || (!stopped && now < p.listenUntil);
}

int StationLoop::Run()
{
    lastFound = Clock::now();
    bool anyOpened = false;
    bool waitFailed = false;
    int stopsTaken = 0;   // the stop signals (and a hang-up) acted on so far
    {
        std::lock_guard<std::mutex> lock(currentLock);
        current = this;
    }
    {
        std::string where = Text("com1 to com9", "com1 bis com9");
        if (!options.positions.empty()) {
            where.clear();
            for (const StationPosition &at : options.positions)
                where += (where.empty() ? "" : ", ") + at.name;
        }
        view.Note(NOTE_LISTENING, Text("Switch the instruments on now: listening on ",
                                       "Schalten Sie die Geräte jetzt ein: warte auf ") +
                                      where + ".\n");
    }
    TellFigures();
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (options.labels == LABELS_ASK && !labelsGone)
            BindLabels(now);
        for (auto &p : ports) {
            if (p->state == STATION_UPDATING) {
                Follow(*p);
                if (!p->worker->IsRunning() && p->worker->IsFinished())
                    Finish(*p);
            }
            if (p->state == STATION_ASKING)
                Ask(*p, now);
            if (p->state == STATION_WAITING_LABEL)
                Wait(*p);
            if (p->state == STATION_QUIETING && now - p->quietSince >= std::chrono::milliseconds(options.quietMs)) {
                p->state = STATION_LISTENING;
                p->text.clear();
                p->tooSoon = false;
                view.Changed(Unit(*p));
            }
            if (Listens(*p, listening, now)) {
                const int before = heardCount;
                Listen(*p, now);
                anyOpened = anyOpened || p->line || heardCount > before;
            }
        }
        view.Pass(false);
        // A hang-up is at most a first stop: only a second Ctrl-C (or SIGTERM)
        // stops the runs past their erase, whatever came before or after it.
        // A unit that needs a label when none will come ends the station as a
        // first stop does.
        const int stops = std::min(2, std::max({signals->stops.load(std::memory_order_acquire),
                                                signals->hungUp.load(std::memory_order_acquire) ? 1 : 0,
                                                labelsGone ? 1 : 0}));
        if (stops >= 1 && stopsTaken < 1) {
            stopsTaken = 1;
            if (labelsGone)
                view.Note(NOTE_LABELS_ENDED,
                          Text("No more labels: a unit heard now cannot get one and stays unchanged; the station "
                               "ends as on a first Ctrl-C.\n",
                               "Keine Etiketten mehr: ein jetzt gehörtes Gerät bekommt keines und bleibt "
                               "unverändert; der Prüfplatz endet wie beim ersten Strg-C.\n"));
            FirstStop();
            int running = 0;
            for (auto &p : ports)
                running += p->state == STATION_UPDATING;
            if (running > 0) {
                char text[320];
                std::snprintf(text, sizeof text,
                              Text("Stopping: %d update(s) past the erase go on to their end; a second Ctrl-C stops "
                                   "them,\nleaving those instruments without firmware.\n",
                                   "Abbruch: %d Update(s) nach dem Löschen laufen zu Ende; ein zweites Strg-C bricht "
                                   "sie ab\nund lässt diese Geräte ohne Firmware.\n")
                                  .c_str(),
                              running);
                view.Note(NOTE_STOPPING, text);
            }
        }
        if (stops >= 2 && stopsTaken < 2) {
            stopsTaken = 2;
            bool any = false;
            for (auto &p : ports)
                any = any || p->state == STATION_UPDATING;
            if (any)
                view.Note(NOTE_STOPPING_ALL, Text("Stopping: waiting for the instruments' replies...\n",
                                                  "Abbruch: warte auf die Antworten der Geräte...\n"));
            StopAll();
            for (auto &p : ports)
                if (p->state == STATION_UPDATING)
                    Finish(*p);
        }
        // A unit heard is alive until its update has ended, or its asking.
        int alive = 0;
        bool lostListening = false;
        for (auto &p : ports) {
            alive += p->state == STATION_UPDATING || p->state == STATION_ASKING ||
                     p->state == STATION_WAITING_LABEL;
            lostListening = lostListening || Listens(*p, false, now);
        }
        // Enough units heard, or no new instrument for the listening time.
        if (listening && ((options.count > 0 && heardCount >= options.count) ||
                          (options.count == 0 && !options.repeat &&
                           now - lastFound >= std::chrono::seconds(listenSeconds)))) {
            listening = false;
            for (auto &p : ports)
                if (!Listens(*p, false, now) && p->state != STATION_ASKING && p->state != STATION_WAITING_LABEL)
                    p->line.reset();
        }
        if (!listening && alive == 0 && !lostListening)
            break;
        // The lines of the ports that listen, ask or wait; any other is
        // closed, so that what arrives on it cannot wake every wait.
        std::vector<wxSerialPort *> waitOn;
        for (auto &p : ports) {
            if (p->line && p->state != STATION_ASKING && p->state != STATION_WAITING_LABEL &&
                !Listens(*p, listening, now))
                p->line.reset();
            if (p->line)
                waitOn.push_back(p->line.get());
        }
        if (!waitOn.empty() && WaitAnyReadable(waitOn.data(), static_cast<int>(waitOn.size()), kPassMs) < 0) {
            // The ports cannot be listened to at all (on Windows more than 64
            // of them): the station ends as on a stop, instead of spinning.
            view.Note(NOTE_WAIT_FAILED, Text("cannot wait for the ports' input: the station ends",
                                             "kann nicht auf die Ports warten: der Prüfplatz endet"));
            waitFailed = true;
            FirstStop();
        } else if (waitOn.empty()) {
            SleepMs(kPassMs);
        }
    }
    {
        std::lock_guard<std::mutex> lock(currentLock);
        current = nullptr;
    }
    view.Pass(true);
    StationSummary summary;
    summary.status = worst;
    if (waitFailed)
        summary.status = std::max(summary.status, static_cast<int>(UPDATE_PORT_FAILS));
    if (waitFailed && finished.empty()) {
        // As it was: the code of the failed wait alone.
    } else if (finished.empty() && stopsTaken > 0) {
        summary.status = UPDATE_STOPPED;
    } else if (finished.empty()) {
        // Nothing to update: say whether any port could be listened on at all.
        summary.status = anyOpened ? UPDATE_NO_CONNECTION : UPDATE_PORT_FAILS;
        if (anyOpened)
            view.Note(NOTE_NOTHING_HEARD, Text("No instrument was heard: switch the instruments on while the "
                                               "program listens\n(--scan-seconds gives more time).\n",
                                               "Kein Gerät war zu hören: schalten Sie die Geräte ein, während das "
                                               "Programm\nwartet (--scan-seconds gibt mehr Zeit).\n"));
        else
            view.Note(NOTE_NO_PORT, Text("No serial port could be opened: is the adapter plugged in?\n",
                                         "Kein serieller Port ließ sich öffnen: ist der Adapter eingesteckt?\n"));
    }
    summary.units = finished;
    summary.figures = figures.Figures(0, std::chrono::duration<double>(Clock::now() - begun).count() / 3600);
    view.Summary(summary);
    return summary.status;
}

std::vector<StationPosition> DefaultStationPositions()
{
    std::vector<StationPosition> positions;
    for (const char *name : kComPortNames)
        positions.push_back(StationPosition{name, name});
    return positions;
}

int CheckStationPositions(const std::vector<StationPosition> &positions, std::string *error)
{
    // Two names of one device would put two listeners on it: every port
    // resolved (links followed) before any is opened.
    std::vector<std::string> devices(positions.size());
    for (size_t i = 0; i < positions.size(); ++i) {
        if (CanonicalPortName(positions[i].port.c_str(), &devices[i]) != 0)
            continue;
        for (size_t k = 0; k < i; ++k) {
            if (!devices[k].empty() && devices[k] == devices[i]) {
                *error = "ports '" + positions[k].port + "' and '" + positions[i].port +
                         "' are one device: " + devices[i];
                return -1;
            }
        }
    }
    return 0;
}

void LabelQueue::Add(const std::string &label)
{
    const std::string::size_type first = label.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return;
    const std::string::size_type last = label.find_last_not_of(" \t\r\n");
    std::lock_guard<std::mutex> hold(lock);
    labels.push_back(label.substr(first, last - first + 1));
}

void LabelQueue::End()
{
    std::lock_guard<std::mutex> hold(lock);
    ended = true;
}

int LabelQueue::Take(std::string *label)
{
    std::lock_guard<std::mutex> hold(lock);
    if (labels.empty())
        return ended ? -1 : 0;
    *label = std::move(labels.front());
    labels.pop_front();
    return 1;
}

Station::Station(const StationOptions &options, const UpdateRecord &facts, std::shared_ptr<const UpdateImage> image,
                 StationView &view, const StationSignals *signals)
    : labels(std::make_shared<LabelQueue>()),
      loop(std::make_unique<StationLoop>(options, facts, std::move(image), view, signals, labels))
{
}

Station::~Station() = default;

int Station::Run()
{
    return loop->Run();
}

void Station::AddLabel(const std::string &label)
{
    labels->Add(label);
}

void Station::EndLabels()
{
    labels->End();
}

void StationConsoleClosed()
{
    std::lock_guard<std::mutex> lock(currentLock);
    if (current != nullptr)
        current->RecordClosed();
}
