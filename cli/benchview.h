// The ports of an ordelink-cli --all bench and what the operator sees of them:
// a terminal line per port redrawn in place, else one log line per event, or
// JSON events; and the table of the updates at the end.
#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/report.h"
#include "engine/follow.h"
#include "engine/thread.h"
#include "platform/serial.h"

using BenchClock = std::chrono::steady_clock;

// ASKING: a power-on text heard, "#" sent, its "*" awaited before the update.
enum PortState { LISTENING, UPDATING, QUIETING, DONE, ASKING };

struct BenchPort {
    std::string name;
    // Read also by the console's closing, on the system's thread (Windows).
    std::atomic<PortState> state{LISTENING};
    std::unique_ptr<wxSerialPort> line;
    BenchClock::time_point nextOpen;
    // The text arriving while listening.
    std::string text;
    BenchClock::time_point lastBytes;
    BenchClock::time_point quietSince;
    // Its unit lost mid-update: listened on until then, after the station's listening.
    BenchClock::time_point listenUntil;
    // The unit heard, and the last "#" sent to it (zero: none yet on this line).
    BenchClock::time_point heard;
    BenchClock::time_point asked;
    bool noAnswer = false;   // a "#" went unanswered, and was said so

    // The update under way, or the last one.
    std::unique_ptr<UpdateThread> worker;
    RunFollower follow;   // its step, tenths, hint and end, and its status texts
    bool tooSoon = false;     // a power-on text came within the quiet time, and was said so
    BenchClock::time_point started;
    UpdateRecord record;
    std::string drawn;   // the terminal line as last drawn
};

// A unit's update as it ended, kept for the summary.
struct FinishedUnit {
    UpdateRecord record;
    long long bytes = 0;   // the data bytes it got: all, or as far as the transfer came
};

class BenchView {
public:
    // ports: the bench's, in their order on the terminal; they outlive the view.
    BenchView(const CliOptions &options, const std::vector<std::unique_ptr<BenchPort>> &ports);

    void Found(const BenchPort &p);
    // A new step, a tenth or the end of the port's run (engine/follow.h).
    // A log shows a step with the texts that came with it, and each tenth.
    void Progress(BenchPort &p, const FollowEvent &event);
    void Ended(const BenchPort &p, int code);
    // A power-on text inside the quiet time after the port's last update.
    void TooSoon(const BenchPort &p);
    // A unit heard whose "*" to "#" is overdue; the port asks again.
    void NoAnswer(const BenchPort &p);
    // A text between the drawn lines: the lines stay above it and begin anew below.
    void Note(const std::string &text);
    // On a terminal one line per port that has had an update, redrawn in place.
    void Draw(bool force);
    // Every unit's row, and the counts of these same rows.
    void Summary(const std::vector<FinishedUnit> &finished, int status);

private:
    void Emit(const std::string &line);

    const CliOptions &options;
    const std::vector<std::unique_ptr<BenchPort>> &ports;
    bool terminal = false;
    int columns = 0;
    int drawnLines = 0;
    int updated = 0, failed = 0;   // the units ended so far
    std::string countsDrawn;
};
