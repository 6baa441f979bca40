// The update procedure: one whole firmware update on the worker thread.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "platform/awake.h"
#include "platform/language.h"
#include "platform/trace.h"
#include "engine/filecheck.h"
#include "engine/instrument.h"
#include "engine/linedelay.h"
#include "engine/result.h"
#include "engine/sendcmd.h"
#include "engine/srecord.h"
#include "engine/thread.h"
#include "files/status.h"
#include "platform/serial.h"
#include "platform/timer.h"

namespace {

constexpr int kLineBufferSize = 1024;
constexpr int kEraseWaitPassMs = 100;
constexpr int kRatePauseMs = 1000;

// The seconds as a time of day in UTC: hours wrap after a day. False when the
// count cannot be rendered.
bool FormatSeconds(int64_t seconds, const char *format, char (&text)[31])
{
    time_t t = static_cast<time_t>(seconds);
    struct tm parts = {};
    if (!gmtime_r(&t, &parts))
        return false;
    return std::strftime(text, sizeof text, format, &parts) > 0;
}

int64_t Percent(int64_t sent, int64_t length)
{
    if (length <= 0)
        return 100;   // text arrives where none was counted
    int64_t percent = sent * 100 / length;
    return percent < 0 ? 0 : percent > 100 ? 100 : percent;
}

}  // namespace

int UpdateThread::Run(void *)
{
    DebugChannel &trace = job.trace ? *job.trace : DefaultDebugChannel();
    trace.RunBegins();
    int code = UPDATE_OK;
    {
        DebugScope scope(trace, job.portName.c_str());
        // The port the job hands over, else one of the run's own; closed when the run ends.
        std::shared_ptr<wxSerialPort> handed = std::move(job.openPort);
        wxSerialPort own;
        wxSerialPort &port = handed ? *handed : own;
        struct CloseAtEnd {
            wxSerialPort &port;
            ~CloseAtEnd() { port.Close(); }
        } closeAtEnd{port};
        // The file as checked once: given with the job, or read here.
        std::shared_ptr<const UpdateImage> image = job.image;
        int64_t start = 0;
        // A second run of the same object begins anew.
        stepsPassed.store(0, std::memory_order_relaxed);
        messagesPosted.store(0, std::memory_order_relaxed);
        lostStep.store(-1, std::memory_order_relaxed);
        linesConfirmed.store(0, std::memory_order_relaxed);
        // Known before the connection when the file was checked for every run.
        linesTotal.store(image ? static_cast<int64_t>(image->records.Count()) : 0, std::memory_order_relaxed);
        eraseSent.store(0, std::memory_order_relaxed);
        // The gate as the last run left it (claimed, or closed by a stop)
        // would end this one without erasing. A StopBeforeErase since Start
        // still counts: its stop flag stays set.
        eraseGate.store(0, std::memory_order_release);
        awake = false;
        SetStep(STEP_CONNECT);
        code = Connect(port);
        if (code == UPDATE_OK)
            code = CheckFile(image);
        if (code == UPDATE_OK)
            linesTotal.store(static_cast<int64_t>(image->records.Count()), std::memory_order_relaxed);
        if (code == UPDATE_OK)
            code = SwitchRate(port);
        if (code == UPDATE_OK)
            code = Erase(port);
        if (code == UPDATE_OK)
            code = Transfer(port, *image, start);
        if (code == UPDATE_OK)
            code = StartFirmware(port, start);
        if (code != UPDATE_OK && port.Gone()) {
            // The line itself went away: no retry or wait could have saved the run.
            lostStep.store(step.load(std::memory_order_relaxed), std::memory_order_relaxed);
            // A line each: a debug line holds 255 characters.
            const std::string detail = LineLossDetail(GetLineLoss(), false);
            for (size_t at = 0, end; (end = detail.find('\n', at)) != std::string::npos; at = end + 1)
                DebugPrint("port gone: %s\n", detail.substr(at, end - at).c_str());
        }
    }
    trace.RunEnds();
    endStep.store(step.load(std::memory_order_relaxed), std::memory_order_relaxed);
    result.store(code, std::memory_order_relaxed);
    const bool held = awake;
    SetStep(STEP_ENDED);   // releases the result and the last status texts
    // Every run that reached the erase ends its hold here, whatever its result:
    // only once the run has ended may the system sleep.
    if (held)
        ReleaseAwake();
    return 0;
}

void UpdateThread::Post(const char *english, const char *german)
{
    Counted(PostState(&status, ChooseText(english, german)));
}

// Until "ERASE" has gone out the instrument's firmware is intact: a stop
// there ends the run and erases nothing.
int UpdateThread::StoppedBeforeErase()
{
    DebugPrint("stopped before the erase\n");
    return UPDATE_STOPPED;
}

// Needs the job's port; leaves it open at 19200 baud with the instrument's "*" to "#".
int UpdateThread::Connect(wxSerialPort &port)
{
    const std::string &path = job.portPath.empty() ? job.portName : job.portPath;
    if (!port.IsOpen() && port.Open(path.c_str()) < 0) {
        Post("cannot open given port", "Kann ser. Port nicht öffnen");
        return UPDATE_PORT_FAILS;
    }
    port.SetBaudRate(kStartRate);
    DiscardStaleInput(&port);
    if (SendCmd(&port, "#", 1, &stop) == 0) {
        if (StopRequested())
            return StoppedBeforeErase();
        Post("Communication error", "Übertragungsfehler");
        return UPDATE_NO_CONNECTION;
    }
    return UPDATE_OK;
}

// Needs the job's file, or its image checked before; leaves the image, and
// no file open.
int UpdateThread::CheckFile(std::shared_ptr<const UpdateImage> &image)
{
    SetStep(STEP_CHECK);
    if (image) {
        // Checked once for every run of the program: the file is not read again.
        if (StopRequested())
            return StoppedBeforeErase();
        return UPDATE_OK;
    }
    // Read the whole file once before anything is erased: a damaged or
    // unreadable file must not leave the instrument without firmware. The
    // count also replaces the reported length, which a gzip trailer can get wrong.
    // Plain text carries no check of its own, so every line must be a sound record.
    // What is sent is what was checked: the file is not read again.
    ImageFault fault;
    const int code = ReadUpdateImage(job.fileName.c_str(), &image, &fault, &stop);
    if (!fault.trace.empty())
        DebugPrint("%s", fault.trace.c_str());
    switch (code) {
    case UPDATE_OK:
        break;
    case UPDATE_OPEN_FAILS:
        Post("open fails", "Kann Datei nicht öffnen");
        return code;
    case UPDATE_INVALID_FILE:
        Post("file length fails", "ungültige Datei");
        return code;
    case UPDATE_STOPPED:
        return StoppedBeforeErase();
    default:
        return code;   // a name that is no update file's: nothing to show
    }
    if (StopRequested())
        return StoppedBeforeErase();
    return UPDATE_OK;
}

// Needs the connected port; leaves it and the instrument at the job's rate.
int UpdateThread::SwitchRate(wxSerialPort &port)
{
    const int rate = job.transferRate;
    if (rate == kStartRate) {
        SetStep(STEP_RATE);
        return UPDATE_OK;
    }
    char line[kLineBufferSize];
    port.Read(line, 10);   // whatever the instrument sent before
    Post("Set transfer rate", "Setze Übertragungsrate");
    SetStep(STEP_RATE);
    const char *command = BaudCommandName(rate);
    if (SendCmd(&port, command, static_cast<int>(std::strlen(command)), &stop) == 0) {
        if (StopRequested())
            return StoppedBeforeErase();
        Post("cannot switch baudrate", "Baudrate nicht umschaltbar");
        return UPDATE_BAUDRATE_NOT_SWITCHED;
    }
    if (StopRequested())
        return StoppedBeforeErase();
    if (port.SetBaudRate(rate) < 0) {
        Post("cannot set baudrate", "ungültige Baudrate");
        return UPDATE_BAUDRATE_REFUSED;
    }
    // The instrument's own rate switch; a stop still ends the pause at once.
    for (int paused = 0; paused < kRatePauseMs; paused += kEraseWaitPassMs) {
        if (StopRequested())
            return StoppedBeforeErase();
        SleepMs(kEraseWaitPassMs);
    }
    if (SendCmd(&port, "#", 1, &stop) == 0) {
        if (StopRequested())
            return StoppedBeforeErase();
        Post("no response", "Gerät antwortet nicht");
        return UPDATE_NO_RESPONSE;
    }
    if (StopRequested())
        return StoppedBeforeErase();
    return UPDATE_OK;
}

// Needs the port at the transfer rate; leaves the instrument's flash erased.
int UpdateThread::Erase(wxSerialPort &port)
{
    // A status text holds 127 bytes: a long device path keeps its end.
    std::string portName = job.portName;
    if (portName.size() > 100)
        portName = "..." + portName.substr(portName.size() - 97);
    char portLine[128];
    std::snprintf(portLine, sizeof portLine, "%s %li 8N1", portName.c_str(), static_cast<long>(job.transferRate));
    Counted(PostPort(&status, portLine));
    Post("Erase flash memory", "Lösche QD9 Firmware");
    SetStep(STEP_ERASE);

    if (StopRequested() || eraseGate.load(std::memory_order_acquire) == 2)
        return StoppedBeforeErase();
    // No sleep from the erase to the end of the run: a machine asleep halfway
    // leaves the instrument without firmware. Without a hold the run goes on.
    // Taken before the erase is claimed: until the attempt has ended (held or
    // not, within 3 s) a stop still ends the run with the firmware untouched.
    HoldAwake(nullptr, &stop);
    awake = true;
    // From here on the instrument may lose its firmware: a stop meant only
    // for runs before the erase (a station's first Ctrl-C) no longer applies.
    int32_t gate = 0;
    if (StopRequested() || !eraseGate.compare_exchange_strong(gate, 1, std::memory_order_acq_rel))
        return StoppedBeforeErase();
    // Whatever came since the last exchange (a late second "*" to a "#" after
    // its settle time) would pass for the erase's reply: the instrument's
    // answer to ERASE must be the first byte read after it.
    char stale[64];
    int dropped = 0;
    for (int n; (n = port.Read(stale, sizeof stale)) > 0;)
        dropped += n;
    if (dropped > 0)
        DebugPrint("%d bytes dropped before the erase\n", dropped);
    std::atomic<int> eraseTimeUp{0};
    OneShotTimer eraseTimer(kEraseWriteTimeoutMs, &eraseTimeUp);
    eraseTimer.Start();
    DebugPrint("erase flash\n");
    const int eraseWritten = port.TimedWrite("ERASE", 5, &eraseTimeUp, true, &stop);
    eraseTimer.Stop();
    if (eraseWritten < 5) {
        // A command cut short erases nothing; without it no data line may follow.
        DebugPrint("erase command not sent: %d of 5 bytes\n", eraseWritten);
        if (StopRequested() && eraseTimeUp.load() == 0)
            return StoppedBeforeErase();
        Post("no response", "Gerät antwortet nicht");
        return UPDATE_NO_RESPONSE;
    }
    eraseSent.store(1, std::memory_order_relaxed);
    // The erase itself has no time limit: it ends with the reply or a stop.
    for (;;) {
        char reply = 0;
        int n = port.Read(&reply, 1);
        if (n == 1 && (reply == '*' || reply == '?' || reply == '!'))
            return UPDATE_OK;
        if (n < 0) {
            // The device is gone, not merely busy: no reply will ever come.
            DebugPrint("erase wait: port read fails\n");
            Post("no response", "Gerät antwortet nicht");
            return UPDATE_NO_RESPONSE;
        }
        if (StopRequested()) {
            Post("erase flash stopped", "Löschen unterbrochen");
            return UPDATE_STOPPED;
        }
        SleepMs(kEraseWaitPassMs);
    }
}

// Needs the erased instrument and the checked records; leaves every record
// confirmed and the time the transfer began in start.
int UpdateThread::Transfer(wxSerialPort &port, const UpdateImage &image, int64_t &start)
{
    if (image.compressed)
        Post("transfer compressed data", "Übertrage komprimierte Daten");
    else
        Post("transfer data", "Daten werden übertragen");
    SetStep(STEP_TRANSFER);
    const UpdateRecords &records = image.records;
    const int64_t length = image.length;
    RecordCursor cursor;   // this run's place in the shared records
    int64_t confirmedLines = 0;
    DebugPrint("transfer: %zu records\n", records.Count());
    char line[kLineBufferSize];
    port.Read(line, kLineBufferSize);   // stale input would pass for a reply

    int64_t sent = 0;
    int64_t largestElapsed = 0;
    start = static_cast<int64_t>(std::time(nullptr));
    char timeText[31];
    LineDelay replies(job.transferRate, job.portName.c_str());
    int recordLength = 0;
    int64_t characters = 0;
    int resentLines = 0;
    resent.store(0, std::memory_order_relaxed);
    while (const char *record = records.Next(cursor, &recordLength, &characters)) {
        if (StopRequested()) {
            DebugPrint("thread destroyed\n");   // the system's own text: UpdateTest.Code8Stops
            return UPDATE_STOPPED;
        }
        sent += characters;
        progress.store(static_cast<int32_t>(Percent(sent, length)), std::memory_order_relaxed);
        const int64_t begun = LineDelay::Now();
        const int resentBefore = resentLines;
        const int confirmed = SendCmd(&port, record, recordLength, &stop, &resentLines);
        if (resentLines != resentBefore)
            resent.store(resentLines, std::memory_order_relaxed);
        if (confirmed == 0) {
            // A stop cut the wait for the reply short: the run ends as at the next record.
            if (StopRequested()) {
                DebugPrint("thread destroyed\n");   // the system's own text: UpdateTest.Code8Stops
                return UPDATE_STOPPED;
            }
            Post("data transfer interrupted", "Datenübertragung unterbrochen");
            return UPDATE_NO_RESPONSE;
        }
        linesConfirmed.store(++confirmedLines, std::memory_order_relaxed);
        if (replies.Confirmed(recordLength, begun, port.LastEmptyReadUs()))
            SetLineHint(replies.Hint());
        const int64_t elapsed = static_cast<int64_t>(std::time(nullptr)) - start;
        if (elapsed > largestElapsed && sent > 0) {
            largestElapsed = elapsed;
            int64_t remaining = (length - sent) * elapsed / sent;
            if (remaining < 0)
                remaining = 0;
            if (FormatSeconds(remaining, "%H:%M:%S", timeText))
                Counted(PostTime(&status, timeText));
        }
    }
    DebugPrint("transfer: all records confirmed\n");
    return UPDATE_OK;
}

// Needs the whole firmware in the instrument; leaves it running the new one.
int UpdateThread::StartFirmware(wxSerialPort &port, int64_t start)
{
    Post("Start qd9", "Starte qd9");
    SetStep(STEP_START);
    // Sent even after a stop: the whole firmware is in, and starting it is
    // what the instrument needs most.
    if (SendCmd(&port, "GO", 2, &stop) == 0) {
        Post("start failed", "Start fehlgeschlagen");
        return UPDATE_START_FAILS;
    }
    // "transfered" is the system's own text, kept as it is: Cli.LogFormat, MultipleRuns.ThreeInstrumentsAtOnceOneFallsSilent.
    Post("all data transfered", "alle Daten übertragen");
    const int64_t total = static_cast<int64_t>(std::time(nullptr)) - start;
    char timeText[31];
    if (FormatSeconds(total, ChooseText("%H:%M:%S total", "%H:%M:%S insg."), timeText))
        Counted(PostTime(&status, timeText));
    SleepMs(1000);
    return UPDATE_OK;
}
