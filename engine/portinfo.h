// The connection record and the search for the instrument's port.
#pragma once
#include <cstdint>
#include <vector>

class DebugChannel;
class wxSerialPort;

// Room for any device path the system opens (Linux's PATH_MAX): a stable
// name such as /dev/serial/by-id/usb-FTDI_... is often longer than 32.
constexpr int kPortNameSize = 4096;

struct PortInfo {
    char name[kPortNameSize];   // "com1".."com9" or a device path, NUL-terminated
    int32_t baud;               // rate at which the instrument answered
    // The device the name stood for when the port was found, which the run
    // then opens; empty: the name is resolved again at the open.
    char device[kPortNameSize];
};

// A function that looks for the instrument: nonzero when found (info filled).
typedef int (*ScanFunction)(struct PortInfo *info);

// Listens on com1..com9 at 19200 baud for 5 s; the first port whose last text
// begins with O, A, D or P wins and gets "#". 1 when found, else 0. The
// "readed:" line of each text heard goes to trace. opened, when given, gets
// the number of ports that opened (0: none, and no time was spent listening).
int AutoScan(struct PortInfo *info, DebugChannel &trace, int *opened = nullptr);

// The general probe behind AutoScan: listens on each port of ports (a
// null-terminated list of at most 17 names) at baud for 5 s, then takes the
// first port whose last text matches pattern and sends it command (none when
// null or empty). 1 with info filled when one matched, else 0.
int ScanPorts(const char *command, const char *pattern, struct PortInfo *info, int baud,
              const char *const *ports, DebugChannel &trace);

// The same search, but every port whose last text matches is taken, in list
// order, and each gets command. The number found; found holds them.
int ScanAllPorts(const char *command, const char *pattern, int baud, const char *const *ports,
                 std::vector<PortInfo> *found, DebugChannel &trace);

// The same listening on one port that is open already (as by the caller, who
// keeps it): name is the port's name for info. The port is set to baud and
// stays open; nothing is sent. 1 with info filled when its last text matched,
// else 0.
int ListenOnOpenPort(wxSerialPort &port, const char *name, const char *pattern, int baud,
                     struct PortInfo *info, DebugChannel &trace);
