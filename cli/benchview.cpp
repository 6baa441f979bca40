// What an ordelink-cli --all bench shows: stderr carries the progress (lines
// redrawn in place on a terminal, one line per event in a log), stdout the
// JSON events or the table of the updates at the end.
#include "cli/benchview.h"
#include "cli/text.h"

#include <cstdio>

#include "engine/result.h"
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

}  // namespace

BenchView::BenchView(const CliOptions &options, const std::vector<std::unique_ptr<BenchPort>> &ports)
    : options(options), ports(ports)
{
    terminal = !options.quiet && !options.json && IsTerminal(2);
    columns = terminal ? TerminalColumns(2) : 0;
}

void BenchView::Emit(const std::string &line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void BenchView::Found(const BenchPort &p)
{
    if (options.json)
        Emit(FoundJson(p.name));
    else if (!terminal && !options.quiet)
        std::fprintf(stderr, "%s: %s\n", p.name.c_str(), Text("instrument found", "Gerät gefunden").c_str());
}

void BenchView::Progress(BenchPort &p, const FollowEvent &event)
{
    const std::string &time = p.follow.TimeText();
    const std::string &state = p.follow.StateText();
    if (options.json) {
        // A step shows its own texts, also when later ones came in the same look.
        const bool step = event.kind == FollowEvent::STEP;
        Emit(ProgressJson(p.name, event.kind == FollowEvent::END ? STEP_ENDED : event.step, event.percent,
                          step ? p.follow.TimeTextOf(event.step) : time,
                          step ? p.follow.StateTextOf(event.step) : state));
        return;
    }
    if (terminal || options.quiet)
        return;
    if (event.kind == FollowEvent::TENTH) {
        std::fprintf(stderr, "%s: %d%% %s%s%s\n", p.name.c_str(), event.percent, time.c_str(),
                     time.empty() ? "" : " ", state.c_str());
        return;
    }
    // A step's or the end's state texts, each on its line; a step without a
    // text of its own (the check of a file checked at the start) makes none.
    for (const RunFollower::Message &message : p.follow.TakeMessages())
        if (!message.port)
            std::fprintf(stderr, "%s: %d%% %s%s%s\n", p.name.c_str(), event.percent, time.c_str(),
                         time.empty() ? "" : " ", message.text.c_str());
}

void BenchView::Ended(const BenchPort &p, int code)
{
    if (code == UPDATE_OK)
        ++updated;
    else
        ++failed;
    if (options.json)
        Emit(RecordJson(p.record, "end"));
    else if (!terminal && !options.quiet)
        std::fprintf(stderr, "%s: %s %d %s%s%s\n", p.name.c_str(), Text("end", "Ende").c_str(), code,
                     p.record.message.c_str(), p.record.detail.empty() ? "" : ": ", p.record.detail.c_str());
}

namespace {

const char kTooSoon[] = "heard too soon after the last update, switch the unit off and on again";

std::string TooSoonText()
{
    return ChooseText(kTooSoon, "zu früh nach dem letzten Update gehört, schalten Sie das Gerät aus und wieder ein");
}

}  // namespace

void BenchView::TooSoon(const BenchPort &p)
{
    if (options.json)
        Emit(TooSoonJson(p.name, kTooSoon));   // English, as the records' messages
    else if (!terminal && !options.quiet)
        std::fprintf(stderr, "%s: %s\n", p.name.c_str(), TooSoonText().c_str());
}

namespace {

const char kNoAnswer[] = "heard, no answer to #";

std::string NoAnswerText()
{
    return ChooseText(kNoAnswer, "gehört, keine Antwort auf #");
}

}  // namespace

void BenchView::NoAnswer(const BenchPort &p)
{
    if (options.json)
        Emit(NoAnswerJson(p.name, kNoAnswer));   // English, as the records' messages
    else if (!terminal && !options.quiet)
        std::fprintf(stderr, "%s: %s\n", p.name.c_str(), NoAnswerText().c_str());
}

void BenchView::Note(const std::string &text)
{
    Draw(true);
    std::fputs(ForTerminal(text, stderr).c_str(), stderr);
    drawnLines = 0;
}

void BenchView::Draw(bool force)
{
    if (!terminal)
        return;
    std::vector<std::string> lines;
    bool changed = force;
    for (auto &p : ports) {
        if (p->state == LISTENING && p->drawn.empty() && !p->worker)
            continue;
        std::string line;
        char head[96];
        if (p->state == ASKING) {
            std::snprintf(head, sizeof head, "%-6s ", p->name.c_str());
            line = head + (p->noAnswer ? NoAnswerText() : Text("instrument heard", "Gerät gehört"));
        } else if (p->state == UPDATING) {
            const int percent = p->follow.Percent();
            const std::string &time = p->follow.TimeText();
            const int filled = percent / 5;
            std::snprintf(head, sizeof head, "%-6s [%s%s] %3d%% ", p->name.c_str(), std::string(filled, '#').c_str(),
                          std::string(20 - filled, '-').c_str(), percent);
            line = head + (time.empty() ? "" : time + "  ") + p->follow.StateText();
        } else {
            std::snprintf(head, sizeof head, "%-6s %s %d ", p->name.c_str(), Text("end", "Ende").c_str(),
                          p->record.result);
            line = head + p->record.message;
            if (p->state == QUIETING && p->tooSoon)
                line += "  (" + TooSoonText() + ")";
            else if (p->state == QUIETING)
                line += Text("  (waiting for the next instrument)", "  (warte auf das nächste Gerät)");
        }
        if (columns > 1 && line.size() > static_cast<size_t>(columns - 1)) {
            size_t cut = static_cast<size_t>(columns - 1);
            while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
                --cut;
            line.resize(cut);
        }
        changed = changed || line != p->drawn;
        p->drawn = line;
        lines.push_back(line);
    }
    // The counts so far, under the ports' lines.
    if (!lines.empty()) {
        int running = 0;
        for (auto &p : ports)
            running += p->state == UPDATING || p->state == ASKING;
        char counts[160];
        std::snprintf(counts, sizeof counts, Text("updated %d, failed %d, running %d", "aktualisiert %d, fehlgeschlagen %d, laufend %d").c_str(),
                      updated, failed, running);
        changed = changed || counts != countsDrawn;
        countsDrawn = counts;
        lines.push_back(counts);
    }
    if (!changed || lines.empty())
        return;
    std::string out;
    if (drawnLines > 0)
        out += "\033[" + std::to_string(drawnLines) + "A";
    for (const std::string &line : lines)
        out += "\r" + line + "\033[K\n";
    drawnLines = static_cast<int>(lines.size());
    std::fputs(out.c_str(), stderr);
}

void BenchView::Summary(const std::vector<FinishedUnit> &finished, int status)
{
    int failed = 0;
    for (const FinishedUnit &unit : finished)
        failed += unit.record.result != UPDATE_OK;
    if (options.json) {
        char line[128];
        std::snprintf(line, sizeof line, "{\"event\":\"summary\",\"updates\":%zu,\"failed\":%d,\"status\":%d}",
                      finished.size(), failed, status);
        Emit(line);
        return;
    }
    std::printf("%-8s %-24s %-6s %-8s %9s  %s\n", "port", "device", "result", "time", "bytes", "message");
    for (const FinishedUnit &unit : finished) {
        const UpdateRecord &r = unit.record;
        std::printf("%-8s %-24s %-6d %-8s %9lld  %s\n", r.port.c_str(), r.device.c_str(), r.result,
                    Duration(r.seconds).c_str(), unit.bytes, r.message.c_str());
    }
    std::printf(Text("%zu updates, %d failed\n", "%zu Updates, %d fehlgeschlagen\n").c_str(), finished.size(), failed);
    std::fflush(stdout);
}
