// ordelink-cli as a script runs it: the program against the virtual
// instrument, its exit status, what it prints and what the instrument got.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <filesystem>
#include <map>
#include <set>
#include <memory>
#include <sstream>
#include <string>
#include <termios.h>
#include <thread>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "station/log.h"
#include "cli/report.h"
#include "ordelink_version.h"
#include "platform/serial.h"
#include "sim/instrument.h"
#include "tests/support/firmware.h"
#include "tests/support/linemodels.h"
#include "tests/support/ports.h"

using namespace testsupport;

namespace {

const std::string kCli = ORDELINK_BINARY_DIR "/ordelink-cli";
// The line under a failure's final message: what became of the instrument.
const std::string kUnchanged = "The instrument's firmware is unchanged.\n";
const std::string kErased =
    "The instrument was erased and needs a complete update: switch it off and on, and run the update again.\n";
std::vector<nlohmann::json> ReportLines(const std::string &path);
// The same in a record's detail: one line, no line end.
std::string Detail(const std::string &lines)
{
    return lines.substr(0, lines.size() - 1);
}

struct Files {
    Firmware fw;
    std::string mz, truncatedMz, badChecksum, bin, s19, foreignName;
    std::string cutMot, cutMz, joinedMot, untidyMot, untidyMz;
    // Names of update files that are no regular files.
    std::string folderMot, fifoMz, deviceMot;
};

// Readable by any user: one case runs the program as another one.
const Files &TestFiles()
{
    static Files f = [] {
        Files f;
        chmod(ScratchDir().c_str(), 0755);
        f.fw = MakeSyntheticFirmware(ScratchPath("fw.mot"), 24000);
        f.mz = ScratchPath("fw.mz");
        GzipFile(f.fw.path, f.mz);
        const std::string gz = ReadFile(f.mz);
        f.truncatedMz = ScratchPath("truncated.mz");
        WriteFile(f.truncatedMz, gz.substr(0, gz.size() * 2 / 3));
        // Line 5 with its last data digit changed: the checksum no longer fits.
        std::string text = ReadFile(f.fw.path);
        size_t at = 0;
        for (int line = 1; line < 5; ++line)
            at = text.find('\n', at) + 1;
        const size_t digit = text.find('\r', at) - 3;
        text[digit] = text[digit] == '0' ? '1' : '0';
        f.badChecksum = ScratchPath("badsum.mot");
        WriteFile(f.badChecksum, text);
        f.bin = ScratchPath("fw.bin");
        WriteFile(f.bin, ReadFile(f.fw.path));
        f.s19 = ScratchPath("fw.S19");
        WriteFile(f.s19, ReadFile(f.fw.path));
        const std::string folder = ScratchPath("Jürgen Müller");
        mkdir(folder.c_str(), 0755);
        f.foreignName = folder + "/Prüfung fw.mz";
        WriteFile(f.foreignName, ReadFile(f.mz));
        // A download broken off at a line end, two files joined with cat, and
        // what DOS tools and editors leave: blank lines, blanks, CR CR LF, Ctrl-Z.
        const std::string whole = ReadFile(f.fw.path);
        f.cutMot = ScratchPath("cut.mot");
        WriteFile(f.cutMot, whole.substr(0, whole.rfind('\n', whole.size() * 3 / 4) + 1));
        f.cutMz = ScratchPath("cut.mz");
        GzipFile(f.cutMot, f.cutMz);
        f.joinedMot = ScratchPath("joined.mot");
        WriteFile(f.joinedMot, whole + whole);
        std::string untidy;
        for (const std::string &line : TextLines(whole))
            untidy += "\r\n" + line + " \t\r\r\n";
        f.untidyMot = ScratchPath("untidy.mot");
        WriteFile(f.untidyMot, untidy + "\x1A");
        f.untidyMz = ScratchPath("untidy.mz");
        GzipFile(f.untidyMot, f.untidyMz);
        f.folderMot = ScratchPath("folder.mot");
        mkdir(f.folderMot.c_str(), 0755);
        f.fifoMz = ScratchPath("pipe.mz");
        mkfifo(f.fifoMz.c_str(), 0644);
        f.deviceMot = ScratchPath("null.mot");
        symlink("/dev/null", f.deviceMot.c_str());
        for (const std::string *p : {&f.fw.path, &f.mz, &f.truncatedMz, &f.badChecksum, &f.bin, &f.s19, &f.foreignName,
                                     &f.cutMot, &f.cutMz, &f.joinedMot, &f.untidyMot, &f.untidyMz})
            chmod(p->c_str(), 0644);
        return f;
    }();
    return f;
}

// The program started with its standard error on a pipe (not a terminal) and
// its standard output in a file.
struct CliRun {
    pid_t pid = -1;
    int errPipe = -1;
    std::string out, err;
    int status = -1;
    bool outToPipe = false;   // standard output into the same pipe (2>&1 |)
    bool inFromPipe = false;  // standard input from a pipe the test writes (Input, CloseInput)
    int inPipe = -1;

    // ports: device per com number (the others lead nowhere); asUser: run
    // under this uid/gid instead of ours (root only).
    void Start(const std::vector<std::string> &args, const std::map<int, std::string> &ports,
               uid_t asUser = 0, const std::string &lang = "C.UTF-8")
    {
        std::vector<std::string> env = {"LANG=" + lang, "LC_ALL=", "LC_MESSAGES=", "PATH=/usr/bin:/bin"};
        // A sanitizer build of the program reports as the tests are told to.
        for (const char *name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
            if (const char *value = std::getenv(name))
                env.push_back(std::string(name) + "=" + value);
        for (int n = 1; n <= 9; ++n) {
            auto it = ports.find(n);
            env.push_back("ORDELINK_COM" + std::to_string(n) + "=" + (it != ports.end() ? it->second : MissingDevice(n)));
        }
        std::string program = kCli;
        if (asUser != 0) {
            // The build tree may lie below a directory only its owner can
            // enter (a clone in mktemp -d): the other user runs a copy.
            program = ScratchPath("ordelink-cli");
            std::error_code failed;
            std::filesystem::copy_file(kCli, program, std::filesystem::copy_options::overwrite_existing, failed);
            ASSERT_FALSE(failed) << failed.message();
            chmod(program.c_str(), 0755);
        }
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char *> a, e;
        for (std::string &s : argv)
            a.push_back(s.data());
        a.push_back(nullptr);
        for (std::string &s : env)
            e.push_back(s.data());
        e.push_back(nullptr);
        const std::string outPath = ScratchPath("cli.out." + std::to_string(counter++));
        outFile = outPath;
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        int in[2] = {-1, -1};
        if (inFromPipe) {
            ASSERT_EQ(pipe(in), 0);
        }
        pid = fork();
        if (pid == 0) {
            if (inFromPipe) {
                dup2(in[0], STDIN_FILENO);
                close(in[0]);
                close(in[1]);
            }
            int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(outToPipe ? fds[1] : o, STDOUT_FILENO);
            dup2(fds[1], STDERR_FILENO);
            close(fds[0]);
            if (asUser != 0 && (setgroups(0, nullptr) != 0 || setgid(asUser) != 0 || setuid(asUser) != 0))
                _exit(125);
            // The program ends with the test, however the test ends (a station
            // left behind would serve the next test's instrument). After the
            // change of user, which clears this.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            execve(a[0], a.data(), e.data());
            _exit(127);
        }
        close(fds[1]);
        errPipe = fds[0];
        if (inFromPipe) {
            close(in[0]);
            inPipe = in[1];
        }
        ASSERT_GT(pid, 0);
    }
    // Lines typed on standard input, as a scanner types a label and Enter.
    void Input(const std::string &text)
    {
        ASSERT_GE(inPipe, 0);
        ASSERT_EQ(write(inPipe, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void CloseInput()
    {
        if (inPipe >= 0)
            close(inPipe);
        inPipe = -1;
    }
    // No single wait of these tests comes near this: a program that hangs
    // fails its test with what it said, long before CTest's limit.
    static constexpr std::chrono::seconds kWaitLimit{120};
    bool timedOut = false;
    // Appends the next piece of standard error: false once the program has
    // closed it, or at the deadline (timedOut).
    bool ReadError(std::chrono::steady_clock::time_point deadline)
    {
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                timedOut = true;
                return false;
            }
            pollfd ready = {errPipe, POLLIN, 0};
            const int r = poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
            if (r == 0 || (r < 0 && errno == EINTR))
                continue;
            char buffer[512];
            const ssize_t n = r < 0 ? -1 : read(errPipe, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            err.append(buffer, static_cast<size_t>(n));
            return true;
        }
    }
    // Reads until standard error holds text (true), or the program closed it
    // or kept quiet about it for kWaitLimit; with empty text, until it is closed.
    bool WaitForError(const std::string &text)
    {
        timedOut = false;
        const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
        while (text.empty() || err.find(text) == std::string::npos)
            if (!ReadError(deadline))
                return false;
        return true;
    }
    // The reader of standard error goes away, as head does after its lines.
    void CloseErrorPipe()
    {
        close(errPipe);
        errPipe = -1;
    }
    // Waits until the program has ended; its exit status (or -1). One that
    // keeps standard error open for kWaitLimit is killed, and says so in err.
    int Wait()
    {
        if (errPipe >= 0 && !WaitForError("") && timedOut) {
            kill(pid, SIGKILL);
            err += "\n[still running after " + std::to_string(kWaitLimit.count()) + " s: killed]\n";
        }
        waitpid(pid, &status, 0);
        pid = -1;
        if (errPipe >= 0)
            close(errPipe);
        errPipe = -1;
        CloseInput();
        out = ReadFile(outFile);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~CliRun()
    {
        CloseInput();
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (errPipe >= 0)
            close(errPipe);
    }
    std::string outFile;
    static inline int counter = 0;
};

// A run of the program against an instrument on com3 (autoscan) or given
// by its device path; the instrument's view of it afterwards.
struct Bench {
    explicit Bench(const sim::Config &config) : instrument(config) { started = instrument.Start() == 0; }
    std::string Device() const { return instrument.SlavePath(); }
    sim::Instrument instrument;
    bool started = false;
};

// What the instrument received, for a failure's message.
std::string Commands(const sim::Instrument &instrument)
{
    std::string out = "instrument received:\n";
    int data = 0;
    for (const sim::Received &r : instrument.Commands()) {
        if (!r.text.empty() && r.text[0] == 'S' && r.reply == '*' && r.hostRate == r.rate) {
            ++data;
            continue;
        }
        if (data > 0)
            out += "  " + std::to_string(data) + " data lines\n";
        data = 0;
        out += "  " + r.text + " at " + std::to_string(r.rate) + " (host " + std::to_string(r.hostRate) +
               ") reply " + (r.reply ? std::string(1, r.reply) : std::string("none")) +
               (r.early ? " (sent before the last reply came)" : "") + "\n";
    }
    if (data > 0)
        out += "  " + std::to_string(data) + " data lines\n";
    for (const std::string &note : instrument.Notes())
        out += "  " + note + "\n";
    out += "the instrument's timeline:\n";
    for (const std::string &event : instrument.Timeline())
        out += "  " + event + "\n";
    return out;
}

sim::Config SwitchedOn()
{
    return sim::Config();
}

// An instrument that already listens: a run given its port skips the scan.
sim::Config Listening()
{
    sim::Config c;
    c.powerOn = false;
    return c;
}

// An instrument on a paced line behind a USB adapter whose latency timer holds
// each reply for up to latencyMs.
sim::Config Adapter(int latencyMs)
{
    sim::Config c = Listening();
    c.lineRate = true;
    c.adapterLatencyMs = latencyMs;
    return c;
}

// The system as uname names it: name, release, machine.
std::string SystemLine()
{
    const std::string out = ScratchPath("uname.out");
    if (RunCommand("uname -s -r -m >" + out) != 0)
        return "uname failed";
    std::string text = ReadFile(out);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// The file's SHA-256 as sha256sum computes it, lower-case hex.
std::string Sha256Of(const std::string &path)
{
    const std::string out = ScratchPath("sha256.out");
    if (RunCommand("sha256sum '" + path + "' >" + out) != 0)
        return "sha256sum failed";
    return ReadFile(out).substr(0, 64);
}

TEST(Cli, ExitStatus)
{
    const Files &f = TestFiles();
    ASSERT_FALSE(f.fw.path.empty());
    // BY_ID_LINK: -p with a symbolic link named as udev names USB adapters.
    enum Port { SCAN, DEVICE_PATH, BY_ID_LINK, NONE };
    // What happens to the program once its standard error shows `at`.
    enum Event { NOTHING, SIGNAL, READER_GOES };
    struct Case {
        const char *what;
        sim::Config config;
        Port port;
        std::vector<std::string> args;   // before FILE; "@" for the file itself
        std::string file;
        int status;
        const char *out;                 // part of standard output
        bool started;                    // the instrument runs the new firmware
        Event event = NOTHING;
        const char *at = "";
        int signal = 0;
        bool outToPipe = false;          // 2>&1 into the pipe whose reader goes
        int erases = -1;                 // "ERASE" reaches the instrument: 0 or 1; -1 as the status says (0 and 7)
    };
    sim::Config silent = Listening();
    silent.silentLine = 40;
    sim::Config notSwitchedOn;
    notSwitchedOn.powerOn = false;
    sim::Config lateOn;
    lateOn.powerOnDelayMs = 6000;   // after the first five-second round
    sim::Config paced = Listening();   // a transfer of some seconds, for events in it
    paced.lineRate = true;
    sim::Config silentAtTheNewRate = Listening();
    silentAtTheNewRate.silentHashAfterSwitch = true;
    const char *success = "Update process successful!";
    const char *invalid = "Update file is invalid or damaged!";
    // The log a user sends: appended to what the file held.
    const std::string log = ScratchPath("sent.log");
    const std::string earlier = "an earlier run's line\n";
    const Case cases[] = {
        {"switched on during the second scan round", lateOn, SCAN, {"--scan-seconds", "20", "-r", "19200"}, f.fw.path,
         0, "Update process successful!", true},
        {"port given by device path, compressed file", Listening(), DEVICE_PATH, {"-r", "38400"}, f.mz, 0,
         "Update process successful!", true},
        {"instrument falls silent mid-transfer", silent, DEVICE_PATH, {}, f.fw.path, 7,
         "A communication problem occurs!", false},
        // Not heard at the new rate: a 7 before the erase, with the advice of a lower rate.
        {"no answer to # at the new rate", silentAtTheNewRate, DEVICE_PATH, {"-r", "57600"}, f.fw.path, 7,
         "A communication problem occurs!\nPlease switch OFF the instrument,\nand try it again!\n"
         "No answer at the new transfer rate: try a lower rate (-r, the settings).\n"
         "The instrument's firmware is unchanged.\n",
         false, NOTHING, "", 0, false, 0},
        {"--log FILE without -d", silent, DEVICE_PATH, {"--log", log}, f.fw.path, 7,
         "A communication problem occurs!", false},
        {"instrument not switched on during the scan", notSwitchedOn, SCAN, {}, f.fw.path, 4,
         "switch the instrument on\nwhile the program listens", false},
        {"damaged compressed file", Listening(), DEVICE_PATH, {}, f.truncatedMz, 2,
         "Update file is invalid or damaged!", false},
        {"no such file", Listening(), DEVICE_PATH, {}, ScratchPath("missing.mot"), 1,
         "Couldn't find or access the given", false},
        {"folder named .mot", Listening(), DEVICE_PATH, {}, f.folderMot, 1, "Couldn't find or access the given", false},
        {"fifo named .mz", Listening(), DEVICE_PATH, {}, f.fifoMz, 1, "Couldn't find or access the given", false},
        {"device named .mot", Listening(), DEVICE_PATH, {}, f.deviceMot, 1, "Couldn't find or access the given", false},
        {"file of another kind", Listening(), DEVICE_PATH, {}, f.bin, 10,
         "The update file was not run: its name must end in\n.mot, .mz, .s19, .s28, .s37, .srec or .sx.\n", false},
        {"S-record file named .S19", Listening(), DEVICE_PATH, {}, f.s19, 0, "Update process successful!", true},
        {"name outside ASCII", Listening(), DEVICE_PATH, {}, f.foreignName, 0, "Update process successful!", true},
        {"adapter not plugged in", Listening(), NONE, {"-p", "/dev/ordelink-no-such-tty"}, f.fw.path, 3,
         "/dev/ordelink-no-such-tty does not exist: is the adapter plugged in?", false},
        // The advice names the device once and goes on after it: no search again from its start.
        {"device name holding %s", Listening(), NONE, {"-p", "/tmp/no%sport%d"}, f.fw.path, 3,
         "/tmp/no%sport%d does not exist: is the adapter plugged in?", false},
        {"rate not offered", Listening(), DEVICE_PATH, {"-r", "9600"}, f.fw.path, 64, "", false},
        {"port name unknown", Listening(), NONE, {"-p", "com10"}, f.fw.path, 64, "", false},
        {"unknown option", Listening(), NONE, {"--fast"}, f.fw.path, 64, "", false},
        {"no file", Listening(), NONE, {}, "", 64, "", false},
        {"file cut at a line end: no end record", Listening(), DEVICE_PATH, {}, f.cutMot, 2, invalid, false},
        {"compressed file cut at a line end", Listening(), DEVICE_PATH, {}, f.cutMz, 2, invalid, false},
        {"two files joined: records after the end record", Listening(), DEVICE_PATH, {}, f.joinedMot, 2, invalid,
         false},
        {"blank lines, blanks at line ends, CR CR LF, final Ctrl-Z", Listening(), DEVICE_PATH, {}, f.untidyMot, 0,
         success, true},
        {"the same compressed", Listening(), DEVICE_PATH, {"-r", "57600"}, f.untidyMz, 0, success, true},
        {"stable name of a USB adapter", Listening(), BY_ID_LINK, {}, f.fw.path, 0, success, true},
        // Nothing is erased before the 1 s pause of the rate switch is over.
        {"Ctrl-C while the rate is switched", Listening(), DEVICE_PATH, {}, f.fw.path, 8,
         "Update process not successful!", false, SIGNAL, "Set transfer rate", SIGINT},
        {"Ctrl-C while the rate is switched, compressed", Listening(), DEVICE_PATH, {"-r", "38400"}, f.mz, 8,
         "Update process not successful!", false, SIGNAL, "Set transfer rate", SIGINT},
        // A lost terminal or reader is no request to stop.
        {"the terminal hangs up mid-transfer", paced, DEVICE_PATH, {}, f.fw.path, 0, success, true, SIGNAL, "10%",
         SIGHUP},
        {"the reader of standard error goes away mid-transfer", paced, DEVICE_PATH, {}, f.mz, 0, success, true,
         READER_GOES, "10%"},
        {"2>&1 | head -3", paced, DEVICE_PATH, {}, f.fw.path, 0, "", true, READER_GOES, "Erase flash memory", 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bench bench(c.config);
        ASSERT_TRUE(bench.started);
        std::vector<std::string> args = c.args;
        std::map<int, std::string> ports;
        const std::string byId = ScratchPath("serial-by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
        if (c.port == SCAN) {
            ports[3] = bench.Device();
        } else if (c.port == DEVICE_PATH) {
            args.insert(args.begin(), {"-p", bench.Device()});
        } else if (c.port == BY_ID_LINK) {
            std::filesystem::create_directories(ScratchPath("serial-by-id"));
            std::filesystem::remove(byId);
            ASSERT_EQ(symlink(bench.Device().c_str(), byId.c_str()), 0);
            ASSERT_GT(byId.size(), 64u);
            args.insert(args.begin(), {"-p", byId});
        }
        // Every run that reached the instrument leaves its record.
        const std::string report = ScratchPath("exit-status.jsonl");
        std::filesystem::remove(report);
        args.insert(args.begin(), {"--report", report});
        if (!c.file.empty())
            args.push_back(c.file);
        const bool logged = std::find(args.begin(), args.end(), "--log") != args.end();
        if (logged) {
            ASSERT_TRUE(WriteFile(log, earlier));
        }
        CliRun run;
        run.outToPipe = c.outToPipe;
        run.Start(args, ports);
        if (c.event != NOTHING) {
            ASSERT_TRUE(run.WaitForError(c.at)) << run.err << Commands(bench.instrument);
            if (c.event == SIGNAL)
                kill(run.pid, c.signal);
            else
                run.CloseErrorPipe();
        }
        EXPECT_EQ(run.Wait(), c.status) << run.out << run.err << Commands(bench.instrument);
        EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
        if (c.status == 64) {
            EXPECT_NE(run.err.find("ordelink-cli: "), std::string::npos) << run.err;
        }
        EXPECT_EQ(bench.instrument.Started(), c.started);
        if (c.started) {
            EXPECT_EQ(bench.instrument.FlashImage(), f.fw.image);
        }
        // Only a run that ends in success or in silence mid-transfer has erased:
        // any other leaves the instrument as it was.
        bool eraseCame = false;
        for (const sim::Received &r : bench.instrument.Commands())
            eraseCame = eraseCame || r.text == "ERASE";
        EXPECT_EQ(eraseCame, c.erases >= 0 ? c.erases == 1 : c.status == 0 || c.status == 7)
            << Commands(bench.instrument);
        // Under a failure's message one line says what became of the instrument,
        // as it was: the same in the report's detail.
        if (c.status >= 1 && c.status <= 9) {
            const bool saysErased = run.out.find(kErased) != std::string::npos;
            EXPECT_NE(saysErased, run.out.find(kUnchanged) != std::string::npos) << run.out;
            EXPECT_EQ(saysErased, eraseCame) << run.out;
            const std::vector<nlohmann::json> records = ReportLines(report);
            for (const nlohmann::json &r : records) {
                const std::string detail = r["detail"];
                EXPECT_EQ(detail.substr(detail.size() - Detail(eraseCame ? kErased : kUnchanged).size()),
                          Detail(eraseCame ? kErased : kUnchanged))
                    << r.dump();
            }
        } else {
            EXPECT_EQ(run.out.find(kErased), std::string::npos) << run.out;
            EXPECT_EQ(run.out.find(kUnchanged), std::string::npos) << run.out;
        }
        if (logged) {
            // Nothing of it on standard error without -d.
            EXPECT_EQ(run.err.find("SendCmd"), std::string::npos) << run.err;
            const std::string text = ReadFile(log);
            ASSERT_EQ(text.rfind(earlier, 0), 0u) << text;
            std::vector<std::string> lines = TextLines(text.substr(earlier.size()));
            std::string header, last;
            for (const std::string &line : lines) {
                // "2026-12-17T04:50:01.123Z " before every line, never going back.
                ASSERT_GT(line.size(), 25u) << line;
                const std::string stamp = line.substr(0, 24);
                const char *shape = "dddd-dd-ddTdd:dd:dd.dddZ";
                for (size_t i = 0; i < stamp.size(); ++i)
                    EXPECT_TRUE(shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(stamp[i])) != 0
                                                : stamp[i] == shape[i])
                        << line;
                EXPECT_EQ(line[24], ' ') << line;
                EXPECT_LE(last, stamp) << text;
                last = stamp;
                if (line.compare(25, 2, "# ") == 0)
                    header += line.substr(27) + "\n";
            }
            EXPECT_EQ(header, std::string("ordelink-cli ") + ORDELINK_VERSION + "\nsystem: " + SystemLine() +
                                  "\nfile: " + f.fw.path + "\nsha256: " + Sha256Of(f.fw.path) + "\nport: " +
                                  bench.Device() + "\ndevice: " + bench.Device() +
                                  "\nusb: vendor - product - serial -\n")
                << text;
            // The update's own debug lines are there: the reply that never came.
            EXPECT_NE(text.find("SendCmd timeout!"), std::string::npos) << text;
        }
    }
}

// A log's time stamps: UTC, to the millisecond, across a leap day and a year's end.
TEST(Cli, LogTimeStamps)
{
    EXPECT_EQ(LogTime(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(LogTime(951782400123), "2000-02-29T00:00:00.123Z");
    EXPECT_EQ(LogTime(1798761599999), "2026-12-31T23:59:59.999Z");
}

// With -p the instrument may already listen, may still be sending its
// power-on text, or may be switched on only after the program started: the
// program asks once with "#", then listens on that port for the power-on text.
// Counts the opens of a device from now on. The watch takes opens and
// closes, so no two opens in a row are reported as one.
class OpenCount {
public:
    explicit OpenCount(const std::string &device) : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        ok = fd >= 0 && inotify_add_watch(fd, device.c_str(), IN_OPEN | IN_CLOSE) >= 0;
    }
    ~OpenCount()
    {
        if (fd >= 0)
            close(fd);
    }
    bool ok = false;
    int Opens()
    {
        alignas(inotify_event) char buffer[4096];
        ssize_t got;
        while (fd >= 0 && (got = read(fd, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                opens += (event->mask & IN_OPEN) != 0;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return opens;
    }

private:
    int fd;
    int opens = 0;
};

TEST(Cli, PortGivenBeforeOrAfterPowerOn)
{
    const Files &f = TestFiles();
    // A text every 3 ms: one is always on its way when a "#" goes out.
    sim::Config sending;
    sending.powerOnIntervalMs = 3;
    sim::Config afterStart;
    afterStart.powerOnDelayMs = 2500;
    sim::Config secondRound;
    secondRound.powerOnDelayMs = 7500;   // after the first probe and five-second round
    sim::Config nothing;
    nothing.powerOn = false;
    nothing.answers = false;
    const struct {
        const char *what;
        sim::Config config;
        std::vector<std::string> args;
        int status;
        bool askedToSwitchOn;
    } cases[] = {
        {"already listening", Listening(), {}, 0, false},
        {"switched on before, still sending its power-on text", sending, {}, 0, false},
        {"the same on a port after boot (echo, line editing)", [&] {
             sim::Config c = sending;
             c.kernelDefaults = true;
             return c;
         }(), {}, 0, false},
        {"switched on after the program started", afterStart, {}, 0, true},
        {"switched on during the second round", secondRound, {"--scan-seconds", "20"}, 0, true},
        {"nothing answers on the port", nothing, {}, 4, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bench bench(c.config);
        ASSERT_TRUE(bench.started);
        std::vector<std::string> args = {"-p", bench.Device()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(f.fw.path);
        OpenCount opens(bench.Device());
        ASSERT_TRUE(opens.ok);
        CliRun run;
        run.Start(args, {});
        EXPECT_EQ(run.Wait(), c.status) << run.out << run.err << Commands(bench.instrument);
        // One open from the first look to the end of the update: the line
        // sees DTR and RTS go on once and off once. Nothing the instrument
        // sent came back to it before the program's first command.
        EXPECT_EQ(opens.Opens(), 1);
        const std::vector<sim::Received> got = bench.instrument.Commands();
        if (c.config.answers) {
            ASSERT_FALSE(got.empty()) << Commands(bench.instrument);
            EXPECT_EQ(got.front().text, "#") << Commands(bench.instrument);
        }
        const std::string asked = "Switch the instrument on now: listening on " + bench.Device() + ".\n";
        EXPECT_EQ(run.err.find(asked) != std::string::npos, c.askedToSwitchOn) << run.err;
        if (c.status == 0) {
            EXPECT_EQ(run.out, "Update process successful!\nprogram exit!\n");
            EXPECT_EQ(bench.instrument.FlashImage(), f.fw.image);
        } else {
            EXPECT_NE(run.out.find("The instrument was not heard"), std::string::npos) << run.out;
        }
    }
}

// Replies that an adapter holds back are named once on standard error, with
// the measured wait and the fix; a fast adapter gets no such text.
TEST(Cli, SlowRepliesNamed)
{
    const Firmware small = MakeSyntheticFirmware(ScratchPath("small.mot"), 3200);
    chmod(small.path.c_str(), 0644);
    for (int latencyMs : {16, 1}) {
        SCOPED_TRACE(std::to_string(latencyMs) + " ms adapter");
        Bench bench(Adapter(latencyMs));
        ASSERT_TRUE(bench.started);
        CliRun run;
        run.Start({"-p", bench.Device(), small.path}, {});
        ASSERT_EQ(run.Wait(), 0) << run.err << Commands(bench.instrument);
        EXPECT_EQ(run.out, "Update process successful!\nprogram exit!\n");
        EXPECT_EQ(bench.instrument.FlashImage(), small.image);
        const std::string said = "\nSlow replies: the instrument's reply comes ";
        const size_t at = run.err.find(said);
        if (latencyMs == 1) {
            EXPECT_EQ(run.err.find("Slow replies"), std::string::npos) << run.err;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("Slow replies", at + said.size()), std::string::npos) << "said twice:\n" << run.err;
        const int ms = std::atoi(run.err.c_str() + at + said.size());
        EXPECT_GE(ms, 5) << run.err;
        EXPECT_LE(ms, 2 * latencyMs) << run.err;
        EXPECT_NE(run.err.find("Set the timer to 1 ms: echo 1 > /sys/bus/usb-serial/devices/ttyUSBn/latency_timer "
                               "(as root) or setserial /dev/ttyUSBn low_latency\n"),
                  std::string::npos)
            << run.err;
    }
}

// Every line model, the instrument found by the port search: the update at
// 115200 ends with 0 and the flash holds the firmware; with the cable pulled
// mid-transfer it ends with 7.
class CliOnEveryLine : public ::testing::TestWithParam<LineModel> {};

TEST_P(CliOnEveryLine, SuccessAndCode7)
{
    const LineModel &row = GetParam();
    if (LeftOutHere(row))
        GTEST_SKIP() << "costs only time: the plain build runs it";
    const Files &f = TestFiles();
    sim::Config pulled = SwitchedOn();
    pulled.disconnectLine = 40;
    const struct {
        sim::Config config;
        int status;
        const char *out;
    } cases[] = {
        {SwitchedOn(), 0, "Update process successful!\nprogram exit!\n"},
        // Under the code's message: the line went away, where, and what now.
        {pulled, 7,
         "A communication problem occurs!\nPlease switch OFF the instrument,\nand try it again!\n"
         "The serial port went away: the adapter was pulled, or the cable came off.\n"
         "It stopped at line 40 of "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        Bench bench(WithLine(c.config, row));
        ASSERT_TRUE(bench.started);
        // The log's time stamps put the program's debug lines beside the
        // instrument's timeline.
        const std::string log = ScratchPath("every-line.log");
        std::remove(log.c_str());
        CliRun run;
        run.Start({"--log", log, f.fw.path}, {{3, bench.Device()}});
        EXPECT_EQ(run.Wait(), c.status) << run.out << ReadFile(log) << Commands(bench.instrument);
        EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("The instrument was already erased: it needs a complete update.\n"
                               "Plug the adapter in, switch the instrument off and on and run the update again.\n") !=
                      std::string::npos,
                  c.status == 7)
            << run.out;
        EXPECT_EQ(bench.instrument.Started(), c.status == 0);
        if (c.status == 0) {
            EXPECT_EQ(bench.instrument.FlashImage(), f.fw.image);
        }
        for (const sim::Received &r : bench.instrument.Commands())
            EXPECT_FALSE(r.early) << Commands(bench.instrument);
    }
}

INSTANTIATE_TEST_SUITE_P(LineModels, CliOnEveryLine, ::testing::ValuesIn(LineModels()), LineModelName());

// The final message follows the window's language rule: German for a German
// (Germany) locale, also where that locale is not installed.
TEST(Cli, GermanFinalMessage)
{
    CliRun run;
    run.Start({"-p", "com3", ScratchPath("fehlt.mz")}, {}, 0, "de_DE.UTF-8");
    EXPECT_EQ(run.Wait(), 1);
    EXPECT_EQ(run.out, "Kann die ausgewählte Update Datei\nnicht finden bzw. besitze keine\nZugriffsrechte!\n"
                       "Die Firmware des Geräts ist unverändert.\n");
}

// The port cannot be had: another program holds it, or the user may not
// open it. Either way code 3, and the device and the way out are named.
TEST(Cli, PortThatWillNotOpen)
{
    const Files &f = TestFiles();
    {
        Bench bench(Listening());
        ASSERT_TRUE(bench.started);
        wxSerialPort other;
        ASSERT_EQ(other.Open(bench.Device().c_str()), 0);
        CliRun run;
        run.Start({"-p", bench.Device(), f.fw.path}, {});
        EXPECT_EQ(run.Wait(), 3);
        EXPECT_NE(run.out.find("Couldn't open a serial port!"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(bench.Device() + " is held by another program; fuser -v " + bench.Device()),
                  std::string::npos)
            << run.out;
    }
    {
        Bench bench(Listening());
        ASSERT_TRUE(bench.started);
        // Root may open anything: the program then runs as a user outside the
        // device's group.
        uid_t user = 0;
        if (geteuid() == 0)
            user = 65534;
        else
            ASSERT_EQ(chmod(bench.Device().c_str(), 0), 0);
        CliRun run;
        run.Start({"-p", bench.Device(), f.fw.path}, {}, user);
        EXPECT_EQ(run.Wait(), 3) << run.out << run.err;
        EXPECT_NE(run.out.find("You may not use " + bench.Device() + ": add your user to the group dialout and log in again"),
                  std::string::npos)
            << run.out;
    }
}

// A transfer of some 12 s, for a signal sent at its 10 %: it is still under
// way however late a loaded machine lets the test send it.
void PacedForASignal(sim::Config &c)
{
    c.lineRate = true;
    c.replyDelayMs = 10;
    c.delayOn = "S3";
}

// Ctrl-C mid-transfer acts as the window's stop: the worker ends, the port is
// free, the code-8 message and status. A second Ctrl-C while the program
// waits for the instrument ends it at once with a warning.
TEST(Cli, CtrlCStopsTheUpdate)
{
    const Files &f = TestFiles();
    {
        sim::Config config = Listening();
        PacedForASignal(config);
        Bench bench(config);
        ASSERT_TRUE(bench.started);
        CliRun run;
        run.Start({"-p", bench.Device(), f.fw.path}, {});
        ASSERT_TRUE(run.WaitForError("10%")) << run.err;
        kill(run.pid, SIGINT);
        EXPECT_EQ(run.Wait(), 8) << run.err;
        // Stopped past the erase: the message alone would read as a stop before it.
        EXPECT_EQ(run.out, "Update process not successful!\nprogram exit!\n" + kErased);
        EXPECT_FALSE(bench.instrument.Started());
        wxSerialPort again;
        EXPECT_EQ(again.Open(bench.Device().c_str()), 0) << "the port is still held";
    }
    {
        sim::Config config = Listening();
        config.replyDelayMs = 3000;   // every exchange outlasts the two signals
        config.delayOn = "S3";
        // A port after boot: ended at once, the program still leaves it so.
        config.kernelDefaults = true;
        Bench bench(config);
        ASSERT_TRUE(bench.started);
        CliRun run;
        run.Start({"-p", bench.Device(), "-r", "19200", f.fw.path}, {});
        ASSERT_TRUE(run.WaitForError("transfer data\n")) << run.err;
        kill(run.pid, SIGTERM);
        ASSERT_TRUE(run.WaitForError("Stopping")) << run.err;
        kill(run.pid, SIGINT);
        EXPECT_EQ(run.Wait(), 8);
        EXPECT_NE(run.err.find("the instrument may be left without firmware"), std::string::npos) << run.err;
        const int fd = open(bench.Device().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct termios left;
        ASSERT_EQ(tcgetattr(fd, &left), 0);
        close(fd);
        EXPECT_EQ(left.c_lflag & (ECHO | ICANON), static_cast<tcflag_t>(ECHO | ICANON)) << "left raw";
        EXPECT_NE(left.c_iflag & ICRNL, 0u) << "left raw";
    }
}

// Ctrl-C while the program waits for the instrument to be switched on: nothing
// is at risk yet, the program ends at once and holds no port.
TEST(Cli, CtrlCDuringTheScan)
{
    const Files &f = TestFiles();
    // With --json standard output carries JSON only: the message goes to standard error.
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "text");
        sim::Config off;
        off.powerOn = false;
        Bench bench(off);
        ASSERT_TRUE(bench.started);
        CliRun run;
        std::vector<std::string> args = {"--scan-seconds", "600", f.fw.path};
        if (json)
            args.insert(args.begin(), "--json");
        run.Start(args, {{3, bench.Device()}});
        ASSERT_TRUE(run.WaitForError("Switch the instrument on now")) << run.err;
        kill(run.pid, SIGINT);
        EXPECT_EQ(run.Wait(), 8) << run.err;
        EXPECT_EQ(run.out, json ? "" : "Update process not successful!\nprogram exit!\n" + kUnchanged);
        if (json) {
            EXPECT_NE(run.err.find("Update process not successful!\nprogram exit!\n" + kUnchanged), std::string::npos)
                << run.err;
        }
        EXPECT_EQ(bench.instrument.Erased(), 0);
        wxSerialPort again;
        EXPECT_EQ(again.Open(bench.Device().c_str()), 0) << "the port is still held";
    }
}

// Standard error that is no terminal: whole lines, one per state and one per
// 10 %, in order; standard output only the final message. --quiet: nothing.
TEST(Cli, LogFormat)
{
    const Files &f = TestFiles();
    for (bool quiet : {false, true}) {
        Bench bench(SwitchedOn());
        ASSERT_TRUE(bench.started);
        CliRun run;
        std::vector<std::string> args = {f.fw.path};
        if (quiet)
            args.insert(args.begin(), "--quiet");
        run.Start(args, {{3, bench.Device()}});
        ASSERT_EQ(run.Wait(), 0) << run.err << Commands(bench.instrument);
        EXPECT_EQ(run.out, "Update process successful!\nprogram exit!\n");
        if (quiet) {
            EXPECT_EQ(run.err, "");
            continue;
        }
        EXPECT_EQ(run.err.find('\r'), std::string::npos);
        // The states in order, and the tenths in order; a fast line may pass
        // several tenths between two looks at the worker.
        std::vector<std::string> states = {"Switch the instrument on now", "Set transfer rate", "com3 115200 8N1",
                                           "Erase flash memory", "transfer data", "Start qd9", "all data transfered"};
        std::vector<std::string> tenths;
        for (int tenth = 1; tenth <= 10; ++tenth)
            tenths.push_back(std::to_string(tenth * 10) + "%");
        const std::vector<std::string> lines = TextLines(run.err);
        for (const std::vector<std::string> *expected : {&states, &tenths}) {
            size_t line = 0;
            for (const std::string &want : *expected) {
                while (line < lines.size() && lines[line].rfind(want, 0) != 0)
                    ++line;
                EXPECT_LT(line, lines.size()) << "missing or out of order: " << want << "\n" << run.err;
            }
        }
        EXPECT_LT(run.err.find("transfer data"), run.err.find("\n10%")) << run.err;
        for (int tenth = 1; tenth <= 10; ++tenth) {
            const std::string mark = "\n" + std::to_string(tenth * 10) + "%";
            const size_t first = run.err.find(mark);
            EXPECT_EQ(run.err.find(mark, first + 1), std::string::npos) << mark << " twice";
        }
    }
}

// --check reads the file as the update would before the erase, and touches no port.
TEST(Cli, Check)
{
    const Files &f = TestFiles();
    CliRun good;
    good.Start({"--check", f.fw.path}, {});
    EXPECT_EQ(good.Wait(), 0) << good.out;
    char expected[256];
    std::snprintf(expected, sizeof expected,
                  "S0 records: 1\nS3 records: %d\nS7 records: 1\ndata bytes: %zu\n"
                  "lowest address: 0x%08X\nhighest address: 0x%08zX\nstart address: 0x%08X\n",
                  f.fw.records - 2, f.fw.image.size(), f.fw.base, f.fw.base + f.fw.image.size() - 1, f.fw.base);
    EXPECT_EQ(good.out.substr(0, std::strlen(expected)), expected) << good.out;
    EXPECT_EQ(good.out.substr(std::strlen(expected)), f.fw.path + ": good\n");

    // The user's language; the numbers as in English.
    CliRun german;
    german.Start({"--check", f.fw.path}, {}, 0, "de_DE.UTF-8");
    EXPECT_EQ(german.Wait(), 0) << german.out;
    std::snprintf(expected, sizeof expected,
                  "S0-Sätze: 1\nS3-Sätze: %d\nS7-Sätze: 1\nDatenbytes: %zu\n"
                  "niedrigste Adresse: 0x%08X\nhöchste Adresse: 0x%08zX\nStartadresse: 0x%08X\n",
                  f.fw.records - 2, f.fw.image.size(), f.fw.base, f.fw.base + f.fw.image.size() - 1, f.fw.base);
    EXPECT_EQ(german.out, expected + f.fw.path + ": in Ordnung\n");
    CliRun germanMissing;
    germanMissing.Start({"--check", ScratchPath("fehlt.mot")}, {}, 0, "de_DE.UTF-8");
    EXPECT_EQ(germanMissing.Wait(), 1);
    EXPECT_EQ(germanMissing.out, ScratchPath("fehlt.mot") + ": lässt sich nicht öffnen\n");

    CliRun damaged;
    damaged.Start({"--check", f.badChecksum}, {});
    EXPECT_EQ(damaged.Wait(), 2);
    EXPECT_NE(damaged.out.find(f.badChecksum + ": line 5: "), std::string::npos) << damaged.out;

    CliRun truncated;
    truncated.Start({"--check", f.truncatedMz}, {});
    EXPECT_EQ(truncated.Wait(), 2) << truncated.out;

    // Anything that is no regular file cannot be opened as an update file.
    for (const std::string &path : {ScratchPath("missing.mot"), f.folderMot, f.fifoMz, f.deviceMot}) {
        CliRun unopened;
        unopened.Start({"--check", path}, {});
        EXPECT_EQ(unopened.Wait(), 1) << path;
        EXPECT_EQ(unopened.out, path + ": cannot be opened\n");
    }

    CliRun other;
    other.Start({"--check", f.bin}, {});
    EXPECT_EQ(other.Wait(), 2);
    EXPECT_EQ(other.out, f.bin + ": not an update file: the name must end in .mot, .mz, .s19, .s28, .s37, .srec or .sx\n");
}

// The window program's usage needs no display.
TEST(Cli, WindowProgramUsageWithoutDisplay)
{
    const std::string program = ORDELINK_BINARY_DIR "/ordelink";
    if (access(program.c_str(), X_OK) != 0)
        GTEST_SKIP() << "built without the window";
    const std::string out = ScratchPath("usage.out");
    const int status = RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY " + program + " -h >" + out + " 2>&1");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile(out).rfind("ordelink - firmware update program for the KXM720\nusage ordelink [options] [updatefile]\n", 0), 0u)
        << ReadFile(out);
}

// The report's lines, each parsed; a line that is no JSON object fails the test.
std::vector<nlohmann::json> ReportLines(const std::string &path)
{
    std::vector<nlohmann::json> out;
    for (const std::string &line : TextLines(ReadFile(path))) {
        if (line.empty())
            continue;
        nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        EXPECT_TRUE(record.is_object()) << "not a JSON object: " << line;
        if (record.is_object())
            out.push_back(record);
    }
    return out;
}

bool IsUtcTime(const nlohmann::json &value)
{
    if (!value.is_string())
        return false;
    const std::string t = value.get<std::string>();
    const char *shape = "dddd-dd-ddTdd:dd:ddZ";
    if (t.size() != std::strlen(shape))
        return false;
    for (size_t i = 0; i < t.size(); ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != shape[i])
            return false;
    return true;
}

// --all: every instrument switched on is updated at once, each with its own
// result; --count and --repeat decide when the run ends; each end is one
// record in the report. Also two processes sharing one report.
TEST(Cli, EveryInstrumentAtOnce)
{
    const Files &f = TestFiles();
    // RUN_ALL: one --all process on com3..; REPEAT: one --all --repeat process
    // on com3, where a second instrument replaces the first after its update,
    // then Ctrl-C; RETURN: as REPEAT without --repeat and Ctrl-C, the second
    // switched on after the listening time; TWO_PROCESSES: one single update
    // per instrument, each its own process, both with the same report.
    enum Kind { RUN_ALL, REPEAT, RETURN, TWO_PROCESSES };
    // REPEAT: what happens to the update file once the first unit has ended.
    // Every later unit still gets the file as it was checked at the start.
    enum FileChange { KEEP, REPLACED, DELETED };
    struct Case {
        const char *what;
        Kind kind;
        std::vector<sim::Config> instruments;   // on com3, com4, ...
        std::vector<std::string> args;          // after --all
        int status;                             // of each process
        std::vector<int> results;               // per instrument, in port order
        FileChange change = KEEP;
    };
    sim::Config silent = SwitchedOn();
    silent.silentLine = 40;
    sim::Config late = SwitchedOn();
    late.powerOnDelayMs = 7000;   // after a listening time of 5 s without --count
    sim::Config pulled = SwitchedOn();
    pulled.disconnectLine = 40;
    sim::Config resend = SwitchedOn();
    resend.bangLine = 30;
    resend.bangCount = 2;
    sim::Config repeated = SwitchedOn();
    repeated.powerOnDelayMs = 4500;   // after the port's quiet time
    // Switched on 6 s after the pulled unit's end: after the listening time of
    // 5 s from when that one was heard, and after the port's quiet time.
    sim::Config returned = SwitchedOn();
    returned.powerOnDelayMs = 6000;
    // Its "*" to the station's first "#" 1.3 s late, or none at all.
    sim::Config lateStar = SwitchedOn();
    lateStar.replyDelayMs = 1300;
    lateStar.delayOn = "#";
    lateStar.delayCount = 1;
    sim::Config noStar = SwitchedOn();
    noStar.silentHash = true;
    const Case cases[] = {
        {"three at once, all succeed", RUN_ALL, {SwitchedOn(), SwitchedOn(), resend}, {}, 0, {0, 0, 0}},
        {"one of three falls silent", RUN_ALL, {SwitchedOn(), silent, SwitchedOn()}, {}, 7, {0, 7, 0}},
        {"one of three pulled mid-transfer", RUN_ALL, {SwitchedOn(), pulled, SwitchedOn()}, {}, 7, {0, 7, 0}},
        {"--count waits for a late one", RUN_ALL, {SwitchedOn(), late}, {"--count", "2"}, 0, {0, 0}},
        {"one of two answers # late: asked again, updated", RUN_ALL, {SwitchedOn(), lateStar}, {}, 0, {0, 0}},
        {"one of two never answers #: a unit with 4", RUN_ALL, {SwitchedOn(), noStar}, {}, 4, {0, 4}},
        {"pulled mid-transfer, another unit on its port after the listening time: updated", RETURN,
         {pulled, returned}, {}, 7, {7, 0}},
        {"--repeat: switched on twice, then Ctrl-C", REPEAT, {SwitchedOn(), repeated}, {"--repeat"}, 0, {0, 0}},
        {"--repeat: the file replaced after the first unit", REPEAT, {SwitchedOn(), repeated}, {"--repeat"}, 0,
         {0, 0}, REPLACED},
        {"--repeat: the file deleted after the first unit", REPEAT, {SwitchedOn(), repeated}, {"--repeat"}, 0,
         {0, 0}, DELETED},
        {"two processes append to one report", TWO_PROCESSES, {Listening(), Listening()}, {}, 0, {0, 0}},
    };
    const std::string sha = Sha256Of(f.fw.path);
    const Firmware other = MakeSyntheticFirmware(ScratchPath("other.mot"), 30000, 0x20000);
    ASSERT_NE(other.image, f.fw.image);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A file of the case's own where it is changed while the station runs.
        const std::string file = c.change == KEEP ? f.fw.path : ScratchPath("station.mot");
        if (c.change != KEEP) {
            ASSERT_TRUE(WriteFile(file, ReadFile(f.fw.path)));
        }
        const std::string report = ScratchPath("report.jsonl");
        // A line already there stays: the report is only appended to.
        WriteFile(report, "{\"earlier\":true}\n");
        // A station's com ports are names that go with their instruments, as
        // adapters' names do: one that listens again on a pulled unit's port
        // never reaches a device freed by it. REPEAT's two units share com3.
        const bool onePort = c.kind == REPEAT || c.kind == RETURN;
        auto linkOf = [&c, onePort](size_t i) {
            return ScratchPath("com" + std::to_string(onePort ? 3 : 3 + i) + "-link");
        };
        auto configOf = [&](size_t i) {
            sim::Config config = c.instruments[i];
            if (c.kind != TWO_PROCESSES)
                config.link = linkOf(i);
            return config;
        };
        std::vector<std::unique_ptr<Bench>> benches;
        // REPEAT's and RETURN's second instrument is switched on only when it replaces the first.
        for (size_t i = 0; i < (onePort ? 1 : c.instruments.size()); ++i) {
            benches.push_back(std::make_unique<Bench>(configOf(i)));
            ASSERT_TRUE(benches.back()->started);
        }
        // The port each instrument is reached on, as the records name it.
        std::vector<std::string> portOf, deviceOf;
        std::map<int, std::string> ports;
        if (onePort) {
            ports[3] = linkOf(0);
            portOf = {"com3", "com3"};
            deviceOf = {linkOf(0), linkOf(1)};
        } else {
            for (size_t i = 0; i < benches.size(); ++i) {
                const int n = 3 + static_cast<int>(i);
                const std::string name = c.kind == TWO_PROCESSES ? benches[i]->Device() : linkOf(i);
                ports[n] = name;
                portOf.push_back(c.kind == TWO_PROCESSES ? name : "com" + std::to_string(n));
                deviceOf.push_back(name);
            }
        }
        std::vector<std::unique_ptr<CliRun>> runs;
        if (c.kind == TWO_PROCESSES) {
            for (const auto &bench : benches) {
                runs.push_back(std::make_unique<CliRun>());
                runs.back()->Start({"-p", bench->Device(), "--report", report, file}, {});
            }
        } else {
            std::vector<std::string> args = {"--all", "--report", report};
            args.insert(args.end(), c.args.begin(), c.args.end());
            args.push_back(file);
            runs.push_back(std::make_unique<CliRun>());
            runs.back()->Start(args, ports);
        }
        if (onePort) {
            CliRun &run = *runs[0];
            const std::string firstEnd = "com3: end " + std::to_string(c.results[0]);
            ASSERT_TRUE(run.WaitForError(firstEnd)) << run.err;
            if (c.change == REPLACED) {
                ASSERT_TRUE(WriteFile(file, ReadFile(other.path)));
            } else if (c.change == DELETED) {
                ASSERT_TRUE(std::filesystem::remove(file));
            }
            // The first instrument switched off, the next one put in its place.
            benches[0]->instrument.Stop();
            benches.push_back(std::make_unique<Bench>(configOf(1)));
            ASSERT_TRUE(benches[1]->started);
            // The second end: whatever else comes meanwhile is read on.
            const size_t first = run.err.find(firstEnd);
            const auto deadline = std::chrono::steady_clock::now() + CliRun::kWaitLimit;
            while (run.err.find("com3: end ", first + 1) == std::string::npos)
                ASSERT_TRUE(run.ReadError(deadline)) << run.err << Commands(benches[1]->instrument);
            if (c.kind == REPEAT)
                kill(run.pid, SIGINT);
        }
        for (auto &run : runs)
            EXPECT_EQ(run->Wait(), c.status) << run->out << run->err;
        if (c.kind != TWO_PROCESSES) {
            // The summary: a row per update with its port, result and, for a
            // success, every data byte.
            const std::vector<std::string> rows = TextLines(runs[0]->out);
            for (size_t i = 0; i < benches.size(); ++i) {
                bool found = false;
                size_t portRows = 0;   // on one port the rows go with the units in their order
                for (const std::string &row : rows) {
                    if (row.rfind(portOf[i] + " ", 0) != 0 || (onePort && portRows++ != i))
                        continue;
                    found = true;
                    EXPECT_NE(row.find(" " + std::to_string(c.results[i]) + " "), std::string::npos) << row;
                    if (c.results[i] == 0) {
                        EXPECT_NE(row.find(" " + std::to_string(f.fw.image.size()) + "  "), std::string::npos) << row;
                    }
                }
                EXPECT_TRUE(found) << portOf[i] << "\n" << runs[0]->out;
                // A unit heard whose "*" to "#" is overdue is said so on its line.
                const bool overdue = c.instruments[i].silentHash || c.instruments[i].delayOn == "#";
                EXPECT_EQ(runs[0]->err.find(portOf[i] + ": heard, no answer to #") != std::string::npos, overdue)
                    << runs[0]->err;
            }
        }

        std::vector<nlohmann::json> lines = ReportLines(report);
        ASSERT_EQ(lines.size(), benches.size() + 1) << ReadFile(report);
        EXPECT_EQ(lines[0], nlohmann::json::parse("{\"earlier\":true}"));
        // Records in the order the updates ended: matched to instruments by
        // device, and in REPEAT by order.
        std::vector<bool> seen(benches.size(), false);
        for (size_t k = 1; k < lines.size(); ++k) {
            const nlohmann::json &r = lines[k];
            size_t i = 0;
            if (onePort)
                i = k - 1;
            else
                while (i < benches.size() && r.value("device", "") != deviceOf[i])
                    ++i;
            ASSERT_LT(i, benches.size()) << r.dump();
            EXPECT_FALSE(seen[i]) << "two records of one instrument: " << r.dump();
            seen[i] = true;
            SCOPED_TRACE(r.dump());
            EXPECT_TRUE(IsUtcTime(r["start"]));
            EXPECT_TRUE(IsUtcTime(r["end"]));
            EXPECT_LE(r["start"].get<std::string>(), r["end"].get<std::string>());
            EXPECT_FALSE(r["host"].get<std::string>().empty());
            EXPECT_EQ(r["port"], portOf[i]);
            // A pseudo-terminal has no USB adapter: the fields are there, empty.
            EXPECT_EQ(r["usb_vendor"], "");
            EXPECT_EQ(r["usb_product"], "");
            EXPECT_EQ(r["usb_serial"], "");
            EXPECT_EQ(r["file"], file);
            EXPECT_EQ(r["sha256"], sha);
            EXPECT_EQ(r["records"], f.fw.records);
            EXPECT_EQ(r["data_bytes"], f.fw.image.size());
            EXPECT_EQ(r["rate"], 115200);
            EXPECT_EQ(r["lines_resent"], c.instruments[i].bangCount);
            EXPECT_EQ(r["result"], c.results[i]);
            EXPECT_EQ(r["message"], c.results[i] == 0 ? "Update process successful!" : "A communication problem occurs!");
            // Only a port that went away has a detail: where it stopped, and that
            // the unit was erased; and a unit heard that never answered "#".
            if (c.results[i] == 4)
                EXPECT_EQ(r["detail"], "heard, no answer to # within 5 s: switch the unit off and on again. The "
                                       "instrument's firmware is unchanged.");
            else if (c.instruments[i].disconnectLine > 0)
                EXPECT_EQ(r["detail"].get<std::string>().rfind(
                              "The serial port went away: the adapter was pulled, or the cable came off. It stopped at "
                              "line 40 of ",
                              0),
                          0u);
            else
                EXPECT_EQ(r["detail"], c.results[i] == 0 ? "" : Detail(kErased));   // fell silent past the erase
            EXPECT_EQ(r["version"], ORDELINK_VERSION);
        }
        for (size_t i = 0; i < benches.size(); ++i) {
            EXPECT_EQ(benches[i]->instrument.Started(), c.results[i] == 0) << Commands(benches[i]->instrument);
            if (c.results[i] == 0) {
                EXPECT_EQ(benches[i]->instrument.FlashImage(), f.fw.image);
            }
        }
    }
}

// One unit after the other on com3 of a --repeat station, and what is done to it.
struct StationStep {
    enum Kind { END, TENTH, TEXT, SWAP, SIGNAL, NO_FILES, INPUT, INPUT_ENDS } kind;
    int n = 0;                // END: this many ends seen; SIGNAL: the signal
    std::string text;         // TEXT: on standard error (or in a JSON line); INPUT: typed on standard input
    sim::Config config = {};  // SWAP: the next unit, put in the last one's place
};
StationStep UnitsEnded(int n) { return StationStep{StationStep::END, n, "", {}}; }
// The current unit's transfer at 10 %.
StationStep TransferAt10() { return StationStep{StationStep::TENTH, 0, "", {}}; }
// A text of the current unit, on standard error or in a JSON line.
StationStep Said(const char *t) { return StationStep{StationStep::TEXT, 0, t, {}}; }
// The current unit switched off and this one put in its place.
StationStep Swap(const sim::Config &c) { return StationStep{StationStep::SWAP, 0, "", c}; }
StationStep Signal(int s) { return StationStep{StationStep::SIGNAL, s, "", {}}; }
// Lines typed on the program's standard input (a label and Enter), and its end.
StationStep Typed(const char *t) { return StationStep{StationStep::INPUT, 0, t, {}}; }
StationStep InputEnds() { return StationStep{StationStep::INPUT_ENDS, 0, "", {}}; }
// The program may hold no descriptor from now on: its wait for the ports fails.
[[maybe_unused]] StationStep NoFiles() { return StationStep{StationStep::NO_FILES, 0, "", {}}; }

struct StationCase {
    const char *what;
    sim::Config first;
    std::vector<StationStep> steps;
    int status;
    std::vector<int> results;   // per unit in the order put in; -1: never updated
    bool allReported = true;    // every update has its record (not after a third Ctrl-C)
    int untouched = -1;         // a unit (0-based) stopped before its erase
    std::vector<std::string> options = {};   // the program's, besides --all --repeat --report
    std::vector<std::string> labels = {};    // each record's label, in the order they ended; empty: none
    std::string untouchedDetail = {};        // the untouched unit's detail, when not that of a stopped update
    std::string never = {};                  // a text that must never be said
    int checkPortAfterEnd = 0;   // "check this port" said once, right after this end (from 1); 0: never
};

// Runs each case in each of the modes (false: text, true: --json).
void RunStationCases(const std::vector<StationCase> &cases, std::vector<bool> modes)
{
    const Files &f = TestFiles();
    for (const StationCase &c : cases) {
        for (bool json : modes) {
            SCOPED_TRACE(std::string(c.what) + (json ? ", --json" : ""));
            const std::string report = ScratchPath("station.jsonl");
            std::filesystem::remove(report);
            // com3 is a name that goes with each unit, as an adapter's does:
            // the station never reaches a device freed by the last one.
            const std::string link = ScratchPath("station-com3");
            auto linked = [&link](sim::Config config) {
                config.link = link;
                return config;
            };
            std::vector<std::unique_ptr<Bench>> units;
            units.push_back(std::make_unique<Bench>(linked(c.first)));
            ASSERT_TRUE(units.back()->started);
            CliRun run;
            run.outToPipe = json;   // the JSON lines on the pipe, beside standard error
            run.inFromPipe = true;  // labels typed, when asked for
            const auto begun = std::chrono::steady_clock::now();
            std::vector<std::string> args = {"--all", "--repeat", "--report", report};
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.push_back(f.fw.path);
            if (json)
                args.insert(args.begin(), "--json");
            run.Start(args, {{3, link}});
            // Reads on until the pipe holds count of what after from; from then
            // follows the last one found. A text waited for is the current unit's.
            size_t from = 0;
            auto seen = [&](const std::string &what, size_t count) {
                const auto deadline = std::chrono::steady_clock::now() + CliRun::kWaitLimit;
                for (;;) {
                    size_t found = 0, last = 0;
                    for (size_t at = run.err.find(what, from); at != std::string::npos;
                         at = run.err.find(what, at + 1)) {
                        ++found;
                        last = at;
                    }
                    if (found >= count) {
                        from = last + what.size();
                        return true;
                    }
                    if (!run.ReadError(deadline))
                        return false;
                }
            };
            // Each unit's account of the exchanges, for a wait that failed.
            auto timelines = [&] {
                std::string all;
                for (size_t i = 0; i < units.size(); ++i)
                    all += "unit " + std::to_string(i + 1) + ":\n" + Commands(units[i]->instrument);
                return all;
            };
            int ends = 0;
            for (const StationStep &step : c.steps) {
                switch (step.kind) {
                case StationStep::END:
                    ASSERT_TRUE(seen(json ? "\"event\":\"end\"" : "com3: end ", static_cast<size_t>(step.n - ends)))
                        << run.err << timelines();
                    ends = step.n;
                    break;
                case StationStep::TENTH:
                    ASSERT_TRUE(seen(json ? "\"percent\":10," : "com3: 10%", 1)) << run.err << timelines();
                    break;
                case StationStep::TEXT:
                    ASSERT_TRUE(seen(step.text, 1)) << run.err << timelines();
                    break;
                case StationStep::SWAP:
                    units.back()->instrument.Stop();
                    units.push_back(std::make_unique<Bench>(linked(step.config)));
                    ASSERT_TRUE(units.back()->started);
                    break;
                case StationStep::SIGNAL:
                    kill(run.pid, step.n);
                    break;
                case StationStep::INPUT:
                    run.Input(step.text);
                    break;
                case StationStep::INPUT_ENDS:
                    run.CloseInput();
                    break;
                case StationStep::NO_FILES: {
                    // Only once the station holds its port: before, the limit
                    // would only keep the port from opening, and the station
                    // would go on trying to open it.
                    const std::string device = units.back()->Device();
                    const std::filesystem::path fds = "/proc/" + std::to_string(run.pid) + "/fd";
                    auto holdsPort = [&] {
                        std::error_code error;
                        for (const auto &fd : std::filesystem::directory_iterator(fds, error)) {
                            std::error_code unreadable;
                            if (std::filesystem::read_symlink(fd.path(), unreadable) == device)
                                return true;
                        }
                        return false;
                    };
                    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                    while (!holdsPort() && std::chrono::steady_clock::now() < deadline)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    ASSERT_TRUE(holdsPort()) << run.err;
                    const struct rlimit none = {0, 0};
                    ASSERT_EQ(prlimit(run.pid, RLIMIT_NOFILE, &none, nullptr), 0);
                    break;
                }
                }
            }
            ASSERT_EQ(units.size(), c.results.size());
            EXPECT_EQ(run.Wait(), c.status) << run.out << run.err << timelines();
            const double hoursTaken = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count() / 3600;
            if (!c.never.empty()) {
                EXPECT_EQ(run.err.find(c.never), std::string::npos) << run.err;
            }
            {
                // Where "check this port" was said: between which two ends.
                const std::string endMark = json ? "\"event\":\"end\"" : "com3: end ";
                const std::string checkMark = json ? "\"event\":\"check_port\"" : "com3: check this port";
                std::vector<size_t> checks;
                for (size_t at = run.err.find(checkMark); at != std::string::npos; at = run.err.find(checkMark, at + 1))
                    checks.push_back(at);
                int endsBefore = 0;
                if (!checks.empty())
                    for (size_t at = run.err.find(endMark); at != std::string::npos && at < checks[0];
                         at = run.err.find(endMark, at + 1))
                        ++endsBefore;
                EXPECT_EQ(checks.size(), c.checkPortAfterEnd > 0 ? 1u : 0u) << run.err;
                if (c.checkPortAfterEnd > 0) {
                    EXPECT_EQ(endsBefore, c.checkPortAfterEnd) << run.err;
                }
            }
            // What each unit got, by the instrument's account.
            std::vector<int> updated;
            std::vector<std::string> details;   // what each updated unit's record says became of it
            for (size_t i = 0; i < units.size(); ++i) {
                SCOPED_TRACE("unit " + std::to_string(i + 1));
                const int result = c.results[i];
                if (result >= 0)
                    updated.push_back(result);
                if (result >= 0)
                    details.push_back(result == 0 ? ""
                                      : static_cast<int>(i) == c.untouched
                                          ? (c.untouchedDetail.empty() ? Detail(kUnchanged) : c.untouchedDetail)
                                      : result == 7 || result == 8         ? Detail(kErased)
                                                                           : "?");
                EXPECT_EQ(units[i]->instrument.Started(), result == 0) << Commands(units[i]->instrument);
                if (result == -1 || static_cast<int>(i) == c.untouched) {
                    EXPECT_EQ(units[i]->instrument.Erased(), 0) << Commands(units[i]->instrument);
                }
            }
            const int failures = static_cast<int>(std::count_if(updated.begin(), updated.end(), [](int r) { return r != 0; }));
            // The report: one record per unit, in the order they ended.
            std::vector<nlohmann::json> lines = ReportLines(report);
            const size_t reported = c.allReported ? updated.size() : updated.size() - 1;
            ASSERT_EQ(lines.size(), reported) << ReadFile(report);
            for (size_t k = 0; k < lines.size(); ++k) {
                EXPECT_EQ(lines[k]["result"], updated[k]) << lines[k].dump();
                if (details[k] != "?") {
                    EXPECT_EQ(lines[k]["detail"], details[k]) << lines[k].dump();
                }
                EXPECT_EQ(lines[k]["position"], "com3") << lines[k].dump();
                EXPECT_EQ(lines[k]["label"], k < c.labels.size() ? c.labels[k] : "") << lines[k].dump();
            }
            // The shift's figures, as the report's lines give them: every end
            // a unit, a label's first end its first pass (without a label every end).
            std::set<std::string> labelsSeen;
            int firstPasses = 0, firstPassOk = 0;
            for (const nlohmann::json &line : lines) {
                const std::string label = line["label"].get<std::string>();
                if (!label.empty() && !labelsSeen.insert(label).second)
                    continue;
                ++firstPasses;
                firstPassOk += line["result"] == 0;
            }
            const int lineFailures = static_cast<int>(
                std::count_if(lines.begin(), lines.end(), [](const nlohmann::json &l) { return l["result"] != 0; }));
            if (!c.allReported) {
                EXPECT_NE(run.err.find("the instrument may be left without firmware"), std::string::npos) << run.err;
                continue;   // no summary after the third
            }
            if (json) {
                // Standard output carries JSON only; the summary counts the same units.
                nlohmann::json summary;
                std::vector<int> ends;
                for (const std::string &line : TextLines(run.err)) {
                    const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
                    if (!event.is_object())
                        continue;
                    if (event["event"] == "summary")
                        summary = event;
                    if (event["event"] == "end") {
                        ends.push_back(event["result"].get<int>());
                        const size_t k = ends.size() - 1;
                        if (k < details.size() && details[k] != "?") {
                            EXPECT_EQ(event["detail"], details[k]) << line;
                        }
                    }
                }
                EXPECT_EQ(ends, updated);
                EXPECT_EQ(summary["updates"], updated.size()) << run.err;
                EXPECT_EQ(summary["failed"], failures) << run.err;
                EXPECT_EQ(summary["status"], c.status) << run.err;
                EXPECT_EQ(run.out, "");
                const double hours = summary["hours"].get<double>();
                EXPECT_GT(hours, 0);
                EXPECT_LE(hours, hoursTaken);
                EXPECT_NEAR(summary["units_per_hour"].get<double>(), lines.size() / hours, 1e-6 * lines.size() / hours);
                EXPECT_EQ(summary["first_passes"], firstPasses) << run.err;
                EXPECT_EQ(summary["first_passes_ok"], firstPassOk) << run.err;
                EXPECT_NEAR(summary["first_pass_yield"].get<double>(), firstPasses ? 100.0 * firstPassOk / firstPasses : 0,
                            1e-9);
                // Of com1..com9 the positions that ended a unit.
                EXPECT_EQ(summary["positions"],
                          lines.empty() ? nlohmann::json::array() : nlohmann::json::parse("[{\"position\":\"com3\",\"updated\":" +
                                                std::to_string(lines.size() - lineFailures) +
                                                ",\"failed\":" + std::to_string(lineFailures) + "}]"))
                    << run.err;
            } else {
                // The table: one row per unit in the order they ended, then the counts.
                std::vector<int> rows;
                for (const std::string &row : TextLines(run.out)) {
                    if (row.rfind("com3 ", 0) != 0)
                        continue;
                    std::istringstream words(row);
                    std::string port, device;
                    int result = -1;
                    words >> port >> device >> result;
                    rows.push_back(result);
                    if (result == 0) {
                        EXPECT_NE(row.find(" " + std::to_string(f.fw.image.size()) + "  "), std::string::npos) << row;
                    }
                }
                EXPECT_EQ(rows, updated) << run.out;
                EXPECT_NE(run.out.find(std::to_string(updated.size()) + " updates, " + std::to_string(failures) +
                                       " failed\n"),
                          std::string::npos)
                    << run.out;
                // The figures under the table, as the report's lines give them.
                char figures[200];
                if (lines.empty())
                    continue;
                std::snprintf(figures, sizeof figures, "(%zu ended in ", lines.size());
                EXPECT_NE(run.out.find(figures), std::string::npos) << run.out;
                std::snprintf(figures, sizeof figures, "first-pass yield: %.1f %% (%d of %d units at their first update)\n",
                              firstPasses ? 100.0 * firstPassOk / firstPasses : 0.0, firstPassOk, firstPasses);
                EXPECT_NE(run.out.find(figures), std::string::npos) << run.out;
                std::snprintf(figures, sizeof figures, "position com3: %zu updated, %d failed\n", lines.size() - lineFailures,
                              lineFailures);
                EXPECT_NE(run.out.find(figures), std::string::npos) << run.out;
            }
        }
    }
}


sim::Config NextUnit()
{
    sim::Config c = SwitchedOn();
    c.powerOnDelayMs = 3500;   // after the port's quiet time of 3 s, counted from the last end
    return c;
}

sim::Config Changed(sim::Config c, void (*change)(sim::Config &))
{
    change(c);
    return c;
}

// A station on one port with --repeat, each unit swapped in after the last:
// its summary (the table, or --json's) and its report count units, one row
// per unit as it ended, and the exit status is the highest code.
TEST(Cli, StationSummaryCountsUnits)
{
    const sim::Config silent = Changed(SwitchedOn(), [](sim::Config &c) { c.silentLine = 40; });
    const sim::Config nextSilent = Changed(NextUnit(), [](sim::Config &c) { c.silentLine = 40; });
    const sim::Config nextPaced = Changed(NextUnit(), PacedForASignal);
    const std::vector<StationCase> cases = {
        {"fail, then succeed", silent, {UnitsEnded(1), Swap(NextUnit()), UnitsEnded(2), Signal(SIGINT)}, 7, {7, 0}},
        {"succeed, then fail", SwitchedOn(), {UnitsEnded(1), Swap(nextSilent), UnitsEnded(2), Signal(SIGINT)}, 7,
         {0, 7}},
        {"succeed, then Ctrl-C during the second: it runs to its end, then the station ends", SwitchedOn(),
         {UnitsEnded(1), Swap(nextPaced), TransferAt10(), Signal(SIGINT), Said("1 update(s) past the erase go on"),
          UnitsEnded(2)},
         0, {0, 0}},
    };
    RunStationCases(cases, {false, true});
}

// The first pass of a unit with a label is its label's first end: a unit
// updated again after a failure is no first pass (RunStationCases checks the
// summary's figures against the report's lines).
TEST(Cli, StationFirstPassByLabel)
{
    // The rate switch refused at once: a failure that erased nothing.
    const sim::Config baudRefused = Changed(SwitchedOn(), [](sim::Config &c) { c.baudReply = '?'; });
    const std::vector<StationCase> cases = {
        {"L1 fails, L1 again succeeds, L2 succeeds: 1 of 2 units passed first time", baudRefused,
         {Typed("L1\nL1\n\nL2\n"), UnitsEnded(1), Swap(NextUnit()), UnitsEnded(2), Swap(NextUnit()), UnitsEnded(3),
          Signal(SIGINT)},
         6, {6, 0, 0}, true, -1, {"--label", "ask"}, {"L1", "L1", "L2"}},
    };
    RunStationCases(cases, {false, true});
}

// A position whose units keep failing says "check this port" once their
// failures in a row reach --check-port-after (default 3); a success starts
// the count again, and a stop counts neither way.
TEST(Cli, StationCheckPort)
{
    const sim::Config nextRefused = Changed(NextUnit(), [](sim::Config &c) { c.baudReply = '?'; });
    const std::vector<StationCase> cases = {
        {"three failures in a row: said after the third", Changed(SwitchedOn(), [](sim::Config &c) { c.baudReply = '?'; }),
         {UnitsEnded(1), Swap(nextRefused), UnitsEnded(2), Swap(nextRefused), UnitsEnded(3), Said("check this port"),
          Signal(SIGINT)},
         6, {6, 6, 6}, true, -1, {}, {}, {}, {}, 3},
        {"--check-port-after 2: fail, succeed, fail: never said", Changed(SwitchedOn(), [](sim::Config &c) { c.baudReply = '?'; }),
         {UnitsEnded(1), Swap(NextUnit()), UnitsEnded(2), Swap(nextRefused), UnitsEnded(3), Signal(SIGINT)},
         6, {6, 0, 6}, true, -1, {"--check-port-after", "2"}, {}, {}, "check this port"},
    };
    RunStationCases({cases[0]}, {false, true});
    RunStationCases({cases[1]}, {false});
}

// How a station ends: a first stop (Ctrl-C, SIGTERM, a hang-up) starts no new
// unit, stops one before its erase untouched and lets one past it finish; a
// second stops every unit, each with its record; a third ends the program at
// once. And a unit switched on too soon after the last one is told so.
TEST(Cli, StationEnds)
{
    const sim::Config nextPaced = Changed(NextUnit(), PacedForASignal);
    // A rate switch that takes 3 s more: a stop comes before the erase.
    const sim::Config nextSlowBaud = Changed(NextUnit(), [](sim::Config &c) {
        c.replyDelayMs = 3000;
        c.delayOn = "BAUD";
    });
    // Every data line's reply outlasts the signals.
    [[maybe_unused]] const sim::Config nextSlowLines = Changed(NextUnit(), [](sim::Config &c) {
        c.replyDelayMs = 3000;
        c.delayOn = "S3";
    });
    // Inside a quiet time of 8 s after the last update, however late this
    // test puts the unit in: 1.5 s after it took the update's end.
    const sim::Config tooSoon = Changed(SwitchedOn(), [](sim::Config &c) { c.powerOnDelayMs = 1500; });
    const sim::Config afterLongQuiet = Changed(SwitchedOn(), [](sim::Config &c) { c.powerOnDelayMs = 8500; });
    std::vector<StationCase> cases = {
        {"two Ctrl-C during the second transfer: it stops with 8", SwitchedOn(),
         {UnitsEnded(1), Swap(nextPaced), TransferAt10(), Signal(SIGINT), Said("a second Ctrl-C stops them"),
          Signal(SIGINT)},
         8, {0, 8}},
        {"SIGTERM before the second's erase: it stops, nothing erased", SwitchedOn(),
         {UnitsEnded(1), Swap(nextSlowBaud), Said("Set transfer rate"), Signal(SIGTERM)}, 8, {0, 8}, true, 1},
        {"hang-up while only listening: the station ends", SwitchedOn(), {UnitsEnded(1), Signal(SIGHUP)}, 0, {0}},
        {"hang-up during the second transfer: it runs to its end, then the station ends", SwitchedOn(),
         {UnitsEnded(1), Swap(nextPaced), TransferAt10(), Signal(SIGHUP), UnitsEnded(2)}, 0, {0, 0}},
        // A hang-up is at most a first stop, before or after a Ctrl-C or SIGTERM.
        {"Ctrl-C, then a hang-up during the second transfer: it runs to its end", SwitchedOn(),
         {UnitsEnded(1), Swap(nextPaced), TransferAt10(), Signal(SIGINT), Said("a second Ctrl-C stops them"),
          Signal(SIGHUP), UnitsEnded(2)},
         0, {0, 0}},
        {"a hang-up, then Ctrl-C during the second transfer: it runs to its end", SwitchedOn(),
         {UnitsEnded(1), Swap(nextPaced), TransferAt10(), Signal(SIGHUP), Said("a second Ctrl-C stops them"),
          Signal(SIGINT), UnitsEnded(2)},
         0, {0, 0}},
        {"SIGTERM, then a hang-up during the second transfer: it runs to its end", SwitchedOn(),
         {UnitsEnded(1), Swap(nextPaced), TransferAt10(), Signal(SIGTERM), Said("a second Ctrl-C stops them"),
          Signal(SIGHUP), UnitsEnded(2)},
         0, {0, 0}},
        {"two hang-ups during the second transfer: it runs to its end", SwitchedOn(),
         {UnitsEnded(1), Swap(nextPaced), TransferAt10(), Signal(SIGHUP), Said("a second Ctrl-C stops them"),
          Signal(SIGHUP), UnitsEnded(2)},
         0, {0, 0}},
        {"a unit switched on inside the quiet time: said too soon, updated when switched on again after it",
         SwitchedOn(),
         {UnitsEnded(1), Swap(tooSoon), Said("heard too soon after the last update"), Swap(afterLongQuiet),
          UnitsEnded(2), Signal(SIGINT)},
         0, {0, -1, 0}, true, -1, {"--quiet-time", "8000"}},
    };
    const StationCase tooSoonThenAgain = cases.back();
#ifndef ORDELINK_SANITIZED
    // The third Ctrl-C must come within the stopped run's half second of
    // grace, which a sanitizer's pace does not leave.
    cases.push_back(
        {"three Ctrl-C: ended at once with the warning", SwitchedOn(),
         {UnitsEnded(1), Swap(nextSlowLines), Said("transfer data"), Signal(SIGINT), Said("a second Ctrl-C stops them"),
          Signal(SIGINT), Said("Stopping: waiting"), Signal(SIGINT), Said("may be left without firmware")},
         8, {0, 8}, false});
    // Under a sanitizer the program needs descriptors of its own at exit.
    cases.push_back(
        {"the wait for the ports fails: the station ends with 3", Listening(),
         {Said("Switch the instruments on now"), NoFiles(), Said("cannot wait for the ports' input")}, 3, {-1}});
#endif
    // --json only where its events are what is waited for differently.
    RunStationCases(cases, {false});
    RunStationCases({cases[0], tooSoonThenAgain}, {true});
}

// --label ask on a station: a unit heard without its label answers "#" and
// waits, nothing erased, until a label is typed; a stop then, or the end of
// the labels, leaves it unchanged, with a record that says so.
TEST(Cli, StationWaitsForLabel)
{
    const std::vector<StationCase> cases = {
        {"Ctrl-C while a unit waits for its label: unchanged, its record says so", SwitchedOn(),
         {Said("scan the label"), Signal(SIGINT)}, 8, {8}, true, 0, {"--label", "ask"}, {},
         "heard, stopped while it waited for its label. " + Detail(kUnchanged)},
        {"the labels end before a unit is heard: unchanged, the station ends as on a first stop", SwitchedOn(),
         {InputEnds(), Said("No more labels")}, 8, {8}, true, 0, {"--label", "ask"}, {},
         "heard, no label: the labels have ended. " + Detail(kUnchanged)},
        {"a label typed while the unit waits: it is updated with it", SwitchedOn(),
         {Said("scan the label"), Typed("SN 0042\n"), UnitsEnded(1), Signal(SIGINT)}, 0, {0}, true, -1,
         {"--label", "ask"}, {"SN 0042"}},
    };
    RunStationCases(cases, {false});
    RunStationCases({cases[2]}, {true});
}

// Labels and named positions on a station of two positions, A1 and B2: each
// unit heard takes the next label typed on standard input, in the order the
// units were heard; the records, the log lines and the table name the
// positions; a unit without its label waits, asked with "#" only.
TEST(Cli, StationLabels)
{
    const Files &f = TestFiles();
    // Each unit's text says what it is: with a control byte, kept as it came.
    auto unit = [](int delayMs, const char *text) {
        sim::Config c = SwitchedOn();
        c.powerOnDelayMs = delayMs;
        c.powerOnText = text;
        return c;
    };
    const sim::Config never = Listening();   // on B2, never switched on
    struct Step {
        enum Kind { WAIT, TYPE, ONLY_ASKED } kind;
        std::string text;   // WAIT: on standard error; TYPE: typed
        int unit = 0;       // ONLY_ASKED: this unit got "#" alone so far
    };
    const struct Case {
        const char *what;
        sim::Config a1, b2;
        std::vector<std::string> args;   // besides --all -p A1=... -p B2=... --report
        std::vector<Step> steps;
        std::vector<std::string> labels;   // the record's label of A1's unit and B2's; "-": no record
    } cases[] = {
        {"--label ask, two labels typed first: B2's unit, heard first, gets the first",
         unit(1500, "OK KXM720 A\x01\r\n"), unit(0, "OK KXM720 B\r\n"), {"--label", "ask", "--count", "2"},
         {{Step::TYPE, "L1\nL2\n"}}, {"L2", "L1"}},
        {"--label ask, no label yet: A1's unit waits, asked with # only, until one is typed",
         unit(0, "OK KXM720 A\x01\r\n"), never, {"--label", "ask", "--count", "1"},
         {{Step::WAIT, "A1: scan the label"}, {Step::ONLY_ASKED, "", 0}, {Step::TYPE, "X-7\n"}}, {"X-7", "-"}},
        {"--label optional, one label: B2's unit, heard first, takes it; A1's goes on without",
         unit(1500, "OK KXM720 A\x01\r\n"), unit(0, "OK KXM720 B\r\n"), {"--label", "optional", "--count", "2"},
         {{Step::TYPE, "L1\n"}}, {"", "L1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string report = ScratchPath("labels.jsonl");
        std::filesystem::remove(report);
        const std::string links[2] = {ScratchPath("labels-a1"), ScratchPath("labels-b2")};
        std::vector<std::unique_ptr<Bench>> benches;
        const sim::Config configs[2] = {c.a1, c.b2};
        for (int i = 0; i < 2; ++i) {
            sim::Config config = configs[i];
            config.link = links[i];
            benches.push_back(std::make_unique<Bench>(config));
            ASSERT_TRUE(benches.back()->started);
        }
        CliRun run;
        run.inFromPipe = true;
        std::vector<std::string> args = {"--all", "-p", "A1=" + links[0], "-p", "B2=" + links[1], "--report", report};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(f.fw.path);
        run.Start(args, {});
        for (const Step &step : c.steps) {
            if (step.kind == Step::WAIT) {
                ASSERT_TRUE(run.WaitForError(step.text)) << run.err;
            } else if (step.kind == Step::TYPE) {
                run.Input(step.text);
            } else {
                const std::vector<sim::Received> got = benches[step.unit]->instrument.Commands();
                EXPECT_FALSE(got.empty());
                for (const sim::Received &r : got)
                    EXPECT_EQ(r.text, "#") << Commands(benches[step.unit]->instrument);
                EXPECT_EQ(benches[step.unit]->instrument.Erased(), 0);
            }
        }
        ASSERT_EQ(run.Wait(), 0) << run.out << run.err;
        const std::vector<nlohmann::json> lines = ReportLines(report);
        const char *names[2] = {"A1", "B2"};
        size_t records = 0;
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(names[i]);
            const nlohmann::json *record = nullptr;
            for (const nlohmann::json &line : lines)
                if (line["position"] == names[i])
                    record = &line;
            if (c.labels[i] == "-") {
                EXPECT_EQ(record, nullptr);
                continue;
            }
            ++records;
            ASSERT_NE(record, nullptr) << ReadFile(report);
            EXPECT_EQ((*record)["port"], links[i]);
            EXPECT_EQ((*record)["label"], c.labels[i]);
            EXPECT_EQ((*record)["result"], 0);
            EXPECT_EQ((*record)["power_on_text"], configs[i].powerOnText);
            EXPECT_TRUE(benches[i]->instrument.Started()) << Commands(benches[i]->instrument);
            // The log's lines and the table's rows begin with the position.
            EXPECT_NE(run.err.find(std::string(names[i]) + ": end 0 Update process successful!" +
                                   (c.labels[i].empty() ? std::string("\n") : " (label " + c.labels[i] + ")\n")),
                      std::string::npos)
                << run.err;
            bool row = false;
            for (const std::string &line : TextLines(run.out)) {
                std::istringstream words(line);
                std::string position, port, device, result, time, bytes, label;
                words >> position >> port >> device >> result >> time >> bytes >> label;
                if (position != names[i])
                    continue;
                row = true;
                EXPECT_EQ(port, links[i]) << line;
                EXPECT_EQ(result, "0") << line;
                EXPECT_EQ(label, c.labels[i].empty() ? "-" : c.labels[i]) << line;
            }
            EXPECT_TRUE(row) << run.out;
            EXPECT_NE(run.out.find("position " + std::string(names[i]) + ": 1 updated, 0 failed\n"), std::string::npos)
                << run.out;
        }
        EXPECT_EQ(lines.size(), records) << ReadFile(report);
    }
}

// Two processes append report lines to one file at once, of sizes around a
// page and the C library's buffer and far beyond: each line arrives whole.
TEST(Cli, ReportLinesStayWhole)
{
    const std::string report = ScratchPath("whole.jsonl");
    std::filesystem::remove(report);
    const size_t sizes[] = {100, 4095, 4097, 70000};
    constexpr int kRounds = 200;
    // A JSON line of exactly size bytes, without its line end.
    auto lineOf = [](int writer, size_t size) {
        std::string line = "{\"writer\":" + std::to_string(writer) + ",\"size\":" + std::to_string(size) + ",\"fill\":\"";
        line += std::string(size - line.size() - 2, writer == 1 ? 'a' : 'b');
        return line + "\"}";
    };
    // Both writers begin when the pipe closes: their lines overlap in time.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> writers;
    for (int writer = 1; writer <= 2; ++writer) {
        const std::vector<std::string> lines = {lineOf(writer, sizes[0]), lineOf(writer, sizes[1]),
                                                lineOf(writer, sizes[2]), lineOf(writer, sizes[3])};
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(go[1]);
            char none;
            (void)!read(go[0], &none, 1);
            int failed = 0;
            for (int round = 0; round < kRounds; ++round)
                for (const std::string &line : lines)
                    failed += AppendLine(report, line) != 0;
            _exit(failed == 0 ? 0 : 1);
        }
        writers.push_back(pid);
    }
    close(go[0]);
    close(go[1]);
    for (pid_t pid : writers) {
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::map<std::pair<int, size_t>, int> counts;
    for (const std::string &line : TextLines(ReadFile(report))) {
        const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(object.is_object()) << "a torn line of " << line.size() << " bytes: " << line.substr(0, 80);
        ASSERT_EQ(line.size(), object["size"].get<size_t>());
        ++counts[{object["writer"].get<int>(), line.size()}];
    }
    for (int writer = 1; writer <= 2; ++writer)
        for (size_t size : sizes)
            EXPECT_EQ((counts[{writer, size}]), kRounds) << writer << " " << size;
}

// --json: the progress and the result of an update as JSON lines on standard
// output, and nothing else there.
TEST(Cli, JsonLines)
{
    const Files &f = TestFiles();
    // The state texts are the ones shown, in the user's language; the steps
    // are English names in every language.
    const struct {
        const char *lang, *erase, *transfer, *last;
    } languages[] = {
        {"C.UTF-8", "Erase flash memory", "transfer data", "all data transfered"},
        {"de_DE.UTF-8", "Lösche QD9 Firmware", "Daten werden übertragen", "alle Daten übertragen"},
    };
    for (const auto &l : languages) {
        SCOPED_TRACE(l.lang);
        Bench bench(Listening());
        ASSERT_TRUE(bench.started);
        CliRun run;
        run.Start({"--json", "-p", bench.Device(), f.fw.path}, {}, 0, l.lang);
        ASSERT_EQ(run.Wait(), 0) << run.out << run.err;
        std::vector<std::string> states;
        std::vector<std::string> steps;   // each step name once, in the order they came
        int lastPercent = -1;
        nlohmann::json end;
        for (const std::string &line : TextLines(run.out)) {
            if (line.empty())
                continue;
            const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
            ASSERT_TRUE(event.is_object()) << line;
            if (event["event"] == "progress") {
                EXPECT_EQ(event["port"], bench.Device());
                EXPECT_GE(event["percent"].get<int>(), lastPercent) << line;
                lastPercent = event["percent"].get<int>();
                states.push_back(event["state"].get<std::string>());
                const std::string step = event["step"].get<std::string>();
                if (steps.empty() || steps.back() != step)
                    steps.push_back(step);
            } else {
                EXPECT_EQ(event["event"], "end") << line;
                end = event;
            }
        }
        EXPECT_EQ(lastPercent, 100);
        EXPECT_NE(std::find(states.begin(), states.end(), l.erase), states.end()) << run.out;
        EXPECT_NE(std::find(states.begin(), states.end(), l.transfer), states.end()) << run.out;
        // Each step once and in order; the end's event shows the last state text.
        EXPECT_EQ(steps,
                  (std::vector<std::string>{"connect", "check", "rate", "erase", "transfer", "start", "ended"}))
            << run.out;
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.back(), l.last);
        EXPECT_EQ(end["result"], 0) << run.out;
        EXPECT_EQ(end["message"], "Update process successful!");
        EXPECT_EQ(end["sha256"], Sha256Of(f.fw.path));
    }
}

// Command lines that mix the options of several instruments wrongly are
// refused before any port is opened.
TEST(Cli, SeveralInstrumentsCommandLine)
{
    const Files &f = TestFiles();
    // Two names of one device: com3 and the device it stands for, a device and a link to it.
    const std::string device = ScratchPath("ttyOne");
    WriteFile(device, "");
    const std::string link = ScratchPath("ttyOne-link");
    std::filesystem::remove(link);
    ASSERT_EQ(symlink(device.c_str(), link.c_str()), 0);
    const struct {
        std::vector<std::string> args;
        std::string said;
        std::map<int, std::string> ports = {};
    } cases[] = {
        {{"--count", "2"}, "--count needs --all"},
        {{"--repeat"}, "--repeat needs --all"},
        {{"--all", "--repeat", "--count", "2"}, "--repeat runs until Ctrl-C"},
        {{"--all", "--count", "0"}, "invalid count '0'"},
        {{"-p", "com3", "-p", "com4"}, "only --all updates several instruments"},
        {{"--all", "-p", "com3", "-p", "COM3"}, "port 'COM3' given twice"},
        {{"--check", "--json"}, "--check runs no update"},
        {{"--report"}, "no update file given"},   // the file became the report
        {{"--all", "-p", "com3", "-p", device}, "ports 'com3' and '" + device + "' are one device", {{3, device}}},
        {{"--all", "-p", device, "-p", "com4", "-p", link}, "ports '" + device + "' and '" + link + "' are one device"},
        {{"--quiet-time", "2000"}, "--quiet-time needs --all --repeat"},
        // Named positions: NAME=PORT, a name of letters, digits, '-', '_', '.'.
        {{"--all", "-p", "=com3"}, "invalid position name ''"},
        {{"--all", "-p", "A 1=com3"}, "invalid position name 'A 1'"},
        {{"--all", "-p", "/dev/tty=x"}, "invalid position name '/dev/tty'"},
        {{"--all", "-p", "A1=com3", "-p", "a1=com4"}, "position 'a1' given twice"},
        {{"--all", "-p", "com3", "-p", "com3=com4"}, "position 'com3' given twice"},
        {{"--all", "-p", "A1=nowhere"}, "invalid port 'nowhere'"},
        {{"-p", "A1=com3"}, "a named position (NAME=PORT) needs --all"},
        {{"--label", "ask"}, "--label needs --all"},
        {{"--all", "--label", "always"}, "invalid label mode 'always'"},
        {{"--check-port-after", "3"}, "--check-port-after needs --all"},
        {{"--all", "--check-port-after", "-1"}, "invalid failure count '-1'"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(f.fw.path);
        SCOPED_TRACE(args[0] + " " + c.said);
        CliRun run;
        run.Start(args, c.ports);
        EXPECT_EQ(run.Wait(), 64) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
}

}  // namespace
