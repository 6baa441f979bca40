// The log a user can send.
#include "station/log.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "ordelink_version.h"
#include "platform/fileio.h"
#include "platform/system.h"
#include "platform/trace.h"

namespace {

struct LogFile {
    std::string path;
    bool alsoStandardError = false;
    // Stamp and write under one lock: the stamps of lines from several
    // threads follow their order in the file.
    std::mutex lock;
};

LogFile &TheLog()
{
    static LogFile log;
    return log;
}

void Append(LogFile &log, const std::string &text)
{
    (void)AppendToFileUtf8(log.path.c_str(), text.data(), text.size());
}

void WriteLogLine(void *context, const char *line)
{
    LogFile &log = *static_cast<LogFile *>(context);
    if (log.alsoStandardError)
        WriteLineToStandardError(nullptr, line);
    std::string text;
    {
        std::lock_guard<std::mutex> hold(log.lock);
        const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
        text = LogTime(now.time_since_epoch().count()) + " " + line;
        if (text.empty() || text.back() != '\n')
            text += '\n';
        Append(log, text);
    }
}

void HeaderLine(const std::string &text)
{
    LogFile &log = TheLog();
    if (log.path.empty())
        return;
    DefaultDebugChannel().Print("# %s\n", text.c_str());
}

std::string OrDash(const std::string &text) { return text.empty() ? "-" : text; }

}  // namespace

std::string LogTime(long long milliseconds)
{
    using namespace std::chrono;
    const sys_time<std::chrono::milliseconds> at{std::chrono::milliseconds(milliseconds)};
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss<std::chrono::milliseconds> time{at - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%03ldZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                  static_cast<long>(time.seconds().count()), static_cast<long>(time.subseconds().count()));
    return text;
}

int StartLog(const std::string &path, bool alsoStandardError)
{
    LogFile &log = TheLog();
    // The file must take a line now: a log that stays empty helps nobody.
    if (AppendToFileUtf8(path.c_str(), "", 0) != 0)
        return -1;
    log.path = path;
    log.alsoStandardError = alsoStandardError;
    SendToLog(DefaultDebugChannel());
    return 0;
}

void SendToLog(DebugChannel &channel)
{
    LogFile &log = TheLog();
    if (log.path.empty())
        return;
    channel.SetSink(WriteLogLine, &log);
    channel.SetOn(true);
}

void LogProgramHeader(const std::string &file, const std::string &sha256)
{
    HeaderLine(std::string("ordelink-cli ") + ORDELINK_VERSION);
    HeaderLine("system: " + SystemDescription());
    HeaderLine("file: " + file);
    HeaderLine("sha256: " + OrDash(sha256));
}

void LogPortHeader(const std::string &port, const std::string &device, const UsbAdapter &usb)
{
    HeaderLine("port: " + port);
    HeaderLine("device: " + OrDash(device));
    HeaderLine("usb: vendor " + OrDash(usb.vendor) + " product " + OrDash(usb.product) + " serial " +
               OrDash(usb.serial));
}
