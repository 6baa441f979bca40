// The instrument on one given port, whether it already listens for an update
// or is still to be switched on.
#pragma once

class DebugChannel;
struct PortInfo;
class wxSerialPort;

// Time for the instrument's "*" to a probing "#": it answers at once, an
// adapter's latency timer holds a reply for at most 255 ms, and a slow
// instrument's reply may come later still.
constexpr int kProbeReplyMs = 1000;

// Sends "#" at 19200 baud and waits up to kProbeReplyMs for a "*": 1 when it
// came (the instrument listens, nothing else is sent), 0 when none came
// (nothing, its power-on text, anything else), -1 when the port does not open.
int InstrumentListens(const char *port);
// The same on a port the caller holds open; it stays open (at 19200 baud).
// -1 when it is not open.
int InstrumentListens(wxSerialPort &port);

// One round of looking for the instrument on port, after InstrumentListens
// said no: the port search on this port alone listens for its power-on text,
// sending nothing, then InstrumentListens asks with "#". The "#" goes out
// only here, where its "*" is awaited: a reply that came after the port was
// closed would pass for the update's. The "#" is also sent when no text was
// heard: an instrument whose power-on text ended before the search began (a
// "#" reached it, or its reply to the last one came late) listens by now.
// 1 with info filled as by the port search, else 0 (info unchanged). The
// search's "readed:" lines go to trace.
int FindOnPort(const char *port, struct PortInfo *info, DebugChannel &trace);
// The same on a port the caller holds open under the name port: it is not
// closed in between, so the line sees no DTR or RTS drop, and it stays open.
int FindOnPort(wxSerialPort &serial, const char *port, struct PortInfo *info, DebugChannel &trace);
