// The log a user can send (--log FILE): every debug line of the program,
// appended to the file with its UTC time, after a header that says what ran
// where.
#pragma once
#include <string>

#include "platform/usbinfo.h"

class DebugChannel;

// Sends every line of the program's debug channel to path as well, each
// stamped "2026-12-17T04:50:01.123Z ", and turns the channel on; with
// alsoStandardError (-d) the lines still go to standard error, unstamped. The
// file is appended to, never emptied. 0, or -1 when it cannot be written
// (then nothing changes). Before any other thread traces.
int StartLog(const std::string &path, bool alsoStandardError);

// Sends channel's lines to the log as well and turns it on, when a log was
// started; else leaves it alone.
void SendToLog(DebugChannel &channel);

// The header lines of a run of the program, each begun with "# ": the
// program's version, the system, the update file and its SHA-256.
void LogProgramHeader(const std::string &file, const std::string &sha256);

// The header of one update: the port as named, its device and the USB
// adapter behind it (empty fields stay, as "-").
void LogPortHeader(const std::string &port, const std::string &device, const UsbAdapter &usb);

// The time as the log stamps it: ISO 8601 in UTC to the millisecond, from
// milliseconds since 1970.
std::string LogTime(long long millisecondsSinceEpoch);
