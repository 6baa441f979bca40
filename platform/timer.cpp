// One-shot timers of the serial kit: every timer of the process is served by one
// thread, so arming a timer for each data line costs a lock, not a thread.
#include "platform/timer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Armed {
    unsigned long long id;
    Clock::time_point deadline;
    std::atomic<int> *flag;
    OneShotTimer::Callback callback;
    void *context;
};

class TimerService {
public:
    unsigned long long Arm(int milliseconds, std::atomic<int> *flag,
                           OneShotTimer::Callback callback, void *context) {
        Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
        std::unique_lock<std::mutex> lock(mutex);
        if (!started) {
            std::thread(&TimerService::Run, this).detach();
            started = true;
        }
        unsigned long long id = ++lastId;
        armed.push_back(Armed{id, deadline, flag, callback, context});
        // The thread sleeps until its earliest deadline; wake it only when this
        // one comes sooner (the usual case, a later deadline, costs no switch).
        if (deadline < sleepingUntil)
            wake.notify_one();
        return id;
    }

    // After this returns, the timer with this id neither calls back nor stores.
    void Disarm(unsigned long long id) {
        std::unique_lock<std::mutex> lock(mutex);
        for (size_t i = 0; i < armed.size(); ++i) {
            if (armed[i].id == id) {
                armed[i] = armed.back();
                armed.pop_back();
                return;
            }
        }
        // Firing right now: wait for it to finish, unless this is the callback
        // itself disarming its own timer, which would wait for ever.
        if (std::this_thread::get_id() != thread)
            fired.wait(lock, [&] { return firing != id; });
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex);
        thread = std::this_thread::get_id();
        for (;;) {
            Clock::time_point now = Clock::now();
            size_t next = armed.size();
            for (size_t i = 0; i < armed.size(); ++i) {
                if (next == armed.size() || armed[i].deadline < armed[next].deadline)
                    next = i;
            }
            if (next == armed.size()) {
                sleepingUntil = Clock::time_point::max();
                wake.wait(lock);
                continue;
            }
            if (armed[next].deadline > now) {
                sleepingUntil = armed[next].deadline;
                wake.wait_until(lock, sleepingUntil);
                continue;
            }
            Armed due = armed[next];
            armed[next] = armed.back();
            armed.pop_back();
            firing = due.id;
            lock.unlock();
            if (due.callback != nullptr)
                due.callback(due.context);
            if (due.flag != nullptr)
                due.flag->store(1, std::memory_order_release);
            lock.lock();
            firing = 0;
            fired.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;    // new earlier deadline
    std::condition_variable fired;   // a firing has finished
    std::vector<Armed> armed;
    unsigned long long lastId = 0;
    unsigned long long firing = 0;   // id whose callback/store runs unlocked, else 0
    Clock::time_point sleepingUntil = Clock::time_point::max();
    std::thread::id thread;
    bool started = false;
};

// Never destroyed: timers in other static objects may still be stopped at exit.
TimerService &Service() {
    static TimerService *service = new TimerService;
    return *service;
}

}  // namespace

OneShotTimer::OneShotTimer(int milliseconds, std::atomic<int> *flag, Callback callback,
                           void *context)
    : milliseconds(milliseconds < 1 ? 1 : milliseconds),
      flag(flag),
      callback(callback),
      context(context),
      id(0) {}

OneShotTimer::~OneShotTimer() { Stop(); }

void OneShotTimer::Start() {
    Stop();
    id = Service().Arm(milliseconds, flag, callback, context);
}

void OneShotTimer::Stop() {
    if (id == 0)
        return;
    Service().Disarm(id);
    id = 0;
}
