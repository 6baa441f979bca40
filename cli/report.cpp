// The update records and the JSON events of the command-line program.
#include "cli/report.h"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "engine/follow.h"
#include "ordelink_version.h"
#include "platform/fileio.h"

namespace {

// Progress events carry the seconds since the program began: a bench takes
// each unit's transfer time from them.
const std::chrono::steady_clock::time_point kProgramStart = std::chrono::steady_clock::now();

// A file name or state text that is not UTF-8 (a name from a Latin-1 system)
// must still give a valid line: nlohmann replaces the bad bytes instead of failing.
std::string Dump(const nlohmann::ordered_json &object)
{
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string UtcText(time_t t)
{
    // Records are made on the main thread only: gmtime's shared result is safe.
    const struct tm *parts = std::gmtime(&t);
    char text[32] = {};
    if (parts == nullptr || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", parts) == 0)
        return std::string();
    return text;
}

std::string RecordJson(const UpdateRecord &r, const char *event)
{
    nlohmann::ordered_json o;
    if (event != nullptr)
        o["event"] = event;
    o["start"] = UtcText(r.start);
    o["end"] = UtcText(r.end);
    o["host"] = r.host;
    o["port"] = r.port;
    o["device"] = r.device;
    o["usb_vendor"] = r.usb.vendor;
    o["usb_product"] = r.usb.product;
    o["usb_serial"] = r.usb.serial;
    o["file"] = r.file;
    o["sha256"] = r.sha256;
    o["records"] = r.records;
    o["data_bytes"] = r.dataBytes;
    o["rate"] = r.rate;
    o["lines_resent"] = r.resent;
    o["result"] = r.result;
    o["message"] = r.message;
    o["detail"] = r.detail;
    o["seconds"] = static_cast<double>(static_cast<long long>(r.seconds * 10 + 0.5)) / 10;
    o["version"] = ORDELINK_VERSION;
    return Dump(o);
}

std::string ProgressJson(const std::string &port, int step, int percent, const std::string &time,
                         const std::string &state)
{
    nlohmann::ordered_json o;
    o["event"] = "progress";
    o["elapsed"] = static_cast<double>(static_cast<long long>(
                       std::chrono::duration<double>(std::chrono::steady_clock::now() - kProgramStart).count() * 1000)) /
                   1000;
    o["port"] = port;
    o["step"] = StepName(step);
    o["percent"] = percent;
    o["time"] = time;
    o["state"] = state;
    return Dump(o);
}

std::string FoundJson(const std::string &port)
{
    nlohmann::ordered_json o;
    o["event"] = "found";
    o["port"] = port;
    return Dump(o);
}

std::string TooSoonJson(const std::string &port, const std::string &text)
{
    nlohmann::ordered_json o;
    o["event"] = "too_soon";
    o["port"] = port;
    o["message"] = text;
    return Dump(o);
}

std::string NoAnswerJson(const std::string &port, const std::string &text)
{
    nlohmann::ordered_json o;
    o["event"] = "no_answer";
    o["port"] = port;
    o["message"] = text;
    return Dump(o);
}

std::string OneLine(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            if (!out.empty() && out.back() != ' ')
                out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

int AppendLine(const std::string &path, const std::string &line)
{
    const std::string whole = line + "\n";
    return AppendToFileUtf8(path.c_str(), whole.data(), whole.size());
}
