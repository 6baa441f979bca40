// Why a serial port would not open: the command-line program names the cause
// beside the plain failure message. POSIX (portcheck_posix.cpp) or Win32
// (portcheck_win32.cpp) behind it.
#pragma once
#include <string>

enum PortProblem {
    PORT_OPENS = 0,        // it opens now
    PORT_NO_DEVICE = 1,    // the name resolves to nothing, or no such device
    PORT_NO_ACCESS = 2,    // the user may not read and write the device
    PORT_IN_USE = 3,       // another program holds it
    PORT_OTHER = 4,        // it exists but cannot be set up as a serial line
};

// Tries the port named as the program names ports ("com1".."com9" or a
// device path) the way the update would open it, and closes it again. The
// device path goes to *device (empty when the name resolves to nothing).
PortProblem CheckPort(const char *name, std::string *device);

// What the user can do about a port that another program holds (PORT_IN_USE)
// or that the user may not use (PORT_NO_ACCESS), in English and German, each
// a line or two with %s for the device path; both null for any other problem.
struct PortAdviceText {
    const char *english;
    const char *german;
};
PortAdviceText PortProblemAdvice(PortProblem problem);
