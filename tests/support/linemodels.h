// The serial lines every whole update is tried on: one table for the engine,
// the command-line program and the window.
#pragma once
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/instrument.h"

namespace testsupport {

struct LineModel {
    const char *name;                  // a test name's suffix: letters and digits
    std::vector<std::string> options;  // ordelink-sim's options for it
    bool timeOnly;                     // costs only time: not run under a sanitizer
};

// Ideal; paced byte by byte; a UART with trigger level 8; USB adapters with a
// 16 ms and a 1 ms latency timer; every "*" to a "#" 150 ms late, the port
// search's too, which then reaches the update.
const std::vector<LineModel> &LineModels();

// config with the row's line.
sim::Config WithLine(sim::Config config, const LineModel &model);

// True when this build leaves the row out (a sanitizer build and a row that
// costs only time).
bool LeftOutHere(const LineModel &model);

// True when this build runs only the Ideal row of a table that runs a case
// per row (a sanitizer build, where each row is slow and finds nothing the
// Ideal one does not).
bool OnlyIdealHere(const LineModel &model);

// How gtest shows a row.
inline void PrintTo(const LineModel &model, std::ostream *os) { *os << model.name; }

// For INSTANTIATE_TEST_SUITE_P's names.
struct LineModelName {
    std::string operator()(const ::testing::TestParamInfo<LineModel> &info) const { return info.param.name; }
};

}  // namespace testsupport
