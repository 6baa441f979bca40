// Slow replies named: every data line waits for a one-byte reply, so a reply
// that an adapter holds back sets the speed of the whole transfer. Times each
// line's exchange and tells once when the replies come far later than the
// line needs, with the fix.
#pragma once
#include <cstdint>

class LineDelay {
public:
    // Lines judged together, and the median wait after a line's end from
    // which replies count as slow (see linedelay.cpp).
    static constexpr int kWindow = 32;
    static constexpr int64_t kSlowUs = 5000;

    // rate: the transfer rate of the lines; port: the port's name, which
    // leads to its adapter's timer and advice. latencyTimer reads the timer
    // (AdapterLatencyTimer: the system's record of it).
    LineDelay(int rate, const char *port, int (*latencyTimer)(const char *port) = nullptr);

    // Microseconds of a steady clock.
    static int64_t Now();

    // One confirmed line of bytes (without line end) whose exchange began at
    // begun (Now()); its reply was not there yet at absentAt (the last read
    // that found nothing, or begun), so the wait counted ends there: a busy
    // machine that woke this thread late is not taken for a slow line. True
    // exactly once a run: when the last kWindow lines waited kSlowUs or more
    // after their end, as a median. The debug line is written then and Hint()
    // holds the text for the user.
    bool Confirmed(int bytes, int64_t begun, int64_t absentAt);

    // The user's text of the last Confirmed() that returned true, without
    // line end; empty before.
    const char *Hint() const { return hint; }

private:
    void Tell(int64_t medianUs);

    int rate;
    const char *port;
    int (*latencyTimer)(const char *port);
    int64_t waits[kWindow];
    int count = 0;
    bool told = false;
    char hint[768] = {};
};
