// Awake on Windows: the calling thread's execution state. Each thread that
// holds sets its own, so every run's worker holds and ends its hold alone.
#include "platform/awake.h"

#include <windows.h>

#include "platform/trace.h"

int HoldAwake(uint32_t *previous, const std::atomic<int32_t> *)
{
    // Takes effect at once: nothing to wait for, nothing a stop could cut short.
    const EXECUTION_STATE before = SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    if (previous)
        *previous = static_cast<uint32_t>(before);
    if (before == 0) {
        DebugPrint("sleep not inhibited: SetThreadExecutionState fails\n");
        return -1;
    }
    return 0;
}

int ReleaseAwake(uint32_t *previous)
{
    const EXECUTION_STATE before = SetThreadExecutionState(ES_CONTINUOUS);
    if (previous)
        *previous = static_cast<uint32_t>(before);
    return before == 0 ? -1 : 0;
}
