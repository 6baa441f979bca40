// The USB adapter behind a serial port, for the record of an update: which
// adapter (and so which bench place) a unit was updated on.
#pragma once
#include <string>

struct UsbAdapter {
    std::string vendor;    // USB vendor id, four hex digits ("0403"); empty when unknown
    std::string product;   // USB product id ("6001")
    std::string serial;    // the adapter's serial number, as it reports it
};

// What the system knows of the adapter behind device (a device path, links
// followed). Linux reads sysfs; where the system does not say (a built-in
// port, Windows) the fields stay empty. Never fails.
UsbAdapter UsbAdapterOf(const char *device);

// The machine's network name; empty when the system gives none.
std::string HostName();
