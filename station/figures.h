// The figures of a station's shift, counted from the units as they end.
#pragma once
#include <set>
#include <string>
#include <vector>

#include "station/record.h"

// A position's units ended so far.
struct PositionCounts {
    std::string position;
    int updated = 0;   // ended with 0
    int failed = 0;    // ended with any other code (also a unit heard and never updated)
};

struct StationFigures {
    int updated = 0;        // units ended with 0
    int failed = 0;         // units ended with another code
    int running = 0;        // units heard and not ended yet: asked, waiting for a label, updating
    // A unit's first pass is its first end in this station: a labelled
    // unit's first record with that label; without a label every end is one.
    int firstPasses = 0;    // ends that were a unit's first
    int firstPassOk = 0;    // of them, those that ended with 0
    double hours = 0;       // since the station started, when the figures were taken
    std::vector<PositionCounts> positions;   // every position, in the station's order

    int Ended() const { return updated + failed; }
    // Every end (each row of the table, each report line) per hour since the
    // station started; 0 before any time has passed.
    double UnitsPerHour() const { return hours > 0 ? Ended() / hours : 0; }
    // First passes that succeeded, in percent of the first passes; 0 without any.
    double FirstPassYield() const { return firstPasses > 0 ? 100.0 * firstPassOk / firstPasses : 0; }
};

// Counts the ends of a station's units, one after the other.
class FigureCount {
public:
    // positions: the station's, in its order.
    explicit FigureCount(const std::vector<std::string> &positions);
    // A unit ended with this record.
    void Add(const UpdateRecord &record);
    // The counts so far, with running units still under way and hours since the start.
    StationFigures Figures(int running, double hours) const;

private:
    StationFigures counts;
    std::set<std::string> labelsEnded;   // the labels with an end so far
};
