// The serial kit's option scanner: POSIX-style short options.
#pragma once

namespace kit {

// One scan of an argument list. Its state is the caller's: a new Getopt
// starts a new scan, and two scans never share anything.
class Getopt {
public:
    // Next option letter; '?' for a letter not in optstring (after writing
    // "%s: unknown option -%c\n" to stderr); -1 at the end.
    int getopt(int argc, char *const argv[], const char *optstring);

    char *optarg = nullptr;   // value of the last option that takes one, else null
    int optind = 1;           // index of the next argument to look at

private:
    int letter = 0;   // position of the next letter inside argv[optind]; 0: start a new argument
};

}  // namespace kit
