// The update records of a bench, as JSON lines.
#include "station/record.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "ordelink_version.h"
#include "platform/fileio.h"

std::string UtcText(time_t t)
{
    // Records are made on the station's thread only: gmtime's shared result is safe.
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
    o["position"] = r.position;
    o["label"] = r.label;
    o["power_on_text"] = r.powerOnText;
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
    // A file name or text that is not UTF-8 (a name from a Latin-1 system)
    // must still give a valid line: nlohmann replaces the bad bytes instead of failing.
    return o.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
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

std::string FirstLine(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

int AppendLine(const std::string &path, const std::string &line)
{
    const std::string whole = line + "\n";
    return AppendToFileUtf8(path.c_str(), whole.data(), whole.size());
}
