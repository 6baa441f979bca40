// The instrument on one given port: a "#" tells whether it listens; if not,
// the port search listens on that port for its power-on text first.
#include "engine/portprobe.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/trace.h"
#include "engine/instrument.h"
#include "engine/portinfo.h"
#include "platform/serial.h"
#include "platform/timer.h"

int InstrumentListens(wxSerialPort &serial)
{
    if (!serial.IsOpen() || serial.SetBaudRate(kStartRate) < 0)
        return -1;
    if (serial.Write("#", 1) != 1)
        return 0;
    // An instrument still sending its power-on text stops on "#" and answers
    // after the text in hand: what comes before the "*" does not count.
    std::atomic<int> timeUp{0};
    OneShotTimer timer(kProbeReplyMs, &timeUp);
    timer.Start();
    char buffer[64];
    wxSerialPort *const ports[] = {&serial};
    while (timeUp.load() == 0) {
        const int n = serial.Read(buffer, sizeof buffer);
        if (n < 0)
            break;
        for (int k = 0; k < n; ++k)
            if (buffer[k] == '*')
                return 1;
        if (n == 0 && WaitAnyReadable(ports, 1, 2) < 0)
            break;
    }
    return 0;
}

int InstrumentListens(const char *port)
{
    wxSerialPort serial;
    if (serial.Open(port) < 0)
        return -1;
    return InstrumentListens(serial);
}

int FindOnPort(wxSerialPort &serial, const char *port, struct PortInfo *info, DebugChannel &trace)
{
    PortInfo heard = {};
    const int poweredOn = ListenOnOpenPort(serial, port, kPowerOnPattern, kStartRate, &heard, trace);
    if (InstrumentListens(serial) != 1) {
        if (poweredOn == 1)
            DebugPrint("%s: power-on text heard, but no \"*\" to \"#\"\n", port);
        return 0;
    }
    std::snprintf(info->name, sizeof info->name, "%s", port);
    std::string device;
    if (ResolvePortName(port, &device) != 0)
        device.clear();
    std::snprintf(info->device, sizeof info->device, "%s", device.c_str());
    info->baud = kStartRate;
    return 1;
}

int FindOnPort(const char *port, struct PortInfo *info, DebugChannel &trace)
{
    wxSerialPort serial;
    if (serial.Open(port) < 0)
        return 0;
    return FindOnPort(serial, port, info, trace);
}
