// The system held awake from the erase to the end of a run: logind's
// inhibitor lock, seen from a stand-in logind (python3-dbusmock's template)
// on a private bus that the program takes for the system bus.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <string>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "engine/thread.h"
#include "platform/awake.h"
#include "sim/instrument.h"
#include "tests/support/firmware.h"
#include "tests/support/ports.h"
#include "tests/support/worker.h"

extern char **environ;

using namespace testsupport;

namespace {

// Debian's own interpreter: python3-dbusmock is installed for it, not for
// another python3 that may come first on PATH.
const char kPython[] = "/usr/bin/python3";

const char kLogind[] = "org.freedesktop.login1";
const char kManagerPath[] = "/org/freedesktop/login1";
const char kManager[] = "org.freedesktop.login1.Manager";

using Inhibitor = std::array<std::string, 4>;   // what, who, why, mode

// Starts args[0] from PATH with extraEnv added; stdinFd and stdoutFd, when
// not -1, become its standard input and output.
pid_t Spawn(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv, int stdinFd,
            int stdoutFd)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env(extraEnv);
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdinFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void End(pid_t &pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// A private bus with a stand-in logind on it; the test's own connection asks
// it what it holds.
class LogindStandIn {
public:
    // Empty when it runs, else why not.
    std::string Start()
    {
        int out[2], tie[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(tie, O_CLOEXEC) != 0)
            return "pipe";
        // The bus ends when this process does, however it ends: the shell
        // ends the bus when its input, the tie, closes; the stand-in leaves
        // with its bus.
        daemon = Spawn({"sh", "-c", "dbus-daemon --session --nofork --print-address=1 <&- & read -r _; kill $!"}, {},
                       tie[0], out[1]);
        close(out[1]);
        close(tie[0]);
        lifeline = tie[1];
        if (daemon < 0) {
            close(out[0]);
            return "dbus-daemon does not start";
        }
        FILE *printed = fdopen(out[0], "r");
        char line[512] = {};
        const bool got = std::fgets(line, sizeof line, printed) != nullptr;
        std::fclose(printed);
        address = line;
        while (!address.empty() && (address.back() == '\n' || address.back() == '\r'))
            address.pop_back();
        if (!got || address.empty())
            return "dbus-daemon printed no address";

        if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 ||
            sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0)
            return "cannot connect to the private bus";
        // Subscribed before the stand-in starts, so its arrival cannot be missed.
        sd_bus_slot *slot = nullptr;
        if (sd_bus_match_signal(bus, &slot, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "NameOwnerChanged", OwnerChanged, this) < 0)
            return "cannot watch the bus's names";
        // Its log of every call is not wanted: the test asks it for what it needs.
        const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
        mock = Spawn({kPython, "-m", "dbusmock", "--template", "logind"},
                     {"DBUS_SYSTEM_BUS_ADDRESS=" + address}, -1, quiet);
        if (quiet >= 0)
            close(quiet);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!arrived && std::chrono::steady_clock::now() < deadline) {
            if (sd_bus_process(bus, nullptr) > 0)
                continue;
            sd_bus_wait(bus, 500000);
            if (mock > 0 && waitpid(mock, nullptr, WNOHANG) == mock) {
                mock = -1;
                break;
            }
        }
        sd_bus_slot_unref(slot);
        return arrived ? "" : "the stand-in logind did not come up";
    }

    void Stop()
    {
        sd_bus_flush_close_unref(bus);
        bus = nullptr;
        End(mock);
        if (lifeline >= 0)
            close(lifeline);   // the shell ends the bus and then itself
        lifeline = -1;
        if (daemon > 0)
            waitpid(daemon, nullptr, 0);
        daemon = -1;
    }

    const std::string &Address() const { return address; }

    std::vector<Inhibitor> Inhibitors()
    {
        std::vector<Inhibitor> list;
        sd_bus_message *reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        if (sd_bus_call_method(bus, kLogind, kManagerPath, kManager, "ListInhibitors", &error, &reply, "") >= 0 &&
            sd_bus_message_enter_container(reply, 'a', "(ssssuu)") >= 0) {
            const char *what, *who, *why, *mode;
            uint32_t uid, pid;
            while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0)
                list.push_back({what, who, why, mode});
        } else {
            ADD_FAILURE() << "ListInhibitors: " << (error.message ? error.message : "no reply");
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        return list;
    }

    // The stand-in drops an inhibitor once it sees its descriptor closed;
    // true when none is left within the deadline.
    bool NoneLeft()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!Inhibitors().empty()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Inhibit calls since ClearCalls.
    int InhibitCalls()
    {
        sd_bus_message *reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int count = -1;
        if (sd_bus_call_method(bus, kLogind, kManagerPath, "org.freedesktop.DBus.Mock", "GetMethodCalls", &error,
                               &reply, "s", "Inhibit") >= 0 &&
            sd_bus_message_enter_container(reply, 'a', "(tav)") >= 0) {
            count = 0;
            while (sd_bus_message_enter_container(reply, 'r', "tav") > 0) {
                sd_bus_message_skip(reply, "tav");
                sd_bus_message_exit_container(reply);
                ++count;
            }
        } else {
            ADD_FAILURE() << "GetMethodCalls: " << (error.message ? error.message : "no reply");
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        return count;
    }

    void ClearCalls()
    {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        if (sd_bus_call_method(bus, kLogind, kManagerPath, "org.freedesktop.DBus.Mock", "ClearCalls", &error, nullptr,
                               "") < 0)
            ADD_FAILURE() << "ClearCalls: " << (error.message ? error.message : "no reply");
        sd_bus_error_free(&error);
    }

private:
    static int OwnerChanged(sd_bus_message *m, void *self, sd_bus_error *)
    {
        const char *name = nullptr, *before = nullptr, *after = nullptr;
        if (sd_bus_message_read(m, "sss", &name, &before, &after) >= 0 && std::string(name) == kLogind &&
            after[0] != '\0')
            static_cast<LogindStandIn *>(self)->arrived = true;
        return 0;
    }

    pid_t daemon = -1;     // the shell that holds the bus
    int lifeline = -1;     // its input: closed, it ends the bus
    pid_t mock = -1;
    std::string address;
    sd_bus *bus = nullptr;
    bool arrived = false;
};

LogindStandIn *standIn = nullptr;
std::string standInMissing;

const Inhibitor kOurs = {"sleep:idle", "ordelink", "firmware update in progress", "block"};

class AwakeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (RunCommand("command -v dbus-daemon >/dev/null") != 0 ||
            RunCommand(std::string(kPython) + " -c 'import dbusmock' 2>/dev/null") != 0) {
            standInMissing = "needs dbus-daemon and python3-dbusmock (scripts/install-deps)";
            return;
        }
        standIn = new LogindStandIn;
        standInMissing = standIn->Start();
        // Before any thread of the test runs: the program's system bus is the private one.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", standIn->Address().c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        if (standIn)
            standIn->Stop();
        delete standIn;
        standIn = nullptr;
    }
    void SetUp() override
    {
        if (!standIn && !standInMissing.empty())
            GTEST_SKIP() << standInMissing;
        ASSERT_TRUE(standInMissing.empty()) << standInMissing;
        standIn->ClearCalls();
        ASSERT_TRUE(standIn->Inhibitors().empty());
    }
};

// stopWhileAsking: a station's first Ctrl-C while the run asks for the lock.
enum class Action { none, stopInErase, stopBeforeErase, stopWhileAsking };
// standIn: the stand-in logind; missing: no bus at the address; silent: a
// socket that takes the connection and never answers.
enum class Bus { standIn, missing, silent };

struct Case {
    const char *name;
    int result;
    bool held;             // the lock from the erase to the end
    bool damagedFile = false;
    Action action = Action::none;
    sim::Config config = sim::Config();
    Bus bus = Bus::standIn;
};

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    cases.push_back({"success", 0, true});
    Case cut = {"code 7: the line cut mid-transfer", 7, true};
    cut.config.disconnectLine = 20;
    cases.push_back(cut);
    Case stop = {"code 8: stopped in the erase", 8, true, false, Action::stopInErase};
    stop.config.eraseMs = 60000;
    cases.push_back(stop);
    cases.push_back({"code 2: the file fails its check", 2, false, true});
    cases.push_back({"code 8: stopped before the erase", 8, false, false, Action::stopBeforeErase});
    Case noBus = {"no system bus: the update goes on", 0, false};
    noBus.bus = Bus::missing;
    cases.push_back(noBus);
    Case silent = {"a bus that never answers: the erase within 3 s, the update goes on", 0, false};
    silent.bus = Bus::silent;
    cases.push_back(silent);
    Case silentStop = {"a bus that never answers, stopped meanwhile: ends within a second, nothing erased", 8, false,
                       false, Action::stopWhileAsking};
    silentStop.bus = Bus::silent;
    cases.push_back(silentStop);
    for (Case &c : cases) {
        c.config.powerOn = false;
        if (c.config.eraseMs < 500)
            c.config.eraseMs = 500;   // room for a look while the instrument erases
    }
    return cases;
}

}  // namespace

TEST_F(AwakeTest, HeldFromTheEraseToTheEndOfTheRun)
{
    const Firmware fw = MakeSyntheticFirmware(ScratchPath("fw.mot"), 4000);
    std::vector<std::string> lines = TextLines(ReadFile(fw.path));
    lines[3][5] = 'G';   // no hex digit: the check refuses the file
    std::string damaged;
    for (const std::string &line : lines)
        damaged += line + "\r\n";
    const std::string damagedPath = ScratchPath("damaged.mot");
    ASSERT_TRUE(WriteFile(damagedPath, damaged));
    // A bus that takes the connection into its backlog and never says a word.
    const std::string silentPath = ScratchPath("silent-bus");
    unlink(silentPath.c_str());
    const int silentBus = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silentBus, 0);
    sockaddr_un where = {};
    where.sun_family = AF_UNIX;
    ASSERT_LT(silentPath.size(), sizeof where.sun_path);
    std::strcpy(where.sun_path, silentPath.c_str());
    ASSERT_EQ(0, bind(silentBus, reinterpret_cast<sockaddr *>(&where), sizeof where));
    ASSERT_EQ(0, listen(silentBus, 16));

    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.name);
        standIn->ClearCalls();
        const std::string missing = "unix:path=" + ScratchPath("no-bus");
        const std::string silentAddress = "unix:path=" + silentPath;
        if (c.bus != Bus::standIn)
            setenv("DBUS_SYSTEM_BUS_ADDRESS", (c.bus == Bus::missing ? missing : silentAddress).c_str(), 1);
        sim::Instrument instrument(c.config);
        ASSERT_EQ(0, instrument.Start());
        PointPorts({{1, instrument.SlavePath()}});
        TraceLines trace;
        UpdateRun run;
        run.file = c.damagedFile ? damagedPath : fw.path;
        run.trace = &trace;
        // Looks at the stand-in while the run goes on: before the erase, and
        // from the erase's arrival to the end; each with what it saw unlike
        // the case's, the first of them described.
        int beforeErase = 0, afterErase = 0, unlike = 0;
        std::string firstUnlike;
        bool stopped = false;
        // When the step turned to the erase and when "ERASE" arrived; when the stop was asked.
        using Clock = std::chrono::steady_clock;
        Clock::time_point eraseStep, eraseCommand, stopAsked;
        run.onPoll = [&](UpdateThread &thread, const std::vector<std::string> &) {
            if (c.action == Action::stopBeforeErase && !stopped) {
                stopped = true;
                EXPECT_TRUE(thread.StopBeforeErase());
            }
            bool eraseArrived = false;
            for (const sim::Received &r : instrument.Commands())
                eraseArrived = eraseArrived || r.text == "ERASE";
            if (eraseArrived && eraseCommand == Clock::time_point())
                eraseCommand = Clock::now();
            if (thread.GetStep() == STEP_ERASE && eraseStep == Clock::time_point())
                eraseStep = Clock::now();
            if (c.action == Action::stopWhileAsking && !stopped && thread.GetStep() == STEP_ERASE && !eraseArrived) {
                stopped = true;
                stopAsked = Clock::now();
                // The erase is not claimed while the lock is asked for.
                EXPECT_TRUE(thread.StopBeforeErase());
            }
            const std::vector<Inhibitor> now = standIn->Inhibitors();
            // The step read after the look: the hold is taken after the step
            // turns to the erase and ended after it turns to the end.
            const int step = thread.GetStep();
            bool like = true;
            if (step < STEP_ERASE) {
                ++beforeErase;
                like = now.empty();
            } else if (eraseArrived && step != STEP_ENDED) {
                ++afterErase;
                like = c.held ? now.size() == 1 && now[0] == kOurs : now.empty();
                if (c.action == Action::stopInErase && !stopped) {
                    stopped = true;
                    thread.StopAndWait();
                }
            }
            if (!like && unlike++ == 0)
                firstUnlike = "step " + std::to_string(step) + ": " + std::to_string(now.size()) + " inhibitors";
        };
        const UpdateOutcome out = RunUpdate(run);
        const Clock::time_point ended = Clock::now();
        instrument.Stop();
        if (c.bus != Bus::standIn)
            setenv("DBUS_SYSTEM_BUS_ADDRESS", standIn->Address().c_str(), 1);

        ASSERT_TRUE(out.finished);
        EXPECT_EQ(c.result, out.result);
        EXPECT_EQ(0, unlike) << firstUnlike;
        bool erased = false;
        for (const sim::Received &r : instrument.Commands())
            erased = erased || r.text == "ERASE";
        EXPECT_EQ(c.result != 2 && c.action != Action::stopBeforeErase && c.action != Action::stopWhileAsking, erased);
        if (erased) {
            EXPECT_GT(beforeErase, 0);   // the rate switch's pause
            EXPECT_GT(afterErase, 0);
        }
        auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
        if (c.bus == Bus::silent && erased) {
            // The whole attempt within its 3 s, never sd-bus's 90 s for the authentication.
            ASSERT_NE(eraseStep, Clock::time_point());
            EXPECT_LT(ms(eraseCommand - eraseStep), 4000);
        }
        if (c.action == Action::stopWhileAsking) {
            ASSERT_TRUE(stopped);
            EXPECT_LT(ms(ended - stopAsked), 1000);
        }
        EXPECT_EQ(c.held ? 1 : 0, standIn->InhibitCalls());
        EXPECT_TRUE(standIn->NoneLeft());
        // One debug line when the system cannot be held; none otherwise.
        const std::string text = trace.Text();
        int notes = 0;
        for (size_t at = 0; (at = text.find("sleep not inhibited: ", at)) != std::string::npos; ++at)
            ++notes;
        EXPECT_EQ(c.bus == Bus::standIn ? 0 : 1, notes) << text;
        if (c.bus == Bus::silent) {
            EXPECT_NE(text.find(c.action == Action::stopWhileAsking ? "sleep not inhibited: stopped while asking logind"
                                                                    : "sleep not inhibited: logind: no answer"),
                      std::string::npos)
                << text;
        }
    }
    close(silentBus);
}

// A station's runs share one lock: the first hold takes it, the last release
// ends it, whichever threads they come from.
TEST_F(AwakeTest, OneLockForEveryHolderOfTheProcess)
{
    uint32_t before = 99;
    EXPECT_EQ(-1, ReleaseAwake(&before));   // nothing to end
    EXPECT_EQ(0u, before);

    // holds before each step: hold, hold, release, hold, release, release
    const struct {
        bool hold;
        uint32_t before;
    } steps[] = {{true, 0}, {true, 1}, {false, 2}, {true, 1}, {false, 2}, {false, 1}};
    for (const auto &s : steps) {
        uint32_t seen = 99;
        EXPECT_EQ(0, s.hold ? HoldAwake(&seen) : ReleaseAwake(&seen));
        EXPECT_EQ(s.before, seen);
        if (&s != &steps[5]) {
            const std::vector<Inhibitor> now = standIn->Inhibitors();
            ASSERT_EQ(1u, now.size());
            EXPECT_EQ(kOurs, now[0]);
        }
    }
    EXPECT_EQ(1, standIn->InhibitCalls());   // a release that closed early would call again
    EXPECT_TRUE(standIn->NoneLeft());

    // Holds on several threads at once, as a station's runs take them.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 20; ++i) {
                HoldAwake();
                ReleaseAwake();
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(0, HoldAwake(&before));
    EXPECT_EQ(0u, before);   // every hold ended
    EXPECT_EQ(0, ReleaseAwake());
    EXPECT_TRUE(standIn->NoneLeft());
}
