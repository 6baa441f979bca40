// Awake on Linux: logind's "sleep:idle" inhibitor lock in "block" mode, taken
// over the system bus with sd-bus. The lock lives as long as the descriptor
// logind hands out; closing it ends the lock.
#include "platform/awake.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include "platform/trace.h"

namespace {

// logind answers within milliseconds; a bus that does not answer must not
// hold up the erase for long.
constexpr uint64_t kInhibitReplyUs = 3000000;

std::mutex holdsLock;   // a station's runs take and end their holds on their own threads
int holds = 0;          // under holdsLock
int inhibitor = -1;     // under holdsLock: the lock's descriptor, or -1

// The inhibitor lock's descriptor (close-on-exec, ours to close), or -1 with
// the cause in *why.
int TakeInhibitor(std::string *why)
{
    sd_bus *bus = nullptr;
    int r = sd_bus_open_system(&bus);
    if (r < 0) {
        *why = std::string("no system bus: ") + std::strerror(-r);
        return -1;
    }
    sd_bus_message *call = nullptr;
    sd_bus_message *reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int fd = -1;
    r = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.login1", "/org/freedesktop/login1",
                                       "org.freedesktop.login1.Manager", "Inhibit");
    if (r >= 0)
        r = sd_bus_message_append(call, "ssss", "sleep:idle", "ordelink", "firmware update in progress", "block");
    if (r >= 0)
        r = sd_bus_call(bus, call, kInhibitReplyUs, &error, &reply);
    int handed = -1;
    if (r >= 0)
        r = sd_bus_message_read(reply, "h", &handed);
    if (r >= 0) {
        // The reply owns its descriptor and closes it with the reply.
        fd = fcntl(handed, F_DUPFD_CLOEXEC, 3);
        if (fd < 0)
            r = -errno;
    }
    if (fd < 0) {
        if (sd_bus_error_is_set(&error))
            *why = std::string("logind: ") + error.name + ": " + (error.message ? error.message : "");
        else
            *why = std::string("logind: ") + std::strerror(-r);
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    sd_bus_flush_close_unref(bus);
    return fd;
}

}  // namespace

int HoldAwake(uint32_t *previous)
{
    std::lock_guard<std::mutex> guard(holdsLock);
    if (previous)
        *previous = static_cast<uint32_t>(holds);
    if (holds++ > 0)
        return inhibitor >= 0 ? 0 : -1;
    std::string why;
    inhibitor = TakeInhibitor(&why);
    if (inhibitor < 0) {
        DebugPrint("sleep not inhibited: %s\n", why.c_str());
        return -1;
    }
    return 0;
}

int ReleaseAwake(uint32_t *previous)
{
    std::lock_guard<std::mutex> guard(holdsLock);
    if (previous)
        *previous = static_cast<uint32_t>(holds);
    if (holds == 0)
        return -1;   // no hold to end
    if (--holds == 0 && inhibitor >= 0) {
        close(inhibitor);
        inhibitor = -1;
    }
    return 0;
}
