// ordelink-cli --all: every instrument switched on at one of the ports gets
// its own update, all at once; --repeat keeps the ports as a station.
#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "cli/cli.h"
#include "cli/report.h"
#include "engine/filecheck.h"

// What the signal watcher tells a running station.
struct StationSignals {
    std::atomic<int> stops{0};         // Ctrl-C, Ctrl-Break and SIGTERM so far
    std::atomic<bool> hungUp{false};   // the terminal is gone (SIGHUP)
};

// Listens on com1..com9 or on every -p and runs one update per instrument
// heard, until --count updates have finished, the listening time has passed
// with no new instrument, or (--repeat) a stop. The first stop (or a hang-up)
// ends the listening and stops the runs whose erase has not gone out; the
// others run to their end. The second Ctrl-C or SIGTERM stops every run; a
// hang-up never counts as one. image: the update file
// as checked once, which every unit gets; facts: its part of every record. The
// exit status: 0 when every update succeeded, else the highest result code; 64
// when two ports name one device.
int RunAll(const CliOptions &options, const UpdateRecord &facts, std::shared_ptr<const UpdateImage> image,
           const StationSignals *signals);

// The console is closing and the process ends within seconds: the report gets
// a record (code 8, "console closed during the update") for every unit still
// running, and no record after it. Any thread; nothing when no station runs.
void StationConsoleClosed();
