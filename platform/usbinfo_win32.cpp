// Windows names no USB adapter here: its fields stay empty. The host name
// from the system.
#include "platform/usbinfo.h"

#include <windows.h>

UsbAdapter UsbAdapterOf(const char *)
{
    return UsbAdapter();
}

std::string HostName()
{
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size))
        return std::string();
    return std::string(name, size);
}
