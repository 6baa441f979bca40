// What the station window shows, as plain values without the toolkit: one
// tile per port and the header above them, and their texts in the user's
// language. The station's view fills them; the window draws them
// (StationFrame.h); tests read the texts without a window.
#pragma once
#include <string>
#include <vector>

// Where a port's unit stands.
enum class TilePhase {
    LISTENING,   // waiting for a power-on text
    HEARD,       // heard, its "*" to "#" awaited
    WAITING_LABEL,   // answered "*", waits for its label: nothing erased
    UPDATING,
    ENDED,       // its update has ended; nothing listens on it any more
    QUIETING,    // ended, waiting for the line to be quiet before the next unit
};

// The result a tile shows, in colour and in words.
enum class TileResult { NONE, RUNNING, OK, FAILED };

struct StationTile {
    std::string position;   // the position's name ("A1"), or the port's
    std::string port;       // the port as given ("com3", "/dev/serial/by-path/...")
    std::string label;      // the unit's label; empty: none
    bool scanLabel = false; // heard without a label where the station asks for one
    TilePhase phase = TilePhase::LISTENING;
    std::string step;       // the state text of the update's step, in the user's language
    int percent = 0;
    std::string timeLeft;   // empty: not known yet
    int result = -1;        // the last unit's result code; -1: none has ended on this port
    std::string message;    // its final message, first line
    int resent = 0;         // lines sent again after "!" in the update shown
    int failuresInRow = 0;
    bool checkPort = false; // failed so often in a row that the port itself is suspect
    bool noAnswer = false;  // heard, but its "#" went unanswered
    bool tooSoon = false;   // switched on within the quiet time after the last update
};

struct StationHeader {
    std::string file;       // the update file as named
    std::string sha256;     // its SHA-256 in hex; empty: not known
    int updated = 0, failed = 0, running = 0;
    double unitsPerHour = -1;     // below 0: not known yet
    double firstPassYield = -1;   // 0..1; below 0: not known yet
};

TileResult ResultOf(const StationTile &tile);

// The result in words: what the colour says, for a reader and for the
// colour-blind ("updated", "failed", "running"; empty for none).
std::string ResultWord(TileResult result);

// The tile's lines, top to bottom, each a line of its own on the tile:
// position and label, the port, the step with percent and time left, the result, the
// lines sent again, and what the operator is to do ("scan the label",
// "check this port"). UTF-8, English or German.
struct TileTexts {
    std::string head;     // position and label
    std::string port;     // the port, when its name is not the position's; empty else
    std::string step;     // step, percent, time left; or what the port waits for
    std::string result;   // the result in words, with its code and message
    std::string resent;   // the lines sent again
    std::string advice;   // "scan the label", "check this port", or empty
};
TileTexts TextsOf(const StationTile &tile);
// The tile as a screen reader reads it: its non-empty lines, one per line.
std::string ReaderText(const StationTile &tile);

// The header's lines: the file and the start of its SHA-256; updated, failed
// and running; units per hour and first-pass yield.
struct HeaderTexts {
    std::string file;
    std::string counts;
    std::string figures;
};
HeaderTexts TextsOf(const StationHeader &header);

// What a closing of the window does, after the station's endings: nothing
// running closes at once; with updates running the first close asks and, on
// yes, is the station's first stop (no new unit; those before their erase
// stop untouched, those past it run to their end while the window stays);
// a close after that asks again and is the second stop, which stops them all.
enum class CloseStep {
    CLOSE,        // nothing runs: the station stops and the window closes when it has ended
    ASK_FIRST,    // ask, then the first stop
    ASK_SECOND,   // ask whether to stop the updates past their erase too
    WAIT,         // a stop given and nothing to ask: the window waits for the station's end
};
CloseStep NextCloseStep(int stopsGiven, int running);

// The question of each asking step, in the user's language; running: the
// updates under way.
std::string CloseQuestion(CloseStep step, int running);
// The line the window shows while the updates past their erase run to their end.
std::string FinishingText(int running);
