// ordelink-cli --all: every instrument switched on at one of the ports gets
// its own update, all at once; --repeat keeps the ports as a station.
#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "cli/cli.h"
#include "cli/report.h"
#include "engine/filecheck.h"

// Listens on com1..com9 or on every -p and runs one update per instrument
// heard, until --count updates have finished, the listening time has passed
// with no new instrument, or (--repeat) a stop signal. *stopAsked above 0 stops
// every run. image: the update file as checked once, which every unit gets;
// facts: its part of every record. The exit status: 0 when every update
// succeeded, else the highest result code.
int RunAll(const CliOptions &options, const UpdateRecord &facts, std::shared_ptr<const UpdateImage> image,
           const std::atomic<int> *stopAsked);
