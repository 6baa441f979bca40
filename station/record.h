// The record of each unit a bench updated, or heard and never updated: one
// JSON line (JSON Lines, --report) when its update ends.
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
    std::string position;   // the station's name of the port (-p A1=...), else the port as named
    std::string label;      // the unit's label (scanned before it was switched on); empty: none
    std::string powerOnText;   // what the unit sent when it was switched on, as it came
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
// Control bytes and bytes that are no UTF-8 (a power-on text on a line at the
// wrong rate) still give a valid line: escaped, or replaced.
std::string RecordJson(const UpdateRecord &record, const char *event);

// Text of several lines as one: each line end a blank, none at the end.
std::string OneLine(const std::string &text);

// The first line of text, without its line end.
std::string FirstLine(const std::string &text);

// Appends line and a line end to path in one write, the file opened for
// appending only for it: processes that share the file never split a line.
// 0, or -1 when the file cannot be opened or written.
int AppendLine(const std::string &path, const std::string &line);
