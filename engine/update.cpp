// The update procedure: one whole firmware update on the worker thread.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <strings.h>

#include "app/language.h"
#include "app/settings.h"
#include "engine/filecheck.h"
#include "engine/portinfo.h"
#include "engine/sendcmd.h"
#include "engine/srecord.h"
#include "engine/thread.h"
#include "files/gzipfile.h"
#include "files/stdfile.h"
#include "platform/serial.h"
#include "platform/timer.h"

namespace {

constexpr int kLineBufferSize = 1024;
constexpr int kLineReadSize = 1023;
constexpr int kStartRate = 19200;
constexpr int kEraseWaitPassMs = 100;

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

// The extension: the text behind the last '.', or the whole name.
const char *Extension(const std::string &name)
{
    std::string::size_type dot = name.rfind('.');
    return dot == std::string::npos ? name.c_str() : name.c_str() + dot + 1;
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
    char line[kLineBufferSize];

    auto post = [this](const char *english, const char *german) {
        PostStatus(ChooseText(english, german));
    };

    auto run = [&]() -> int {
        if (port->Open(work.port->name) < 0) {
            post("3cannot open given port", "3Kann ser. Port nicht öffnen");
            return UPDATE_PORT_FAILS;
        }
        port->SetBaudRate(kStartRate);
        DiscardStaleInput(port.get());
        if (SendCmd(port.get(), "#", 1) == 0) {
            post("3Communication error", "3Übertragungsfehler");
            return UPDATE_NO_CONNECTION;
        }

        bool compressed = false;
        const char *extension = Extension(fileName);
        if (strcasecmp(extension, "mot") == 0) {
            reader.reset(new stdfile);
        } else if (strcasecmp(extension, "mz") == 0) {
            reader.reset(new gzipfile);
            compressed = true;
        } else {
            return UPDATE_NOT_RUN;
        }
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
        int64_t length = 0;
        SRecordCheck records;
        switch (ReadThrough(reader.get(), &records, &length)) {
        case READ_GOOD:
            break;
        case READ_DAMAGED:
            DebugPrint("update file damaged after %lld bytes\n", static_cast<long long>(length));
            post("3file length fails", "3ungültige Datei");
            return UPDATE_INVALID_FILE;
        case READ_BAD_RECORD:
            DebugPrint("update file: line %lld: %s\n", records.FaultLine(), records.Fault());
            post("3file length fails", "3ungültige Datei");
            return UPDATE_INVALID_FILE;
        }
        reader->close();
        if (reader->open(fileName.c_str(), "rb") < 0) {
            post("3open fails", "3Kann Datei nicht öffnen");
            return UPDATE_OPEN_FAILS;
        }

        if (rate != kStartRate) {
            port->Read(line, 10);   // whatever the instrument sent before
            post("3Set transfer rate", "3Setze Übertragungsrate");
            const char *command = BaudCommandName(rate);
            if (SendCmd(port.get(), command, static_cast<int>(std::strlen(command))) == 0) {
                post("3cannot switch baudrate", "3Baudrate nicht umschaltbar");
                return UPDATE_BAUDRATE_NOT_SWITCHED;
            }
            if (port->SetBaudRate(rate) < 0) {
                post("3cannot set baudrate", "3ungültige Baudrate");
                return UPDATE_BAUDRATE_REFUSED;
            }
            SleepMs(1000);
            if (SendCmd(port.get(), "#", 1) == 0) {
                post("3no response", "3Gerät antwortet nicht");
                return UPDATE_NO_RESPONSE;
            }
        }

        char portLine[64];
        std::snprintf(portLine, sizeof portLine, "0%s %li 8N1", work.port->name, static_cast<long>(rate));
        PostStatus(portLine);
        post("3Erase flash memory", "3Lösche QD9 Firmware");

        std::atomic<int> eraseTimeUp{0};
        OneShotTimer eraseTimer(kEraseWriteTimeoutMs, &eraseTimeUp);
        eraseTimer.Start();
        DebugPrint("erase flash\n");
        port->TimedWrite("ERASE", 5, &eraseTimeUp, false);
        eraseTimer.Stop();
        // The erase itself has no time limit: it ends with the reply or a stop.
        if (eraseTimeUp.load() == 0) {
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
        while (reader->readline(line, kLineReadSize)) {
            if (StopRequested()) {
                DebugPrint("thread destroyed\n");
                return UPDATE_STOPPED;
            }
            const int characters = static_cast<int>(std::strlen(line));
            // A piece without LF is the file's last line, or what was left when
            // reading broke off: a record fragment is not sent.
            if ((characters == 0 || line[characters - 1] != '\n') && reader->error() != 0)
                break;
            sent += characters;
            progress.store(static_cast<int32_t>(Percent(sent, length)), std::memory_order_relaxed);
            // A line without CR goes out up to its LF: never the rest of the buffer.
            int sendLength = characters;
            if (sendLength > 0 && line[sendLength - 1] == '\n')
                --sendLength;
            if (SendCmd(port.get(), line, sendLength) == 0) {
                post("3data transfer interrupted", "3Datenübertragung unterbrochen");
                return UPDATE_NO_RESPONSE;
            }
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
        if (reader->error() != 0) {
            // The file broke after the check: starting half a firmware is worse than none.
            DebugPrint("update file read fails during transfer\n");
            post("3file length fails", "3ungültige Datei");
            return UPDATE_INVALID_FILE;
        }

        post("3Start qd9", "3Starte qd9");
        if (SendCmd(port.get(), "GO", 2) == 0) {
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
    reader.reset();   // closes the update file
    port.reset();     // closes the port
    return 0;
}
