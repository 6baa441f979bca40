// The record of each update (JSON Lines, --report) and the JSON progress
// events of --json.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/usbinfo.h"

// What a bench keeps of one instrument's update.
struct UpdateRecord {
    time_t start = 0, end = 0;
    std::string host;
    std::string port;       // as named: "com3" or a device path
    std::string device;     // the device path it resolved to
    UsbAdapter usb;
    std::string file;       // the update file as given
    std::string sha256;     // of the file's bytes, lower-case hex
    long long records = 0;  // S-records of every type
    long long dataBytes = 0;
    int rate = 0;
    long long resent = 0;   // data lines sent again after the instrument's "!"
    int result = 0;
    std::string message;    // the final message in English, one line
    std::string detail;     // why the run ended beyond the message (a lost port), one line; empty: nothing
    double seconds = 0;     // of the update itself, from its start to its end
};

// A time as ISO 8601 in UTC: "2026-12-16T15:04:05Z".
std::string UtcText(time_t t);

// One JSON object, without the line end. The "event" member is set when the
// line goes to standard output (--json); the report file's lines carry none.
std::string RecordJson(const UpdateRecord &record, const char *event);

// A --json progress line: the port's step (its English name, engine/follow.h),
// percent, time line (time left, or the total at the end) and state text as shown.
std::string ProgressJson(const std::string &port, int step, int percent, const std::string &time,
                         const std::string &state);

// A --json line for an instrument heard at power-on.
std::string FoundJson(const std::string &port);

// A --json line for a power-on text heard within a port's quiet time; text: what the operator is told.
std::string TooSoonJson(const std::string &port, const std::string &text);

// A --json line for a unit heard whose "*" to "#" is overdue; text: what the operator is told.
std::string NoAnswerJson(const std::string &port, const std::string &text);

// Text of several lines as one: each line end a blank, none at the end.
std::string OneLine(const std::string &text);

// Appends line and a line end to path in one write, the file opened for
// appending only for it: processes that share the file never split a line.
// 0, or -1 when the file cannot be opened or written.
int AppendLine(const std::string &path, const std::string &line);
