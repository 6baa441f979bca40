// The latency timer of a USB serial adapter on Linux: the usb-serial driver
// (ftdi_sio) shows it as /sys/bus/usb-serial/devices/ttyUSB<n>/latency_timer.
#include "platform/latency.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/serial.h"

namespace {

// "ttyUSB0" for a port that leads to /dev/ttyUSB0 (also through a link such
// as /dev/serial/by-id/...), else empty.
std::string UsbSerialName(const char *port)
{
    std::string path;
    if (port == nullptr || ResolvePortName(port, &path) != 0)
        return std::string();
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) == nullptr)
        return std::string();
    const char *base = std::strrchr(real, '/');
    base = base ? base + 1 : real;
    if (std::strncmp(base, "ttyUSB", 6) != 0 || base[6] == '\0')
        return std::string();
    return base;
}

}  // namespace

int AdapterLatencyTimer(const char *port)
{
    const std::string name = UsbSerialName(port);
    if (name.empty())
        return -1;
    const std::string attribute = "/sys/bus/usb-serial/devices/" + name + "/latency_timer";
    FILE *f = std::fopen(attribute.c_str(), "r");
    if (f == nullptr)
        return -1;
    int ms = -1;
    if (std::fscanf(f, "%d", &ms) != 1 || ms < 0 || ms > 255)
        ms = -1;
    std::fclose(f);
    return ms;
}

void LatencyTimerAdvice(const char *port, char *out, int size)
{
    if (out == nullptr || size <= 0)
        return;
    std::string name = UsbSerialName(port);
    if (name.empty())
        name = "ttyUSBn";
    // The attribute sets the timer itself; what the low_latency flag does is
    // up to the driver, so it comes second.
    std::snprintf(out, static_cast<size_t>(size),
                  "echo 1 > /sys/bus/usb-serial/devices/%s/latency_timer (as root) or setserial /dev/%s low_latency",
                  name.c_str(), name.c_str());
}
