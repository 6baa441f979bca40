// The search for the instrument's port, against virtual instruments and bare
// pseudo-terminals on com1..com9 (unused names point at nothing).
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/portinfo.h"
#include "platform/serial.h"
#include "sim/instrument.h"
#include "sim/realtime.h"
#include "tests/support/ports.h"
#include "tests/support/pty.h"
#include "tests/support/worker.h"

using namespace testsupport;

namespace {

std::unique_ptr<sim::Instrument> StartInstrument(const char *powerOnText)
{
    sim::Config config;
    config.powerOn = powerOnText != nullptr;
    if (powerOnText)
        config.powerOnText = powerOnText;
    config.powerOnIntervalMs = 200;
    auto instrument = std::make_unique<sim::Instrument>(config);
    EXPECT_EQ(0, instrument->Start());
    return instrument;
}

int HashesReceived(const sim::Instrument &instrument)
{
    int n = 0;
    for (const auto &r : instrument.Commands())
        n += r.text == "#";
    return n;
}

// The instrument reads what the scan wrote a little after the scan returned.
bool WaitForHash(const sim::Instrument &instrument)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (HashesReceived(instrument) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return HashesReceived(instrument) > 0;
}

void ExpectAllOpenable(std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        wxSerialPort port;
        EXPECT_EQ(0, port.Open(name)) << name << " still held";
    }
}

const PortInfo kUntouched = {"untouched", 4711, "untouched"};

}  // namespace

TEST(AutoScan, InstrumentOnCom3AmongSilentPorts)
{
    auto com1 = StartInstrument(nullptr);
    auto com2 = StartInstrument(nullptr);
    auto com3 = StartInstrument("PM KXM720\r\n");
    PointPorts({{1, com1->SlavePath()}, {2, com2->SlavePath()}, {3, com3->SlavePath()}});

    PortInfo info = kUntouched;
    TraceLines trace;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(1, AutoScan(&info, trace));
    const auto took = std::chrono::steady_clock::now() - begin;
    const std::string printed = trace.Text();
    EXPECT_STREQ("com3", info.name);
    EXPECT_EQ(19200, info.baud);
    EXPECT_GE(took, std::chrono::milliseconds(4900));
    EXPECT_LT(took, std::chrono::milliseconds(8000));
    EXPECT_NE(std::string::npos, printed.find("readed: PM KXM720\r\n\n")) << printed;

    EXPECT_TRUE(WaitForHash(*com3));
    EXPECT_EQ(1, HashesReceived(*com3));
    EXPECT_TRUE(com1->Commands().empty());
    EXPECT_TRUE(com2->Commands().empty());
    ExpectAllOpenable({"com1", "com2", "com3"});
}

TEST(AutoScan, EarlierPortInTheListWins)
{
    TraceLines trace;
    auto com1 = StartInstrument("A/D converter ready\r\n");
    auto com2 = StartInstrument("OK KXM720\r\n");
    PointPorts({{1, com1->SlavePath()}, {2, com2->SlavePath()}});

    PortInfo info = kUntouched;
    EXPECT_EQ(1, AutoScan(&info, trace));
    EXPECT_STREQ("com1", info.name);
    EXPECT_TRUE(WaitForHash(*com1));
    EXPECT_EQ(0, HashesReceived(*com2));
    ExpectAllOpenable({"com1", "com2"});
}

// Only the last piece read decides: one beginning with CR LF does not match,
// though the piece before it began with 'O'.
TEST(AutoScan, LastPieceBeginningWithLineEndDoesNotMatch)
{
    Pty device;
    ASSERT_TRUE(device.ok());
    ASSERT_TRUE(device.HoldSlaveRaw());
    PointPorts({{1, device.SlavePath()}});
    std::thread later([&device] {
        // The device's own timing, well inside the five seconds; the port opens
        // with empty input, so both pieces come after the scan has opened it.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        device.Send("OK KXM720");
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        device.Send("\r\n");
    });

    PortInfo info = kUntouched;
    TraceLines trace;
    EXPECT_EQ(0, AutoScan(&info, trace));
    later.join();
    const std::string printed = trace.Text();
    EXPECT_NE(std::string::npos, printed.find("readed: OK KXM720\n")) << printed;
    EXPECT_NE(std::string::npos, printed.find("readed: \r\n\n")) << printed;
    EXPECT_STREQ(kUntouched.name, info.name);
    EXPECT_EQ(kUntouched.baud, info.baud);
    EXPECT_EQ("", device.Received());   // nothing written to a port that lost
    ExpectAllOpenable({"com1"});
}

// A text is everything between two quiet moments of the line, however it was
// cut up on the way, and however the scan was held up: one "readed:" line
// each, judged by its first byte. A text still arriving when the five seconds
// end counts with what has come.
TEST(AutoScan, PiecesOfOneTextAreJudgedTogether)
{
    Pty com1, com2;
    ASSERT_TRUE(com1.ok() && com2.ok());
    ASSERT_TRUE(com1.HoldSlaveRaw() && com2.HoldSlaveRaw());
    PointPorts({{1, com1.SlavePath()}, {2, com2.SlavePath()}});
    const auto start = std::chrono::steady_clock::now();
    // The devices in a process of their own, as an instrument is: a stall of
    // this process (ThreadSanitizer stops every thread of it at times) then
    // holds up the scan alone, which joins what it finds waiting, and never
    // the line. Between fork and _exit only writes and sleeps; the strings
    // are made before.
    const std::string pieces[] = {"PM", " KXM", "720\r\n"};
    const std::string first = "A", more = "xx";
    const pid_t devices = fork();
    ASSERT_GE(devices, 0);
    if (devices == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        sim::KeepTime();
        std::this_thread::sleep_until(start + std::chrono::milliseconds(800));
        // com2: one text in pieces 2 ms apart, as a paced line brings it.
        for (const std::string &piece : pieces) {
            com2.Send(piece);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // com1: a text that begins with 'A' shortly before the end and does
        // not fall quiet before it (until the test ends it, or 15 s). Once in
        // it the whole machine stalls for 60 ms, the scan and the device
        // alike, and the scan goes on 5 ms before the device does.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(4700));
        com1.Send(first);
        bool stalled = false;
        while (std::chrono::steady_clock::now() < start + std::chrono::seconds(15)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!stalled && std::chrono::steady_clock::now() >= start + std::chrono::milliseconds(4800)) {
                stalled = true;
                kill(getppid(), SIGSTOP);
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
                kill(getppid(), SIGCONT);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            com1.Send(more);
        }
        _exit(0);
    }

    PortInfo info = kUntouched;
    TraceLines trace;
    EXPECT_EQ(1, AutoScan(&info, trace));
    kill(devices, SIGKILL);
    waitpid(devices, nullptr, 0);
    const std::string printed = trace.Text();
    EXPECT_STREQ("com1", info.name);
    EXPECT_NE(std::string::npos, printed.find("readed: PM KXM720\r\n\n")) << printed;
    EXPECT_NE(std::string::npos, printed.find("readed: Axxx")) << printed;
    size_t lines = 0;
    for (size_t at = 0; (at = printed.find("readed: ", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(2u, lines) << printed;
    EXPECT_EQ("#", com1.Received());
    EXPECT_EQ("", com2.Received());
}

// A line that hangs up during the scan is passed over from then on; the
// listening on the others goes on to the end of the five seconds.
TEST(AutoScan, PortThatHangsUpDuringTheScan)
{
    Pty cable;
    ASSERT_TRUE(cable.ok());
    ASSERT_TRUE(cable.HoldSlaveRaw());
    auto com2 = StartInstrument("OK KXM720\r\n");
    PointPorts({{1, cable.SlavePath()}, {2, com2->SlavePath()}});
    std::thread pull([&cable] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cable.Close();
    });

    PortInfo info = kUntouched;
    TraceLines trace;
    EXPECT_EQ(1, AutoScan(&info, trace));
    pull.join();
    const std::string printed = trace.Text();
    EXPECT_STREQ("com2", info.name);
    // A text every 200 ms: most of the 25 were heard, the later ones too.
    size_t heard = 0;
    for (size_t at = 0; (at = printed.find("readed: OK KXM720", at)) != std::string::npos; ++at)
        ++heard;
    EXPECT_GE(heard, 15u) << printed;
    EXPECT_TRUE(WaitForHash(*com2));
}

// A port held by another program is skipped, though its device would have won.
TEST(AutoScan, PortHeldByAnotherProgramIsSkipped)
{
    TraceLines trace;
    auto com1 = StartInstrument("OK held\r\n");
    auto com2 = StartInstrument("OK KXM720\r\n");
    PointPorts({{1, com1->SlavePath()}, {2, com2->SlavePath()}});
    wxSerialPort other;
    ASSERT_EQ(0, other.Open("com1"));

    PortInfo info = kUntouched;
    EXPECT_EQ(1, AutoScan(&info, trace));
    EXPECT_STREQ("com2", info.name);
    EXPECT_TRUE(WaitForHash(*com2));
    EXPECT_EQ(0, HashesReceived(*com1));
    other.Close();
    ExpectAllOpenable({"com1", "com2"});
}

TEST(AutoScan, NoPortAtAllReturnsAtOnce)
{
    TraceLines trace;
    PointPorts({});
    PortInfo info = kUntouched;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(0, AutoScan(&info, trace));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
    EXPECT_STREQ(kUntouched.name, info.name);
    EXPECT_EQ(kUntouched.baud, info.baud);
}

// The general probe: its own command, pattern, rate and port list.
TEST(ScanPorts, OwnCommandPatternAndRate)
{
    TraceLines trace;
    auto device = StartInstrument("D-Bus 9600\r\n");
    PointPorts({{4, device->SlavePath()}});
    const char *const ports[] = {"com9", "com4", nullptr};
    PortInfo info = kUntouched;
    // No command: the winner gets nothing.
    EXPECT_EQ(1, ScanPorts(nullptr, "^D-B", &info, 19200, ports, trace));
    EXPECT_STREQ("com4", info.name);
    EXPECT_EQ(19200, info.baud);
    // A pattern that does not match leaves info alone.
    info = kUntouched;
    EXPECT_EQ(0, ScanPorts("#", "^[OAP]{1}", &info, 19200, ports, trace));
    EXPECT_STREQ(kUntouched.name, info.name);
    // A rate the port refuses: the port is skipped, so nothing is listened to.
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(0, ScanPorts("#", "^D", &info, 12345, ports, trace));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
    EXPECT_TRUE(device->Commands().empty());
}

// Every port whose last text matches, in list order, each with the command;
// a silent port and one with another text are left alone.
TEST(ScanAllPorts, EveryMatchingPortInListOrder)
{
    auto com2 = StartInstrument("OK KXM720\r\n");
    auto com4 = StartInstrument(nullptr);
    auto com5 = StartInstrument("D-Bus 9600\r\n");
    auto com7 = StartInstrument("PM KXM720\r\n");
    PointPorts({{2, com2->SlavePath()}, {4, com4->SlavePath()}, {5, com5->SlavePath()}, {7, com7->SlavePath()}});
    const char *const ports[] = {"com7", "com5", "com4", "com2", "com1", nullptr};
    TraceLines trace;
    std::vector<PortInfo> found(1, kUntouched);   // what was there before goes
    EXPECT_EQ(2, ScanAllPorts("#", "^[OAP]{1}", 19200, ports, &found, trace));
    ASSERT_EQ(2u, found.size());
    EXPECT_STREQ("com7", found[0].name);
    EXPECT_STREQ("com2", found[1].name);
    EXPECT_EQ(19200, found[0].baud);
    EXPECT_EQ(19200, found[1].baud);
    EXPECT_TRUE(WaitForHash(*com7));
    EXPECT_TRUE(WaitForHash(*com2));
    EXPECT_EQ(0, HashesReceived(*com5));
    EXPECT_TRUE(com4->Commands().empty());
    const std::string printed = trace.Text();
    EXPECT_NE(std::string::npos, printed.find("readed: OK KXM720\r\n\n")) << printed;
    EXPECT_NE(std::string::npos, printed.find("readed: D-Bus 9600\r\n\n")) << printed;
    ExpectAllOpenable({"com2", "com4", "com5", "com7"});

    // None matching: an empty list.
    EXPECT_EQ(0, ScanAllPorts(nullptr, "^X", 19200, ports, &found, trace));
    EXPECT_TRUE(found.empty());
}
