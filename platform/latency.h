// The USB serial adapter behind a port: the latency timer for which it holds
// received bytes back, and where the user sets it. POSIX reads the kernel's
// attribute (latency_posix.cpp), Windows the FTDI driver's registry entry
// (latency_win32.cpp).
#pragma once

// The latency timer in milliseconds of the adapter behind port ("com1".."com9"
// or a device path), as the system records it; -1 when the system records none
// (no such adapter, or one whose driver keeps it to itself).
int AdapterLatencyTimer(const char *port);

// Where the latency timer of the adapter behind port is set on this system,
// in words a user can follow: a command or a settings page. Always filled.
void LatencyTimerAdvice(const char *port, char *out, int size);
