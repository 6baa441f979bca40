// The command-line program's options and its progress output on standard error.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "engine/follow.h"
#include "engine/instrument.h"

struct CliOptions {
    std::string port;        // "com1".."com9" or a device path; empty: autoscan
    std::vector<std::string> ports;   // every -p, in order (--all listens on each)
    // The name of each -p's position (-p A1=/dev/...), in the same order; the
    // port itself for a -p without a name.
    std::vector<std::string> positions;
    bool named = false;      // a -p gave its position a name
    int rate = kDefaultRate;     // highest transfer rate
    bool debug = false;
    int scanSeconds = 0;     // keep scanning up to this long; 0: one round
    bool quiet = false;
    bool check = false;
    bool help = false;
    bool version = false;
    bool all = false;        // every instrument that announces itself, at once
    int count = 0;           // --all ends after this many finished; 0: when no new one comes
    bool repeat = false;     // --all as a station: each power-on starts its port's next update
    // --repeat: a port counts a new power-on text only after its line has been
    // quiet this long since its last update (milliseconds).
    int quietMs = 3000;
    bool quietGiven = false;
    std::string report;      // JSON Lines record of each update appended here; empty: none
    // --label ask | optional: each unit's label read from standard input, one a line.
    enum LabelMode { LABEL_NONE, LABEL_ASK, LABEL_OPTIONAL } label = LABEL_NONE;
    // --check-port-after: failures in a row that make a position "check this port"; 0: never.
    int checkPortAfter = 3;
    bool checkPortGiven = false;
    bool json = false;       // progress and results as JSON Lines on standard output
    std::string log;         // every debug line appended here, time-stamped; empty: none
    std::string file;
};

// The status for a command line that cannot be used (as sysexits' EX_USAGE).
constexpr int kUsageError = 64;

// Reads the command line. 0 when it can be used (help and version need no
// file); kUsageError with the reason in *error otherwise.
int ParseCliOptions(int argc, char *const *argv, CliOptions *options, std::string *error);

void PrintCliUsage(FILE *out);

// text with each line longer than columns broken at its last space that
// fits, so that a terminal never breaks a word; a word longer than a whole
// line stands alone. Characters are counted as the terminal shows them (one
// for each UTF-8 sequence); the line ends already there are kept. columns <= 0
// leaves text as it is.
std::string WrapText(const std::string &text, int columns);
// text for stream: wrapped to its terminal's width when it is a terminal;
// into a file or a pipe as it is, since scripts read those lines whole.
std::string ForTerminal(const std::string &text, FILE *stream);

// What goes to standard error while the update runs. On a terminal one line
// redrawn in place; elsewhere the lines of each event the run's follower
// tells (engine/follow.h): a new step's port and state texts, each tenth, the end.
class ProgressReport {
public:
    // columns: the terminal's width, or 0 for a log.
    ProgressReport(bool terminal, int columns);
    // The terminal line for the run now; empty when unchanged or in a log.
    std::string Draw(int percent, const std::string &time, const std::string &state);
    // A log's lines for one event, from the follower's texts; empty on a terminal.
    std::string Log(const FollowEvent &event, RunFollower &run);
    // Ends a line drawn on a terminal; empty otherwise.
    std::string Finish();

private:
    bool terminal;
    int columns;
    std::string drawn;       // the terminal line as last drawn
};
