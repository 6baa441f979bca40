#include "sim/realtime.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace sim {

bool KeepTime() {
    // Priority 1 puts it above every ordinary thread and below any real
    // real-time work. Its waits are sleeps and it never spins (Idle): a
    // spinning real-time thread would keep its core from all of them.
    sched_param param{};
    param.sched_priority = 1;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return true;
    return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -10) == 0;
}

}  // namespace sim
