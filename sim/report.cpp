// What the virtual instrument received, for the tests and the report file
// ordelink-sim writes: the commands in order, the flash, the counts and the
// timing of the data lines.
#include "sim/state.h"

#include <algorithm>
#include <cstdio>

namespace sim {

std::vector<Received> Instrument::Commands() const { return state->Get(&State::commands); }
int Instrument::ChecksumErrors() const { return state->Get(&State::checksumErrors); }
std::vector<std::string> Instrument::ChecksumErrorLines() const { return state->Get(&State::badRecords); }
int Instrument::Erased() const { return state->Get(&State::erased); }
int Instrument::Rate() const { return state->Get(&State::rate); }
int Instrument::LinesAccepted() const { return state->Get(&State::accepted); }
bool Instrument::Started() const { return state->Get(&State::go); }
bool Instrument::Closed() const { return state->Get(&State::closed); }

std::vector<std::string> Instrument::Notes() const {
    std::lock_guard<std::mutex> lock(state->mu);
    std::vector<std::string> out = state->notes;
    if (state->notesDropped > 0) out.push_back("(" + std::to_string(state->notesDropped) + " more)");
    return out;
}

std::vector<std::string> Instrument::Timeline() const {
    std::lock_guard<std::mutex> lock(state->mu);
    return std::vector<std::string>(state->timeline.begin(), state->timeline.end());
}

std::vector<uint8_t> Instrument::FlashImage() const {
    std::lock_guard<std::mutex> lock(state->mu);
    return state->flash.Image();
}

uint32_t Instrument::FlashBase() const {
    std::lock_guard<std::mutex> lock(state->mu);
    return state->flash.Base();
}

namespace {

// "median m, mean a, p90 x, p99 y, max z" in microseconds; empty without samples.
std::string Spread(std::vector<int64_t> ns) {
    if (ns.empty()) return std::string();
    std::sort(ns.begin(), ns.end());
    double sum = 0;
    for (int64_t v : ns) sum += double(v);
    auto at = [&ns](size_t permille) { return double(ns[std::min(ns.size() - 1, ns.size() * permille / 1000)]) / 1e3; };
    char text[160];
    snprintf(text, sizeof text, "median %.1f, mean %.1f, p90 %.1f, p99 %.1f, max %.1f (%zu)", at(500),
             sum / double(ns.size()) / 1e3, at(900), at(990), double(ns.back()) / 1e3, ns.size());
    return text;
}

}  // namespace

int Instrument::WriteReport(const char *logPath, const char *imagePath) const {
    std::vector<int64_t> replyLate, turnaround;
    std::vector<Received> cmds;
    std::vector<uint8_t> image;
    std::vector<std::string> badRecords;
    uint32_t base;
    int errors, erased, accepted;
    bool go;
    {
        std::lock_guard<std::mutex> lock(state->mu);
        cmds = state->commands;
        image = state->flash.Image();
        badRecords = state->badRecords;
        base = state->flash.Base();
        errors = state->checksumErrors;
        erased = state->erased;
        accepted = state->accepted;
        go = state->go;
        replyLate = state->replyLateNs;
        turnaround = state->turnaroundNs;
    }
    int rc = 0;
    if (logPath != nullptr && *logPath != '\0') {
        FILE *f = fopen(logPath, "w");
        if (f == nullptr) return -1;
        // Runs of confirmed data lines at one rate shrink to a count; everything
        // else is shown as received, with the rate in force and the reply.
        auto reply = [](char r) { return r == 0 ? std::string("none") : std::string(1, r); };
        size_t i = 0;
        while (i < cmds.size()) {
            const Received &c = cmds[i];
            bool plainData = !c.text.empty() && c.text[0] == 'S' && c.reply == '*' && c.hostRate == c.rate && !c.early;
            if (plainData) {
                size_t j = i, bytes = 0;
                while (j < cmds.size() && !cmds[j].text.empty() && cmds[j].text[0] == 'S' &&
                       cmds[j].reply == '*' && cmds[j].rate == c.rate && cmds[j].hostRate == c.rate &&
                       !cmds[j].early)
                    bytes += cmds[j++].text.size();
                fprintf(f, "%d data lines: %zu (%zu characters), reply *\n", c.rate, j - i, bytes);
                i = j;
                continue;
            }
            fprintf(f, "%d %s, reply %s", c.rate, c.text.c_str(), reply(c.reply).c_str());
            if (c.hostRate != c.rate) fprintf(f, " (host at %d: garbled)", c.hostRate);
            if (c.early) fprintf(f, " (sent before the last reply came)");
            fputc('\n', f);
            ++i;
        }
        fprintf(f, "lines accepted: %d\nchecksum errors: %d\n", accepted, errors);
        for (const std::string &bad : badRecords) fprintf(f, "checksum error: %s\n", bad.c_str());
        fprintf(f, "erased: %d\nstarted: %s\nflash: %zu bytes from 0x%08X\n", erased, go ? "yes" : "no",
                image.size(), unsigned(base));
        if (!replyLate.empty())
            fprintf(f, "reply after its line time, us: %s\n", Spread(replyLate).c_str());
        if (!turnaround.empty())
            fprintf(f, "from a reply to the next line, us: %s\n", Spread(turnaround).c_str());
        for (const std::string &note : Notes()) fprintf(f, "%s\n", note.c_str());
        if (fclose(f) != 0) rc = -1;
    }
    if (imagePath != nullptr && *imagePath != '\0') {
        FILE *f = fopen(imagePath, "wb");
        if (f == nullptr) return -1;
        if (!image.empty() && fwrite(image.data(), 1, image.size(), f) != image.size()) rc = -1;
        if (fclose(f) != 0) rc = -1;
    }
    return rc;
}

}  // namespace sim
