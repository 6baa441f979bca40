// Awake on Linux: logind's "sleep:idle" inhibitor lock in "block" mode, taken
// over the system bus with sd-bus. The lock lives as long as the descriptor
// logind hands out; closing it ends the lock.
#include "platform/awake.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include "platform/trace.h"

namespace {

using Clock = std::chrono::steady_clock;

// logind answers within milliseconds; a bus that does not answer must not
// hold up the erase for long. The limit covers the whole attempt: the
// connection, its authentication (sd-bus alone would wait 90 s for it) and
// the call.
constexpr std::chrono::milliseconds kInhibitLimit{3000};
// The longest wait between two looks at the caller's stop flag.
constexpr std::chrono::milliseconds kStopLook{100};

std::mutex holdsLock;   // a station's runs take and end their holds on their own threads
std::condition_variable attemptEnded;
int holds = 0;          // under holdsLock
int inhibitor = -1;     // under holdsLock: the lock's descriptor, or -1
bool taking = false;    // under holdsLock: a holder is asking logind, without the lock held
bool cutShort = false;  // under holdsLock: the last attempt ended by its holder's stop

bool Stopped(const std::atomic<int32_t> *stop)
{
    return stop != nullptr && stop->load(std::memory_order_acquire) != 0;
}

struct InhibitAnswer {
    bool done = false;
    int fd = -1;          // ours to close
    std::string error;    // when fd is -1
};

int OnInhibitReply(sd_bus_message *reply, void *context, sd_bus_error *)
{
    InhibitAnswer &answer = *static_cast<InhibitAnswer *>(context);
    answer.done = true;
    if (const sd_bus_error *error = sd_bus_message_get_error(reply)) {
        answer.error = std::string(error->name ? error->name : "error") + ": " + (error->message ? error->message : "");
        return 0;
    }
    int handed = -1;
    int r = sd_bus_message_read(reply, "h", &handed);
    if (r >= 0) {
        // The reply owns its descriptor and closes it with the reply.
        answer.fd = fcntl(handed, F_DUPFD_CLOEXEC, 3);
        if (answer.fd < 0)
            r = -errno;
    }
    if (answer.fd < 0)
        answer.error = std::strerror(-r);
    return 0;
}

// The inhibitor lock's descriptor (close-on-exec, ours to close), or -1 with
// the cause in *why; *stoppedFirst when the caller's stop ended the attempt.
// Returns within kInhibitLimit, and within kStopLook of a stop.
int TakeInhibitor(std::string *why, const std::atomic<int32_t> *stop, bool *stoppedFirst)
{
    const Clock::time_point deadline = Clock::now() + kInhibitLimit;
    *stoppedFirst = false;
    // Only begins to connect and authenticate: sd_bus_process below goes on with it.
    sd_bus *bus = nullptr;
    int r = sd_bus_open_system(&bus);
    if (r < 0) {
        *why = std::string("no system bus: ") + std::strerror(-r);
        return -1;
    }
    sd_bus_message *call = nullptr;
    sd_bus_slot *slot = nullptr;
    InhibitAnswer answer;
    r = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.login1", "/org/freedesktop/login1",
                                       "org.freedesktop.login1.Manager", "Inhibit");
    if (r >= 0)
        r = sd_bus_message_append(call, "ssss", "sleep:idle", "ordelink", "firmware update in progress", "block");
    if (r >= 0)
        r = sd_bus_call_async(bus, &slot, call, OnInhibitReply, &answer,
                              static_cast<uint64_t>(std::chrono::microseconds(kInhibitLimit).count()));
    while (r >= 0 && !answer.done) {
        if (Stopped(stop)) {
            *stoppedFirst = true;
            break;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            r = -ETIMEDOUT;
            break;
        }
        r = sd_bus_process(bus, nullptr);
        if (r != 0)
            continue;   // more to do at once, or the bus failed
        const auto wait = std::min(std::chrono::duration_cast<std::chrono::microseconds>(deadline - now),
                                   std::chrono::microseconds(kStopLook));
        r = sd_bus_wait(bus, static_cast<uint64_t>(wait.count()));
    }
    if (*stoppedFirst)
        *why = "stopped while asking logind";
    else if (r == -ETIMEDOUT)
        *why = "logind: no answer on the system bus within 3 s";
    else if (r < 0)
        *why = std::string("logind: ") + std::strerror(-r);
    else if (answer.fd < 0)
        *why = std::string("logind: ") + answer.error;
    sd_bus_slot_unref(slot);
    sd_bus_message_unref(call);
    // Closed without a flush: a flush would wait for a bus that never answers.
    sd_bus_close_unref(bus);
    return answer.fd;
}

}  // namespace

int HoldAwake(uint32_t *previous, const std::atomic<int32_t> *stop)
{
    std::unique_lock<std::mutex> guard(holdsLock);
    // Another holder is asking: its answer is this one's too, unless a stop comes first.
    while (taking && !Stopped(stop))
        attemptEnded.wait_for(guard, kStopLook);
    if (previous)
        *previous = static_cast<uint32_t>(holds);
    // Held, refused, or stopped while another holder still asks.
    if (holds++ > 0 && (inhibitor >= 0 || taking || !cutShort))
        return inhibitor >= 0 ? 0 : -1;
    // The first holder asks, and a later one when the last attempt was cut
    // short by a stop; the others wait above, not on this lock.
    taking = true;
    guard.unlock();
    std::string why;
    bool stoppedFirst = false;
    const int fd = TakeInhibitor(&why, stop, &stoppedFirst);
    guard.lock();
    taking = false;
    cutShort = stoppedFirst;
    inhibitor = fd;
    attemptEnded.notify_all();
    if (fd < 0) {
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
