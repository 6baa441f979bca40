// The millisecond sleep on Windows, and the system timer's resolution.
#include "platform/timer.h"

#include <windows.h>
#include <mmsystem.h>

namespace {

// Windows sleeps and timed waits end on the system tick, 15.6 ms by default: the
// 1 ms waits for a reply would cost 15 ms each. The program's run asks for 1 ms.
struct TimerResolution {
    TimerResolution() : raised(timeBeginPeriod(1) == TIMERR_NOERROR) {}
    ~TimerResolution() {
        if (raised)
            timeEndPeriod(1);
    }
    bool raised;
};

TimerResolution resolution;

}  // namespace

void SleepMs(int milliseconds) {
    if (milliseconds <= 0)
        return;
    Sleep(static_cast<DWORD>(milliseconds));
}
