// The terminal program's station: its options, its view, and the labels from
// standard input.
#include "cli/station.h"

#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "cli/benchview.h"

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
// the process may end while it waits for a line.
void ReadLabels(std::shared_ptr<LabelQueue> labels)
{
    std::string line;
    for (int c; (c = std::getchar()) != EOF;) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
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
    if (options.label != CliOptions::LABEL_NONE)
        std::thread(ReadLabels, station.Labels()).detach();
    return station.Run();
}
