// One-shot millisecond timer and millisecond sleep of the serial kit.
#pragma once
#include <atomic>

class OneShotTimer {
public:
    using Callback = void (*)(void *);
    // milliseconds: 0 counts as 1. The timer never clears *flag; the caller
    // sets it to 0 before Start.
    OneShotTimer(int milliseconds, std::atomic<int> *flag, Callback callback = nullptr,
                 void *context = nullptr);
    ~OneShotTimer();          // disarms
    // Arms the timer (cancelling an armed one). When the time is up, on the
    // timer thread: callback (if any), then *flag = 1.
    void Start();
    void Stop();              // disarms

    OneShotTimer(const OneShotTimer &) = delete;
    OneShotTimer &operator=(const OneShotTimer &) = delete;

private:
    int milliseconds;
    std::atomic<int> *flag;
    Callback callback;
    void *context;
    unsigned long long id;    // 0 while not armed
};

// Blocks the calling thread for the given milliseconds; 0 or less returns at once.
void SleepMs(int milliseconds);
