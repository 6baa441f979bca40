// A production station: every position of a bench listened to for the
// instrument's power-on text, each unit heard asked with "#" and, once it has
// answered "*" (and has its label, when labels are asked for), updated on a
// worker of its own, all at once; with repeat, unit after unit on each
// position. The records of the units and the figures of the shift are kept
// here too. The terminal program (cli/) and the window (ui/) are front ends
// of it: each renders what the station tells its StationView.
//
// Threads. Station::Run runs the station on the thread that calls it (the
// station's own thread) and returns when the station has ended. Every
// StationView method is called from that thread only, one at a time, and
// never after Run has returned. A view must not block it for long (the
// station looks at its ports every 20 ms) and must not call Run again; a
// window marshals what it is told to its own thread (CallAfter with copies:
// every argument is a value the view may copy, and no reference outlives the
// call).
//
// Stopping. A front end stops the station through the StationSignals it
// passes to the Station, from any thread (a signal handler's watcher, a
// button): stops counts the stop requests (1: the first, 2: the second; a
// release store), hungUp says the terminal or the session is gone. The first
// stop (or a hang-up) ends the listening, ends the units heard and not yet
// updated without touching them, and stops the updates whose erase has not
// gone out; the others run to their end. The second stop stops every update.
// A hang-up never counts as more than a first stop. The station reads them
// at each pass (within 20 ms).
//
// Labels. With labels asked for (LABELS_ASK), a unit heard gets the next
// label handed in; one heard when none is there answers "#" and then waits,
// its line held and nothing erased, until a label comes (WaitingForLabel).
// A front end hands a label in with AddLabel and says that no more will come
// with EndLabels: both are thread-safe, at any time while the Station lives;
// a reader that may outlive the Station holds the queue itself (Labels()).
//
// Windows: StationConsoleClosed, from the system's thread when the console
// closes, writes the records of the units under way at once.
#pragma once
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/filecheck.h"
#include "engine/instrument.h"
#include "station/figures.h"
#include "station/record.h"

// What the front end's signal watcher tells a running station.
struct StationSignals {
    std::atomic<int> stops{0};         // Ctrl-C, Ctrl-Break, SIGTERM, the window's stop so far
    std::atomic<bool> hungUp{false};   // the terminal is gone (SIGHUP)
};

// One port of the bench and its name at the station.
struct StationPosition {
    std::string name;   // "A1"; the port as named when the position has no name of its own
    std::string port;   // "com3" or a device path (/dev/serial/by-path/...)
};

enum StationLabels {
    LABELS_NONE,       // no labels
    LABELS_ASK,        // every unit gets one; a unit heard without one waits for it
    LABELS_OPTIONAL,   // a label handed in goes to the next unit heard; without one it goes on
};

struct StationOptions {
    std::vector<StationPosition> positions;   // empty: com1..com9, each its own name
    std::string file;        // the update file as given (its name for the worker)
    int rate = kDefaultRate;   // highest transfer rate
    int count = 0;           // end once this many units were heard; 0: when no new one comes
    bool repeat = false;     // each position's next power-on starts its next update, until a stop
    int listenSeconds = 5;   // the listening time (at least 5 is used); also how long "#" is asked
    int quietMs = 3000;      // repeat: the quiet on a line after an update before a power-on counts
    StationLabels labels = LABELS_NONE;
    int checkPortAfter = 3;  // failures in a row that make a position "check this port"; 0: never
    std::string report;      // each unit's record appended here (JSON Lines); empty: none
};

// The positions com1..com9 of a station given none.
std::vector<StationPosition> DefaultStationPositions();

// Two positions of one device would put two listeners on it: each port
// resolved (links followed). 0, or -1 with the reason in *error.
int CheckStationPositions(const std::vector<StationPosition> &positions, std::string *error);

enum StationState {
    STATION_LISTENING,       // waiting for a power-on text
    STATION_ASKING,          // a power-on text heard, "#" sent, its "*" awaited
    STATION_WAITING_LABEL,   // answered "*", waits for its label: nothing erased
    STATION_UPDATING,        // its update runs
    STATION_QUIETING,        // repeat: after an update, until the line is quiet for the quiet time
    STATION_DONE,            // its unit has ended; the position takes no other
};

// One position as a tile shows it, a copy taken when the view is told.
struct StationUnit {
    int index = 0;              // the position's place in the station's order, from 0
    std::string position;       // its name
    std::string port;           // as named
    std::string device;         // the device of the unit heard; empty before
    std::string label;          // the unit's label; empty: none (yet)
    StationState state = STATION_LISTENING;
    bool noAnswer = false;      // ASKING: a "#" went unanswered ("heard, no answer to #")
    bool tooSoon = false;       // QUIETING: a power-on text came within the quiet time
    // UPDATING (and after it, as it ended): the update's step (engine/follow.h,
    // STEP_ENDED at its end), percent, time text and state text as the worker posted them.
    int step = 0;
    int percent = 0;
    std::string time;
    std::string stateText;
    // The unit under way, or the last one ended (record.result, .message in
    // English, .detail, .resent: the lines sent again so far).
    UpdateRecord record;
    std::string resultText;     // the final message's first line in the user's language; empty before an end
    int failuresInRow = 0;      // the position's ends in a row that failed (a stop counts neither way)
    bool checkPort = false;     // "check this port": failuresInRow reached the limit; a success clears it
};

// A new step, a tenth or the end of a unit's update, or only newer texts.
struct StationProgress {
    enum Kind {
        STEP,    // a new step: time and state are the texts it began with
        TENTH,   // the percent passed a tenth
        ENDED,   // the update has ended (Ended follows)
        MOVED,   // only the time or state text changed
    } kind = MOVED;
    int step = 0;           // the step at the event (STEP_ENDED at ENDED)
    int percent = 0;        // STEP: so far; TENTH: the tenth (10..100); ENDED: the last
    std::string time, state;
    std::vector<std::string> texts;   // STEP, ENDED: the state texts posted since the last such event
};

// A unit's update as it ended, kept for the summary.
struct FinishedUnit {
    UpdateRecord record;
    long long bytes = 0;   // the data bytes it got: all, or as far as the transfer came
};

struct StationSummary {
    std::vector<FinishedUnit> units;   // every unit ended, in the order they ended
    StationFigures figures;
    int status = 0;                    // the station's exit status (Run's result)
};

// A text of the station's own for the operator, in the user's language.
enum StationNote {
    NOTE_LISTENING,       // the station begins to listen: switch the instruments on
    NOTE_STOPPING,        // a first stop: how many updates past their erase go on
    NOTE_STOPPING_ALL,    // a second stop: waiting for the instruments' replies
    NOTE_LABELS_ENDED,    // no label will come any more: the station ends as on a first stop
    NOTE_WAIT_FAILED,     // the ports cannot be waited on: the station ends (a fault)
    NOTE_REPORT_FAILED,   // a record could not be appended to the report (a fault)
    NOTE_NOTHING_HEARD,   // the station ends and no instrument was heard
    NOTE_NO_PORT,         // the station ends and no port could be opened
};

class StationView {
public:
    virtual ~StationView() = default;
    // A text of the station's own.
    virtual void Note(StationNote kind, const std::string &text) = 0;
    // A power-on text heard: the unit is asked with "#".
    virtual void Heard(const StationUnit &unit) = 0;
    // The unit heard answered "*": its update begins.
    virtual void Found(const StationUnit &unit) = 0;
    virtual void Progress(const StationUnit &unit, const StationProgress &progress) = 0;
    // The worker's advice on slow replies.
    virtual void Hint(const StationUnit &unit, const std::string &text) = 0;
    // The unit has ended, updated or not: unit.record is its record.
    virtual void Ended(const StationUnit &unit) = 0;
    // A power-on text inside the quiet time after the position's last update.
    virtual void TooSoon(const StationUnit &unit) = 0;
    // A unit heard whose "*" to "#" is overdue; the station asks again.
    virtual void NoAnswer(const StationUnit &unit) = 0;
    // A unit that answered and waits for its label ("scan the label").
    virtual void WaitingForLabel(const StationUnit &unit) = 0;
    // The position's failures in a row reached the limit ("check this port").
    virtual void CheckPort(const StationUnit &unit) = 0;
    // Anything else a tile shows changed: a label bound, the quiet time over.
    virtual void Changed(const StationUnit &unit) = 0;
    // The counts changed: a unit heard or ended.
    virtual void Figures(const StationFigures &figures) = 0;
    // Once each pass of the station (about every 20 ms), and with last once
    // after the last pass, before the summary.
    virtual void Pass(bool last) = 0;
    // The station has ended.
    virtual void Summary(const StationSummary &summary) = 0;
};

// The labels handed to a station, in order. Thread-safe.
class LabelQueue {
public:
    // A label: blanks around it and a line end are dropped; an empty one is ignored.
    void Add(const std::string &label);
    // No label will come after those handed in.
    void End();
    // 1 and the next label in *label; 0: none now; -1: none now and none will come.
    int Take(std::string *label);

private:
    std::mutex lock;
    std::deque<std::string> labels;   // guarded by lock
    bool ended = false;               // guarded by lock
};

class StationLoop;

class Station {
public:
    // image: the update file as checked once, which every unit gets; facts:
    // its part of every record (file, sha256, records, dataBytes); signals:
    // the front end's, read by Run. The view and the signals outlive the Station.
    Station(const StationOptions &options, const UpdateRecord &facts, std::shared_ptr<const UpdateImage> image,
            StationView &view, const StationSignals *signals);
    ~Station();
    Station(const Station &) = delete;
    Station &operator=(const Station &) = delete;

    // Listens and updates until count units were heard and have ended, the
    // listening time has passed with no new instrument and every unit has
    // ended, or (repeat) a stop. The exit status: 0 when every update
    // succeeded, else the highest result code; 8 when stopped before any
    // unit ended; 4 when no instrument was heard, 3 when no port could be
    // opened (at least 3 when the ports could not be waited on). The station's
    // own thread.
    int Run();

    // Any thread (see above).
    void AddLabel(const std::string &label);
    void EndLabels();
    std::shared_ptr<LabelQueue> Labels() const { return labels; }

private:
    std::shared_ptr<LabelQueue> labels;
    std::unique_ptr<StationLoop> loop;
};

// The console is closing and the process ends within seconds: the report gets
// a record (code 8, "console closed during the update") for every unit still
// updating, and the units heard and not yet updated one each (8, "console
// closed before the update began"). Any thread; nothing when no station runs.
void StationConsoleClosed();
