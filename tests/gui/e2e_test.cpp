// The real program as a user runs it: on a display, beside its update file,
// the virtual instrument on com3; xdotool presses Scan and answers the end.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "ordelink_version.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/process.h"
#include "tests/support/firmware.h"
#include "tests/support/linemodels.h"
#include "tests/support/ports.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using guitest::Output;
using guitest::Process;
using guitest::StartOwnDisplay;

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info->name();
        std::replace(name.begin(), name.end(), '/', '.');
        dir = testsupport::ScratchPath("e2e." + name);
        fs::remove_all(dir);
        fs::create_directories(dir / "ports");
        program = fs::path(ORDELINK_BINARY_DIR) / "ordelink";
        simulator = fs::path(ORDELINK_BINARY_DIR) / "ordelink-sim";
        if (!fs::exists(program) || !fs::exists(simulator))
            GTEST_SKIP() << "needs " << program << " and " << simulator;
        if (Output("command -v xdotool").empty())
            GTEST_SKIP() << "needs xdotool";
        // A display of this test's own: windows without a manager all sit at
        // (0, 0), and xdotool moves the display's one pointer.
        const std::vector<std::string> xvfb = testsupport::TextLines(Output("command -v Xvfb"));
        if (xvfb.empty())
            GTEST_SKIP() << "needs Xvfb";
        const std::string display = StartOwnDisplay(xserver, dir, xvfb[0]);
        ASSERT_FALSE(display.empty()) << "Xvfb did not start: " << Read("xvfb.err");
        setenv("DISPLAY", display.c_str(), 1);

        // The program beside exactly one update file, as a user keeps it.
        fs::copy_file(program, dir / "ordelink");
        firmware = testsupport::MakeSyntheticFirmware((dir / "fw.mot").string(), 24000);
        ASSERT_FALSE(firmware.path.empty());
        ASSERT_TRUE(testsupport::GzipFile(firmware.path, (dir / "fw.mz").string()));
        fs::remove(firmware.path);
    }

    void StartInstrument(std::vector<std::string> faults = {})
    {
        std::vector<std::string> argv = {simulator.string(), "--ports", "3", "--instrument", "3",
                                         "--link", (dir / "ports").string(),
                                         "--image", (dir / "image.bin").string(),
                                         "--report", (dir / "report.txt").string()};
        argv.insert(argv.end(), faults.begin(), faults.end());
        ASSERT_TRUE(instrument.Start(argv, dir, dir / "sim.out", dir / "sim.err", {}));
        auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!fs::exists(dir / "ports" / "com3") && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(fs::exists(dir / "ports" / "com3"));
    }

    void StartProgram(const std::string &lang)
    {
        std::vector<std::string> env = {"LANG=" + lang, "LC_ALL=", "LC_MESSAGES=",
                                        "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1"};
        for (int n = 1; n <= 9; ++n)
            env.push_back("ORDELINK_COM" + std::to_string(n) + "=" +
                          (n == 3 ? (dir / "ports" / "com3").string() : testsupport::MissingDevice(n)));
        ASSERT_TRUE(program_.Start({(dir / "ordelink").string(), "-d", "-p", "20"}, dir,
                                   dir / "program.out", dir / "program.err", env));
    }

    // The visible windows of the program named by the pattern; waits up to timeoutMs.
    std::string WaitWindow(const std::string &pattern, int timeoutMs)
    {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        do {
            const std::string ids =
                Output("xdotool search --onlyvisible --pid " + std::to_string(program_.pid) + " 2>/dev/null");
            for (const std::string &id : testsupport::TextLines(ids)) {
                if (id.empty())
                    continue;
                std::string name = Output("xdotool getwindowname " + id + " 2>/dev/null");
                if (!name.empty() && name.back() == '\n')
                    name.pop_back();
                if (pattern.empty() ? name.empty() : name == pattern)
                    return id;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (Clock::now() < deadline && program_.Alive());
        return std::string();
    }

    // True once no window of the program has this name (within 10 s); a
    // click before that would land on the dialog still lying over the window.
    bool WaitGone(const std::string &name)
    {
        auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!WaitWindow(name, 0).empty())
            if (Clock::now() > deadline)
                return false;
        return true;
    }

    // A window just mapped may not take the focus yet: tries for a while.
    void Press(const std::string &window, const char *key)
    {
        const std::string command = "xdotool windowfocus --sync " + window + " key " + key + " 2>/dev/null";
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (std::system(command.c_str()) == 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "cannot press " << key << " in window " << window << ": "
                      << Output("for id in $(xdotool search --pid " + std::to_string(program_.pid) +
                                "); do echo $id $(xdotool getwindowname $id) $(xdotool getwindowgeometry $id); done");
    }

    void Click(const std::string &window, int x, int y)
    {
        EXPECT_EQ(std::system(("xdotool mousemove --window " + window + " " + std::to_string(x) + " " +
                               std::to_string(y) + " click 1 mousemove 1200 1000").c_str()),
                  0);
    }

    std::string Read(const char *name) { return testsupport::ReadFile((dir / name).string()); }

    // Presses Scan in the scan dialog, then OK in the final message box.
    void RunUpdate(const char *scanTitle)
    {
        // A pointer resting on a button would open its tool tip, another
        // window without a name.
        std::system("xdotool mousemove 1200 1000");
        std::string scan = WaitWindow(scanTitle, 20000);
        ASSERT_FALSE(scan.empty()) << "no scan dialog; program said: " << Read("program.err");
        Press(scan, "Return");   // Scan is the dialog's default button
        // The message box has no name. Other nameless windows come and go
        // (the scan dialog on its way out, tool tips): one that cannot take
        // the focus is skipped and the search goes on.
        auto deadline = Clock::now() + std::chrono::seconds(90);
        bool answered = false;
        while (!answered && Clock::now() < deadline) {
            std::string message = WaitWindow("", 1000);
            answered = !message.empty() &&
                       std::system(("xdotool windowfocus --sync " + message + " key Return 2>/dev/null").c_str()) == 0;
        }
        ASSERT_TRUE(answered) << "no final message; program said: " << Read("program.err");
        EXPECT_TRUE(program_.Wait(15000)) << "the program did not end after the final message";
    }

    fs::path dir, program, simulator;
    testsupport::Firmware firmware;
    Process xserver, instrument, program_;   // ended in reverse order
};

std::vector<uint8_t> Bytes(const std::string &text) { return {text.begin(), text.end()}; }

// On every line model: the scan finds the instrument, the flash holds the
// firmware, and no command went out before the reply to the one before.
class EndToEndOnEveryLine : public EndToEnd, public ::testing::WithParamInterface<testsupport::LineModel> {};

TEST_P(EndToEndOnEveryLine, UpdateInEnglish)
{
    if (testsupport::LeftOutHere(GetParam()))
        GTEST_SKIP() << "costs only time: the plain build runs it";
    StartInstrument(GetParam().options);
    StartProgram("C.UTF-8");
    RunUpdate("autoscan powermeter");
    EXPECT_EQ(Bytes(Read("image.bin")), firmware.image) << Read("program.err") << Read("report.txt") << Read("sim.err");
    EXPECT_NE(Read("program.out").find("finded files: 1\n"), std::string::npos);
    EXPECT_EQ(Read("program.err").find("UPDATE"), std::string::npos);
    EXPECT_EQ(Read("report.txt").find("sent before"), std::string::npos) << Read("report.txt");
}

INSTANTIATE_TEST_SUITE_P(LineModels, EndToEndOnEveryLine, ::testing::ValuesIn(testsupport::LineModels()),
                         testsupport::LineModelName());

// German texts with no German locale installed: the texts travel as UTF-8.
TEST_F(EndToEnd, UpdateInGerman)
{
    StartInstrument();
    StartProgram("de_DE.UTF-8");
    std::system("xdotool mousemove 1200 1000");
    // Cancel the scan, open the settings: their title carries an umlaut, and
    // the window system must get it whole.
    std::string scan = WaitWindow("Suche Instrument", 20000);
    ASSERT_FALSE(scan.empty()) << Read("program.err");
    Press(scan, "Escape");
    ASSERT_TRUE(WaitGone("Suche Instrument"));
    std::string main = WaitWindow("ordelink " ORDELINK_VERSION, 5000);
    ASSERT_FALSE(main.empty());
    Click(main, 45, 85);   // the settings button, second in the row under the panel
    std::string settings = WaitWindow("Übertragungs Einstellungen", 10000);
    ASSERT_FALSE(settings.empty()) << "no settings dialog with its German title";
    Press(settings, "Escape");
    ASSERT_TRUE(WaitGone("Übertragungs Einstellungen"));
    Click(main, 75, 85);   // the start button: the scan dialog again
    RunUpdate("Suche Instrument");
    EXPECT_EQ(Bytes(Read("image.bin")), firmware.image) << Read("program.err") << Read("report.txt") << Read("sim.err");
}

// A damaged update file beside the program: refused with its fault before the
// scan dialog opens, and the file dialog follows; no scan, in German.
TEST_F(EndToEnd, DamagedFileBesideTheProgramIsRefusedBeforeTheScan)
{
    const std::string gz = Read("fw.mz");
    ASSERT_TRUE(testsupport::WriteFile((dir / "fw.mz").string(), gz.substr(0, gz.size() / 2)));
    StartInstrument();
    StartProgram("de_DE.UTF-8");
    std::system("xdotool mousemove 1200 1000");
    std::string box = WaitWindow("", 20000);
    ASSERT_FALSE(box.empty()) << "no message; program said: " << Read("program.err");
    EXPECT_TRUE(WaitWindow("Suche Instrument", 0).empty()) << "the scan dialog opened";
    Press(box, "Return");
    std::string files = WaitWindow("Dateiauswahl Dialog", 10000);
    ASSERT_FALSE(files.empty()) << "no file dialog after the refusal";
    Press(files, "Escape");
    ASSERT_TRUE(WaitGone("Dateiauswahl Dialog"));
    EXPECT_TRUE(WaitWindow("Suche Instrument", 1000).empty()) << "the scan dialog opened";
    EXPECT_TRUE(program_.Alive()) << "the window waits for another file";
}

TEST_F(EndToEnd, InstrumentFallsSilentMidTransfer)
{
    StartInstrument({"--silent-line", "200"});
    StartProgram("C.UTF-8");
    RunUpdate("autoscan powermeter");
    EXPECT_NE(Read("program.err").find("UPDATE communication error!\n"), std::string::npos)
        << Read("program.err");
    EXPECT_EQ(Read("report.txt").find("GO"), std::string::npos) << "the firmware was never started";
}

}  // namespace
