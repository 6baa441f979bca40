// Start-up steps 1 to 4 on arbitrary command lines. The input is the argument
// vector, arguments separated by NUL bytes (the first is the program path).
// Checks the outcome against the option rules written out independently here.
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/options.h"
#include "platform/settings.h"

namespace {

// A directory with the kinds of names the update-file check tells apart; it is
// the working directory each input starts from.
int ScratchDirectory()
{
    static int fd = [] {
        char dir[] = "/tmp/ordelink-fuzz-options-XXXXXX";
        if (!mkdtemp(dir))
            abort();
        const std::string base(dir);
        for (const char *name : {"fw.mot", "FW.MZ", "up.Mz", "x.mzx", "noext", "a.b.mot"}) {
            int f = open((base + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (f >= 0)
                close(f);
        }
        mkdir((base + "/old.mz").c_str(), 0700);
        mkdir((base + "/sub").c_str(), 0700);
        int f = open((base + "/sub/in.mot").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (f >= 0)
            close(f);
        return open(dir, O_RDONLY | O_DIRECTORY);
    }();
    return fd;
}

// atoi's reading: blanks, an optional sign, the leading digits; clamped to 0..100.
int ClampedNumber(const char *text)
{
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    long long value = 0;
    while (*text >= '0' && *text <= '9') {
        value = value * 10 + (*text++ - '0');
        if (value > 1000)
            break;   // far past the clamp: the rest does not matter
    }
    if (negative)
        value = -value;
    return value < 0 ? 0 : value > 100 ? 100 : static_cast<int>(value);
}

struct Expected {
    bool debug = false;
    int priority = 100;
    bool priorityOpen = false;   // "-p" without a value: left to the implementation
    int fileArgument = -1;       // index of the update-file argument, or -1
};

// The option rules for "dhp:" (with no 'h' left in the options).
Expected Model(const std::vector<char *> &argv)
{
    Expected e;
    const int argc = static_cast<int>(argv.size());
    int i = 1;
    while (i < argc) {
        const char *a = argv[i];
        if (a[0] != '-' || a[1] == '\0')
            break;
        if (std::strcmp(a, "--") == 0) {
            ++i;
            break;
        }
        int next = i + 1;
        for (int j = 1; a[j] != '\0'; ++j) {
            if (a[j] == 'd') {
                e.debug = true;
            } else if (a[j] == 'p') {
                if (a[j + 1] != '\0') {
                    e.priority = ClampedNumber(a + j + 1);
                    e.priorityOpen = false;
                } else if (i + 1 < argc) {
                    e.priority = ClampedNumber(argv[i + 1]);
                    e.priorityOpen = false;
                    next = i + 2;
                } else {
                    e.priorityOpen = true;
                }
                break;
            }
        }
        i = next;
    }
    if (i < argc)
        e.fileArgument = i;
    return e;
}

// The directory of the program file, by the start-up's rules.
std::string DirectoryPart(const std::string &path)
{
    const size_t last = path.find_last_of("/\\");
    if (last == 0)
        return path.substr(0, 1);
    if (last != std::string::npos)
        return path.substr(0, last);
    if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':')
        return path.substr(0, 2) + ".";
    return std::string();
}

std::string ExpectedProgramDirectory(const std::string &program)
{
    if (program.empty())
        return std::string();
    const bool drive = program.size() >= 2 && std::isalpha(static_cast<unsigned char>(program[0])) &&
                       program[1] == ':';
    if (program[0] == '/' || program[0] == '\\' || drive)
        return DirectoryPart(program);
    if (program.find_first_of("/\\") == std::string::npos) {
        // A bare name came through the search path: the running program's file.
        char exe[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0)
            return std::string();
        return DirectoryPart(std::string(exe, static_cast<size_t>(n)));
    }
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return std::string();
    std::string full(cwd);
    if (full.back() != '/')
        full += '/';
    full += program;
    struct stat st;
    if (stat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return std::string();
    return DirectoryPart(full);
}

// Where the working directory must be after the start-up: the program's
// directory if it can be entered, else where it was.
std::string ExpectedWorkingDirectory(const std::string &program, int home)
{
    const std::string dir = ExpectedProgramDirectory(program);
    char cwd[PATH_MAX];
    if (!dir.empty() && chdir(dir.c_str()) == 0 && getcwd(cwd, sizeof cwd)) {
        const std::string entered(cwd);
        if (fchdir(home) != 0)
            abort();
        return entered;
    }
    if (fchdir(home) != 0 || !getcwd(cwd, sizeof cwd))
        abort();
    return cwd;
}

bool NamesUpdateFile(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    const char *name = path;
    for (const char *c = path; *c; ++c)
        if (*c == '/' || *c == '\\')
            name = c + 1;
    const char *dot = std::strrchr(name, '.');
    if (!dot)
        return false;
    std::string ext(dot + 1);
    for (char &c : ext)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ext == "MOT" || ext == "MZ";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    // Split at NUL bytes. "-h" would end the process: the letter is taken out
    // of every argument that begins with '-'.
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += static_cast<char>(data[i]);
    }
    if (args.size() > 64)
        return 0;
    for (std::string &a : args) {
        if (!a.empty() && a[0] == '-')
            std::erase(a, 'h');
    }
    // Exact-size copies, so a read past an argument's end is seen.
    std::vector<char *> argv;
    for (const std::string &a : args) {
        char *copy = static_cast<char *>(std::malloc(a.size() + 1));
        std::memcpy(copy, a.c_str(), a.size() + 1);
        argv.push_back(copy);
    }
    const Expected e = Model(argv);
    argv.push_back(nullptr);

    DefaultDebugChannel().SetOn(false);
    Priority = 100;
    CommandLineFile.clear();
    // The fuzzer's own directory, where relative input paths lead.
    static const int original = open(".", O_RDONLY | O_DIRECTORY);
    const int home = ScratchDirectory();
    if (fchdir(home) != 0)
        abort();

    const std::string expectedDirectory = ExpectedWorkingDirectory(argv[0], home);
    // The file is looked up first where the start-up began, then in the
    // directory it has entered.
    const bool atStart = e.fileArgument >= 0 && NamesUpdateFile(argv[e.fileArgument]);
    char started[PATH_MAX];
    if (!getcwd(started, sizeof started))
        abort();

    ReadStartupOptions(static_cast<int>(argv.size()) - 1, argv.data());

    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd) || expectedDirectory != cwd)
        abort();

    if (DefaultDebugChannel().On() != e.debug)
        abort();
    if (Priority < 0 || Priority > 100)
        abort();
    if (!e.priorityOpen && Priority != e.priority)
        abort();
    const bool accepted = atStart || (e.fileArgument >= 0 && NamesUpdateFile(argv[e.fileArgument]));
    if (accepted != !CommandLineFile.empty())
        abort();
    // A relative name found where the start began keeps that directory once the working directory moved.
    std::string expectedFile = accepted ? argv[e.fileArgument] : "";
    if (atStart && expectedFile[0] != '/' && expectedFile[0] != '\\' && expectedDirectory != started &&
        !(expectedFile.size() >= 2 && std::isalpha(static_cast<unsigned char>(expectedFile[0])) && expectedFile[1] == ':'))
        expectedFile = std::string(started) + "/" + expectedFile;
    if (accepted && CommandLineFile != expectedFile)
        abort();

    if (fchdir(original) != 0)
        abort();
    DefaultDebugChannel().SetOn(false);
    Priority = 100;
    CommandLineFile.clear();
    for (char *a : argv)
        std::free(a);
    return 0;
}
