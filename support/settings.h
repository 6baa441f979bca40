// Process-wide settings of the shell: written only while the program starts,
// before any worker exists.
#pragma once
#include <string>

#include "support/trace.h"

extern int Priority;                 // idle pause in ms, 0..100, option -p
extern std::string CommandLineFile;  // update file accepted from the command line
