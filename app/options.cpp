// Start-up of the program: options, working directory, update-file argument.
#include "app/options.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/settings.h"
#include "files/updatefile.h"
#include "platform/fileio.h"
#include "support/getopt.h"
#include "platform/system.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool HasDriveLetter(const std::string &path) {
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) &&
           path[1] == ':';
}

std::string DirectoryPart(const std::string &path) {
    size_t last = path.find_last_of("/\\");
    if (last == 0)
        return path.substr(0, 1);
    if (last != std::string::npos)
        return path.substr(0, last);
    if (HasDriveLetter(path))
        return path.substr(0, 2) + ".";
    return std::string();
}

bool IsExistingFile(const char *path) {
    PathStatus status;
    return StatUtf8(path, &status) == 0 && !status.directory;
}

}  // namespace

void PrintUsage(FILE *out) {
    std::fputs("ordelink - firmware update program for the KXM720\n"
               "usage ordelink [options] [updatefile]\n"
               "Valid options are:\n"
               "-d      : show addition debug informations\n"
               "-h      : print this\n"
               "-p      : priority from 100 (slow) to 0 (fast)\n",
               out);
}

std::string ProgramDirectory(const char *path) {
    if (path == nullptr || path[0] == '\0')
        return std::string();
    std::string p(path);
    if (IsSeparator(p[0]) || HasDriveLetter(p))
        return DirectoryPart(p);
    // A bare name was found through PATH, not in the working directory; where
    // the system cannot name the program file, the working directory has to do.
    if (p.find_first_of("/\\") == std::string::npos) {
        char exe[4 * PATH_MAX];   // UTF-8 of a Windows path takes up to three bytes a character
        if (ProgramFilePath(exe, sizeof exe) == 0)
            return DirectoryPart(exe);
    }
    std::string full;
    if (WorkingDirectoryUtf8(&full) != 0)
        return std::string();
    if (full.empty() || full.back() != '/')
        full += '/';
    full += p;
    return IsExistingFile(full.c_str()) ? DirectoryPart(full) : std::string();
}

bool IsUpdateFileArgument(const char *path) {
    if (path == nullptr || path[0] == '\0')
        return false;
    return UpdateFileKindOf(path) != UPDATE_FILE_NONE && IsExistingFile(path);
}

namespace {

// A name as the user gave it where the program was started: the start-up
// moves the working directory to the program's.
std::string FromStartDirectory(const std::string &name)
{
    std::string started;
    if (name.empty() || IsSeparator(name[0]) || HasDriveLetter(name) || WorkingDirectoryUtf8(&started) != 0 ||
        started.empty())
        return name;
    if (!IsSeparator(started.back()))
        started += started.find('\\') != std::string::npos ? '\\' : '/';
    return started + name;
}

}  // namespace

int TakeStationOptions(std::vector<std::string> *arguments, StationStart *start, std::string *error)
{
    static const char *const kOptions[] = {"--station", "--label", "--position", "--report"};
    bool any = false;
    for (size_t i = 1; i < arguments->size();) {
        const std::string arg = (*arguments)[i];
        if (arg.empty() || arg[0] != '-' || arg == "-" || arg == "--")
            break;
        std::string option, value;
        size_t taken = 1;
        bool hasValue = false;
        for (const char *name : kOptions) {
            const std::string n = name;
            if (arg == n) {
                option = n;
                // "--station" alone (as a desktop entry without a file gives
                // it): the window asks for the file.
                const bool alone = n == "--station" &&
                                   (i + 1 >= arguments->size() || (*arguments)[i + 1].rfind('-', 0) == 0);
                if (alone) {
                    hasValue = true;
                } else if (i + 1 < arguments->size()) {
                    value = (*arguments)[i + 1];
                    hasValue = true;
                    taken = 2;
                }
            } else if (arg.rfind(n + "=", 0) == 0) {
                option = n;
                value = arg.substr(n.size() + 1);
                hasValue = true;
            }
        }
        if (option.empty()) {
            // A short option that takes the next argument ("-p 20") skips it.
            if (arg[1] != '-' && arg.find('p') == arg.size() - 1)
                ++i;
            ++i;
            continue;
        }
        if (!hasValue || (value.empty() && taken == 2) || (value.empty() && arg != "--station")) {
            *error = option + " needs a value";
            return -1;
        }
        any = true;
        if (option == "--station") {
            start->on = true;
            start->file = value.empty() ? value : FromStartDirectory(value);
        } else if (option == "--label") {
            if (value != "ask" && value != "optional") {
                *error = "--label is ask or optional, not '" + value + "'";
                return -1;
            }
            start->labels = value;
        } else if (option == "--position") {
            const std::string::size_type equals = value.find('=');
            if (equals == 0 || equals + 1 == value.size()) {
                *error = "--position is NAME=PORT or PORT, not '" + value + "'";
                return -1;
            }
            if (equals == std::string::npos)
                start->positions.emplace_back(value, value);
            else
                start->positions.emplace_back(value.substr(0, equals), value.substr(equals + 1));
        } else {
            start->report = FromStartDirectory(value);
        }
        arguments->erase(arguments->begin() + static_cast<std::ptrdiff_t>(i),
                         arguments->begin() + static_cast<std::ptrdiff_t>(i + taken));
    }
    if (any && !start->on) {
        *error = "--label, --position and --report need --station FILE";
        return -1;
    }
    return start->on ? 1 : 0;
}

bool AsksForUsage(int argc, const char *const *argv) {
    // The scanner's rules: it stops at "--", at "-" and at the first
    // non-option; "p" takes the rest of its word or the next argument.
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg[0] != '-' || arg[1] == '\0' || std::strcmp(arg, "--") == 0)
            return false;
        for (const char *c = arg + 1; *c; ++c) {
            if (*c == 'h')
                return true;
            if (*c == 'p') {
                if (c[1] == '\0')
                    ++i;
                break;
            }
        }
    }
    return false;
}

void ReadStartupOptions(int argc, char **argv) {
    kit::Getopt scan;
    int option;
    while ((option = scan.getopt(argc, argv, "dhp:")) != -1) {
        switch (option) {
        case 'd':
            DefaultDebugChannel().SetOn(true);
            break;
        case 'h':
            PrintUsage(stdout);
            std::fflush(stdout);
            std::exit(0);
        case 'p':
            if (scan.optarg != nullptr) {
                // atoi's reading, without its overflow: huge values clamp too.
                long value = std::strtol(scan.optarg, nullptr, 10);
                Priority = static_cast<int>(value < 0 ? 0 : value > 100 ? 100 : value);
            }
            break;
        default:
            break;   // the scanner has reported it
        }
    }
    // A relative name is the user's from where the program was started (as in
    // "ordelink firmware.mz"); only a name not found there is looked up in the
    // program's directory, as it always was.
    const char *argument = scan.optind < argc ? argv[scan.optind] : nullptr;
    const bool absolute = argument != nullptr && (IsSeparator(argument[0]) || HasDriveLetter(argument));
    std::string started;
    const bool foundAtStart =
        IsUpdateFileArgument(argument) && (absolute || WorkingDirectoryUtf8(&started) == 0);
    std::string directory = ProgramDirectory(argc > 0 ? argv[0] : nullptr);
    if (!directory.empty() && ChangeDirectoryUtf8(directory.c_str()) != 0) {
        // unreachable directory: the working directory stays as it was
    }
    DebugPrint("%s", directory.c_str());
    std::string now;
    if (foundAtStart && !absolute && !started.empty() && (WorkingDirectoryUtf8(&now) != 0 || now != started)) {
        // The working directory has moved: the name keeps its start directory.
        if (!IsSeparator(started.back()))
            started += started.find('\\') != std::string::npos ? '\\' : '/';
        CommandLineFile = started + argument;
    } else if (foundAtStart || IsUpdateFileArgument(argument)) {
        CommandLineFile = argument;
    }
}

