// The station window as an operator runs it: the real program on a display
// of its own, every unit a virtual instrument of its own (ordelink-sim,
// started when the unit is switched on and ended when it is switched off),
// and xdotool typing as a keyboard-wedge scanner and pressing the keys.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/gui/gui_support.h"
#include "tests/gui/process.h"
#include "tests/support/firmware.h"
#include "tests/support/ports.h"

namespace {

namespace fs = std::filesystem;
using guitest::Clock;
using guitest::Output;
using guitest::Process;
using guitest::StartOwnDisplay;

class StationEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '.');
        dir = testsupport::ScratchPath("station-e2e." + name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        program = fs::path(ORDELINK_BINARY_DIR) / "ordelink";
        simulator = fs::path(ORDELINK_BINARY_DIR) / "ordelink-sim";
        if (!fs::exists(program) || !fs::exists(simulator))
            GTEST_SKIP() << "needs " << program << " and " << simulator;
        if (Output("command -v xdotool").empty())
            GTEST_SKIP() << "needs xdotool";
        const std::vector<std::string> xvfb = testsupport::TextLines(Output("command -v Xvfb"));
        if (xvfb.empty())
            GTEST_SKIP() << "needs Xvfb";
        display = StartOwnDisplay(xserver, dir, xvfb[0]);
        ASSERT_FALSE(display.empty()) << "Xvfb did not start: " << Read("xvfb.err");
        // At the line's pace (--line-rate) its transfer takes about 4 s.
        firmware = testsupport::MakeSyntheticFirmware((dir / "fw.mot").string(), 40000);
        ASSERT_FALSE(firmware.path.empty());
    }

    // Switches the unit at position k (1, 2: com3, com4) on: a virtual
    // instrument of its own, behind the link the position's port names.
    void SwitchOn(int k, std::vector<std::string> options = {})
    {
        const fs::path link = dir / ("unit" + std::to_string(k));
        fs::create_directories(link);
        fs::remove(link / "com1");
        const std::string n = std::to_string(k) + "." + std::to_string(++switchedOn);
        std::vector<std::string> argv = {simulator.string(), "--ports", "1", "--instrument", "1", "--link",
                                         link.string(), "--image", (dir / ("image" + n + ".bin")).string(),
                                         "--report", (dir / ("sim" + n + ".txt")).string()};
        argv.insert(argv.end(), options.begin(), options.end());
        Process &unit = units[k];
        unit.Stop();
        ASSERT_TRUE(unit.Start(argv, dir, dir / ("sim" + n + ".out"), dir / ("sim" + n + ".err"), {}));
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!fs::exists(link / "com1") && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(fs::exists(link / "com1"));
    }
    void SwitchOff(int k) { units[k].Stop(); }

    // Before the next case: the program and every unit ended, no records.
    void TearDownRun()
    {
        program_.Stop();
        for (Process &unit : units)
            unit.Stop();
        fs::remove(dir / "units.jsonl");
    }

    void StartProgram(const std::string &lang, std::vector<std::string> options)
    {
        std::vector<std::string> env = {"DISPLAY=" + display, "LANG=" + lang, "LC_ALL=", "LC_MESSAGES=",
                                        "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1"};
        for (int n = 1; n <= 9; ++n)
            env.push_back("ORDELINK_COM" + std::to_string(n) + "=" +
                          (n == 3 || n == 4 ? (dir / ("unit" + std::to_string(n - 2)) / "com1").string()
                                            : testsupport::MissingDevice(n)));
        std::vector<std::string> argv = {program.string(), "-d", "-p", "20", "--station", firmware.path,
                                         "--position", "A1=com3", "--position", "A2=com4",
                                         "--report", (dir / "units.jsonl").string()};
        argv.insert(argv.end(), options.begin(), options.end());
        ASSERT_TRUE(program_.Start(argv, dir, dir / "program.out", dir / "program.err", env));
        window = WaitWindow(lang.rfind("de", 0) == 0 ? "ordelink Prüfplatz" : "ordelink station", 20000);
        ASSERT_FALSE(window.empty()) << "no station window: " << Read("program.err");
    }

    // The program's visible window whose name begins with prefix ("": a nameless one).
    std::string WaitWindow(const std::string &prefix, int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        do {
            const std::string ids = Output("DISPLAY=" + display + " xdotool search --onlyvisible --pid " +
                                           std::to_string(program_.pid) + " 2>/dev/null");
            for (const std::string &id : testsupport::TextLines(ids)) {
                if (id.empty())
                    continue;
                std::string name = Output("DISPLAY=" + display + " xdotool getwindowname " + id + " 2>/dev/null");
                if (!name.empty() && name.back() == '\n')
                    name.pop_back();
                if (prefix.empty() ? name.empty() : name.rfind(prefix, 0) == 0)
                    return id;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (Clock::now() < deadline && program_.Alive());
        return std::string();
    }

    // Keys (xdotool's names) or text typed into a window, which takes the focus first.
    bool Keys(const std::string &target, const std::string &what, bool text = false)
    {
        const std::string command = "DISPLAY=" + display + " xdotool windowfocus --sync " + target +
                                    (text ? " type --delay 20 '" + what + "'" : " key " + what) + " 2>/dev/null";
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (std::system(command.c_str()) == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // A label scanned: the scanner types it and Enter.
    void Scan(const std::string &label)
    {
        ASSERT_TRUE(Keys(window, label, true));
        ASSERT_TRUE(Keys(window, "Return"));
    }

    // The records of the units ended so far.
    std::vector<nlohmann::json> Records()
    {
        std::vector<nlohmann::json> out;
        for (const std::string &line : testsupport::TextLines(Read("units.jsonl")))
            if (!line.empty())
                out.push_back(nlohmann::json::parse(line, nullptr, false));
        return out;
    }
    bool WaitRecords(size_t count, int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Records().size() < count)
            if (Clock::now() > deadline || !program_.Alive())
                return false;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return true;
    }
    // Waits until the program's standard error holds text (the debug trace: -d).
    bool WaitSaid(const std::string &text, int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Read("program.err").find(text) == std::string::npos)
            if (Clock::now() > deadline || !program_.Alive())
                return false;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return true;
    }
    int ExitStatus()
    {
        return program_.Wait(20000) && WIFEXITED(program_.status) ? WEXITSTATUS(program_.status) : -1;
    }

    std::string Read(const std::string &name) { return testsupport::ReadFile((dir / name).string()); }

    fs::path dir, program, simulator;
    std::string display, window;
    testsupport::Firmware firmware;
    int switchedOn = 0;
    Process xserver;
    Process units[3];
    Process program_;   // ended first
};

// Under --label ask a unit heard without its label waits, says so, and gets
// the label scanned next; a label scanned before its unit is switched on goes
// to it at once. Each record carries its own unit's label.
TEST_F(StationEndToEnd, LabelsGoToTheUnitsTheyWereScannedFor)
{
    StartProgram("C.UTF-8", {"--label", "ask"});
    SwitchOn(1);
    ASSERT_TRUE(WaitSaid("scan the label", 20000)) << Read("program.err");
    EXPECT_TRUE(Records().empty()) << "a unit without its label was updated";
    Scan("SN-0001");
    ASSERT_TRUE(WaitRecords(1, 30000)) << Read("program.err");
    Scan("SN-0002");
    SwitchOn(2);
    ASSERT_TRUE(WaitRecords(2, 30000)) << Read("program.err");
    const std::vector<nlohmann::json> records = Records();
    ASSERT_EQ(records.size(), 2u);
    for (const nlohmann::json &record : records) {
        SCOPED_TRACE(record.dump());
        EXPECT_EQ(record.value("result", -1), 0);
        EXPECT_EQ(record.value("label", ""), record.value("position", "") == "A1" ? "SN-0001" : "SN-0002");
    }
    EXPECT_EQ(testsupport::ReadFile((dir / "image1.1.bin").string()),
              std::string(firmware.image.begin(), firmware.image.end()));
    // Nothing runs: Ctrl+Q closes without a question, and the status is the station's.
    ASSERT_TRUE(Keys(window, "ctrl+q"));
    EXPECT_EQ(ExitStatus(), 0) << Read("program.err");
}

// A position whose units fail three times in a row says "check this port",
// and not before the third.
TEST_F(StationEndToEnd, APortIsMarkedAfterThreeFailuresInARow)
{
    StartProgram("C.UTF-8", {});
    for (int unit = 1; unit <= 3; ++unit) {
        SCOPED_TRACE(unit);
        // The next unit is switched on after the port's quiet time (3 s):
        // one switched on sooner is told it was too soon.
        std::vector<std::string> faulty = {"--bad", "2:?"};
        if (unit > 1)
            faulty.insert(faulty.end(), {"--power-on-delay", "3500"});
        SwitchOn(1, faulty);
        ASSERT_TRUE(WaitRecords(static_cast<size_t>(unit), 30000)) << Read("program.err");
        EXPECT_NE(Records().back().value("result", 0), 0);
        SwitchOff(1);
        const bool marked = Read("program.err").find("check this port") != std::string::npos;
        if (unit < 3)
            EXPECT_FALSE(marked) << "marked after " << unit;
        else
            EXPECT_TRUE(WaitSaid("station: A1: failed (", 5000) && WaitSaid("check this port", 5000))
                << Read("program.err");
    }
    ASSERT_TRUE(Keys(window, "ctrl+q"));
    EXPECT_NE(ExitStatus(), 0);
}

// Closing while an update runs: the window asks, in the user's language;
// No changes nothing; Yes is the station's first stop: an update before its
// erase stops untouched, one past it runs to its end while the window stays,
// and the window closes when nothing runs any more.
TEST_F(StationEndToEnd, ClosingWhileAnUpdateRuns)
{
    struct Case {
        const char *name;
        const char *lang;
        std::vector<std::string> unit;   // the instrument's options
        const char *closeAt;             // what the trace says when Ctrl+Q is pressed
        const char *answer;              // the key that answers the question
        bool erased;                     // the instrument saw "ERASE"
        int result;                      // the unit's record
    };
    const Case cases[] = {
        {"past the erase, yes: runs to its end", "C.UTF-8", {"--line-rate"}, "transfer: ", "alt+y", true, 0},
        // Yes is "Ja" where the system has the German locale, else the toolkit's own "Yes".
        {"in German", "de_DE.UTF-8", {"--line-rate"}, "transfer: ", "alt+j alt+y", true, 0},
        {"before the erase, yes: stopped untouched", "C.UTF-8", {"--late", "BAUD:4000"}, "station: A1: running", "alt+y", false, 8},
        {"no: the update goes on and the window stays", "C.UTF-8", {"--line-rate"}, "transfer: ", "Return", true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDownRun();
        StartProgram(c.lang, {});
        SwitchOn(1, c.unit);
        ASSERT_TRUE(WaitSaid(c.closeAt, 30000)) << Read("program.err");
        ASSERT_TRUE(Keys(window, "ctrl+q"));
        const std::string box = WaitWindow("", 10000);
        ASSERT_FALSE(box.empty()) << "no question while the update runs";
        ASSERT_TRUE(Keys(box, c.answer));
        ASSERT_TRUE(WaitRecords(1, 60000)) << Read("program.err");
        const nlohmann::json record = Records().front();
        EXPECT_EQ(record.value("result", -1), c.result) << record.dump();
        const std::string arrived = Read("sim1." + std::to_string(switchedOn) + ".txt");
        EXPECT_EQ(arrived.find("ERASE") != std::string::npos, c.erased) << arrived << Read("program.err");
        const bool answeredYes = std::string(c.answer) != "Return";
        if (answeredYes) {
            EXPECT_EQ(ExitStatus(), c.result) << "the window did not close after the update's end";
        } else {
            EXPECT_TRUE(program_.Alive()) << "the window closed after No";
            ASSERT_TRUE(Keys(window, "ctrl+q"));
            EXPECT_EQ(ExitStatus(), 0);
        }
        if (c.erased) {
            EXPECT_EQ(testsupport::ReadFile((dir / ("image1." + std::to_string(switchedOn) + ".bin")).string()),
                      std::string(firmware.image.begin(), firmware.image.end()));
        }
    }
}

}  // namespace
