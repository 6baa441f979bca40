// The USB adapter of a tty from sysfs: the tty's device is an interface of the
// USB device whose directory holds idVendor, idProduct and serial.
#include "platform/usbinfo.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// The file's first line, without its end; empty when it cannot be read.
std::string FirstLine(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr)
        return std::string();
    char line[256] = {};
    if (std::fgets(line, sizeof line, f) == nullptr)
        line[0] = '\0';
    std::fclose(f);
    std::string out = line;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

std::string RealPath(const std::string &path)
{
    char *resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return std::string();
    std::string out = resolved;
    std::free(resolved);
    return out;
}

}  // namespace

UsbAdapter UsbAdapterOf(const char *device)
{
    UsbAdapter out;
    const std::string node = RealPath(device);   // /dev/serial/by-id/... to /dev/ttyUSB0
    const std::string::size_type slash = node.rfind('/');
    if (node.empty() || slash == std::string::npos)
        return out;
    std::string dir = RealPath("/sys/class/tty/" + node.substr(slash + 1) + "/device");
    // Up from the interface to the first directory that is a USB device.
    while (dir.size() > 1 && dir.rfind("/sys/devices", 0) == 0) {
        if (access((dir + "/idVendor").c_str(), R_OK) == 0) {
            out.vendor = FirstLine(dir + "/idVendor");
            out.product = FirstLine(dir + "/idProduct");
            out.serial = FirstLine(dir + "/serial");
            break;
        }
        dir.resize(dir.rfind('/'));
    }
    return out;
}

std::string HostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return std::string();
    return name;
}
