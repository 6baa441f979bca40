// ordelink-cli: the same update as the window's, from a terminal or a script.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "station/log.h"
#include "cli/report.h"
#include "cli/station.h"
#include "cli/text.h"
#include "platform/language.h"
#include "platform/settings.h"
#include "engine/filecheck.h"
#include "engine/follow.h"
#include "engine/instrument.h"
#include "engine/portinfo.h"
#include "engine/portprobe.h"
#include "engine/result.h"
#include "engine/srecord.h"
#include "engine/thread.h"
#include "files/fifo.h"
#include "files/status.h"
#include "files/updatefile.h"
#include "ordelink_version.h"
#include "platform/console.h"
#include "platform/fileio.h"
#include "platform/portcheck.h"
#include "platform/serial.h"
#include "platform/timer.h"
#include "platform/usbinfo.h"

namespace {

constexpr int kPollMs = 50;
constexpr int kScanRoundSeconds = 5;

enum Phase { PHASE_BEFORE_UPDATE, PHASE_UPDATE, PHASE_STOPPING, PHASE_DONE };

// What the main thread and the signal watcher share.
struct CliState {
    std::atomic<int> phase{PHASE_BEFORE_UPDATE};
    std::atomic<int> stopAsked{0};
    std::atomic<bool> progressOnTerminal{false};
    std::atomic<bool> station{false};   // --all: the stops go to the station
    std::atomic<int> textFd{1};         // where the final message goes (2 with --json)
    StationSignals stationSignals;
};
// Where the final message and its advice go: standard output, or standard
// error when standard output carries JSON lines. Main thread only.
FILE *textOut = stdout;

// A final message with exactly one line end.
std::string Lines(const char *text)
{
    std::string out = text;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out + "\n";
}

// On the signal watcher's thread. Before the update nothing is at risk: the
// program ends at once. During it the first signal asks the worker to stop;
// a second one ends the program without waiting for it.
void OnStopSignal(void *context, int count)
{
    CliState &state = *static_cast<CliState *>(context);
    const char *lineEnd = state.progressOnTerminal.load(std::memory_order_relaxed) ? "\n" : "";
    const int phase = state.phase.load(std::memory_order_acquire);
    if (phase == PHASE_DONE)
        return;   // the outcome is known and about to be printed
    if (phase == PHASE_BEFORE_UPDATE) {
        const FinalMessage *stopped = FinalMessageOf(UPDATE_STOPPED);
        RunOutcome outcome;   // no run yet: nothing erased
        outcome.result = UPDATE_STOPPED;
        std::string text = Lines(Text(stopped->english, stopped->german).c_str()) + OutcomeDetail(outcome, UseGerman);
        // Standard output carries only JSON with --json.
        WriteAndExit(state.textFd.load(std::memory_order_relaxed), text.c_str(), UPDATE_STOPPED);
    }
    if (state.station.load(std::memory_order_relaxed) && count <= 2) {
        // The first stops the listening and the runs before their erase, the
        // second every run: the station acts on both.
        state.stationSignals.stops.store(count, std::memory_order_release);
        return;
    }
    if (count == 1) {
        state.stopAsked.store(1, std::memory_order_release);
        return;
    }
    std::string text = std::string(lineEnd) +
                       Text("ordelink-cli: ended at once; the instrument may be left without firmware:\n"
                            "switch it off and on and run the update again\n",
                            "ordelink-cli: sofort beendet; das Gerät ist eventuell ohne Firmware:\n"
                            "schalten Sie es aus und wieder ein und wiederholen Sie das Update\n");
    WriteAndExit(2, text.c_str(), UPDATE_STOPPED);
}

// The terminal is gone. A station ends as on a first stop and starts no new
// unit; when the system ends the process right after this (Windows' console
// closed), the units still running get their records first. A single update
// ignores it: past the erase it runs to its end.
void OnHangUp(void *context, bool ending)
{
    CliState &state = *static_cast<CliState *>(context);
    state.stationSignals.hungUp.store(true, std::memory_order_release);
    if (ending)
        StationConsoleClosed();
}

// A failure's lines under its final message: what became of the instrument.
void PrintDetail(const RunOutcome &outcome)
{
    std::fputs(ForTerminal(OutcomeDetail(outcome, UseGerman), textOut).c_str(), textOut);
}

// Before any run (the file check, the port search) nothing was erased.
void PrintDetailBeforeTheRun(int code)
{
    RunOutcome outcome;
    outcome.result = code;
    PrintDetail(outcome);
}

void PrintFinal(int code)
{
    const FinalMessage *message = FinalMessageOf(code);
    if (message == nullptr)
        return;
    if (message->debug != nullptr)
        DebugPrint("%s", message->debug);
    std::fputs(ForTerminal(Lines(Text(message->english, message->german).c_str()), textOut).c_str(), textOut);
}

// What keeps a port from opening, in words, or empty when nothing is known.
std::string PortAdvice(const char *name)
{
    std::string device;
    std::string out;
    const PortProblem problem = CheckPort(name, &device);
    switch (problem) {
    case PORT_NO_ACCESS:
    case PORT_IN_USE: {
        const PortAdviceText advice = PortProblemAdvice(problem);
        out = Text(advice.english, advice.german);
        break;
    }
    case PORT_NO_DEVICE:
        if (device.empty())
            return std::string(name) + Text(": no such serial port.\n", ": diesen seriellen Port gibt es nicht.\n");
        out = Text("%s does not exist: is the adapter plugged in?\n", "%s gibt es nicht: ist der Adapter eingesteckt?\n");
        break;
    default:
        return std::string();
    }
    // On from after each replacement: the device's own name may hold "%s".
    for (std::string::size_type at = 0; (at = out.find("%s", at)) != std::string::npos; at += device.size())
        out.replace(at, 2, device);
    return out;
}

int RunCheck(const CliOptions &options)
{
    std::shared_ptr<const UpdateImage> image;
    ImageFault fault;
    int code = ReadUpdateImage(options.file.c_str(), &image, &fault);
    if (code == UPDATE_OK) {
        const SRecordSummary &s = image->summary;
        for (int type = 0; type < 10; ++type)
            if (s.records[type] > 0)
                std::printf(Text("S%d records: %lld\n", "S%d-Sätze: %lld\n").c_str(), type, s.records[type]);
        std::printf(Text("data bytes: %lld\n", "Datenbytes: %lld\n").c_str(), s.dataBytes);
        if (s.dataBytes > 0)
            std::printf(Text("lowest address: 0x%08llX\nhighest address: 0x%08llX\n",
                             "niedrigste Adresse: 0x%08llX\nhöchste Adresse: 0x%08llX\n")
                            .c_str(),
                        s.lowest, s.highest);
        if (s.hasStart)
            std::printf(Text("start address: 0x%08llX\n", "Startadresse: 0x%08llX\n").c_str(), s.start);
        std::printf(Text("%s: good\n", "%s: in Ordnung\n").c_str(), options.file.c_str());
        return 0;
    }
    // The record check names the fault in its own words, as the debug lines do.
    std::string text = fault.text;
    if (code == UPDATE_NOT_RUN)
        text = Text("not an update file: the name must end in ", "keine Update-Datei: der Name muss auf ") +
               UpdateFileExtensionList(Text(" or ", " oder ").c_str()) + Text("", " enden");
    else if (code == UPDATE_OPEN_FAILS)
        text = Text("cannot be opened", "lässt sich nicht öffnen");
    std::printf("%s: %s\n", options.file.c_str(), text.c_str());
    return code == UPDATE_OPEN_FAILS ? UPDATE_OPEN_FAILS : UPDATE_INVALID_FILE;
}

// No port of com1 to com9 opens: the final message and why, as far as known.
int NoPortOpens()
{
    std::string advice;
    for (const char *name : kComPortNames) {
        std::string device;
        PortProblem problem = CheckPort(name, &device);
        if (problem == PORT_NO_ACCESS || problem == PORT_IN_USE)
            advice += name + std::string(": ") + PortAdvice(name);
    }
    PrintFinal(UPDATE_PORT_FAILS);
    std::fputs(ForTerminal(advice.empty() ? Text("No serial port found: is the adapter plugged in?\n",
                                                 "Kein serieller Port gefunden: ist der Adapter eingesteckt?\n")
                                          : advice,
                           textOut)
                   .c_str(),
               textOut);
    PrintDetailBeforeTheRun(UPDATE_PORT_FAILS);
    return UPDATE_PORT_FAILS;
}

// Looks for the instrument at power-on, in rounds of five seconds: on com1 to
// com9, or on the one port given, where it may also be listening already. The
// instrument's port name in info, or a result code when it is not found. The
// one port given is opened once and held from the first look to the end of
// the update (*held), so the line sees DTR and RTS go on once.
int Scan(const CliOptions &options, PortInfo *info, std::shared_ptr<wxSerialPort> *held)
{
    const bool onePort = !options.port.empty();
    std::shared_ptr<wxSerialPort> port;
    if (onePort) {
        // A port that will not open: the update says why, with its code.
        port = std::make_shared<wxSerialPort>();
        if (port->Open(options.port.c_str()) < 0) {
            std::snprintf(info->name, sizeof info->name, "%s", options.port.c_str());
            info->baud = kStartRate;
            return UPDATE_OK;
        }
    }
    // The search's trace lines are no final message: on standard error, with -d only.
    DebugChannel scanTrace;
    scanTrace.SetOn(options.debug);
    scanTrace.SetSink(WriteLineToStandardError, nullptr);
    SendToLog(scanTrace);
    // An instrument found before already listens: no need to ask for power-on.
    int found = onePort && InstrumentListens(*port) == 1;
    if (found) {
        std::snprintf(info->name, sizeof info->name, "%s", options.port.c_str());
        info->baud = kStartRate;
    } else if (!options.quiet) {
        std::string text = Text("Switch the instrument on now: listening on com1 to com9.\n",
                                "Schalten Sie das Gerät jetzt ein: warte auf com1 bis com9.\n");
        if (onePort)
            text = Text("Switch the instrument on now: listening on ", "Schalten Sie das Gerät jetzt ein: warte auf ") +
                   options.port + ".\n";
        std::fputs(ForTerminal(text, stderr).c_str(), stderr);
    }
    const time_t start = std::time(nullptr);
    for (bool firstRound = true; !found; firstRound = false) {
        const time_t round = std::time(nullptr);
        int opened = 0;
        if (onePort) {
            // An adapter pulled meanwhile: its port is opened again once it is back.
            if (port->Gone() || !port->IsOpen())
                port->Open(options.port.c_str());
            found = FindOnPort(*port, options.port.c_str(), info, scanTrace);
        } else {
            found = AutoScan(info, scanTrace, &opened);
            // No port that could carry the instrument: say why, without waiting.
            if (!found && opened == 0 && firstRound)
                return NoPortOpens();
        }
        // A round that could open no port (an adapter pulled meanwhile) ends
        // at once: it still takes its five seconds, not a spin.
        const time_t spent = std::time(nullptr) - round;
        if (!found && spent < kScanRoundSeconds)
            SleepMs(static_cast<int>(kScanRoundSeconds - spent) * 1000);
        if (std::time(nullptr) - start + kScanRoundSeconds > options.scanSeconds)
            break;
    }
    if (found) {
        if (onePort)
            *held = port;
        return UPDATE_OK;
    }
    PrintFinal(UPDATE_NO_CONNECTION);
    std::fputs(ForTerminal(Text("The instrument was not heard: check the cable and switch the instrument on\n"
                                "while the program listens (--scan-seconds gives more time).\n",
                                "Das Gerät war nicht zu hören: prüfen Sie das Kabel und schalten Sie das Gerät ein,\n"
                                "während das Programm wartet (--scan-seconds gibt mehr Zeit).\n"),
                           textOut)
                   .c_str(),
               textOut);
    PrintDetailBeforeTheRun(UPDATE_NO_CONNECTION);
    return UPDATE_NO_CONNECTION;
}

int RunUpdate(const CliOptions &options, const PortInfo &info, CliState &cli, UpdateRecord record,
              const std::shared_ptr<const UpdateImage> &image, std::shared_ptr<wxSerialPort> port)
{
    const bool terminal = !options.quiet && !options.json && IsTerminal(2);
    cli.progressOnTerminal.store(terminal, std::memory_order_relaxed);
    ProgressReport report(terminal, terminal ? TerminalColumns(2) : 0);

    record.start = std::time(nullptr);
    record.host = HostName();
    record.port = info.name;
    record.position = info.name;   // a single update's position is its port
    std::string device = info.device;
    if (device.empty() && ResolvePortName(info.name, &device) != 0)
        device.clear();
    record.device = device;
    record.usb = UsbAdapterOf(device.c_str());
    record.rate = options.rate;
    LogPortHeader(record.port, record.device, record.usb);
    const auto begun = std::chrono::steady_clock::now();

    UpdateJob job;
    job.fileName = options.file;
    job.portName = info.name;
    job.portPath = device;   // the device the port stood for when it was found
    job.transferRate = options.rate;
    job.image = image;
    job.openPort = std::move(port);
    UpdateThread worker(std::move(job));
    cli.phase.store(PHASE_UPDATE, std::memory_order_release);
    worker.Start();
    bool stopped = false;
    RunFollower follow;
    std::vector<FollowEvent> events;
    for (;;) {
        const bool running = worker.IsRunning();
        events.clear();
        follow.Poll(worker, &events);
        std::string out;
        for (const FollowEvent &event : events) {
            if (event.kind == FollowEvent::HINT) {
                // The worker's advice on slow replies, on lines of its own.
                out += report.Finish() + ForTerminal(std::string(event.hint) + "\n", stderr);
            } else if (options.json) {
                // The JSON lines are the progress.
                // A step shows its own texts, also when later ones came in the same look.
                const bool step = event.kind == FollowEvent::STEP;
                std::printf("%s\n",
                            ProgressJson(info.name, event.kind == FollowEvent::END ? STEP_ENDED : event.step,
                                         event.percent, step ? follow.TimeTextOf(event.step) : follow.TimeText(),
                                         step ? follow.StateTextOf(event.step) : follow.StateText())
                                .c_str());
            } else {
                out += report.Log(event, follow);
            }
        }
        if (options.json)
            std::fflush(stdout);
        out += report.Draw(follow.Percent(), follow.TimeText(), follow.StateText());
        if (!options.quiet)
            std::fputs(out.c_str(), stderr);
        if (!running && worker.IsFinished())
            break;
        if (cli.stopAsked.load(std::memory_order_acquire) && !stopped) {
            stopped = true;
            cli.phase.store(PHASE_STOPPING, std::memory_order_release);
            if (!options.quiet)
                std::fputs((report.Finish() + Text("Stopping: waiting for the instrument's reply...\n",
                                                    "Abbruch: warte auf die Antwort des Geräts...\n"))
                               .c_str(),
                           stderr);
            worker.StopAndWait();   // the port is closed when this returns
            continue;
        }
        SleepMs(kPollMs);
    }
    cli.phase.store(PHASE_DONE, std::memory_order_release);
    if (!options.quiet)
        std::fputs(report.Finish().c_str(), stderr);
    const int code = worker.GetResult();
    record.resent = worker.GetResent();
    record.end = std::time(nullptr);
    record.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    record.result = code;
    const RunOutcome outcome = worker.GetOutcome();
    record.detail = OneLine(OutcomeDetail(outcome, false));
    if (const FinalMessage *message = FinalMessageOf(code)) {
        record.message = message->english;
        record.message.resize(std::min(record.message.find('\n'), record.message.size()));
    }
    if (!options.report.empty() && AppendLine(options.report, RecordJson(record, nullptr)) != 0)
        std::fprintf(stderr, "ordelink-cli: %s: %s\n", options.report.c_str(),
                     Text("cannot append the record", "Eintrag nicht anfügbar").c_str());
    if (options.json)
        std::printf("%s\n", RecordJson(record, "end").c_str());
    PrintFinal(code);
    if (code == UPDATE_PORT_FAILS)
        std::fputs(ForTerminal(PortAdvice(info.name), textOut).c_str(), textOut);
    PrintDetail(outcome);   // where a lost port left it; the instrument unchanged or erased
    return code;
}

}  // namespace

int main(int argc, char **argv)
{
    // Progress lines piped into head, or a terminal closed mid-transfer, must
    // not end an update after the erase.
    KeepRunningWithoutReaders();
    CommandLineUtf8(&argc, &argv);
    CliOptions options;
    std::string error;
    if (ParseCliOptions(argc, argv, &options, &error) != 0) {
        std::fprintf(stderr, "ordelink-cli: %s\nTry 'ordelink-cli --help'.\n", error.c_str());
        return kUsageError;
    }
    if (options.help) {
        PrintCliUsage(stdout);
        return 0;
    }
    if (options.version) {
        std::printf("ordelink-cli %s\n", ORDELINK_VERSION);
        return 0;
    }
    DefaultDebugChannel().SetOn(options.debug);
    if (!options.log.empty() && StartLog(options.log, options.debug) != 0) {
        std::fprintf(stderr, "ordelink-cli: %s: %s\n", options.log.c_str(),
                     Text("cannot append to the log", "Protokoll nicht beschreibbar").c_str());
        return kUsageError;
    }
    // Static: the signal watcher's thread outlives main.
    static CliState cli;
    if (options.check)
        return RunCheck(options);
    if (options.json)
        textOut = stderr;
    cli.textFd.store(options.json ? 2 : 1, std::memory_order_relaxed);

    // The file read and checked once, before any port is touched: every
    // update sends from this image, and the records describe it.
    std::shared_ptr<const UpdateImage> image;
    ImageFault fault;
    const int checked = ReadUpdateImage(options.file.c_str(), &image, &fault);
    LogProgramHeader(options.file, checked == UPDATE_OK ? image->sha256 : std::string());
    if (const int code = checked) {
        if (!fault.trace.empty())
            DebugPrint("%s", fault.trace.c_str());
        PrintFinal(code);
        PrintDetailBeforeTheRun(code);
        return code;
    }
    UpdateRecord facts;
    facts.file = options.file;
    facts.sha256 = image->sha256;
    facts.records = image->recordCount;
    facts.dataBytes = image->summary.dataBytes;

    cli.station.store(options.all, std::memory_order_relaxed);
    if (options.all && WatchHangUp(OnHangUp, &cli) != 0)
        std::fputs("ordelink-cli: a hang-up cannot be caught; it is ignored\n", stderr);
    if (WatchStopSignals(OnStopSignal, &cli) != 0)
        std::fputs("ordelink-cli: Ctrl-C cannot be caught; it ends the program at once\n", stderr);
    if (options.all) {
        // The first two stop signals go to the station (OnStopSignal); a third ends at once, with the warning.
        cli.phase.store(PHASE_UPDATE, std::memory_order_release);
        const int code = RunAll(options, facts, image, &cli.stationSignals);
        cli.phase.store(PHASE_DONE, std::memory_order_release);
        std::fflush(stdout);
        return code;
    }
    PortInfo info = {};
    std::shared_ptr<wxSerialPort> port;
    if (int code = Scan(options, &info, &port))
        return code;
    const int code = RunUpdate(options, info, cli, facts, image, std::move(port));
    std::fflush(stdout);
    return code;
}
