// The update records and the JSON events of the command-line program.
#include "cli/report.h"

#include <chrono>
#include <cstdio>
#include <gcrypt.h>
#include <nlohmann/json.hpp>

#include "engine/filecheck.h"
#include "engine/srecord.h"
#include "engine/thread.h"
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

int DescribeUpdateFile(const std::string &file, UpdateRecord *record)
{
    FILE *f = OpenFileUtf8(file.c_str(), "rb");
    if (f == nullptr)
        return -1;
    // Only hashing is asked of the library: no secure memory to set up.
    static const bool ready = [] {
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    (void)ready;
    gcry_md_hd_t hash = nullptr;
    if (gcry_md_open(&hash, GCRY_MD_SHA256, 0) != 0) {
        std::fclose(f);
        return -1;
    }
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        gcry_md_write(hash, buffer, n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (!failed) {
        const unsigned char *digest = gcry_md_read(hash, GCRY_MD_SHA256);
        static const char hex[] = "0123456789abcdef";
        record->sha256.clear();
        for (unsigned i = 0; i < gcry_md_get_algo_dlen(GCRY_MD_SHA256); ++i) {
            record->sha256 += hex[digest[i] >> 4];
            record->sha256 += hex[digest[i] & 15];
        }
    }
    gcry_md_close(hash);
    if (failed)
        return -1;
    SRecordCheck check;
    std::string fault;
    if (CheckUpdateFile(file.c_str(), &check, &fault) == UPDATE_OK) {
        const SRecordSummary &s = check.Summary();
        record->records = 0;
        for (long long count : s.records)
            record->records += count;
        record->dataBytes = s.dataBytes;
    }
    return 0;
}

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
    o["seconds"] = static_cast<double>(static_cast<long long>(r.seconds * 10 + 0.5)) / 10;
    o["version"] = ORDELINK_VERSION;
    return Dump(o);
}

std::string ProgressJson(const std::string &port, int percent, const std::string &time,
                         const std::string &state)
{
    nlohmann::ordered_json o;
    o["event"] = "progress";
    o["elapsed"] = static_cast<double>(static_cast<long long>(
                       std::chrono::duration<double>(std::chrono::steady_clock::now() - kProgramStart).count() * 1000)) /
                   1000;
    o["port"] = port;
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

int AppendLine(const std::string &path, const std::string &line)
{
    const std::string whole = line + "\n";
    return AppendToFileUtf8(path.c_str(), whole.data(), whole.size());
}
