// The message that ends a run, for each update result code: the window shows
// it in a box, the command-line program prints it.
#pragma once
#include <string>

#include "engine/resultcode.h"

struct FinalMessage {
    const char *english;
    const char *german;
    const char *debug;   // trace line for DebugPrint, or null
};

// The message of result code 0 (success) to 10 (a file whose name is no
// update file's); null for any other value (no message).
const FinalMessage *FinalMessageOf(int code);

// Where a run stood when its serial port went away (an adapter pulled, a
// cable that took the line down).
struct LineLoss {
    bool lost = false;      // the port went away; the rest says where
    int step = 0;           // the UpdateStep it went away in
    long long line = 0;     // data lines the instrument had confirmed
    long long lines = 0;    // data lines of the update; 0 before the file was checked
    bool erased = false;    // "ERASE" had gone out whole: the instrument may be without firmware
};

// The loss in words, one line each, every line ended: that the port went
// away, where, whether the instrument was erased and what to do next. German
// when german, else English; empty when nothing was lost.
std::string LineLossDetail(const LineLoss &loss, bool german);

// How a run ended, as its worker knows it: the front ends word the end from this.
struct RunOutcome {
    int result = UPDATE_NOT_RUN;   // the update result code
    int step = 0;           // the UpdateStep the run ended in
    bool erased = false;    // "ERASE" had gone out whole: the instrument's firmware may be gone
    LineLoss loss;          // the port that went away, if it did
};

// The lines that go under a failure's final message, every line ended: where
// a lost port left the run (LineLossDetail), or the advice of the step it
// ended in and whether the instrument's firmware is unchanged or was erased.
// German when german, else English; empty for a code outside 1..9 (success,
// a file not run). A failure before any run (the file check, the port search)
// is an outcome with its code alone: nothing erased.
std::string OutcomeDetail(const RunOutcome &outcome, bool german);
