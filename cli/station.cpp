// The terminal program's station: its options, its view, and the labels from
// standard input.
#include "cli/station.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "cli/benchview.h"
#include "platform/console.h"

StationOptions StationOptionsOf(const CliOptions &options)
{
    StationOptions s;
    for (size_t i = 0; i < options.ports.size(); ++i)
        s.positions.push_back(
            StationPosition{i < options.positions.size() ? options.positions[i] : options.ports[i], options.ports[i]});
    s.file = options.file;
    s.rate = options.rate;
    s.count = options.count;
    s.repeat = options.repeat;
    s.listenSeconds = options.scanSeconds;
    s.quietMs = options.quietMs;
    s.labels = options.label == CliOptions::LABEL_ASK        ? LABELS_ASK
               : options.label == CliOptions::LABEL_OPTIONAL ? LABELS_OPTIONAL
                                                             : LABELS_NONE;
    s.checkPortAfter = options.checkPortAfter;
    s.report = options.report;
    return s;
}

namespace {

// Standard input's lines, each one label, until its end. On a thread of its
// own that may outlive the station: it holds the queue, not the station, and
// the process may end while it waits for a line. On a terminal (a scanner
// types the label and Enter) each line read was echoed below the drawn
// lines: echoed counts the terminal lines it took, for the view.
void ReadLabels(std::shared_ptr<LabelQueue> labels, std::shared_ptr<std::atomic<int>> echoed, int columns)
{
    std::string line;
    for (int c; (c = std::getchar()) != EOF;) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        if (echoed)
            echoed->fetch_add(1 + (columns > 0 ? static_cast<int>(line.size()) / columns : 0),
                              std::memory_order_release);
        labels->Add(line);
        line.clear();
    }
    labels->Add(line);   // a last line without its line end
    labels->End();
}

}  // namespace

int RunAll(const CliOptions &options, const UpdateRecord &facts, std::shared_ptr<const UpdateImage> image,
           const StationSignals *signals)
{
    const StationOptions stationOptions = StationOptionsOf(options);
    std::string error;
    if (!stationOptions.positions.empty() && CheckStationPositions(stationOptions.positions, &error) != 0) {
        std::fprintf(stderr, "ordelink-cli: %s\n", error.c_str());
        return kUsageError;
    }
    BenchView view(options);
    Station station(stationOptions, facts, std::move(image), view, signals);
    if (options.label != CliOptions::LABEL_NONE) {
        std::shared_ptr<std::atomic<int>> echoed;
        if (IsTerminal(0) && IsTerminal(2)) {
            echoed = std::make_shared<std::atomic<int>>(0);
            view.CountEchoedLines(echoed);
        }
        std::thread(ReadLabels, station.Labels(), echoed, IsTerminal(2) ? TerminalColumns(2) : 0).detach();
    }
    return station.Run();
}
