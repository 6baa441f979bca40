// Start-up of the program before the window exists.
#pragma once
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// The title line and the five usage lines of "-h".
void PrintUsage(FILE *out);

// The directory of the program file named by path ('/' and '\\' separate);
// empty when it cannot be found.
std::string ProgramDirectory(const char *path);

// True when path (UTF-8) names an existing file (not a directory) whose name
// is an update file's (files/updatefile.h).
bool IsUpdateFileArgument(const char *path);

// The station window's start: "--station FILE" and the options that go with it.
struct StationStart {
    bool on = false;
    std::string file;     // the update file, made absolute from the working directory at the start;
                          // empty: "--station" alone, the window asks for it
    std::string labels;   // "ask", "optional"; empty: no option given (optional)
    // Each "--position NAME=PORT" or "--position PORT", in order; empty: com1..com9.
    std::vector<std::pair<std::string, std::string>> positions;
    std::string report;   // each unit's record appended here (made absolute); empty: none
};

// Takes "--station FILE" (or "--station=FILE", or "--station" alone before
// another option or at the end: the file is asked for), "--label ask|optional",
// "--position [NAME=]PORT" (repeated) and "--report FILE" out of the
// arguments before the other options are scanned, up to a "--" or the first
// non-option; arguments[0] is the program. 1 when a station was asked for; 0
// when none of them was given; -1 with the reason in *error (English) when
// they cannot be used: a value missing, a label mode that is neither, the
// station's other options without --station.
int TakeStationOptions(std::vector<std::string> *arguments, StationStart *start, std::string *error);

// True when the option scan of ReadStartupOptions would reach "-h": the usage
// can then be printed before the toolkit starts (which needs a display).
bool AsksForUsage(int argc, const char *const *argv);

// Steps 1 to 4 of the start-up: options "dhp:" (the debug channel, Priority; -h prints
// the usage and ends the process with 0), the program's directory as working
// directory, its debug line, and the update-file argument (CommandLineFile). A
// relative argument is looked up first where the program was started (and
// then kept with that directory before it), then in the program's directory.
void ReadStartupOptions(int argc, char **argv);
