// The connection record and the search for the instrument's port.
#pragma once
#include <cstdint>

// Room for any device path the system opens (Linux's PATH_MAX): a stable
// name such as /dev/serial/by-id/usb-FTDI_... is often longer than 32.
constexpr int kPortNameSize = 4096;

struct PortInfo {
    char name[kPortNameSize];   // "com1".."com9" or a device path, NUL-terminated
    int32_t baud;               // rate at which the instrument answered
};

// The process's one record: all zero at start, filled only by a successful scan.
extern struct PortInfo ThePortInfo;

// A function that looks for the instrument: nonzero when found (info filled).
typedef int (*ScanFunction)(struct PortInfo *info);

// Listens on com1..com9 at 19200 baud for 5 s; the first port whose last text
// begins with O, A, D or P wins and gets "#". 1 when found, else 0.
int AutoScan(struct PortInfo *info);

// The general probe behind AutoScan; ports is a null-terminated list of at most 17 names.
int ScanPorts(const char *command, const char *pattern, struct PortInfo *info, int baud,
              const char *const *ports);
