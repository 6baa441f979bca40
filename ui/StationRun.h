// The station behind the window: a Station (station/station.h) run on a
// thread of its own, whose view renders what it tells in the StationFrame.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "engine/thread.h"
#include "station/station.h"
#include "ui/StationFrame.h"

// A unit of the station as its tile shows it: the step's texts as the worker
// posted them, the final message in the user's language.
StationTile TileOf(const StationUnit &unit);

// The header: the file, its SHA-256 and the shift's figures.
StationHeader HeaderOf(const std::string &file, const std::string &sha256, const StationFigures &figures);

class WindowStation : public StationControl, public StationView {
public:
    // frame: the window it tells, which keeps this object (SetControl) and
    // outlives it; options, facts and image as Station takes them.
    WindowStation(StationFrame *frame, const StationOptions &options, const UpdateRecord &facts,
                  std::shared_ptr<const UpdateImage> image);
    // Waits for the station's thread: a window destroyed without the
    // station's end (the session ends) has given it a first stop.
    ~WindowStation() override;

    // Starts the station's thread. 0; -1 when the system refused it (the
    // window is told the station's end, with 3).
    int Start();

    // StationControl; GUI thread.
    void Stop() override;
    void GiveLabel(const std::string &label) override;

    // StationView; the station's thread.
    void Note(StationNote kind, const std::string &text) override;
    void Heard(const StationUnit &unit) override { Tell(unit); }
    void Found(const StationUnit &unit) override { Tell(unit); }
    void Progress(const StationUnit &unit, const StationProgress &) override { Tell(unit); }
    void Hint(const StationUnit &unit, const std::string &text) override;
    void Ended(const StationUnit &unit) override { Tell(unit); }
    void TooSoon(const StationUnit &unit) override { Tell(unit); }
    void NoAnswer(const StationUnit &unit) override { Tell(unit); }
    void WaitingForLabel(const StationUnit &unit) override { Tell(unit); }
    void CheckPort(const StationUnit &unit) override { Tell(unit); }
    void Changed(const StationUnit &unit) override { Tell(unit); }
    void Figures(const StationFigures &figures) override;
    void Pass(bool last) override;
    void Summary(const StationSummary &summary) override;

private:
    class Runner : public Thread {
    public:
        explicit Runner(WindowStation *owner) : owner(owner) {}
        ~Runner() override;
        int Run(void *) override;

    protected:
        void StartFailed() override;

    private:
        WindowStation *owner;
    };

    // What changed goes to the window once a pass: a tile's percent may
    // change every few milliseconds, and the window needs it at most that often.
    void Tell(const StationUnit &unit);

    StationFrame *frame;
    std::string file, sha256;
    StationSignals signals;
    std::unique_ptr<Station> station;
    Runner runner;
    // The station's thread only.
    std::vector<StationTile> tiles;
    std::vector<bool> told;   // a tile changed since the last pass
    StationFigures figures;
    bool figuresTold = false;
};

// Opens the station window for the update file (UTF-8; empty: asked for with
// the file dialog) and starts its station. The file is read and checked
// first: one that cannot be used is refused with a message box, before
// anything listens. The window, shown, or null with the exit status in
// *status (1, 2 or 10 for the file, 64 for two positions of one device, 0
// when the file dialog was cancelled).
StationFrame *OpenStationWindow(const wxString &title, const std::string &file, StationOptions options, int *status);

// The exit status of the last station run in this process (its Run's
// result); -1 while none has ended. Any thread.
int LastStationStatus();
