// The latency timer of an FTDI USB serial adapter on Windows: its driver keeps
// one key per device instance under HKLM\SYSTEM\CurrentControlSet\Enum\FTDIBUS,
// whose "Device Parameters" hold the COM port's name and the timer.
#include "platform/latency.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <windows.h>

#include "platform/serial.h"

namespace {

const char kFtdiBus[] = "SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS";

// "COM3" for a port that leads to \\.\COM3, else empty.
std::string ComName(const char *port)
{
    std::string path;
    if (port == nullptr || ResolvePortName(port, &path) != 0)
        return std::string();
    const char *name = path.c_str();
    if (std::strncmp(name, "\\\\.\\", 4) == 0)
        name += 4;
    if (_strnicmp(name, "COM", 3) != 0 || name[3] == '\0')
        return std::string();
    return name;
}

// The names of key's subkeys, one by one; false when there are no more.
bool SubkeyName(HKEY key, DWORD index, char (&name)[256])
{
    DWORD length = sizeof name;
    return RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// The timer in "Device Parameters" below instance when its PortName is com,
// else -1.
int TimerOf(HKEY instance, const std::string &com)
{
    HKEY parameters = nullptr;
    if (RegOpenKeyExA(instance, "Device Parameters", 0, KEY_READ, &parameters) != ERROR_SUCCESS)
        return -1;
    int ms = -1;
    char portName[64] = {};
    DWORD type = 0, length = sizeof portName - 1;
    if (RegQueryValueExA(parameters, "PortName", nullptr, &type, reinterpret_cast<BYTE *>(portName), &length) ==
            ERROR_SUCCESS &&
        type == REG_SZ && _stricmp(portName, com.c_str()) == 0) {
        DWORD timer = 0;
        length = sizeof timer;
        if (RegQueryValueExA(parameters, "LatencyTimer", nullptr, &type, reinterpret_cast<BYTE *>(&timer), &length) ==
                ERROR_SUCCESS &&
            type == REG_DWORD && length == sizeof timer && timer <= 255)
            ms = static_cast<int>(timer);
    }
    RegCloseKey(parameters);
    return ms;
}

}  // namespace

int AdapterLatencyTimer(const char *port)
{
    const std::string com = ComName(port);
    if (com.empty())
        return -1;
    HKEY bus = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFtdiBus, 0, KEY_READ, &bus) != ERROR_SUCCESS)
        return -1;
    int ms = -1;
    char deviceName[256];
    for (DWORD d = 0; ms < 0 && SubkeyName(bus, d, deviceName); ++d) {
        HKEY device = nullptr;
        if (RegOpenKeyExA(bus, deviceName, 0, KEY_READ, &device) != ERROR_SUCCESS)
            continue;
        char instanceName[256];
        for (DWORD i = 0; ms < 0 && SubkeyName(device, i, instanceName); ++i) {
            HKEY instance = nullptr;
            if (RegOpenKeyExA(device, instanceName, 0, KEY_READ, &instance) != ERROR_SUCCESS)
                continue;
            ms = TimerOf(instance, com);
            RegCloseKey(instance);
        }
        RegCloseKey(device);
    }
    RegCloseKey(bus);
    return ms;
}

void LatencyTimerAdvice(const char *port, char *out, int size)
{
    if (out == nullptr || size <= 0)
        return;
    std::string com = ComName(port);
    if (com.empty())
        com = "the COM port";
    std::snprintf(out, static_cast<size_t>(size),
                  "Device Manager, %s, Properties, Port Settings, Advanced, Latency Timer (msec)", com.c_str());
}
