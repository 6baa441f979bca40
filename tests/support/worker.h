// Runs one UpdateThread as the window would and collects what it reports.
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/portinfo.h"
#include "engine/thread.h"
#include "files/fifo.h"
#include "platform/trace.h"

namespace testsupport {

// Takes whole status messages (length byte, text) out of a fifo.
class StatusCollector {
public:
    // Moves every complete message into messages; a partial one waits for later.
    void Drain(fifo &from, std::vector<std::string> &messages);

private:
    std::string pending;
    int expected = 0;
};

struct UpdateOutcome {
    bool finished = false;             // the worker ended before the deadline
    int result = -1;
    int progress = -1;                 // the last progress read
    std::vector<int> progressSeen;     // each new value, in order
    std::vector<std::string> messages; // every status text, channel character first
    bool runningAfterFinished = false; // running seen set after finished was seen
    std::string lineHint;              // the worker's LineHint() at the end, if any
    std::string lineLoss;              // where the port went away, in English; empty when it did not
    bool erased = false;               // the worker's own word: "ERASE" went out
    std::string detail;                // the lines under the final message, in English
    long long elapsedMs = 0;

    // The state ('3') texts only, in order.
    std::vector<std::string> States() const;
    // True when the texts appear in this order (others may lie between).
    bool InOrder(const std::vector<std::string> &texts) const;
    bool Has(const std::string &text) const;
};

struct UpdateRun {
    std::string file;
    std::string port = "com1";
    int rate = 115200;
    int deadlineMs = 60000;
    DebugChannel *trace = nullptr;   // the run's debug channel; null: the default one
    // Called on the test thread after each poll, with the messages so far; may
    // call thread.StopAndWait() as the window's exit button does.
    std::function<void(UpdateThread &thread, const std::vector<std::string> &messages)> onPoll;
};

// Starts an UpdateThread with its own fifo, polls it every 2 ms until it has
// finished or the deadline passed, and deletes it (which waits for it).
UpdateOutcome RunUpdate(const UpdateRun &run);

// Captures what is written to a descriptor (1 standard output, 2 standard error)
// between construction and Text().
class OutputCapture {
public:
    explicit OutputCapture(int fd);
    ~OutputCapture();
    std::string Text();   // ends the capture on first call

private:
    int fd;
    int savedFd = -1;
    std::string path;
    std::string text;
    bool done = false;
};

// Captures what DebugPrint writes to the default channel, which is on meanwhile. Only around
// code whose threads have all ended before Text().
class DebugCapture {
public:
    DebugCapture();
    ~DebugCapture();
    std::string Text();

private:
    OutputCapture capture;
    bool savedMode;
};

// A debug channel of a test's own, on, that keeps every line it is given.
class TraceLines : public DebugChannel {
public:
    TraceLines();
    std::string Text() const;

private:
    static void Collect(void *context, const char *line);
    mutable std::mutex lock;
    std::string text;
};

}  // namespace testsupport
