// The figures of a station's shift.
#include "station/figures.h"

FigureCount::FigureCount(const std::vector<std::string> &positions)
{
    for (const std::string &name : positions)
        counts.positions.push_back(PositionCounts{name, 0, 0});
}

void FigureCount::Add(const UpdateRecord &record)
{
    const bool ok = record.result == 0;
    ++(ok ? counts.updated : counts.failed);
    for (PositionCounts &at : counts.positions)
        if (at.position == record.position) {
            ++(ok ? at.updated : at.failed);
            break;
        }
    // A label seen before is the same unit again: not its first pass.
    if (!record.label.empty() && !labelsEnded.insert(record.label).second)
        return;
    ++counts.firstPasses;
    counts.firstPassOk += ok;
}

StationFigures FigureCount::Figures(int running, double hours) const
{
    StationFigures out = counts;
    out.running = running;
    out.hours = hours;
    return out;
}
