// The update procedure: one whole firmware update on the worker thread.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "support/language.h"
#include "support/settings.h"
#include "engine/filecheck.h"
#include "engine/linedelay.h"
#include "engine/portinfo.h"
#include "engine/sendcmd.h"
#include "engine/srecord.h"
#include "engine/thread.h"
#include "files/updatefile.h"
#include "platform/serial.h"
#include "platform/timer.h"

namespace {

constexpr int kLineBufferSize = 1024;
constexpr int kStartRate = 19200;
constexpr int kEraseWaitPassMs = 100;
constexpr int kRatePauseMs = 1000;

// "2" followed by the seconds as a time of day in UTC: hours wrap after a day.
// False when the count cannot be rendered.
bool FormatSeconds(int64_t seconds, const char *format, char (&text)[31])
{
    time_t t = static_cast<time_t>(seconds);
    struct tm parts = {};
    if (!gmtime_r(&t, &parts))
        return false;
    text[0] = '2';
    return std::strftime(text + 1, sizeof text - 1, format, &parts) > 0;
}

int64_t Percent(int64_t sent, int64_t length)
{
    if (length <= 0)
        return 100;   // text arrives where none was counted
    int64_t percent = sent * 100 / length;
    return percent < 0 ? 0 : percent > 100 ? 100 : percent;
}

}  // namespace

int UpdateThread::Run(void *param)
{
    const UpdateJob &work = *static_cast<const UpdateJob *>(param);
    const std::string fileName = work.fileName ? work.fileName : "";
    const int rate = work.transferRate;
    std::unique_ptr<wxSerialPort> port(new wxSerialPort);
    std::unique_ptr<vfile> reader;
    UpdateRecords records;
    char line[kLineBufferSize];

    auto post = [this](const char *english, const char *german) {
        PostStatus(ChooseText(english, german));
    };
    // Until "ERASE" has gone out the instrument's firmware is intact: a stop
    // there ends the run and erases nothing.
    auto stoppedBeforeErase = []() {
        DebugPrint("stopped before the erase\n");
        return UPDATE_STOPPED;
    };

    auto run = [&]() -> int {
        if (port->Open(work.port->name) < 0) {
            post("3cannot open given port", "3Kann ser. Port nicht öffnen");
            return UPDATE_PORT_FAILS;
        }
        port->SetBaudRate(kStartRate);
        DiscardStaleInput(port.get());
        if (SendCmd(port.get(), "#", 1, &stop) == 0) {
            if (StopRequested())
                return stoppedBeforeErase();
            post("3Communication error", "3Übertragungsfehler");
            return UPDATE_NO_CONNECTION;
        }

        const UpdateFileKind kind = UpdateFileKindOf(fileName.c_str());
        const bool compressed = kind == UPDATE_FILE_GZIP;
        reader = NewUpdateFileReader(kind);
        if (!reader)
            return UPDATE_NOT_RUN;
        if (reader->open(fileName.c_str(), "rb") < 0) {
            post("3open fails", "3Kann Datei nicht öffnen");
            return UPDATE_OPEN_FAILS;
        }
        int reported = 0;
        if (reader->length(&reported) < 0) {
            post("3file length fails", "3ungültige Datei");
            return UPDATE_INVALID_FILE;
        }
        // Read the whole file once before anything is erased: a damaged or
        // unreadable file must not leave the instrument without firmware. The
        // count also replaces the reported length, which a gzip trailer can get wrong.
        // Plain text carries no check of its own, so every line must be a sound record.
        // What is sent is what was checked: the file is not read again.
        int64_t length = 0;
        SRecordCheck check;
        records.Reserve(reported);
        switch (ReadThrough(reader.get(), &check, &length, &records, &stop)) {
        case READ_GOOD:
            break;
        case READ_DAMAGED:
            DebugPrint("update file damaged after %lld bytes\n", static_cast<long long>(length));
            post("3file length fails", "3ungültige Datei");
            return UPDATE_INVALID_FILE;
        case READ_BAD_RECORD:
            DebugPrint("update file: line %lld: %s\n", check.FaultLine(), check.Fault());
            post("3file length fails", "3ungültige Datei");
            return UPDATE_INVALID_FILE;
        case READ_TOO_LARGE:
            DebugPrint("update file: line %lld: more than %lld characters of text, too large\n", check.Lines() + 1,
                       static_cast<long long>(kMaxUpdateText));
            post("3file length fails", "3ungültige Datei");
            return UPDATE_INVALID_FILE;
        case READ_STOPPED:
            DebugPrint("update file check stopped at line %lld\n", check.Lines() + 1);
            return stoppedBeforeErase();
        }
        reader.reset();
        if (StopRequested())
            return stoppedBeforeErase();

        if (rate != kStartRate) {
            port->Read(line, 10);   // whatever the instrument sent before
            post("3Set transfer rate", "3Setze Übertragungsrate");
            const char *command = BaudCommandName(rate);
            if (SendCmd(port.get(), command, static_cast<int>(std::strlen(command)), &stop) == 0) {
                if (StopRequested())
                    return stoppedBeforeErase();
                post("3cannot switch baudrate", "3Baudrate nicht umschaltbar");
                return UPDATE_BAUDRATE_NOT_SWITCHED;
            }
            if (StopRequested())
                return stoppedBeforeErase();
            if (port->SetBaudRate(rate) < 0) {
                post("3cannot set baudrate", "3ungültige Baudrate");
                return UPDATE_BAUDRATE_REFUSED;
            }
            // The instrument's own rate switch; a stop still ends the pause at once.
            for (int paused = 0; paused < kRatePauseMs; paused += kEraseWaitPassMs) {
                if (StopRequested())
                    return stoppedBeforeErase();
                SleepMs(kEraseWaitPassMs);
            }
            if (SendCmd(port.get(), "#", 1, &stop) == 0) {
                if (StopRequested())
                    return stoppedBeforeErase();
                post("3no response", "3Gerät antwortet nicht");
                return UPDATE_NO_RESPONSE;
            }
            if (StopRequested())
                return stoppedBeforeErase();
        }

        // A status text holds 127 bytes: a long device path keeps its end.
        std::string portName = work.port->name;
        if (portName.size() > 100)
            portName = "..." + portName.substr(portName.size() - 97);
        char portLine[128];
        std::snprintf(portLine, sizeof portLine, "0%s %li 8N1", portName.c_str(), static_cast<long>(rate));
        PostStatus(portLine);
        post("3Erase flash memory", "3Lösche QD9 Firmware");

        if (StopRequested())
            return stoppedBeforeErase();
        std::atomic<int> eraseTimeUp{0};
        OneShotTimer eraseTimer(kEraseWriteTimeoutMs, &eraseTimeUp);
        eraseTimer.Start();
        DebugPrint("erase flash\n");
        const int eraseSent = port->TimedWrite("ERASE", 5, &eraseTimeUp, true, &stop);
        eraseTimer.Stop();
        if (eraseSent < 5) {
            // A command cut short erases nothing; without it no data line may follow.
            DebugPrint("erase command not sent: %d of 5 bytes\n", eraseSent);
            if (StopRequested() && eraseTimeUp.load() == 0)
                return stoppedBeforeErase();
            post("3no response", "3Gerät antwortet nicht");
            return UPDATE_NO_RESPONSE;
        }
        // The erase itself has no time limit: it ends with the reply or a stop.
        for (;;) {
            char reply = 0;
            int n = port->Read(&reply, 1);
            if (n == 1 && (reply == '*' || reply == '?' || reply == '!'))
                break;
            if (n < 0) {
                // The device is gone, not merely busy: no reply will ever come.
                DebugPrint("erase wait: port read fails\n");
                post("3no response", "3Gerät antwortet nicht");
                return UPDATE_NO_RESPONSE;
            }
            if (StopRequested()) {
                post("3erase flash stopped", "3Löschen unterbrochen");
                return UPDATE_STOPPED;
            }
            SleepMs(kEraseWaitPassMs);
        }

        if (compressed)
            post("3transfer compressed data", "3Übertrage komprimierte Daten");
        else
            post("3transfer data", "3Daten werden übertragen");
        port->Read(line, kLineBufferSize);   // stale input would pass for a reply

        int64_t sent = 0;
        int64_t largestElapsed = 0;
        const time_t start = std::time(nullptr);
        char timeText[31];
        LineDelay replies(rate, work.port->name);
        int recordLength = 0;
        int64_t characters = 0;
        int resentLines = 0;
        resent.store(0, std::memory_order_relaxed);
        while (const char *record = records.Next(&recordLength, &characters)) {
            if (StopRequested()) {
                DebugPrint("thread destroyed\n");
                return UPDATE_STOPPED;
            }
            sent += characters;
            progress.store(static_cast<int32_t>(Percent(sent, length)), std::memory_order_relaxed);
            const int64_t begun = LineDelay::Now();
            const int resentBefore = resentLines;
            const int confirmed = SendCmd(port.get(), record, recordLength, &stop, &resentLines);
            if (resentLines != resentBefore)
                resent.store(resentLines, std::memory_order_relaxed);
            if (confirmed == 0) {
                // A stop cut the wait for the reply short: the run ends as at the next record.
                if (StopRequested()) {
                    DebugPrint("thread destroyed\n");
                    return UPDATE_STOPPED;
                }
                post("3data transfer interrupted", "3Datenübertragung unterbrochen");
                return UPDATE_NO_RESPONSE;
            }
            if (replies.Confirmed(recordLength, begun))
                SetLineHint(replies.Hint());
            const int64_t elapsed = static_cast<int64_t>(std::time(nullptr) - start);
            if (elapsed > largestElapsed && sent > 0) {
                largestElapsed = elapsed;
                int64_t remaining = (length - sent) * elapsed / sent;
                if (remaining < 0)
                    remaining = 0;
                if (FormatSeconds(remaining, "%H:%M:%S", timeText))
                    PostStatus(timeText);
            }
        }

        post("3Start qd9", "3Starte qd9");
        // Sent even after a stop: the whole firmware is in, and starting it is
        // what the instrument needs most.
        if (SendCmd(port.get(), "GO", 2, &stop) == 0) {
            post("3start failed", "3Start fehlgeschlagen");
            return UPDATE_START_FAILS;
        }
        post("3all data transfered", "3alle Daten übertragen");
        const int64_t total = static_cast<int64_t>(std::time(nullptr) - start);
        if (FormatSeconds(total, ChooseText("%H:%M:%S total", "%H:%M:%S insg."), timeText))
            PostStatus(timeText);
        SleepMs(1000);
        return UPDATE_OK;
    };

    result.store(run(), std::memory_order_relaxed);
    reader.reset();   // closes the update file if the run ended while checking it
    port.reset();     // closes the port
    return 0;
}
