// Start-up of the program before the window exists.
#pragma once
#include <cstdio>
#include <string>

// The title line and the five usage lines of "-h".
void PrintUsage(FILE *out);

// The directory of the program file named by path ('/' and '\\' separate);
// empty when it cannot be found.
std::string ProgramDirectory(const char *path);

// True when path (UTF-8) names an existing file (not a directory) whose name
// is an update file's (files/updatefile.h).
bool IsUpdateFileArgument(const char *path);

// True when the option scan of ReadStartupOptions would reach "-h": the usage
// can then be printed before the toolkit starts (which needs a display).
bool AsksForUsage(int argc, const char *const *argv);

// Steps 1 to 4 of the start-up: options "dhp:" (the debug channel, Priority; -h prints
// the usage and ends the process with 0), the program's directory as working
// directory, its debug line, and the update-file argument (CommandLineFile). A
// relative argument is looked up first where the program was started (and
// then kept with that directory before it), then in the program's directory.
void ReadStartupOptions(int argc, char **argv);
