// What a front end shows of an update run, told once: each new step, each
// next tenth of the progress, the advice on slow replies and the end. The
// front ends render these events; none of them works out a step from texts.
#pragma once
#include <string>
#include <vector>

#include "files/status.h"

class UpdateThread;

// The step's name in the JSON events: "connect", "check", "rate", "erase",
// "transfer", "start", "ended"; "" for no step.
const char *StepName(int step);

// A run as one look at it saw it.
struct RunSnapshot {
    unsigned passed = 0;           // the steps entered so far, bit (1 << UpdateStep) each
    int progress = 0;              // percent
    const char *hint = nullptr;    // the line hint, once there
    int result = 0;                // at STEP_ENDED
};

struct FollowEvent {
    enum Kind { STEP, TENTH, HINT, END } kind;
    int step;             // STEP: the new one; others: the step at the event
    int percent;          // STEP: the percent shown so far; TENTH: the tenth (10..100); END: the last
    const char *hint;     // HINT
    int result;           // END
    bool operator==(const FollowEvent &) const = default;
};

class RunFollower {
public:
    // Appends what now shows of the run and was not told before, in order:
    // the steps entered (also those passed between two looks), the tenths the
    // progress passed, the hint, the end. Each exactly once.
    void Look(const RunSnapshot &now, std::vector<FollowEvent> *events);

    // One look at a running worker: its steps first, then its status texts
    // (each step's texts are posted before it shows), then Look.
    void Poll(UpdateThread &run, std::vector<FollowEvent> *events);

    // The run's status texts as they arrived, for the render.
    const std::string &PortText() const { return portText; }
    const std::string &TimeText() const { return timeText; }
    const std::string &StateText() const { return stateText; }
    // The texts as they were when the run entered the step (those of a STEP
    // event, also when later steps came in the same look); the texts now
    // for a step not seen by Poll.
    const std::string &TimeTextOf(int step) const;
    const std::string &StateTextOf(int step) const;
    // The port and state messages that came since the last Take, in order
    // (a log shows each); the time messages are in TimeText only.
    struct Message {
        bool port;          // the port line; else the state line
        std::string text;
    };
    std::vector<Message> TakeMessages();
    // The percent told so far (the last tenth, or the progress at a step).
    int Percent() const { return percent; }
    bool Ended() const { return ended; }

private:
    int step = -1;
    int tenth = 0;
    int percent = 0;
    bool hinted = false;
    bool ended = false;
    StatusReceiver receiver;
    std::string portText, timeText, stateText;
    std::vector<Message> messages;
    struct Texts {
        bool set = false;
        std::string time, state;
    };
    Texts stepTexts[8];
    int received = 0;   // status messages taken from the run
};
