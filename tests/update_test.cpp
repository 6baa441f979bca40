// Whole update runs on the worker thread against the virtual instrument: one
// scenario per result code, the mended faults, and the protocol's edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/language.h"
#include "engine/filecheck.h"
#include "engine/sendcmd.h"
#include "engine/portinfo.h"
#include "engine/thread.h"
#include "platform/serial.h"
#include "sim/instrument.h"
#include "tests/support/firmware.h"
#include "tests/support/linemodels.h"
#include "tests/support/ports.h"
#include "tests/support/worker.h"

using namespace testsupport;

namespace {

// The compiled firmware and its derived files, made once per test program.
struct Files {
    Firmware fw;
    std::string mz, upperMot, mixedMz, bin, plainMz, damagedMz, truncatedMz, tinyMz;
    // The firmware as DOS tools and editors leave it: blank lines, blanks and
    // extra CRs at line ends, a final Ctrl-Z.
    std::string untidyMot, untidyMz;
    // Names of update files that are no regular files.
    std::string folderMot, fifoMz, deviceMot;
    Firmware lfOnly;
    std::string why;
};

const Files &TestFiles()
{
    static Files f = [] {
        Files f;
        f.fw = MakeCompiledFirmware(ScratchPath("fw.mot"), &f.why);
        if (f.fw.path.empty())
            return f;
        const std::string text = ReadFile(f.fw.path);
        f.mz = ScratchPath("fw.mz");
        GzipFile(f.fw.path, f.mz);
        f.upperMot = ScratchPath("FW.MOT");
        WriteFile(f.upperMot, text);
        f.mixedMz = ScratchPath("fw2.Mz");
        WriteFile(f.mixedMz, ReadFile(f.mz));
        f.bin = ScratchPath("fw.bin");
        WriteFile(f.bin, text);
        f.plainMz = ScratchPath("plain.mz");   // plain text under the gzip name
        WriteFile(f.plainMz, text);
        const std::string gz = ReadFile(f.mz);
        std::string damaged = gz;
        for (size_t i = gz.size() / 3; i < gz.size() / 3 + 16; ++i)
            damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
        f.damagedMz = ScratchPath("damaged.mz");
        WriteFile(f.damagedMz, damaged);
        f.truncatedMz = ScratchPath("truncated.mz");
        WriteFile(f.truncatedMz, gz.substr(0, gz.size() * 2 / 3));
        f.tinyMz = ScratchPath("tiny.mz");
        WriteFile(f.tinyMz, "\x1f\x8b");
        f.lfOnly = MakeSyntheticFirmware(ScratchPath("lf.mot"), 3000, 0x20000, true);
        std::string untidy = "  \t\r\n";
        int i = 0;
        for (const std::string &line : TextLines(text)) {
            untidy += line + (i % 3 == 0 ? " \t" : "") + (i % 4 == 1 ? "\r\r\n" : "\r\n");
            untidy += i % 5 == 2 ? "\r\n" : i % 7 == 3 ? " \t \r\n" : "";
            ++i;
        }
        untidy += "\n\x1A";
        f.untidyMot = ScratchPath("untidy.mot");
        WriteFile(f.untidyMot, untidy);
        f.untidyMz = ScratchPath("untidy.mz");
        GzipFile(f.untidyMot, f.untidyMz);
        f.folderMot = ScratchPath("folder.mot");
        mkdir(f.folderMot.c_str(), 0755);
        f.fifoMz = ScratchPath("pipe.mz");
        mkfifo(f.fifoMz.c_str(), 0644);
        f.deviceMot = ScratchPath("null.mot");
        symlink("/dev/null", f.deviceMot.c_str());
        return f;
    }();
    return f;
}

// One record, more text than an update may hold (blank lines, so that it costs
// no memory), the end record; made by the tests that need it.
const std::string &OversizeMz()
{
    static const std::string path = [] {
        const std::vector<std::string> lines = TextLines(ReadFile(TestFiles().fw.path));
        const std::string mz = ScratchPath("oversize.mz");
        RunCommand("{ printf '%s\\r\\n' '" + lines[1] + "'; yes \"$(printf '%999s')\" | head -n " +
                   std::to_string(kMaxUpdateText / 1000 + 2) + "; printf '%s\\r\\n' '" + lines.back() +
                   "'; } | gzip -1 -n > '" + mz + "'");
        return mz;
    }();
    return path;
}

// "2HH:MM:SS" followed by suffix.
bool IsTimeText(const std::string &text, const std::string &suffix)
{
    const char *shape = "2dd:dd:dd";
    if (text.size() != 9 + suffix.size() || text.compare(9, std::string::npos, suffix) != 0)
        return false;
    for (int i = 0; i < 9; ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i])
            return false;
    return true;
}

// The line under a failure's final message, by what became of the instrument.
const std::string kUnchanged = "The instrument's firmware is unchanged.\n";
const std::string kErased =
    "The instrument was erased and needs a complete update: switch it off and on, and run the update again.\n";
const std::string kLowerRate = "No answer at the new transfer rate: try a lower rate (-r, the settings).\n";

struct Scenario {
    const char *name;
    std::string file;
    int rate = 115200;
    bool german = false;
    sim::Config config;
    int result = 0;
    std::vector<std::string> states;   // state texts expected, in this order, exactly
    std::string port = "com1";
};

std::vector<std::string> States(bool german, std::initializer_list<std::pair<const char *, const char *>> texts)
{
    std::vector<std::string> out;
    for (const auto &t : texts)
        out.push_back(german ? t.second : t.first);
    return out;
}

class UpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(TestFiles().fw.path.empty()) << TestFiles().why;
        UseGerman = false;
        Language = 1;
    }
    void TearDown() override
    {
        UseGerman = false;
        Language = 1;
    }

    // Starts the instrument on com1 (every other port name points nowhere).
    void StartInstrument(sim::Config config)
    {
        config.powerOn = false;   // the scan has already had the power-on text
        instrument = std::make_unique<sim::Instrument>(config);
        ASSERT_EQ(0, instrument->Start());
        PointPorts({{1, instrument->SlavePath()}});
    }

    UpdateOutcome Run(const Scenario &s, UpdateRun run = UpdateRun())
    {
        StartInstrument(s.config);
        UseGerman = s.german;
        Language = s.german ? 2 : 1;
        run.file = s.file;
        run.rate = s.rate;
        run.port = s.port;
        UpdateOutcome out = RunUpdate(run);
        // The run closed its port: another opener gets it at once.
        portFree = -1;
        if (!instrument->Closed()) {
            wxSerialPort again;
            portFree = again.Open(s.port.c_str()) == 0;
        }
        instrument->Stop();
        return out;
    }

    // What every run must show: its end, its texts, its progress within bounds.
    void ExpectOutcome(const Scenario &s, const UpdateOutcome &out)
    {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(out.finished);
        EXPECT_EQ(s.result, out.result);
        EXPECT_FALSE(out.runningAfterFinished);
        EXPECT_EQ(s.states, out.States());
        for (size_t i = 1; i < out.progressSeen.size(); ++i)
            EXPECT_LE(out.progressSeen[i - 1], out.progressSeen[i]);
        for (int p : out.progressSeen) {
            EXPECT_GE(p, 0);
            EXPECT_LE(p, 100);
        }
        if (s.result != 3) {
            EXPECT_NE(0, portFree);
        }
    }

    std::vector<sim::Received> Commands() const { return instrument->Commands(); }
    int CountCommand(const std::string &text) const
    {
        auto c = Commands();
        return static_cast<int>(std::count_if(c.begin(), c.end(),
                                              [&](const sim::Received &r) { return r.text == text; }));
    }
    bool AnyData() const
    {
        for (const auto &r : Commands())
            if (!r.text.empty() && r.text[0] == 'S')
                return true;
        return false;
    }

    std::unique_ptr<sim::Instrument> instrument;
    int portFree = -1;   // 1 when the port could be opened after the run, -1 not tried
};

// A whole update: the texts, the rate switch, the image and the time texts.
void ExpectComplete(const Scenario &s, const UpdateOutcome &out, const sim::Instrument &instrument,
                    const Firmware &fw, const char *baudCommand)
{
    SCOPED_TRACE(s.name);
    EXPECT_EQ(100, out.progress);
    EXPECT_EQ(fw.image, instrument.FlashImage());
    EXPECT_EQ(fw.base, instrument.FlashBase());
    EXPECT_EQ(0, instrument.ChecksumErrors());
    EXPECT_EQ(1, instrument.Erased());
    EXPECT_TRUE(instrument.Started());
    EXPECT_EQ(s.rate, instrument.Rate());

    // The commands apart from the data lines, with the rate each arrived at.
    std::vector<std::pair<std::string, int>> commands;
    std::vector<std::string> data;
    for (const auto &r : instrument.Commands()) {
        EXPECT_EQ(r.rate, r.hostRate) << r.text;
        if (!r.text.empty() && r.text[0] == 'S')
            data.push_back(r.text);
        else
            commands.emplace_back(r.text, r.rate);
    }
    std::vector<std::pair<std::string, int>> expected = {{"#", 19200}};
    if (baudCommand) {
        expected.emplace_back(baudCommand, 19200);
        expected.emplace_back("#", s.rate);
    }
    expected.emplace_back("ERASE", s.rate);
    expected.emplace_back("GO", s.rate);
    EXPECT_EQ(expected, commands);
    // Each record exactly once and whole (no resend in these runs).
    EXPECT_EQ(TextLines(ReadFile(fw.path)), data);

    char portLine[64];
    std::snprintf(portLine, sizeof portLine, "0%s %d 8N1", s.port.c_str(), s.rate);
    EXPECT_TRUE(out.Has(portLine)) << portLine;
    // Time texts: estimates as "2HH:MM:SS", and last the total.
    ASSERT_FALSE(out.messages.empty());
    EXPECT_TRUE(IsTimeText(out.messages.back(), s.german ? " insg." : " total")) << out.messages.back();
    for (size_t i = 0; i + 1 < out.messages.size(); ++i)
        if (out.messages[i][0] == '2') {
            EXPECT_TRUE(IsTimeText(out.messages[i], "")) << out.messages[i];
        }
}

Scenario Complete(const char *name, const std::string &file, int rate, bool german, bool compressed)
{
    Scenario s;
    s.name = name;
    s.file = file;
    s.rate = rate;
    s.german = german;
    s.states = States(german, {{"3Erase flash memory", "3Lösche QD9 Firmware"},
                               {compressed ? "3transfer compressed data" : "3transfer data",
                                compressed ? "3Übertrage komprimierte Daten" : "3Daten werden übertragen"},
                               {"3Start qd9", "3Starte qd9"},
                               {"3all data transfered", "3alle Daten übertragen"}});
    if (rate != 19200)
        s.states.insert(s.states.begin(), german ? "3Setze Übertragungsrate" : "3Set transfer rate");
    return s;
}

}  // namespace

// The issue's goal: the compiled firmware, on the worker, at 115200 after the switch.
TEST_F(UpdateTest, Code0WholeUpdateAt115200)
{
    const Files &f = TestFiles();
    Scenario s = Complete("mot at 115200", f.fw.path, 115200, false, false);
    UpdateOutcome out = Run(s);
    ExpectOutcome(s, out);
    ExpectComplete(s, out, *instrument, f.fw, "BAUDD");
}

TEST_F(UpdateTest, Code0EveryFormAndRate)
{
    const Files &f = TestFiles();
    const struct {
        Scenario s;
        const char *baud;
    } cases[] = {
        {Complete("mz at 38400, German", f.mz, 38400, true, true), "BAUDB"},
        {Complete("MOT upper case at 57600", f.upperMot, 57600, false, false), "BAUDC"},
        {Complete(".Mz mixed case at 19200: no switch", f.mixedMz, 19200, true, true), nullptr},
        // A .mz that holds plain text: its trailer "length" is four text bytes.
        {Complete("plain text under .mz", f.plainMz, 115200, false, true), "BAUDD"},
        // The instrument gets the records alone, the progress still counts every character.
        {Complete("untidy mot: blank lines, blanks, CR CR LF, Ctrl-Z", f.untidyMot, 115200, false, false), "BAUDD"},
        {Complete("untidy mz", f.untidyMz, 57600, false, true), "BAUDC"},
    };
    for (const auto &c : cases) {
        UpdateOutcome out = Run(c.s);
        ExpectOutcome(c.s, out);
        ExpectComplete(c.s, out, *instrument, f.fw, c.baud);
        EXPECT_EQ(100, *std::max_element(out.progressSeen.begin(), out.progressSeen.end()));
    }
}

// Records with bare LF line ends arrive whole: no NUL, no stale buffer bytes.
TEST_F(UpdateTest, LfOnlyLinesArriveIntact)
{
    const Files &f = TestFiles();
    Scenario s = Complete("LF-only mot", f.lfOnly.path, 57600, false, false);
    UpdateOutcome out = Run(s);
    ExpectOutcome(s, out);
    ExpectComplete(s, out, *instrument, f.lfOnly, "BAUDC");
}

TEST_F(UpdateTest, InstrumentRepliesThatStillSucceed)
{
    const Files &f = TestFiles();
    {
        // "?" after the erase: the transfer starts as after "*".
        Scenario s = Complete("? to ERASE", f.fw.path, 19200, false, false);
        s.config.eraseReply = '?';
        UpdateOutcome out = Run(s);
        ExpectOutcome(s, out);
        ExpectComplete(s, out, *instrument, f.fw, nullptr);
    }
    {
        // "!" twice to the third line: it goes out three times, the run goes on.
        Scenario s = Complete("! twice", f.fw.path, 19200, false, false);
        s.config.bangLine = 3;
        s.config.bangCount = 2;
        UpdateOutcome out = Run(s);
        ExpectOutcome(s, out);
        const std::string third = TextLines(ReadFile(f.fw.path))[2];
        EXPECT_EQ(3, CountCommand(third));
        EXPECT_EQ(f.fw.image, instrument->FlashImage());
        EXPECT_TRUE(instrument->Started());
    }
}

// Failures that end quickly, with their texts and what the instrument got.
TEST_F(UpdateTest, FailuresBeforeTheErase)
{
    const Files &f = TestFiles();
    auto failing = [](const char *name, const std::string &file, int rate, bool german, int result,
                      std::vector<std::string> states) {
        Scenario s;
        s.name = name;
        s.file = file;
        s.rate = rate;
        s.german = german;
        s.result = result;
        s.states = std::move(states);
        return s;
    };
    const std::vector<std::string> invalid = {"3file length fails"};
    std::vector<Scenario> cases = {
        failing("1 missing file", ScratchPath("missing.mot"), 115200, false, 1, {"3open fails"}),
        failing("1 missing file, German", ScratchPath("missing.mz"), 115200, true, 1, {"3Kann Datei nicht öffnen"}),
        failing("2 damaged mz", f.damagedMz, 115200, false, 2, invalid),
        failing("2 truncated mz", f.truncatedMz, 115200, false, 2, invalid),
        failing("2 file under 4 bytes, German", f.tinyMz, 115200, true, 2, {"3ungültige Datei"}),
        failing("3 port cannot be opened", f.fw.path, 115200, false, 3, {"3cannot open given port"}),
        failing("3 German", f.fw.path, 115200, true, 3, {"3Kann ser. Port nicht öffnen"}),
        failing("4 # answered ?", f.fw.path, 115200, true, 4, {"3Übertragungsfehler"}),
        failing("5 rate the port refuses", f.fw.path, 12345, false, 5, {"3Set transfer rate", "3cannot set baudrate"}),
        failing("5 German", f.fw.path, 12345, true, 5, {"3Setze Übertragungsrate", "3ungültige Baudrate"}),
        failing("6 BAUD answered ?", f.fw.path, 57600, true, 6, {"3Setze Übertragungsrate", "3Baudrate nicht umschaltbar"}),
        failing("10 bin file", f.bin, 115200, false, 10, {}),
        failing("1 folder named .mot", f.folderMot, 115200, false, 1, {"3open fails"}),
        failing("1 fifo named .mz", f.fifoMz, 115200, false, 1, {"3open fails"}),
        failing("1 device named .mot, German", f.deviceMot, 115200, true, 1, {"3Kann Datei nicht öffnen"}),
    };
    cases[5].port = cases[6].port = "com2";
    cases[7].config.hashReply = '?';
    cases[10].config.baudReply = '?';
    for (const auto &s : cases) {
        SCOPED_TRACE(s.name);
        UpdateOutcome out = Run(s);
        ExpectOutcome(s, out);
        EXPECT_EQ(0, out.progress);
        EXPECT_EQ(0, instrument->Erased());
        EXPECT_EQ(0, CountCommand("ERASE"));
        EXPECT_EQ(0, CountCommand("GO"));
        EXPECT_EQ(s.result == 3 ? 0 : 1, CountCommand("#"));
        EXPECT_FALSE(out.erased);
        EXPECT_EQ(s.result == 10 ? "" : kUnchanged, out.detail);
        if (s.result == 5)
            EXPECT_EQ(1, CountCommand("BAUDA"));   // the instrument was told, the port refused
        else
            EXPECT_EQ(s.result == 6 ? 1 : 0, CountCommand("BAUDC") + CountCommand("BAUDD"));
        if (s.result == 10) {
            EXPECT_TRUE(out.messages.empty());
        }
    }
}

TEST_F(UpdateTest, FailuresAfterTheErase)
{
    const Files &f = TestFiles();
    auto states = [](std::initializer_list<const char *> tail) {
        std::vector<std::string> s = {"3Set transfer rate", "3Erase flash memory"};
        s.insert(s.end(), tail.begin(), tail.end());
        return s;
    };
    Scenario bad;
    bad.name = "7 data line answered ?";
    bad.file = f.fw.path;
    bad.config.badLine = 4;
    bad.result = 7;
    bad.states = states({"3transfer data", "3data transfer interrupted"});
    Scenario gone;
    gone.name = "7 device gone in the erase wait";
    gone.file = f.fw.path;
    gone.config.eraseMs = 1000;
    gone.config.disconnectInErase = true;
    gone.result = 7;
    gone.states = states({"3no response"});
    Scenario go;
    go.name = "9 GO answered ?";
    go.file = f.fw.path;
    go.config.goReply = '?';
    go.result = 9;
    go.states = states({"3transfer data", "3Start qd9", "3start failed"});
    for (const Scenario *s : {&bad, &gone, &go}) {
        TraceLines trace;
        UpdateRun run;
        run.trace = &trace;
        UpdateOutcome out = Run(*s, run);
        ExpectOutcome(*s, out);
        EXPECT_FALSE(instrument->Started());
        // Only the line that went away is named as lost.
        EXPECT_EQ(s == &gone, trace.Text().find("port gone: ") != std::string::npos) << trace.Text();
        EXPECT_TRUE(out.erased);
        EXPECT_EQ(s == &gone ? out.lineLoss : kErased, out.detail);
    }
}

// A damaged file never reaches the instrument: no rate switch, no erase, no "GO".
TEST_F(UpdateTest, DamagedFileErasesNothing)
{
    const Files &f = TestFiles();
    for (const std::string &file : {f.damagedMz, f.truncatedMz}) {
        Scenario s;
        s.name = "damaged";
        s.file = file;
        s.result = 2;
        s.states = {"3file length fails"};
        UpdateOutcome out = Run(s);
        ExpectOutcome(s, out);
        std::vector<std::string> texts;
        for (const auto &r : Commands())
            texts.push_back(r.text);
        EXPECT_EQ(std::vector<std::string>{"#"}, texts);
        EXPECT_TRUE(out.messages == std::vector<std::string>{"3file length fails"});
    }
}

// Every line is checked before the erase: one bad line in an otherwise good
// file ends the run with code 2, and the instrument hears nothing but "#".
TEST_F(UpdateTest, DamagedLineErasesNothing)
{
    const Files &f = TestFiles();
    const std::vector<std::string> lines = TextLines(ReadFile(f.fw.path));
    ASSERT_GT(lines.size(), 12u);
    // The file with line `at` (1-based) replaced by `with` (several lines, or none).
    auto edited = [&](size_t at, std::vector<std::string> with) {
        std::string text;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i + 1 == at) {
                for (const std::string &w : with)
                    text += w + "\r\n";
            } else {
                text += lines[i] + "\r\n";
            }
        }
        return text;
    };
    auto flip = [](std::string line, size_t at) {
        line[at] = line[at] == '0' ? '1' : '0';
        return line;
    };
    const std::string line5 = lines[4], line6 = lines[5], line7 = lines[6];
    std::string recount = line6;
    recount.replace(2, 2, "FF");
    std::string badSum = line7;
    badSum.replace(badSum.size() - 2, 2, badSum.compare(badSum.size() - 2, 2, "00") == 0 ? "01" : "00");
    std::string nonHex = lines[7];
    nonHex[14] = 'x';
    const std::string first = lines[0];
    // The end record, and an S5 that counts one data record too many.
    const std::string end = lines.back();
    const long dataRecords = static_cast<long>(lines.size()) - 2;
    char s5[16];
    std::snprintf(s5, sizeof s5, "S503%04lX", dataRecords + 1);
    unsigned sum = 3 + ((dataRecords + 1) >> 8) + ((dataRecords + 1) & 0xFF);
    std::snprintf(s5 + 8, sizeof s5 - 8, "%02X", ~sum & 0xFFu);

    struct Damage {
        const char *name;
        std::string text;
        std::string debug;   // the debug line naming the fault
        bool compressed = false;
        std::string file = "";   // a file made beforehand instead of the text
    };
    // srec_cat without a start address writes no end record.
    const std::string startless = ScratchPath("startless.mot");
    ASSERT_EQ(0, RunCommand("srec_cat '" + f.fw.path + ".build.bin' -binary -offset 0x10000 -o '" + startless +
                            "' -motorola"));
    const std::string startlessText = ReadFile(startless);
    const std::string startlessFault = "line " + std::to_string(TextLines(startlessText).size()) +
                                       ": no end record: the file may be cut short";
    std::string whole, cut;
    for (size_t i = 0; i < lines.size(); ++i) {
        whole += lines[i] + "\r\n";
        if (i + 1 < lines.size())
            cut += lines[i] + "\r\n";
    }
    const std::string noEnd = "line " + std::to_string(lines.size() - 1) + ": no end record: the file may be cut short";
    const std::string joined = "line " + std::to_string(lines.size() + 1) + ": S0 record after the end record";
    char checksum[64];
    std::snprintf(checksum, sizeof checksum, "checksum %s, computed %s", badSum.substr(badSum.size() - 2).c_str(),
                  line7.substr(line7.size() - 2).c_str());
    std::vector<Damage> cases = {
        {"flipped hex digit", edited(5, {flip(line5, 20)}), "line 5: checksum "},
        {"wrong count", edited(6, {recount}), "line 6: count FF, "},
        {"bad checksum", edited(7, {badSum}), std::string("line 7: ") + checksum},
        {"non-hex character", edited(8, {nonHex}), "line 8: 'x' at column 15 is no hex digit"},
        {"S4 record", edited(9, {"S4030000FC", lines[8]}), "line 9: S4 records are not allowed"},
        {"line cut short", edited(11, {lines[10].substr(0, 20)}), "line 11: count "},
        {"no data record", first + "\r\n" + end + "\r\n", "line 2: no data record"},
        {"S5 count disagreeing", edited(lines.size(), {s5, end}), std::string("line ") +
             std::to_string(lines.size()) + ": S5 count " + std::to_string(dataRecords + 1) + ", " +
             std::to_string(dataRecords) + " data records before it"},
        {"empty file", "", "line 1: empty file, no data record"},
        {"flipped hex digit, compressed", edited(5, {flip(line5, 20)}), "line 5: checksum ", true},
        // A half-copied download cut at a line end, and two files joined with cat.
        {"cut at a line end: no end record", cut, noEnd},
        {"cut at a line end, compressed", cut, noEnd, true},
        {"two files joined", whole + whole, joined},
        {"two files joined, compressed", whole + whole, joined, true},
        {"srec_cat without a start address", startlessText, startlessFault},
        // The line that goes beyond the limit: after the first record, lines of 1000 characters.
        {"more text than an update may hold", "", "line " +
             std::to_string(2 + (kMaxUpdateText - static_cast<int64_t>(lines[1].size() + 2)) / 1000) + ": more than " + std::to_string(kMaxUpdateText) + " characters of text, too large", true, OversizeMz()},
    };
    int n = 0;
    for (const Damage &d : cases) {
        SCOPED_TRACE(d.name);
        const std::string mot = ScratchPath("damaged" + std::to_string(n++) + ".mot");
        ASSERT_TRUE(WriteFile(mot, d.text));
        Scenario s;
        s.name = d.name;
        s.file = mot;
        if (!d.file.empty()) {
            s.file = d.file;
        } else if (d.compressed) {
            s.file = mot.substr(0, mot.size() - 4) + ".mz";
            ASSERT_TRUE(GzipFile(mot, s.file));
        }
        s.result = 2;
        s.states = {"3file length fails"};
        std::string debug;
        {
            DebugCapture capture;
            UpdateOutcome out = Run(s);
            debug = capture.Text();
            ExpectOutcome(s, out);
            EXPECT_EQ(std::vector<std::string>{"3file length fails"}, out.messages);
        }
        std::vector<std::string> texts;
        for (const auto &r : Commands())
            texts.push_back(r.text);
        EXPECT_EQ(std::vector<std::string>{"#"}, texts);   // no rate switch, no "ERASE"
        EXPECT_EQ(0, instrument->Erased());
        EXPECT_NE(std::string::npos, debug.find("update file: " + d.debug)) << debug;
    }
}

// What objcopy and srec_cat write goes through unchanged: S0 headers, S1/S2/S3
// data, S5 counts, S7/S8/S9 ends, records up to 250 data bytes, either letter
// case, CR LF or LF. (srec_cat writes the end record only when given a start
// address; without one the file is refused, as one cut short.)
TEST_F(UpdateTest, ToolWrittenFilesUpdateToTheFirmware)
{
    const Files &f = TestFiles();
    const std::string object = f.fw.path + ".build.o", image = f.fw.path + ".build.bin";
    struct Tool {
        const char *name;
        std::string command;   // writes the file named by $OUT
        uint32_t base = 0x10000;
        int rate = 115200;
    } tools[] = {
        {"objcopy, default records", "objcopy -O srec -j .text --change-section-address .text=0x10000 '" + object +
                                         "' \"$OUT\""},
        {"srec_cat, S2 with S5 and S8", "srec_cat '" + image + "' -binary -offset 0x10000 "
                                        "-execution-start-address=0x10000 -o \"$OUT\" -motorola"},
        {"srec_cat, S3 of 250 bytes with S5 and S7, CR LF",
         "srec_cat '" + image + "' -binary -offset 0x10000 -execution-start-address=0x10000 -o \"$OUT\" "
         "-motorola -address-length=4 -obs=250 -crlf", 0x10000, 57600},
        {"srec_cat, S1 with S5 and S9", "srec_cat '" + image + "' -binary -offset 0x100 -execution-start-address=0x100 "
                                        "-o \"$OUT\" -motorola", 0x100,
         19200},
    };
    auto lowerHex = [](std::string text) {
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] != 'S')
                text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        return text;
    };
    int n = 0;
    for (const Tool &t : tools) {
        const std::string out = ScratchPath("tool" + std::to_string(n++) + ".mot");
        ASSERT_EQ(0, RunCommand("OUT='" + out + "'; " + t.command)) << t.command;
        const std::string text = ReadFile(out);
        const std::string lower = out + ".lower.mot", lf = out + ".lf.mot";
        ASSERT_TRUE(WriteFile(lower, lowerHex(text)));
        ASSERT_TRUE(WriteFile(lf, StripCarriageReturns(text)));
        for (const std::string &file : {out, lower, lf}) {
            Firmware fw = f.fw;
            fw.path = file;
            fw.base = t.base;
            const std::string label = std::string(t.name) + (file == lower ? ", lower case" : file == lf ? ", LF" : "");
            Scenario s = Complete(label.c_str(), file, t.rate, false, false);
            const char *baud = t.rate == 115200 ? "BAUDD" : t.rate == 57600 ? "BAUDC" : nullptr;
            UpdateOutcome result = Run(s);
            ExpectOutcome(s, result);
            ExpectComplete(s, result, *instrument, fw, baud);
        }
    }
}

// The file is cut, deleted or replaced after the check, while the instrument
// erases (a USB stick pulled, a download started again): the transfer sends
// what was checked, and the instrument gets the whole firmware.
TEST_F(UpdateTest, FileChangedAfterTheCheckIsNotReadAgain)
{
    const Files &f = TestFiles();
    enum Change { CUT, DELETE, REPLACE };
    for (const bool compressed : {false, true}) {
        for (const Change change : {CUT, DELETE, REPLACE}) {
            const std::string file = ScratchPath("changing" + std::to_string(change) + (compressed ? ".mz" : ".mot"));
            ASSERT_TRUE(WriteFile(file, ReadFile(compressed ? f.mz : f.fw.path)));
            Scenario s = Complete(compressed ? "mz changed" : "mot changed", file, 19200, false, compressed);
            s.config.eraseMs = 1000;
            UpdateRun run;
            bool changed = false;
            run.onPoll = [&](UpdateThread &, const std::vector<std::string> &messages) {
                if (changed || std::find(messages.begin(), messages.end(), "3Erase flash memory") == messages.end())
                    return;
                changed = true;
                if (change == CUT)
                    ASSERT_EQ(0, truncate(file.c_str(), 300));
                else if (change == DELETE)
                    ASSERT_EQ(0, unlink(file.c_str()));
                else
                    ASSERT_TRUE(WriteFile(file, "S9030000FC\r\n"));
            };
            UpdateOutcome out = Run(s, run);
            ASSERT_TRUE(changed);
            ExpectOutcome(s, out);
            ExpectComplete(s, out, *instrument, f.fw, nullptr);
        }
    }
}

// The exit button's stop (StopAndWait) in each phase. Before "ERASE" has gone
// out it erases nothing; after it the run ends at the next record. A stop never
// waits out a reply that does not come: at most a moment for one on its way.
TEST_F(UpdateTest, Code8Stops)
{
    const Files &f = TestFiles();
    const std::string slow = ScratchPath("slow.mot");
    const Firmware slowFw = MakeSyntheticFirmware(slow, 32 * 400);
    ASSERT_FALSE(slowFw.path.empty());
    const std::vector<std::string> lines = TextLines(ReadFile(f.fw.path));
    // When to stop, from what the worker posted and what the instrument received.
    using When = std::function<bool(const UpdateThread &, const std::vector<std::string> &)>;
    auto posted = [](const char *text) {
        return [text](const UpdateThread &, const std::vector<std::string> &m) {
            return std::find(m.begin(), m.end(), text) != m.end();
        };
    };
    auto received = [this](const std::string &text, int count) {
        return [this, text, count](const UpdateThread &, const std::vector<std::string> &) {
            return CountCommand(text) >= count;
        };
    };
    struct Stop {
        const char *name;
        std::string file;
        int rate;
        sim::Config config;
        When when;
        std::vector<std::string> states;
        bool erased;           // "ERASE" reached the instrument
        const char *debug;     // in the debug output
        int result = 8;
        bool german = false;
    };
    sim::Config lateHash, lateBaud, silentHashAfterSwitch, longErase, slowLines, silentLine, lateLastLine;
    lateHash.replyDelayMs = 5000;
    lateHash.delayOn = "#";
    lateBaud.replyDelayMs = 5000;
    lateBaud.delayOn = "BAUD";
    silentHashAfterSwitch.silentHashAfterSwitch = true;
    longErase.eraseMs = 60000;
    slowLines.replyDelayMs = 5;
    silentLine.silentLine = 5;
    lateLastLine.replyDelayMs = kStopGraceMs / 3;
    lateLastLine.delayOn = lines.back();
    const std::vector<Stop> stops = {
        {"while the file is checked", OversizeMz(), 19200, {}, received("#", 1), {}, false,
         "update file check stopped at line "},
        {"while the first # is awaited", f.fw.path, 115200, lateHash, received("#", 1), {}, false,
         "SendCmd stopped!\nSendCmd timeout!\nstopped before the erase\n"},
        {"while Set transfer rate is shown, mot", f.fw.path, 115200, {}, posted("3Set transfer rate"),
         {"3Set transfer rate"}, false, "stopped before the erase\n"},
        {"while Set transfer rate is shown, mz", f.mz, 38400, {}, posted("3Set transfer rate"),
         {"3Set transfer rate"}, false, "stopped before the erase\n"},
        {"while the rate switch is awaited", f.fw.path, 57600, lateBaud, received("BAUDC", 1), {"3Set transfer rate"},
         false, "SendCmd stopped!\n"},
        {"while # at the new rate is awaited", f.mz, 115200, silentHashAfterSwitch, received("#", 2),
         {"3Set transfer rate"}, false, "SendCmd stopped!\n"},
        {"in the erase wait, German", f.fw.path, 115200, longErase, received("ERASE", 1),
         {"3Setze Übertragungsrate", "3Lösche QD9 Firmware", "3Löschen unterbrochen"}, true, "", 8, true},
        {"in the line loop", slow, 19200, slowLines,
         [](const UpdateThread &t, const std::vector<std::string> &) { return t.GetProgress() >= 10; },
         {"3Erase flash memory", "3transfer data"}, true, "thread destroyed\n"},
        {"while a line's reply that never comes is awaited", f.fw.path, 19200, silentLine, received(lines[4], 1),
         {"3Erase flash memory", "3transfer data"}, true, "SendCmd stopped!\nSendCmd timeout!\nthread destroyed\n"},
        // A reply on its way still counts: the last line is confirmed and "GO" follows.
        {"while the last line's reply is on its way", f.fw.path, 19200, lateLastLine, received(lines.back(), 1),
         {"3Erase flash memory", "3transfer data", "3Start qd9", "3all data transfered"}, true, "", 0},
    };
    for (const Stop &stop : stops) {
        SCOPED_TRACE(stop.name);
        Scenario s;
        s.name = stop.name;
        s.file = stop.file;
        s.rate = stop.rate;
        s.config = stop.config;
        s.result = stop.result;
        s.states = stop.states;
        s.german = stop.german;
        UpdateRun run;
        long long stopMs = -1;
        run.onPoll = [&](UpdateThread &thread, const std::vector<std::string> &messages) {
            if (thread.StopRequested() || !stop.when(thread, messages))
                return;
            const auto begin = std::chrono::steady_clock::now();
            thread.StopAndWait();
            stopMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin)
                         .count();
        };
        std::string debug;
        UpdateOutcome out;
        {
            DebugCapture capture;
            out = Run(s, run);
            debug = capture.Text();
        }
        ExpectOutcome(s, out);
        ASSERT_GE(stopMs, 0) << "no stop requested";
        // Within a second or so, never the 20 s of a reply or the 5 s of these late ones.
        EXPECT_LT(stopMs, 3000);
        EXPECT_EQ(stop.erased ? 1 : 0, CountCommand("ERASE"));
        EXPECT_EQ(stop.result == 0 ? 1 : 0, CountCommand("GO"));
        if (!stop.erased) {
            EXPECT_FALSE(AnyData());
            EXPECT_EQ(0, out.progress);
        }
        EXPECT_NE(std::string::npos, debug.find(stop.debug)) << debug;
        // The worker knows whether "ERASE" went out, and the end says so.
        EXPECT_EQ(stop.erased, out.erased);
        EXPECT_EQ(stop.result == 0 ? "" : stop.erased ? kErased : kUnchanged, out.detail);
    }
}

// One object started again after its run has ended runs the whole update
// again, whether its first run went through the erase or was stopped before it.
TEST_F(UpdateTest, OneObjectStartedTwiceUpdatesTwice)
{
    const Firmware fw = MakeSyntheticFirmware(ScratchPath("twice.mot"), 4000);
    ASSERT_FALSE(fw.path.empty());
    auto waitFinished = [](const UpdateThread &t) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!t.IsFinished() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return t.IsFinished() != 0;
    };
    const struct {
        const char *name;
        bool stopFirst;   // the first run stopped before its erase
        int firstResult;
    } cases[] = {
        {"the first run updated", false, 0},
        {"the first run stopped before the erase", true, 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UpdateThread thread(UpdateJob{fw.path, "com1", "", 19200, nullptr, nullptr, nullptr});
        StartInstrument({});
        thread.Start();
        if (c.stopFirst) {
            EXPECT_TRUE(thread.StopBeforeErase());
        }
        ASSERT_TRUE(waitFinished(thread));
        EXPECT_EQ(c.firstResult, thread.GetResult());
        EXPECT_EQ(c.stopFirst ? 0 : 1, instrument->Erased());
        instrument->Stop();

        StartInstrument({});
        thread.Start();
        ASSERT_TRUE(waitFinished(thread));
        EXPECT_EQ(0, thread.GetResult());
        EXPECT_EQ(1, instrument->Erased());
        EXPECT_TRUE(instrument->Started());
        EXPECT_EQ(fw.image, instrument->FlashImage());
        instrument->Stop();
    }
}

// A transfer that lasts a few seconds posts estimates, at most one a second.
TEST_F(UpdateTest, RemainingTimeIsEstimatedOncePerSecond)
{
    const std::string mot = ScratchPath("estimate.mot");
    const Firmware fw = MakeSyntheticFirmware(mot, 32 * 500);
    ASSERT_FALSE(fw.path.empty());
    Scenario s = Complete("slow lines", mot, 19200, false, false);
    s.config.replyDelayMs = 6;
    UpdateOutcome out = Run(s);
    ExpectOutcome(s, out);
    ExpectComplete(s, out, *instrument, fw, nullptr);
    int estimates = 0;
    for (const auto &m : out.messages)
        estimates += m[0] == '2' && m.find(' ') == std::string::npos;
    EXPECT_GE(estimates, 1);
    EXPECT_LE(estimates, out.elapsedMs / 1000 + 1);
}

// The runs that wait out the 20 s limit, each a test of its own.
class SilentInstrumentTest : public UpdateTest {
protected:
    void ExpectTimeout(Scenario s, bool erased)
    {
        UpdateRun run;
        run.deadlineMs = 90000;
        s.file = TestFiles().fw.path;
        UpdateOutcome out = Run(s, run);
        ExpectOutcome(s, out);
        EXPECT_GE(out.elapsedMs, 20000);
        EXPECT_EQ(erased ? 1 : 0, CountCommand("ERASE"));
        EXPECT_FALSE(instrument->Started());
        lastDetail = out.detail;
        lastErased = out.erased;
    }
    std::string lastDetail;   // the lines under the final message, in English
    bool lastErased = false;
};

TEST_F(SilentInstrumentTest, Code4NoReplyToHash)
{
    Scenario s;
    s.name = "silent #";
    s.config.silentHash = true;
    s.result = 4;
    s.states = {"3Communication error"};
    ExpectTimeout(s, false);
    EXPECT_EQ(kUnchanged, lastDetail);
}

TEST_F(SilentInstrumentTest, Code6NoReplyToBaud)
{
    Scenario s;
    s.name = "silent BAUDD";
    s.config.silentBaud = true;
    s.result = 6;
    s.states = {"3Set transfer rate", "3cannot switch baudrate"};
    ExpectTimeout(s, false);
    EXPECT_EQ(19200, instrument->Rate());
    EXPECT_EQ(kUnchanged, lastDetail);
}

TEST_F(SilentInstrumentTest, Code7NoHashAtTheNewRate)
{
    Scenario s;
    s.name = "silent # after the switch";
    s.german = true;
    s.config.silentHashAfterSwitch = true;
    s.result = 7;
    s.states = {"3Setze Übertragungsrate", "3Gerät antwortet nicht"};
    ExpectTimeout(s, false);
    EXPECT_EQ(115200, instrument->Rate());
    // Nothing erased, and a lower rate may carry where this one did not.
    EXPECT_EQ(kLowerRate + kUnchanged, lastDetail);
}

// The line takes no "ERASE" (its output held) for the 60 s the writing may
// take: no data line may follow a command that did not go out.
TEST_F(SilentInstrumentTest, Code7EraseThatDoesNotGoOut)
{
    Scenario s;
    s.name = "ERASE held";
    s.rate = 19200;
    s.config.holdAfter = "#";
    s.result = 7;
    s.states = {"3Erase flash memory", "3no response"};
    DebugCapture debug;
    ExpectTimeout(s, false);
    EXPECT_FALSE(AnyData());
    EXPECT_NE(std::string::npos, debug.Text().find("erase command not sent: 0 of 5 bytes\n"));
    // A 7 that erased nothing: the worker's word counts, not the code.
    EXPECT_FALSE(lastErased);
    EXPECT_EQ(kUnchanged, lastDetail);
}

TEST_F(SilentInstrumentTest, Code7DataLineWithoutReply)
{
    Scenario s;
    s.name = "silent line 5";
    s.german = true;
    s.config.silentLine = 5;
    s.result = 7;
    s.states = {"3Setze Übertragungsrate", "3Lösche QD9 Firmware", "3Daten werden übertragen",
                "3Datenübertragung unterbrochen"};
    ExpectTimeout(s, true);
    EXPECT_EQ(4, instrument->LinesAccepted());
    EXPECT_EQ(kErased, lastDetail);
}

TEST_F(SilentInstrumentTest, Code9NoReplyToGo)
{
    Scenario s;
    s.name = "silent GO";
    s.german = true;
    s.config.silentGo = true;
    s.result = 9;
    s.states = {"3Setze Übertragungsrate", "3Lösche QD9 Firmware", "3Daten werden übertragen",
                "3Starte qd9", "3Start fehlgeschlagen"};
    ExpectTimeout(s, true);
    EXPECT_EQ(TestFiles().fw.image, instrument->FlashImage());
    EXPECT_EQ(kErased, lastDetail);
}

// "!" to every sending: the first line goes out again and again until the
// 20 s since its first sending are up.
TEST_F(SilentInstrumentTest, Code7LineAnsweredWithBangForever)
{
    Scenario s;
    s.name = "! forever";
    s.rate = 19200;
    s.config.bangForever = true;
    s.result = 7;
    s.states = {"3Erase flash memory", "3transfer data", "3data transfer interrupted"};
    ExpectTimeout(s, true);
    EXPECT_EQ(0, instrument->LinesAccepted());
    EXPECT_GT(CountCommand(TextLines(ReadFile(TestFiles().fw.path))[0]), 2);
}

// Every line model: the port search finds the instrument on com3, the update
// sends the compiled firmware at 115200, and the flash holds exactly it.
class UpdateOnEveryLine : public ::testing::TestWithParam<LineModel> {};

TEST_P(UpdateOnEveryLine, FindsThePortAndUpdates)
{
    const LineModel &row = GetParam();
    if (LeftOutHere(row))
        GTEST_SKIP() << "costs only time: the plain build runs it";
    const Files &f = TestFiles();
    ASSERT_FALSE(f.fw.path.empty()) << f.why;
    UseGerman = false;
    Language = 1;
    sim::Instrument instrument(WithLine(sim::Config(), row));
    ASSERT_EQ(0, instrument.Start());
    PointPorts({{3, instrument.SlavePath()}});

    PortInfo info = {};
    TraceLines trace;
    const int found = AutoScan(&info, trace);
    const std::string printed = trace.Text();
    ASSERT_EQ(1, found) << printed;
    EXPECT_STREQ("com3", info.name);
    // One line for each text, however the line cut it up.
    EXPECT_NE(std::string::npos, printed.find("readed: OK KXM720\r\n\n")) << printed;

    UpdateRun run;
    run.file = f.fw.path;
    run.port = info.name;
    std::string debug;
    UpdateOutcome outcome;
    {
        DebugCapture capture;
        outcome = RunUpdate(run);
        debug = capture.Text();
    }
    instrument.Stop();
    ASSERT_TRUE(outcome.finished);
    std::string received = "the update's debug lines:\n" + debug + "the instrument received:\n";
    std::vector<std::string> data;
    int early = 0;
    for (const auto &r : instrument.Commands()) {
        early += r.early;
        if (!r.text.empty() && r.text[0] == 'S')
            data.push_back(r.text);
        else
            received += r.text + " at " + std::to_string(r.rate) + " reply " + (r.reply ? r.reply : '-') +
                        (r.early ? " (sent before the last reply came)" : "") + "\n";
    }
    for (const std::string &note : instrument.Notes())
        received += note + "\n";
    received += "the instrument's timeline:\n";
    for (const std::string &event : instrument.Timeline())
        received += event + "\n";
    EXPECT_EQ(0, outcome.result) << received;
    // Each command waited for the reply to the one before: none was taken
    // from an exchange it did not belong to.
    EXPECT_EQ(0, early) << received;
    EXPECT_EQ(f.fw.image, instrument.FlashImage());
    EXPECT_EQ(f.fw.base, instrument.FlashBase());
    EXPECT_EQ(1, instrument.Erased());
    EXPECT_TRUE(instrument.Started());
    EXPECT_EQ(115200, instrument.Rate());
    EXPECT_EQ(TextLines(ReadFile(f.fw.path)), data);   // each record once, whole
}

INSTANTIATE_TEST_SUITE_P(LineModels, UpdateOnEveryLine, ::testing::ValuesIn(LineModels()), LineModelName());

// The port itself goes away (the adapter pulled) at each step that can lose
// it, on every line model: the run ends at once, with the code that step
// ends with, names where it stopped and whether the instrument was erased,
// and an instrument not yet erased is left as it was.
class PortGoneOnEveryLine : public ::testing::TestWithParam<LineModel> {};

TEST_P(PortGoneOnEveryLine, EndsAtOnceAndSaysWhere)
{
    const LineModel &row = GetParam();
    if (OnlyIdealHere(row))
        GTEST_SKIP() << "one line model is enough here: the plain build runs every one";
    const Files &f = TestFiles();
    ASSERT_FALSE(f.fw.path.empty()) << f.why;
    UseGerman = false;
    Language = 1;
    const std::string lines = std::to_string(TextLines(ReadFile(f.fw.path)).size());
    const struct {
        const char *name;
        std::function<void(sim::Config &)> fault;
        int result;
        std::string where;
        bool erased;
        int pullAtHash = 0;   // the line pulled once this many "#" have arrived
    } cases[] = {
        {"before the erase", [](sim::Config &c) { c.disconnectOn = "BAUD"; }, 6,
         "It stopped before line 1 of " + lines + ".", false},
        {"at the # at the new rate", [](sim::Config &c) { c.silentHashAfterSwitch = true; }, 7,
         "It stopped before line 1 of " + lines + ".", false, 2},
        {"during the erase",
         [](sim::Config &c) {
             c.eraseMs = 1000;
             c.disconnectInErase = true;
         },
         7, "It stopped before line 1 of " + lines + ".", true},
        {"mid-transfer", [](sim::Config &c) { c.disconnectLine = 40; }, 7,
         "It stopped at line 40 of " + lines + ".", true},
        {"before GO", [](sim::Config &c) { c.disconnectOn = "GO"; }, 9,
         "It stopped after line " + lines + " of " + lines + ", at the start command.", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim::Config config = WithLine(sim::Config(), row);
        config.powerOn = false;
        c.fault(config);
        sim::Instrument instrument(config);
        ASSERT_EQ(0, instrument.Start());
        PointPorts({{1, instrument.SlavePath()}});
        TraceLines trace;
        UpdateRun run;
        run.file = f.fw.path;
        run.trace = &trace;
        // The line closed at or after the last look that found it open: that
        // look bounds the time the run took to end after it.
        auto openSeen = std::chrono::steady_clock::now();
        run.onPoll = [&](UpdateThread &, const std::vector<std::string> &) {
            if (!instrument.Closed())
                openSeen = std::chrono::steady_clock::now();
            if (c.pullAtHash > 0 && !instrument.Closed()) {
                int hashes = 0;
                for (const sim::Received &r : instrument.Commands())
                    hashes += r.text == "#";
                if (hashes >= c.pullAtHash)
                    instrument.Disconnect();
            }
        };
        const UpdateOutcome out = RunUpdate(run);
        const auto ended = std::chrono::steady_clock::now();
        ASSERT_TRUE(out.finished);
        EXPECT_EQ(c.result, out.result);
        ASSERT_TRUE(instrument.Closed());
        EXPECT_LT(ended - openSeen, std::chrono::seconds(2));
        const std::string text = trace.Text();
        EXPECT_NE(std::string::npos,
                  text.find("port gone: The serial port went away: the adapter was pulled, or the cable came off.\n"
                            "port gone: " +
                            c.where + "\nport gone: " +
                            (c.erased ? "The instrument was already erased: it needs a complete update.\n"
                                      : "The instrument was not erased: its firmware is unchanged.\n")))
            << text;
        // The lines under the final message are the loss's: no advice of a lower rate for a pulled line.
        EXPECT_EQ(out.lineLoss, out.detail);
        EXPECT_EQ(c.erased, out.erased);
        if (!c.erased) {
            EXPECT_EQ(0, instrument.Erased());
            int erase = 0;
            for (const sim::Received &r : instrument.Commands())
                erase += r.text == "ERASE";
            EXPECT_EQ(0, erase);
        }
        EXPECT_FALSE(instrument.Started());
        instrument.Stop();
    }
}

INSTANTIATE_TEST_SUITE_P(LineModels, PortGoneOnEveryLine, ::testing::ValuesIn(LineModels()), LineModelName());

