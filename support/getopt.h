// The serial kit's option scanner: POSIX-style short options.
#pragma once

namespace kit {
extern char *optarg;   // value of the last option that takes one, else null
extern int optind;     // index of the next argument to look at
// Next option letter; '?' for a letter not in optstring (after writing
// "%s: unknown option -%c\n" to stderr); -1 at the end.
int getopt(int argc, char *const argv[], const char *optstring);
// Starts a new scan (optind 1, no pending grouped letters).
void ResetGetopt();
}
