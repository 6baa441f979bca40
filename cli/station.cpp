// The ports of a bench, each listened to for the instrument's power-on text
// and then updated on a worker of its own; one loop on the main thread serves
// them all and hands their progress to the view (benchview.cpp).
#include "cli/station.h"

#include "cli/benchview.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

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
// Bytes with less quiet than this between them are one text (as the port
// search judges them: a USB adapter hands a text over in 16 ms pieces).
constexpr int kTextGapMs = 20;
// After an update a port counts a new power-on text only once its line has
// been quiet this long: the instrument switched off or replaced. Switching one
// unit off and the next one on by hand takes longer than 3 s, while the
// started firmware's first output (and an instrument left on, which repeats
// its power-on text every few hundred ms) come within it and only restart the
// wait. Longer would slow a bench down for nothing it gains.
constexpr int kRepeatQuietMs = 3000;
// A port that does not open (no adapter yet) is tried again this often.
constexpr int kReopenMs = 1000;
// Without --count the run ends when no new instrument came for the listening
// time; a bench gets at least the single update's five-second round.
constexpr int kLeastListenSeconds = 5;

std::string Text(const char *english, const char *german) { return ChooseText(english, german); }

std::string FirstLine(const char *text)
{
    std::string out = text;
    const std::string::size_type end = out.find('\n');
    return end == std::string::npos ? out : out.substr(0, end);
}

class Station {
public:
    Station(const CliOptions &options, const UpdateRecord &facts, std::shared_ptr<const UpdateImage> image,
            const std::atomic<int> *stopAsked)
        : options(options), facts(facts), image(std::move(image)), stopAsked(stopAsked), view(options, ports)
    {
        static const char *const names[] = {"com1", "com2", "com3", "com4", "com5", "com6", "com7", "com8", "com9"};
        std::vector<std::string> list = options.ports;
        if (list.empty())
            list.assign(std::begin(names), std::end(names));
        for (const std::string &name : list) {
            auto port = std::make_unique<BenchPort>();
            port->name = name;
            ports.push_back(std::move(port));
        }
        host = HostName();
    }

    int Run();

private:
    bool Listen(BenchPort &p, Clock::time_point now);
    void StartUpdate(BenchPort &p, Clock::time_point now);
    void Follow(BenchPort &p);
    void Finish(BenchPort &p);
    void StopAll();

    const CliOptions &options;
    const UpdateRecord &facts;
    const std::shared_ptr<const UpdateImage> image;   // what every unit gets
    const std::atomic<int> *stopAsked;
    std::vector<std::unique_ptr<BenchPort>> ports;
    std::vector<BenchPort *> finished;   // in the order they ended
    std::vector<FollowEvent> events;     // of one look at a worker
    BenchView view;
    std::string host;
    int startedCount = 0;
    int worst = 0;
};

// Reads what came on a listening port. True when the port is worth waiting on
// (open and not hung up).
bool Station::Listen(BenchPort &p, Clock::time_point now)
{
    if (!p.line) {
        if (now < p.nextOpen)
            return false;
        p.nextOpen = now + std::chrono::milliseconds(kReopenMs);
        auto line = std::make_unique<wxSerialPort>();
        if (line->Open(p.name.c_str()) < 0 || line->SetBaudRate(19200) < 0)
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
    if (p.state == LISTENING && PatternMatch(text.c_str(), "^[OADP]{1}") == 1) {
        // The update begins once the instrument has answered "#" with "*": a
        // power-on text still on its way then cannot pass for the update's reply.
        p.line.reset();
        if (InstrumentListens(p.name.c_str()) == 1) {
            StartUpdate(p, now);
            return false;
        }
        DebugPrint("%s: power-on text heard, but no \"*\" to \"#\"\n", p.name.c_str());
        return false;
    }
    return true;
}

void Station::StartUpdate(BenchPort &p, Clock::time_point now)
{
    ++startedCount;
    p.state = UPDATING;
    p.follow = RunFollower();
    p.started = now;
    p.record = facts;
    p.record.start = std::time(nullptr);
    p.record.host = host;
    p.record.port = p.name;
    std::string device;
    if (ResolvePortName(p.name.c_str(), &device) == 0)
        p.record.device = device;
    p.record.usb = UsbAdapterOf(device.c_str());
    p.record.rate = options.rate;
    UpdateJob job;
    job.fileName = options.file;
    job.portName = p.name;
    job.portPath = p.record.device;   // the device the name stood for when the instrument was heard
    job.transferRate = options.rate;
    job.image = image;
    p.worker = std::make_unique<UpdateThread>(std::move(job));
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
    p.record.resent = p.worker->GetResent();
    p.worker.reset();
    p.record.end = std::time(nullptr);
    p.record.seconds = std::chrono::duration<double>(Clock::now() - p.started).count();
    p.record.result = code;
    if (const FinalMessage *message = FinalMessageOf(code))
        p.record.message = FirstLine(message->english);
    worst = std::max(worst, code);
    finished.push_back(&p);
    // Each end on its own line of the file at once: a bench that loses power
    // keeps every record of the units already done.
    if (!options.report.empty() && AppendLine(options.report, RecordJson(p.record, nullptr)) != 0)
        std::fprintf(stderr, "ordelink-cli: %s: %s\n", options.report.c_str(),
                     Text("cannot append the record", "Eintrag nicht anfügbar").c_str());
    view.Ended(p, code);
    if (options.repeat) {
        p.state = QUIETING;
        p.quietSince = Clock::now();
        p.lastBytes = p.quietSince;
    } else {
        p.state = DONE;
    }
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

int Station::Run()
{
    const int listenSeconds = std::max(options.scanSeconds, kLeastListenSeconds);
    Clock::time_point lastFound = Clock::now();
    bool listening = true;
    bool anyOpened = false;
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
        std::vector<wxSerialPort *> waitOn;
        int alive = 0;
        for (auto &p : ports) {
            if (p->state == UPDATING) {
                Follow(*p);
                if (!p->worker->IsRunning() && p->worker->IsFinished())
                    Finish(*p);
                else
                    ++alive;
            }
            if (p->state == QUIETING && now - p->quietSince >= std::chrono::milliseconds(kRepeatQuietMs)) {
                p->state = LISTENING;
                p->text.clear();
            }
            if (listening && (p->state == LISTENING || p->state == QUIETING)) {
                const int before = startedCount;
                if (Listen(*p, now))
                    waitOn.push_back(p->line.get());
                anyOpened = anyOpened || p->line || startedCount > before;
                if (startedCount > before) {
                    lastFound = now;
                    ++alive;
                }
            }
        }
        view.Draw(false);
        if (stopAsked->load(std::memory_order_relaxed) > 0) {
            if (alive > 0 && !options.quiet && !options.json) {
                view.Note(Text("Stopping: waiting for the instruments' replies...\n",
                               "Abbruch: warte auf die Antworten der Geräte...\n"));
            }
            StopAll();
            for (auto &p : ports)
                if (p->state == UPDATING)
                    Finish(*p);
            break;
        }
        // Enough updates begun, or no new instrument for the listening time.
        if (listening && ((options.count > 0 && startedCount >= options.count) ||
                          (options.count == 0 && !options.repeat &&
                           now - lastFound >= std::chrono::seconds(listenSeconds)))) {
            listening = false;
            for (auto &p : ports)
                p->line.reset();
        }
        if (!listening && alive == 0)
            break;
        if (!waitOn.empty())
            WaitAnyReadable(waitOn.data(), static_cast<int>(waitOn.size()), kPassMs);
        else
            SleepMs(kPassMs);
    }
    view.Draw(true);
    int status = worst;
    if (finished.empty() && stopAsked->load(std::memory_order_relaxed) > 0) {
        status = UPDATE_STOPPED;
    } else if (finished.empty()) {
        // Nothing to update: say whether any port could be listened on at all.
        status = anyOpened ? UPDATE_NO_CONNECTION : UPDATE_PORT_FAILS;
        if (!options.json)
            std::fputs(anyOpened ? Text("No instrument was heard: switch the instruments on while the program listens\n"
                                        "(--scan-seconds gives more time).\n",
                                        "Kein Gerät war zu hören: schalten Sie die Geräte ein, während das Programm\n"
                                        "wartet (--scan-seconds gibt mehr Zeit).\n")
                                       .c_str()
                                 : Text("No serial port could be opened: is the adapter plugged in?\n",
                                        "Kein serieller Port ließ sich öffnen: ist der Adapter eingesteckt?\n")
                                       .c_str(),
                       stdout);
    }
    view.Summary(finished, status);
    return status;
}

}  // namespace

int RunAll(const CliOptions &options, const UpdateRecord &facts, std::shared_ptr<const UpdateImage> image,
           const std::atomic<int> *stopAsked)
{
    Station station(options, facts, std::move(image), stopAsked);
    return station.Run();
}
