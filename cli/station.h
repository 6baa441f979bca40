// ordelink-cli --all: the station (station/station.h) with the terminal's
// view of it; every instrument switched on at one of the ports gets its own
// update, all at once; --repeat keeps the ports as a station.
#pragma once
#include <memory>

#include "cli/cli.h"
#include "engine/filecheck.h"
#include "station/record.h"
#include "station/station.h"

// The station's options as the command line gives them.
StationOptions StationOptionsOf(const CliOptions &options);

// Runs the station of the command line until it ends (see Station::Run);
// with --label its labels are read from standard input, one a line, until
// its end. image: the update file as checked once, which every unit gets;
// facts: its part of every record. The exit status: Station::Run's, or 64
// when two ports name one device.
int RunAll(const CliOptions &options, const UpdateRecord &facts, std::shared_ptr<const UpdateImage> image,
           const StationSignals *signals);
