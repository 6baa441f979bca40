// What an ordelink-cli --all station shows: stderr carries the progress (lines
// redrawn in place on a terminal, one line per event in a log), stdout the
// JSON events or the table of the units at the end.
#include "cli/benchview.h"
#include "cli/report.h"
#include "cli/text.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "engine/result.h"
#include "engine/thread.h"
#include "platform/console.h"
#include "platform/language.h"

namespace {

std::string Duration(double seconds)
{
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%02ld:%02ld", s / 60, s % 60);
    return text;
}

// What the operator is told, in English as the records' messages are (JSON)
// and in the user's language (the terminal and the log).
const char kTooSoon[] = "heard too soon after the last update, switch the unit off and on again";
const char kNoAnswer[] = "heard, no answer to #";
const char kScanLabel[] = "scan the label";
const char kCheckPort[] = "check this port";

std::string TooSoonText()
{
    return ChooseText(kTooSoon, "zu früh nach dem letzten Update gehört, schalten Sie das Gerät aus und wieder ein");
}
std::string NoAnswerText() { return ChooseText(kNoAnswer, "gehört, keine Antwort auf #"); }
std::string ScanLabelText() { return ChooseText(kScanLabel, "Etikett scannen"); }
std::string CheckPortText() { return ChooseText(kCheckPort, "diesen Port prüfen"); }

// A label as the log's found and end lines tell it; empty without one.
std::string LabelNote(const StationUnit &unit)
{
    return unit.label.empty() ? std::string() : Text(" (label ", " (Etikett ") + unit.label + ")";
}

// The position as a terminal line names it: its name, and the unit's label.
std::string NameOf(const StationUnit &unit)
{
    return unit.label.empty() ? unit.position : unit.position + " " + unit.label;
}

std::string Json(const nlohmann::ordered_json &object)
{
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

BenchView::BenchView(const CliOptions &options) : options(options)
{
    terminal = !options.quiet && !options.json && IsTerminal(2);
    columns = terminal ? TerminalColumns(2) : 0;
    named = options.named;
    labels = options.label != CliOptions::LABEL_NONE;
}

void BenchView::Emit(const std::string &line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void BenchView::Keep(const StationUnit &unit)
{
    if (unit.index < 0)
        return;
    if (static_cast<size_t>(unit.index) >= tiles.size())
        tiles.resize(static_cast<size_t>(unit.index) + 1);
    Tile &tile = tiles[static_cast<size_t>(unit.index)];
    tile.shown = true;
    tile.unit = unit;
}

void BenchView::Between(const std::string &text)
{
    Draw(true);
    std::fputs(ForTerminal(text, stderr).c_str(), stderr);
    drawnLines = 0;
}

void BenchView::Note(StationNote kind, const std::string &text)
{
    switch (kind) {
    case NOTE_LISTENING:
        if (!options.quiet && !options.json)
            std::fputs(text.c_str(), stderr);
        return;
    case NOTE_STOPPING:
    case NOTE_STOPPING_ALL:
        if (!options.quiet)
            Between(text);
        return;
    case NOTE_LABELS_ENDED:
        // Said also with --quiet: the station ends for it.
        Between(text);
        return;
    case NOTE_WAIT_FAILED:
    case NOTE_REPORT_FAILED:
        Between("ordelink-cli: " + text + "\n");
        return;
    case NOTE_NOTHING_HEARD:
    case NOTE_NO_PORT:
        if (!options.json)
            std::fputs(ForTerminal(text, stdout).c_str(), stdout);
        return;
    }
}

void BenchView::Heard(const StationUnit &unit)
{
    Keep(unit);
}

void BenchView::Found(const StationUnit &unit)
{
    Keep(unit);
    if (options.json)
        Emit(UnitEventJson("found", unit.port, unit.position, unit.label, ""));
    else if (!terminal && !options.quiet)
        std::fprintf(stderr, "%s: %s%s\n", unit.position.c_str(), Text("instrument found", "Gerät gefunden").c_str(),
                     LabelNote(unit).c_str());
}

void BenchView::Progress(const StationUnit &unit, const StationProgress &progress)
{
    Keep(unit);
    if (progress.kind == StationProgress::MOVED)
        return;
    if (options.json) {
        Emit(ProgressJson(unit.port, progress.step, progress.percent, progress.time, progress.state, unit.position));
        return;
    }
    if (terminal || options.quiet)
        return;
    const std::string &name = unit.position;
    if (progress.kind == StationProgress::TENTH) {
        std::fprintf(stderr, "%s: %d%% %s%s%s\n", name.c_str(), progress.percent, unit.time.c_str(),
                     unit.time.empty() ? "" : " ", unit.stateText.c_str());
        return;
    }
    // A step's or the end's state texts, each on its line; a step without a
    // text of its own (the check of a file checked at the start) makes none.
    for (const std::string &text : progress.texts)
        std::fprintf(stderr, "%s: %d%% %s%s%s\n", name.c_str(), progress.percent, unit.time.c_str(),
                     unit.time.empty() ? "" : " ", text.c_str());
}

void BenchView::Hint(const StationUnit &unit, const std::string &text)
{
    Keep(unit);
    if (!options.quiet && !options.json)
        Between(unit.position + ": " + text + "\n");
}

void BenchView::Ended(const StationUnit &unit)
{
    Keep(unit);
    const UpdateRecord &r = unit.record;
    if (options.json)
        Emit(RecordJson(r, "end"));
    else if (!terminal && !options.quiet)
        std::fprintf(stderr, "%s: %s %d %s%s%s%s\n", unit.position.c_str(), Text("end", "Ende").c_str(), r.result,
                     r.message.c_str(), r.detail.empty() ? "" : ": ", r.detail.c_str(), LabelNote(unit).c_str());
}

void BenchView::TooSoon(const StationUnit &unit)
{
    Keep(unit);
    if (options.json)
        Emit(UnitEventJson("too_soon", unit.port, unit.position, "", kTooSoon));
    else if (!terminal && !options.quiet)
        std::fprintf(stderr, "%s: %s\n", unit.position.c_str(), TooSoonText().c_str());
}

void BenchView::NoAnswer(const StationUnit &unit)
{
    Keep(unit);
    if (options.json)
        Emit(UnitEventJson("no_answer", unit.port, unit.position, unit.label, kNoAnswer));
    else if (!terminal && !options.quiet)
        std::fprintf(stderr, "%s: %s\n", unit.position.c_str(), NoAnswerText().c_str());
}

void BenchView::WaitingForLabel(const StationUnit &unit)
{
    Keep(unit);
    if (options.json)
        Emit(UnitEventJson("scan_label", unit.port, unit.position, "", kScanLabel));
    else if (!terminal && !options.quiet)
        std::fprintf(stderr, "%s: %s\n", unit.position.c_str(), ScanLabelText().c_str());
}

void BenchView::CheckPort(const StationUnit &unit)
{
    Keep(unit);
    if (options.json)
        Emit(UnitEventJson("check_port", unit.port, unit.position, "", kCheckPort));
    else if (!terminal && !options.quiet)
        std::fprintf(stderr, Text("%s: %s (%d failures in a row)\n", "%s: %s (%d Fehlschläge in Folge)\n").c_str(),
                     unit.position.c_str(), CheckPortText().c_str(), unit.failuresInRow);
}

void BenchView::Changed(const StationUnit &unit)
{
    Keep(unit);
}

void BenchView::Figures(const StationFigures &now)
{
    figures = now;
}

void BenchView::CountEchoedLines(std::shared_ptr<std::atomic<int>> counter)
{
    echoed = std::move(counter);
}

void BenchView::Pass(bool last)
{
    Draw(last);
}

void BenchView::Draw(bool force)
{
    if (!terminal)
        return;
    std::vector<std::string> lines;
    bool changed = force;
    for (Tile &tile : tiles) {
        if (!tile.shown)
            continue;
        const StationUnit &u = tile.unit;
        std::string line;
        char head[96];
        std::snprintf(head, sizeof head, "%-6s ", NameOf(u).c_str());
        if (u.state == STATION_ASKING) {
            line = head + (u.noAnswer ? NoAnswerText() : Text("instrument heard", "Gerät gehört"));
        } else if (u.state == STATION_WAITING_LABEL) {
            line = head + ScanLabelText();
        } else if (u.state == STATION_UPDATING) {
            const int filled = u.percent / 5;
            std::snprintf(head, sizeof head, "%-6s [%s%s] %3d%% ", NameOf(u).c_str(), std::string(filled, '#').c_str(),
                          std::string(20 - filled, '-').c_str(), u.percent);
            line = head + (u.time.empty() ? "" : u.time + "  ") + u.stateText;
        } else {
            std::snprintf(head, sizeof head, "%-6s %s %d ", NameOf(u).c_str(), Text("end", "Ende").c_str(),
                          u.record.result);
            line = head + u.record.message;
            if (u.state == STATION_QUIETING && u.tooSoon)
                line += "  (" + TooSoonText() + ")";
            else if (u.state == STATION_QUIETING)
                line += Text("  (waiting for the next instrument)", "  (warte auf das nächste Gerät)");
        }
        if (u.checkPort)
            line += "  [" + CheckPortText() + "]";
        if (columns > 1 && line.size() > static_cast<size_t>(columns - 1)) {
            size_t cut = static_cast<size_t>(columns - 1);
            while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
                --cut;
            line.resize(cut);
        }
        changed = changed || line != tile.drawn;
        tile.drawn = line;
        lines.push_back(line);
    }
    // The counts so far, under the positions' lines, and the shift's figures
    // as of the last end.
    if (!lines.empty()) {
        char counts[200];
        std::snprintf(counts, sizeof counts,
                      Text("updated %d, failed %d, running %d", "aktualisiert %d, fehlgeschlagen %d, laufend %d").c_str(),
                      figures.updated, figures.failed, figures.running);
        std::string text = counts;
        if (figures.Ended() > 0) {
            std::snprintf(counts, sizeof counts,
                          Text("; %.1f units/h, first pass %.0f%%", "; %.1f Geräte/h, erster Durchgang %.0f%%").c_str(),
                          figures.UnitsPerHour(), figures.FirstPassYield());
            text += counts;
        }
        changed = changed || text != countsDrawn;
        countsDrawn = text;
        lines.push_back(text);
    }
    if (!changed || lines.empty())
        return;
    // A label's echo moved the cursor down below the lines drawn.
    const int echo = echoed ? echoed->exchange(0, std::memory_order_acquire) : 0;
    if (drawnLines > 0)
        drawnLines += echo;
    std::string out;
    if (drawnLines > 0)
        out += "\033[" + std::to_string(drawnLines) + "A";
    for (const std::string &line : lines)
        out += "\r" + line + "\033[K\n";
    if (echo > 0)
        out += "\033[J";   // the echoed label, below the lines now
    drawnLines = static_cast<int>(lines.size());
    std::fputs(out.c_str(), stderr);
}

void BenchView::Summary(const StationSummary &summary)
{
    const StationFigures &f = summary.figures;
    // The positions given with -p, each; of com1..com9 those that ended a unit.
    std::vector<const PositionCounts *> shown;
    for (const PositionCounts &at : f.positions)
        if (!options.ports.empty() || at.updated + at.failed > 0)
            shown.push_back(&at);
    if (options.json) {
        nlohmann::ordered_json o;
        o["event"] = "summary";
        o["updates"] = summary.units.size();
        o["failed"] = f.failed;
        o["status"] = summary.status;
        o["hours"] = f.hours;
        o["units_per_hour"] = f.UnitsPerHour();
        o["first_passes"] = f.firstPasses;
        o["first_passes_ok"] = f.firstPassOk;
        o["first_pass_yield"] = f.FirstPassYield();
        nlohmann::ordered_json positions = nlohmann::ordered_json::array();
        for (const PositionCounts *at : shown)
            positions.push_back({{"position", at->position}, {"updated", at->updated}, {"failed", at->failed}});
        o["positions"] = positions;
        Emit(Json(o));
        return;
    }
    std::string head;
    if (named)
        head += "position ";
    char row[160];
    std::snprintf(row, sizeof row, "%-8s %-24s %-6s %-8s %9s  ", "port", "device", "result", "time", "bytes");
    head += row;
    if (labels)
        head += "label            ";
    std::printf("%smessage\n", head.c_str());
    for (const FinishedUnit &unit : summary.units) {
        const UpdateRecord &r = unit.record;
        std::string line;
        if (named) {
            std::snprintf(row, sizeof row, "%-8s ", r.position.c_str());
            line += row;
        }
        std::snprintf(row, sizeof row, "%-8s %-24s %-6d %-8s %9lld  ", r.port.c_str(), r.device.c_str(), r.result,
                      Duration(r.seconds).c_str(), unit.bytes);
        line += row;
        if (labels) {
            std::snprintf(row, sizeof row, "%-16s ", r.label.empty() ? "-" : r.label.c_str());
            line += row;
        }
        std::printf("%s%s\n", line.c_str(), r.message.c_str());
    }
    std::printf(Text("%zu updates, %d failed\n", "%zu Updates, %d fehlgeschlagen\n").c_str(), summary.units.size(),
                f.failed);
    if (f.Ended() > 0) {
        std::printf(Text("units per hour: %.1f (%d ended in %.2f h)\n", "Geräte pro Stunde: %.1f (%d beendet in %.2f h)\n")
                        .c_str(),
                    f.UnitsPerHour(), f.Ended(), f.hours);
        std::printf(Text("first-pass yield: %.1f %% (%d of %d units at their first update)\n",
                         "Ausbeute im ersten Durchgang: %.1f %% (%d von %d Geräten beim ersten Update)\n")
                        .c_str(),
                    f.FirstPassYield(), f.firstPassOk, f.firstPasses);
        for (const PositionCounts *at : shown)
            std::printf(Text("position %s: %d updated, %d failed\n", "Position %s: %d aktualisiert, %d fehlgeschlagen\n")
                            .c_str(),
                        at->position.c_str(), at->updated, at->failed);
    }
    std::fflush(stdout);
}
