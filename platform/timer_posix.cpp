// The millisecond sleep on POSIX.
#include "platform/timer.h"

#include <cerrno>
#include <ctime>

// Sleeps at least the given time, resuming after signals.
void SleepMs(int milliseconds) {
    if (milliseconds <= 0)
        return;
    struct timespec rest = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    // An interrupted nanosleep leaves the unslept time in rest.
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}
