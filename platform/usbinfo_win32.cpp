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
    // Wide, then UTF-8: a name outside the ANSI code page keeps its letters.
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name / sizeof name[0];
    if (!GetComputerNameW(name, &size) || size == 0)
        return std::string();
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return std::string();
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), &out[0], bytes, nullptr, nullptr);
    return out;
}
