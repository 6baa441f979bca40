// The serial kit's short-option scanner.
#include "support/getopt.h"

#include <cstdio>
#include <cstring>

namespace kit {

int Getopt::getopt(int argc, char *const argv[], const char *optstring) {
    optarg = nullptr;
    if (letter == 0) {
        if (optind >= argc || argv[optind] == nullptr)
            return -1;
        const char *arg = argv[optind];
        if (arg[0] != '-' || arg[1] == '\0')
            return -1;
        if (std::strcmp(arg, "--") == 0) {
            ++optind;
            return -1;
        }
        letter = 1;
    }
    const char *arg = argv[optind];
    const char *program = argv[0] != nullptr ? argv[0] : "ordelink";
    char c = arg[letter++];
    bool lastInArgument = arg[letter] == '\0';
    const char *known = c != ':' ? std::strchr(optstring, c) : nullptr;
    if (known == nullptr) {
        std::fprintf(stderr, "%s: unknown option -%c\n", program, c);
        if (lastInArgument) {
            ++optind;
            letter = 0;
        }
        return '?';
    }
    if (known[1] != ':') {
        if (lastInArgument) {
            ++optind;
            letter = 0;
        }
        return c;
    }
    // The value is the rest of this argument or else the whole next one.
    int at = letter;
    letter = 0;
    if (!lastInArgument) {
        optarg = argv[optind] + at;
        ++optind;
        return c;
    }
    if (optind + 1 < argc && argv[optind + 1] != nullptr) {
        optarg = argv[optind + 1];
        optind += 2;
        return c;
    }
    // Nothing left to take as the value: reported like an unknown letter.
    ++optind;
    std::fprintf(stderr, "%s: option -%c needs a value\n", program, c);
    return '?';
}

}  // namespace kit
