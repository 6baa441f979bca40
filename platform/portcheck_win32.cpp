// The cause of a port that will not open, on Win32.
#include "platform/portcheck.h"

#include <windows.h>

#include "platform/serial.h"

PortProblem CheckPort(const char *name, std::string *device)
{
    device->clear();
    if (ResolvePortName(name, device) != 0)
        return PORT_NO_DEVICE;
    // Opened as the update opens it: a communication port has one owner, and
    // a second opener gets "Access is denied".
    HANDLE handle = CreateFileA(device->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            return PORT_IN_USE;
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PORT_NO_DEVICE : PORT_OTHER;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    const PortProblem problem = GetCommState(handle, &dcb) ? PORT_OPENS : PORT_OTHER;
    CloseHandle(handle);
    return problem;
}

PortAdviceText PortProblemAdvice(PortProblem problem)
{
    // Windows says "Access is denied" for a port that another program holds
    // open; a user's rights rarely stand in the way of a COM port.
    if (problem == PORT_IN_USE)
        return {"%s: Access is denied: another program holds the port (a terminal, a\n"
                "second ordelink, a modem or sync tool); close it and try again.\n",
                "%s: Zugriff verweigert: ein anderes Programm hält den Port (ein Terminal,\n"
                "ein zweites ordelink, ein Modem- oder Sync-Programm); schließen Sie es und\n"
                "versuchen Sie es erneut.\n"};
    if (problem == PORT_NO_ACCESS)
        return {"You may not use %s: ask the administrator of this computer.\n",
                "Keine Zugriffsrechte auf %s: fragen Sie den Administrator dieses Computers.\n"};
    return {nullptr, nullptr};
}
