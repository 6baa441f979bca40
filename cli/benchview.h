// What the operator of an ordelink-cli --all station sees: a terminal line per
// position redrawn in place with the counts under them, else one log line per
// event, or JSON events; and the table of the units with the shift's figures
// at the end. It renders what the station (station/station.h) tells it.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "station/station.h"

class BenchView : public StationView {
public:
    explicit BenchView(const CliOptions &options);

    void Note(StationNote kind, const std::string &text) override;
    void Heard(const StationUnit &unit) override;
    void Found(const StationUnit &unit) override;
    // A log shows a step with the texts that came with it, and each tenth.
    void Progress(const StationUnit &unit, const StationProgress &progress) override;
    void Hint(const StationUnit &unit, const std::string &text) override;
    void Ended(const StationUnit &unit) override;
    void TooSoon(const StationUnit &unit) override;
    void NoAnswer(const StationUnit &unit) override;
    void WaitingForLabel(const StationUnit &unit) override;
    void CheckPort(const StationUnit &unit) override;
    void Changed(const StationUnit &unit) override;
    void Figures(const StationFigures &figures) override;
    // On a terminal one line per position that has had a unit, redrawn in place.
    void Pass(bool last) override;
    // Every unit's row, the counts of these same rows and the figures.
    void Summary(const StationSummary &summary) override;
    // Labels read from the terminal were echoed below the drawn lines: the
    // lines the echo took so far are added here (by the reader's thread).
    void CountEchoedLines(std::shared_ptr<std::atomic<int>> echoed);

private:
    void Keep(const StationUnit &unit);
    void Emit(const std::string &line);
    // A text between the drawn lines: the lines stay above it and begin anew below.
    void Between(const std::string &text);
    void Draw(bool force);

    const CliOptions &options;
    bool terminal = false;
    int columns = 0;
    bool named = false;    // a position has a name of its own: the table shows the names
    bool labels = false;   // labels are asked for: the table shows them
    struct Tile {
        bool shown = false;   // the position has had a unit
        StationUnit unit;     // as last told
        std::string drawn;    // the terminal line as last drawn
    };
    std::vector<Tile> tiles;   // by the position's index
    int drawnLines = 0;
    StationFigures figures;
    std::string countsDrawn;
    std::shared_ptr<std::atomic<int>> echoed;
};
