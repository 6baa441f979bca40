// Options and progress output of the command-line program.
#include "cli/cli.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "engine/instrument.h"
#include "engine/portinfo.h"
#include "files/updatefile.h"
#include "platform/console.h"
#include "platform/serial.h"

namespace {

enum OptionId {
    OPT_PORT, OPT_RATE, OPT_DEBUG, OPT_SCAN, OPT_QUIET, OPT_CHECK, OPT_HELP, OPT_VERSION,
    OPT_ALL, OPT_COUNT, OPT_REPEAT, OPT_REPORT, OPT_JSON, OPT_QUIET_TIME, OPT_LOG, OPT_LABEL, OPT_CHECK_PORT
};

struct CliOption {
    OptionId id;
    char letter;        // 0: long form only
    const char *name;   // long form without "--"
    bool value;
};

constexpr CliOption kOptions[] = {
    {OPT_PORT, 'p', "port", true},         {OPT_RATE, 'r', "rate", true},
    {OPT_DEBUG, 'd', "debug", false},      {OPT_SCAN, 0, "scan-seconds", true},
    {OPT_QUIET, 'q', "quiet", false},      {OPT_CHECK, 0, "check", false},
    {OPT_HELP, 'h', "help", false},        {OPT_VERSION, 0, "version", false},
    {OPT_ALL, 0, "all", false},            {OPT_COUNT, 0, "count", true},
    {OPT_REPEAT, 0, "repeat", false},      {OPT_REPORT, 0, "report", true},
    {OPT_JSON, 0, "json", false},          {OPT_QUIET_TIME, 0, "quiet-time", true},
    {OPT_LOG, 0, "log", true},             {OPT_LABEL, 0, "label", true},
    {OPT_CHECK_PORT, 0, "check-port-after", true},
};

// The longest name of a position (-p NAME=PORT): a terminal line and a
// table's column show it whole.
constexpr size_t kPositionNameSize = 16;

// A position's name: letters, digits, '-', '_' and '.', as a jig's sockets
// are marked (A1, left-2).
bool IsPositionName(const std::string &name)
{
    return !name.empty() && name.size() <= kPositionNameSize &&
           name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.") ==
               std::string::npos;
}

// The offered rates as the user writes them: "19200, 38400, 57600 or 115200".
std::string OfferedRatesText()
{
    std::string text;
    for (size_t i = 0; i < kOfferedRates.size(); ++i) {
        if (i > 0)
            text += i + 1 == kOfferedRates.size() ? " or " : ", ";
        text += kOfferedRates[i].text;
    }
    return text;
}

bool IsPortName(const std::string &port)
{
    if (ComPortNumber(port.c_str()) != 0)
        return true;
    // The system's own names (a device path on POSIX): the connection record
    // holds as much as the system opens.
    std::string path;
    return port.size() > 1 && port.size() < static_cast<size_t>(kPortNameSize) &&
           SystemPortName(port.c_str(), &path);
}

// A whole decimal number within [low, high], else false.
bool ReadNumber(const std::string &text, long low, long high, long *out)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9)
        return false;
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (value < low || value > high)
        return false;
    *out = value;
    return true;
}

int Apply(const CliOption &option, const std::string &value, CliOptions *o, std::string *error)
{
    long number = 0;
    switch (option.id) {
    case OPT_PORT: {
        // NAME=PORT names the position; the port itself may hold '=' after the first.
        const std::string::size_type eq = value.find('=');
        const std::string port = eq == std::string::npos ? value : value.substr(eq + 1);
        const std::string name = eq == std::string::npos ? value : value.substr(0, eq);
        if (eq != std::string::npos && !IsPositionName(name)) {
            *error = "invalid position name '" + name + "' in '" + value + "': up to " +
                     std::to_string(kPositionNameSize) + " letters, digits, '-', '_' or '.', then '=' and the port";
            return kUsageError;
        }
        if (!IsPortName(port)) {
            *error = "invalid port '" + port + "': use " + PortNamesHelp();
            return kUsageError;
        }
        o->port = port;
        o->ports.push_back(port);
        o->positions.push_back(name);
        o->named = o->named || eq != std::string::npos;
        return 0;
    }
    case OPT_LABEL:
        if (value == "ask")
            o->label = CliOptions::LABEL_ASK;
        else if (value == "optional")
            o->label = CliOptions::LABEL_OPTIONAL;
        else {
            *error = "invalid label mode '" + value + "': use ask or optional";
            return kUsageError;
        }
        return 0;
    case OPT_CHECK_PORT:
        if (!ReadNumber(value, 0, 1000, &number)) {
            *error = "invalid failure count '" + value + "': a number from 0 (never) to 1000";
            return kUsageError;
        }
        o->checkPortAfter = static_cast<int>(number);
        o->checkPortGiven = true;
        return 0;
    case OPT_RATE:
        for (const OfferedRate &offered : kOfferedRates) {
            if (value == offered.text) {
                o->rate = offered.rate;
                return 0;
            }
        }
        *error = "invalid rate '" + value + "': use " + OfferedRatesText();
        return kUsageError;
    case OPT_SCAN:
        if (!ReadNumber(value, 1, 86400, &number)) {
            *error = "invalid scan time '" + value + "': seconds from 1 to 86400";
            return kUsageError;
        }
        o->scanSeconds = static_cast<int>(number);
        return 0;
    case OPT_COUNT:
        if (!ReadNumber(value, 1, 100000, &number)) {
            *error = "invalid count '" + value + "': a number from 1 to 100000";
            return kUsageError;
        }
        o->count = static_cast<int>(number);
        return 0;
    case OPT_QUIET_TIME:
        if (!ReadNumber(value, 500, 60000, &number)) {
            *error = "invalid quiet time '" + value + "': milliseconds from 500 to 60000";
            return kUsageError;
        }
        o->quietMs = static_cast<int>(number);
        o->quietGiven = true;
        return 0;
    case OPT_REPORT:
        if (value.empty()) {
            *error = "--report needs a file name";
            return kUsageError;
        }
        o->report = value;
        return 0;
    case OPT_LOG:
        if (value.empty()) {
            *error = "--log needs a file name";
            return kUsageError;
        }
        o->log = value;
        return 0;
    case OPT_ALL: o->all = true; return 0;
    case OPT_REPEAT: o->repeat = true; return 0;
    case OPT_JSON: o->json = true; return 0;
    case OPT_DEBUG: o->debug = true; return 0;
    case OPT_QUIET: o->quiet = true; return 0;
    case OPT_CHECK: o->check = true; return 0;
    case OPT_HELP: o->help = true; return 0;
    case OPT_VERSION: o->version = true; return 0;
    }
    return 0;
}

}  // namespace

int ParseCliOptions(int argc, char *const *argv, CliOptions *o, std::string *error)
{
    std::string file;
    int files = 0;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
            file = arg;
            ++files;
            continue;
        }
        if (arg == "--") {
            optionsEnd = true;
            continue;
        }
        if (arg[1] == '-') {
            const std::string::size_type eq = arg.find('=');
            const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            const CliOption *option = nullptr;
            for (const CliOption &s : kOptions)
                if (name == s.name)
                    option = &s;
            if (option == nullptr) {
                *error = "unknown option '" + arg + "'";
                return kUsageError;
            }
            std::string value;
            if (option->value) {
                if (eq != std::string::npos)
                    value = arg.substr(eq + 1);
                else if (i + 1 < argc)
                    value = argv[++i];
                else {
                    *error = "option '--" + name + "' needs a value";
                    return kUsageError;
                }
            } else if (eq != std::string::npos) {
                *error = "option '--" + name + "' takes no value";
                return kUsageError;
            }
            if (int status = Apply(*option, value, o, error))
                return status;
            continue;
        }
        // Short letters, grouped or not; a value follows in the same word or the next.
        for (size_t k = 1; k < arg.size(); ++k) {
            const CliOption *option = nullptr;
            for (const CliOption &s : kOptions)
                if (s.letter != 0 && s.letter == arg[k])
                    option = &s;
            if (option == nullptr) {
                *error = std::string("unknown option '-") + arg[k] + "'";
                return kUsageError;
            }
            std::string value;
            if (option->value) {
                if (k + 1 < arg.size())
                    value = arg.substr(k + 1);
                else if (i + 1 < argc)
                    value = argv[++i];
                else {
                    *error = std::string("option '-") + arg[k] + "' needs a value";
                    return kUsageError;
                }
                k = arg.size();
            }
            if (int status = Apply(*option, value, o, error))
                return status;
        }
    }
    if (o->help || o->version)
        return 0;
    if (files != 1) {
        *error = files == 0 ? "no update file given" : "more than one update file given";
        return kUsageError;
    }
    if (o->check && !o->port.empty()) {
        *error = "--check touches no port: leave out --port";
        return kUsageError;
    }
    if (o->check && (o->all || !o->report.empty() || o->json)) {
        *error = "--check runs no update: leave out --all, --report and --json";
        return kUsageError;
    }
    if (!o->all && (o->count > 0 || o->repeat)) {
        *error = std::string(o->count > 0 ? "--count" : "--repeat") + " needs --all";
        return kUsageError;
    }
    if (o->quietGiven && !o->repeat) {
        *error = "--quiet-time needs --all --repeat";
        return kUsageError;
    }
    if (!o->all && (o->label != CliOptions::LABEL_NONE || o->checkPortGiven || o->named)) {
        *error = std::string(o->label != CliOptions::LABEL_NONE ? "--label"
                             : o->checkPortGiven               ? "--check-port-after"
                                                               : "a named position (NAME=PORT)") +
                 " needs --all";
        return kUsageError;
    }
    if (o->repeat && o->count > 0) {
        *error = "--repeat runs until Ctrl-C: leave out --count";
        return kUsageError;
    }
    if (!o->all && o->ports.size() > 1) {
        *error = "more than one --port: only --all updates several instruments";
        return kUsageError;
    }
    // A port named twice would get two listeners.
    for (size_t i = 0; i < o->ports.size(); ++i)
        for (size_t k = i + 1; k < o->ports.size(); ++k)
            if (strcasecmp(o->ports[i].c_str(), o->ports[k].c_str()) == 0) {
                *error = "port '" + o->ports[k] + "' given twice";
                return kUsageError;
            }
    // Two positions of one name could not be told apart in the records.
    for (size_t i = 0; i < o->positions.size(); ++i)
        for (size_t k = i + 1; k < o->positions.size(); ++k)
            if (strcasecmp(o->positions[i].c_str(), o->positions[k].c_str()) == 0) {
                *error = "position '" + o->positions[k] + "' given twice";
                return kUsageError;
            }
    o->file = file;
    return 0;
}

void PrintCliUsage(FILE *out)
{
    std::fputs("ordelink-cli - firmware update of the KXM720 from a terminal\n"
               "usage: ordelink-cli [options] FILE\n"
               "       ordelink-cli --all [--count N | --repeat] [options] FILE\n",
               out);
    const std::string files = "FILE is an update file: " + UpdateFileExtensionList(" or ", UPDATE_FILE_GZIP) +
                              " (gzip) or S-record text (" + UpdateFileExtensionList(", ", UPDATE_FILE_PLAIN) +
                              ").\n";
    std::fputs(WrapText(files, 72).c_str(), out);
    std::fputs("  -p, --port PORT      com1..com9 or a device path (/dev/ttyUSB0): only\n"
               "                       this port, the instrument on or switched on later;\n"
               "                       without it com1..com9 are searched at power-on;\n"
               "                       with --all it may be given for each port, and\n"
               "                       NAME=PORT names its position (A1=/dev/serial/...)\n"
               "  -r, --rate RATE      highest transfer rate: 19200, 38400, 57600 or\n"
               "                       115200 (default)\n"
               "  -d, --debug          debug lines on standard error\n"
               "      --scan-seconds N keep looking for the instrument up to N seconds\n"
               "  -q, --quiet          only the final message\n"
               "      --check          check FILE as before an erase; no port is touched\n"
               "      --all            update every instrument switched on, each at once\n"
               "      --count N        with --all: end after N updates\n"
               "      --repeat         with --all: a station; each power-on starts that\n"
               "                       port's next update, until Ctrl-C\n"
               "      --quiet-time MS  with --repeat: the quiet on a port after an update\n"
               "                       before a power-on counts (default 3000)\n"
               "      --label MODE     with --all: each unit's label from standard input,\n"
               "                       one a line, the next for the next unit heard; ask:\n"
               "                       a unit heard without one waits for it; optional:\n"
               "                       one without it goes on\n"
               "      --check-port-after N  with --all: a position whose units failed N\n"
               "                       times in a row says \"check this port\" (default 3;\n"
               "                       0: never)\n"
               "      --report FILE    append one JSON line per update to FILE\n"
               "      --json           progress and results as JSON lines on standard output\n"
               "      --log FILE       append every debug line to FILE, with its UTC time,\n"
               "                       after a header of what ran where: a log to send\n"
               "  -h, --help           print this\n"
               "      --version        print the version\n"
               "Exit status: the update's result code (0 success, 1 to 9 failure,\n"
               "10 file not run); with --all 0 when every update succeeded, else the\n"
               "highest code; with --check 0 or 2; 64 for a wrong command line.\n",
               out);
}

ProgressReport::ProgressReport(bool terminal, int columns) : terminal(terminal), columns(columns) {}

std::string ProgressReport::Draw(int percent, const std::string &time, const std::string &state)
{
    if (!terminal)
        return std::string();
    if (percent < 0)
        percent = 0;
    if (percent > 100)
        percent = 100;
    constexpr int kBar = 20;
    const int filled = percent * kBar / 100;
    char head[64];
    std::snprintf(head, sizeof head, "[%s%s] %3d%% ", std::string(filled, '#').c_str(),
                  std::string(kBar - filled, '-').c_str(), percent);
    std::string line = head;
    if (!time.empty())
        line += time + "  ";
    line += state;
    if (columns > 1 && line.size() > static_cast<size_t>(columns - 1)) {
        // Cut at a character's start: a German state text is UTF-8.
        size_t cut = static_cast<size_t>(columns - 1);
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        line.resize(cut);
    }
    if (line == drawn)
        return std::string();
    drawn = line;
    return "\r" + line + "\033[K";
}

std::string ProgressReport::Log(const FollowEvent &event, RunFollower &run)
{
    if (terminal)
        return std::string();
    std::string out;
    switch (event.kind) {
    case FollowEvent::TENTH: {
        const std::string &time = run.TimeText();
        char line[64];
        std::snprintf(line, sizeof line, "%d%%%s%s\n", event.percent, time.empty() ? "" : " ", time.c_str());
        out = line;
        break;
    }
    case FollowEvent::STEP:
    case FollowEvent::END:
        // Every text the worker posted with its steps or on its way to the end.
        for (const RunFollower::Message &message : run.TakeMessages())
            if (!message.text.empty())
                out += message.text + "\n";
        break;
    case FollowEvent::HINT:
        break;
    }
    return out;
}

std::string ProgressReport::Finish()
{
    if (!terminal || drawn.empty())
        return std::string();
    drawn.clear();
    return "\n";
}

std::string WrapText(const std::string &text, int columns)
{
    if (columns <= 0)
        return text;
    std::string out;
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find('\n', begin);
        const bool last = end == std::string::npos;
        if (last)
            end = text.size();
        // One line: emitted in pieces of at most columns characters.
        size_t at = begin;
        while (at < end) {
            size_t cut = std::string::npos;   // the last space within the width
            size_t pos = at;
            int shown = 0;
            while (pos < end && shown < columns) {
                if (text[pos] == ' ')
                    cut = pos;
                // The continuation bytes of a UTF-8 sequence take no column.
                do
                    ++pos;
                while (pos < end && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80);
                ++shown;
            }
            if (pos >= end) {
                out.append(text, at, end - at);
                break;
            }
            if (text[pos] == ' ')
                cut = pos;   // the width ends right before a space
            if (cut == std::string::npos || cut == at) {
                // No space to break at: the word runs to its own end.
                cut = text.find(' ', pos);
                if (cut == std::string::npos || cut > end)
                    cut = end;
            }
            size_t stop = cut;   // the spaces at a break go
            while (stop > at && text[stop - 1] == ' ')
                --stop;
            out.append(text, at, stop - at);
            at = cut;
            while (at < end && text[at] == ' ')
                ++at;
            if (at < end)
                out += '\n';
        }
        if (last)
            break;
        out += '\n';
        begin = end + 1;
    }
    return out;
}

std::string ForTerminal(const std::string &text, FILE *stream)
{
    const int fd = fileno(stream);
    if (fd < 0 || !IsTerminal(fd))
        return text;
    return WrapText(text, TerminalColumns(fd));
}
