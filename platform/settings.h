// Process-wide settings of the shell: written only while the program starts,
// before any worker exists.
#pragma once
#include <string>

extern bool DebugMode;               // option -d
extern int Priority;                 // idle pause in ms, 0..100, option -p
extern std::string CommandLineFile;  // update file accepted from the command line

// printf-style trace line to the debugger channel when DebugMode is on; at most
// 255 characters; callable from any thread. Callers end formats with "\n".
void DebugPrint(const char *format, ...) __attribute__((format(printf, 1, 2)));
