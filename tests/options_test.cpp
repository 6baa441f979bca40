// Start-up options: Priority and the debug channel, the program's directory,
// the update-file argument, -h and the debug trace.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/options.h"
#include "platform/settings.h"
#include "platform/system.h"
#include "tests/support/args.h"

namespace {

std::string Cwd() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? buffer : "";
}

void Touch(const std::string &path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
    ASSERT_GE(fd, 0) << path;
    close(fd);
}

// A scratch tree: <root>/bin holds the "program" and update files; the test
// starts in <root>, so the program's directory differs from the start directory.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        start = Cwd();
        char tmpl[] = "/tmp/ordelink-options-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        bin = root + "/bin";
        program = bin + "/ordelink";
        ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((bin + "/old.mz").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((bin + "/sub.mz").c_str(), 0755), 0);
        for (const char *name : {"ordelink", "update.Mz", "fw.mot", "FW2.MOT", "update.mzx",
                                 "noext", "-x.mz", "file.mz", "sub.mz/fw", "trailing.", "fw.s19",
                                 "FW.SRec", "fw.hex"})
            Touch(bin + "/" + name);
        Touch(root + "/startdir.mz");   // only in the start directory
        Touch(root + "/both.mot");      // in both
        Touch(bin + "/both.mot");
        ASSERT_EQ(chdir(root.c_str()), 0);
        ResetGlobals();
    }
    void TearDown() override {
        ResetGlobals();
        EXPECT_EQ(chdir(start.c_str()), 0);
        EXPECT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
    }
    static void ResetGlobals() {
        DefaultDebugChannel().SetOn(false);
        Priority = 100;
        CommandLineFile.clear();
    }
    // ReadStartupOptions with the program in bin and the given arguments.
    void Start(std::vector<std::string> args) {
        args.insert(args.begin(), program);
        Args a(args);
        ReadStartupOptions(a.argc(), a.argv());
    }

    std::string start, root, bin, program;
};

TEST_F(StartupTest, PriorityAndDebugMode) {
    struct Case {
        std::vector<std::string> args;
        int priority;
        bool debug;
    };
    const Case cases[] = {
        {{}, 100, false},
        {{"-p50"}, 50, false},
        {{"-p", "50"}, 50, false},
        {{"-p", "150"}, 100, false},
        {{"-p", "-5"}, 0, false},
        {{"-p", "abc"}, 0, false},
        {{"-p", "42x"}, 42, false},
        {{"-p", "+7"}, 7, false},
        {{"-p", " 9"}, 9, false},
        {{"-p", "99999999999999999999"}, 100, false},
        {{"-p", "0"}, 0, false},
        {{"-p", "20", "-p", "70"}, 70, false},
        {{"-dp50"}, 50, true},
        {{"-d"}, 100, true},
        {{"-p"}, 100, false},                 // no value: unchanged
        {{"-p", "-d"}, 0, false},             // "-d" is taken as the value
        {{"-x", "-p", "30"}, 30, false},      // unknown letter: start-up goes on
        {{"file.mz", "-d", "-p1"}, 100, false},
    };
    testing::internal::CaptureStderr();
    for (const Case &c : cases) {
        std::string joined;
        for (const std::string &s : c.args)
            joined += s + " ";
        SCOPED_TRACE(joined);
        ResetGlobals();
        Start(c.args);
        EXPECT_EQ(Priority, c.priority);
        EXPECT_EQ(DefaultDebugChannel().On(), c.debug);
    }
    testing::internal::GetCapturedStderr();
}

TEST_F(StartupTest, UnknownOptionIsReportedAndStartGoesOn) {
    testing::internal::CaptureStderr();
    Start({"-x", "-d", "update.Mz"});
    // The program directory's debug line follows the parser's message.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              program + ": unknown option -x\n" + bin);
    EXPECT_TRUE(DefaultDebugChannel().On());
    EXPECT_EQ(CommandLineFile, "update.Mz");
}

TEST_F(StartupTest, ProgramDirectoryBecomesTheWorkingDirectory) {
    testing::internal::CaptureStderr();
    Start({"-d"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), bin);   // plain text, no newline
    EXPECT_EQ(Cwd(), bin);

    // A program directory that cannot be entered leaves the working directory.
    ASSERT_EQ(chdir(root.c_str()), 0);
    DefaultDebugChannel().SetOn(false);
    Args a({"/nonexistent/dir/ordelink"});
    ReadStartupOptions(a.argc(), a.argv());
    EXPECT_EQ(Cwd(), root);
}

TEST_F(StartupTest, UpdateFileArgument) {
    struct Case {
        std::vector<std::string> args;
        std::string accepted;   // CommandLineFile afterwards
        bool debug;
    };
    const std::string absolute = bin + "/update.Mz";
    const Case cases[] = {
        {{"update.Mz"}, "update.Mz", false},   // extension in any letter case
        {{"fw.mot"}, "fw.mot", false},
        {{"FW2.MOT"}, "FW2.MOT", false},
        {{"fw.s19"}, "fw.s19", false},          // the usual S-record names too
        {{"FW.SRec"}, "FW.SRec", false},
        {{"fw.hex"}, "", false},
        {{"update.mzx"}, "", false},
        {{"old.mz"}, "", false},               // a directory
        {{"noext"}, "", false},
        {{"trailing."}, "", false},
        {{"missing.mz"}, "", false},
        {{"sub.mz/fw"}, "", false},            // the dot is in the directory, not the name
        {{"startdir.mz"}, root + "/startdir.mz", false},   // where the program was started from
        {{"both.mot"}, root + "/both.mot", false},         // there first, then in the program's folder
        {{"bin/fw.s19"}, root + "/bin/fw.s19", false},     // a path from the start directory
        {{"../bin/fw.mot"}, "../bin/fw.mot", false},   // stays relative
        {{absolute}, absolute, false},
        {{"--", "-x.mz"}, "-x.mz", false},
        {{"file.mz", "-d"}, "file.mz", false},   // the scan stops at the file
        {{"-d", "fw.mot", "update.Mz"}, "fw.mot", true},   // further arguments ignored
        {{"update.mzx", "fw.mot"}, "", false},
        {{"-d"}, "", true},
    };
    for (const Case &c : cases) {
        std::string joined;
        for (const std::string &s : c.args)
            joined += s + " ";
        SCOPED_TRACE(joined);
        ResetGlobals();
        ASSERT_EQ(chdir(root.c_str()), 0);
        testing::internal::CaptureStderr();
        Start(c.args);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(CommandLineFile, c.accepted);
        EXPECT_EQ(DefaultDebugChannel().On(), c.debug);
    }
}

// A program folder and an update file named outside ASCII, as a German or a
// Russian and Chinese user has them: the folder becomes the working
// directory, and the file is taken by a relative and by an absolute name.
TEST_F(StartupTest, NamesOutsideAscii) {
    struct Case {
        std::string folder, file;
    } cases[] = {
        {"Jürgen Müller", "Prüfung fw.mz"},
        {"прошивка", "固件.mot"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string folder = root + "/" + c.folder;
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        Touch(folder + "/ordelink");
        Touch(folder + "/" + c.file);
        for (const std::string &argument : {c.file, folder + "/" + c.file}) {
            ResetGlobals();
            ASSERT_EQ(chdir(root.c_str()), 0);
            Args a({folder + "/ordelink", argument});
            ReadStartupOptions(a.argc(), a.argv());
            EXPECT_EQ(Cwd(), folder);
            EXPECT_EQ(CommandLineFile, argument);
        }
        ASSERT_EQ(chdir(folder.c_str()), 0);
        EXPECT_EQ(ProgramDirectory("./ordelink"), folder + "/.");   // looked up from the working directory
    }
}

TEST_F(StartupTest, IsUpdateFileArgumentWorksFromTheCurrentDirectory) {
    EXPECT_TRUE(IsUpdateFileArgument("bin/update.Mz"));
    EXPECT_TRUE(IsUpdateFileArgument((bin + "/fw.mot").c_str()));
    EXPECT_FALSE(IsUpdateFileArgument("update.Mz"));
    EXPECT_FALSE(IsUpdateFileArgument("bin/old.mz"));
    EXPECT_FALSE(IsUpdateFileArgument(""));
    EXPECT_FALSE(IsUpdateFileArgument(nullptr));
}

TEST_F(StartupTest, ProgramDirectory) {
    char exe[PATH_MAX];
    ASSERT_EQ(ProgramFilePath(exe, sizeof exe), 0);
    std::string exeDir(exe);
    exeDir.erase(exeDir.find_last_of('/'));
    struct Case {
        std::string path;
        std::string directory;
    };
    const Case cases[] = {
        {"/opt/tools/ordelink", "/opt/tools"},   // absolute: not looked up
        {"/ordelink", "/"},
        {"\\tools\\ordelink.exe", "\\tools"},
        {"\\ordelink.exe", "\\"},
        {"C:\\tools\\ordelink.exe", "C:\\tools"},
        {"c:/tools/ordelink.exe", "c:/tools"},
        {"C:ordelink.exe", "C:."},
        {"bin/ordelink", root + "/bin"},
        {"./bin/ordelink", root + "/./bin"},
        {"bin/missing", ""},
        {"bin/old.mz", ""},                      // a directory is no program file
        {"ordelink", exeDir},                     // found through PATH
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ProgramDirectory(c.path.c_str()), c.directory) << "path " << c.path;
    EXPECT_EQ(ProgramDirectory(nullptr), "");
}

// The usage text, as an extended regular expression of the whole output.
const char kUsage[] =
    "^ordelink[^\n]*KXM720[^\n]*\n"
    "usage ordelink \\[options\\] \\[updatefile\\]\n"
    "Valid options are:\n"
    "-d      : show addition debug informations\n"
    "-h      : print this\n"
    "-p      : priority from 100 \\(slow\\) to 0 \\(fast\\)\n$";

// Runs the start-up in a death-test child, whose standard error the test reads;
// standard output goes there too, or is discarded.
void StartInChild(std::vector<std::string> args, bool stdoutToCapture) {
    int null = open("/dev/null", O_WRONLY);
    if (stdoutToCapture)
        dup2(STDERR_FILENO, STDOUT_FILENO);
    else
        dup2(null, STDOUT_FILENO);
    args.insert(args.begin(), "ordelink");
    Args a(args);
    ReadStartupOptions(a.argc(), a.argv());
    std::fputs("no exit\n", stderr);
}

// The station window's options come out of the arguments before the short
// options are scanned; what is left is the window's usual command line.
TEST(StationStartOptions, TakenOutBeforeTheScan) {
    const std::string here = Cwd() + "/";
    struct Case {
        std::vector<std::string> args;
        int result;
        std::string file, labels, report;
        std::vector<std::pair<std::string, std::string>> positions;
        std::vector<std::string> left;   // the arguments left for the scan
        const char *error;
    };
    const Case cases[] = {
        {{}, 0, "", "", "", {}, {}, ""},
        {{"fw.mot"}, 0, "", "", "", {}, {"fw.mot"}, ""},
        {{"--station", "fw.mot"}, 1, here + "fw.mot", "", "", {}, {}, ""},
        {{"--station=/srv/fw.mot", "-d"}, 1, "/srv/fw.mot", "", "", {}, {"-d"}, ""},
        {{"-d", "-p", "20", "--station", "fw.mz", "--label", "ask", "--report", "/var/units.jsonl"},
         1, here + "fw.mz", "ask", "/var/units.jsonl", {}, {"-d", "-p", "20"}, ""},
        {{"--station", "fw.mot", "--position", "A1=/dev/ttyUSB0", "--position=com4"},
         1, here + "fw.mot", "", "", {{"A1", "/dev/ttyUSB0"}, {"com4", "com4"}}, {}, ""},
        // -p takes the next argument, which is no option even when it looks like one.
        {{"-p", "--station", "x.mot"}, 0, "", "", "", {}, {"-p", "--station", "x.mot"}, ""},
        // After "--" or the first non-option nothing is an option.
        {{"--", "--station", "fw.mot"}, 0, "", "", "", {}, {"--", "--station", "fw.mot"}, ""},
        {{"fw.mot", "--station", "x.mot"}, 0, "", "", "", {}, {"fw.mot", "--station", "x.mot"}, ""},
        // Alone, as a desktop entry without a file starts it: the window asks for the file.
        {{"--station"}, 1, "", "", "", {}, {}, ""},
        {{"--station", "-d"}, 1, "", "", "", {}, {"-d"}, ""},
        {{"--station="}, -1, "", "", "", {}, {}, "--station needs a value"},
        {{"--station", "fw.mot", "--label", "always"}, -1, "", "", "", {}, {},
         "--label is ask or optional, not 'always'"},
        {{"--station", "fw.mot", "--position", "A1="}, -1, "", "", "", {}, {},
         "--position is NAME=PORT or PORT, not 'A1='"},
        {{"--label", "ask", "fw.mot"}, -1, "", "", "", {}, {}, "--label, --position and --report need --station FILE"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "ordelink");
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front() + " ...");
        StationStart start;
        std::string error;
        EXPECT_EQ(TakeStationOptions(&args, &start, &error), c.result);
        EXPECT_EQ(error, c.error);
        if (c.result < 0)
            continue;
        EXPECT_EQ(start.on, c.result == 1);
        EXPECT_EQ(start.file, c.file);
        EXPECT_EQ(start.labels, c.labels);
        EXPECT_EQ(start.report, c.report);
        EXPECT_EQ(start.positions, c.positions);
        args.erase(args.begin());
        EXPECT_EQ(args, c.left);
    }
}

TEST(StartupHelp, PrintsTheUsageAndEndsTheProcess) {
    const std::vector<std::vector<std::string>> cases = {
        {"-h"}, {"-d", "-h"}, {"-h", "-x"}, {"-p5", "-h", "fw.mot"}, {"-dh"}};
    for (const auto &args : cases) {
        SCOPED_TRACE(args.front());
        // Usage and nothing else (no message about -x: the scan ends at -h) ...
        EXPECT_EXIT(StartInChild(args, true), ::testing::ExitedWithCode(0), kUsage);
        // ... and all of it on standard output.
        EXPECT_EXIT(StartInChild(args, false), ::testing::ExitedWithCode(0), "^$");
    }
}

// The program answers -h before its toolkit needs a display: the early look
// must find -h exactly where the scan of the start-up would.
TEST(StartupHelp, AsksForUsageFollowsTheScanner) {
    struct Case {
        std::vector<std::string> args;
        bool usage;
    };
    const Case cases[] = {
        {{"-h"}, true},           {{"-d", "-h"}, true},     {{"-dh"}, true},
        {{"-x", "-h"}, true},     {{"-p5", "-h"}, true},    {{"-p", "5", "-h"}, true},
        {{"-p", "-h"}, false},    {{"-ph"}, false},         {{"-dph"}, false},
        {{"fw.mot", "-h"}, false}, {{"--", "-h"}, false},   {{"-", "-h"}, false},
        {{}, false},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "ordelink");
        std::vector<const char *> argv;
        for (const std::string &a : args)
            argv.push_back(a.c_str());
        argv.push_back(nullptr);
        EXPECT_EQ(AsksForUsage(static_cast<int>(args.size()), argv.data()), c.usage)
            << (c.args.empty() ? "(none)" : c.args.front() + " ...");
    }
}

TEST(StartupHelp, PrintUsageWritesSixLines) {
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    PrintUsage(out);
    std::fclose(out);
    std::string usage(text, size);
    std::free(text);
    EXPECT_TRUE(testing::internal::RE::FullMatch(usage, testing::internal::RE(kUsage))) << usage;
}

TEST(DebugPrint, WritesOnlyInDebugModeAndCutsAt255) {
    DefaultDebugChannel().SetOn(false);
    testing::internal::CaptureStderr();
    DebugPrint("Priority = %i\n", 5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    DefaultDebugChannel().SetOn(true);
    const std::string long300(300, 'a');
    struct Case {
        std::string text;
        std::string out;
    };
    const Case cases[] = {
        {"SendCmd timeout!\n", "SendCmd timeout!\n"},
        {std::string(254, 'b') + "\n", std::string(254, 'b') + "\n"},
        {std::string(255, 'c') + "\n", std::string(255, 'c')},
        {long300, long300.substr(0, 255)},
        {"", ""},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        DebugPrint("%s", c.text.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.out) << "length " << c.text.size();
    }
    testing::internal::CaptureStderr();
    DebugPrint("SendCmd receive '%c' (%x)\n", '?', '?');
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "SendCmd receive '?' (3f)\n");
    DefaultDebugChannel().SetOn(false);
}

}  // namespace
