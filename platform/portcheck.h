// Why a serial port would not open: the command-line program names the cause
// beside the plain failure message. POSIX behind it (portcheck_posix.cpp).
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
