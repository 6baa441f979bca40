// The serial kit: the port against a pseudo-terminal pair and the port names.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/serial.h"
#include "platform/timer.h"
#include "tests/support/pty.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class EnvVar {
public:
    explicit EnvVar(const char *name) : name(name) {
        const char *v = std::getenv(name);
        had = v != nullptr;
        if (had)
            old = v;
    }
    ~EnvVar() {
        if (had)
            setenv(name, old.c_str(), 1);
        else
            unsetenv(name);
    }
    void Set(const char *value) { setenv(name, value, 1); }
    void Unset() { unsetenv(name); }

private:
    const char *name;
    bool had;
    std::string old;
};

// "com7" points at the slave of a fresh pseudo-terminal; the test holds the master.
class PtyTest : public ::testing::Test {
protected:
    void SetUp() override {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        slave = ptsname(master);
        com7.Set(slave.c_str());
    }
    void TearDown() override {
        if (master >= 0)
            close(master);
    }

    // The slave's line settings: on Linux the master reports those of its slave.
    struct termios Settings() {
        struct termios tio;
        EXPECT_EQ(tcgetattr(master, &tio), 0);
        return tio;
    }

    // Puts 200 bytes on the line at 1200 baud: 1.7 s before they have left.
    void FillTheLine(wxSerialPort &port) {
        ASSERT_EQ(port.SetBaudRate(1200), 0);
        std::atomic<int> none{0};
        const std::string line(200, 'S');
        ASSERT_EQ(port.TimedWrite(line.data(), 200, &none, true), 200);
        ASSERT_EQ(ReadMaster(200), line);
    }

    std::string ReadMaster(size_t want) {
        std::string got;
        Clock::time_point start = Clock::now();
        while (got.size() < want && MsSince(start) < 5000) {
            struct pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buffer[256];
                ssize_t n = read(master, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                got.append(buffer, static_cast<size_t>(n));
            }
        }
        return got;
    }

    int master = -1;
    std::string slave;
    EnvVar com7{"ORDELINK_COM7"};
};

TEST_F(PtyTest, OpenHoldsTheDeviceExclusivelyUntilClose) {
    wxSerialPort first, second;
    ASSERT_EQ(first.Open("com7"), 0);
    EXPECT_TRUE(first.IsOpen());
    EXPECT_LT(second.Open("COM7"), 0);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(first.Close(), 0);
    EXPECT_EQ(first.Close(), 0);   // a closed port is left alone
    EXPECT_FALSE(first.IsOpen());
    // Released by Close, and by destruction.
    auto owner = std::make_unique<wxSerialPort>();
    ASSERT_EQ(owner->Open("com7"), 0);
    EXPECT_LT(second.Open("com7"), 0);
    owner.reset();
    EXPECT_EQ(second.Open("com7"), 0);
}

TEST_F(PtyTest, OpensWithTheKitsLineSettings) {
    wxSerialPort port;
    ASSERT_EQ(port.Open("com7"), 0);
    struct termios tio = Settings();
    EXPECT_EQ(cfgetospeed(&tio), B19200);
    EXPECT_EQ(cfgetispeed(&tio), B19200);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
}

// Every way out of an open leaves the port's line settings as they were: a
// port after boot (the kernel's defaults: echo, line editing, CR/NL mapping)
// and one a user set up by hand.
TEST_F(PtyTest, LeavesTheLineSettingsAsItFoundThem) {
    struct termios byHand = Settings();
    byHand.c_lflag &= ~static_cast<tcflag_t>(ECHOE);
    byHand.c_cflag |= CSTOPB;
    cfsetispeed(&byHand, B9600);
    cfsetospeed(&byHand, B9600);
    const struct {
        const char *what;
        bool kernelDefaults;
        void (*use)(const char *slave);
    } cases[] = {
        {"Close after a rate switch", true, [](const char *) {
             wxSerialPort port;
             ASSERT_EQ(port.Open("com7"), 0);
             ASSERT_EQ(port.SetBaudRate(115200), 0);
             EXPECT_EQ(port.Write("#", 1), 1);
             port.Close();
         }},
        {"destruction", false, [](const char *) {
             auto port = std::make_unique<wxSerialPort>();
             ASSERT_EQ(port->Open("com7"), 0);
         }},
        {"Open again, then Close", true, [](const char *) {
             wxSerialPort port;
             ASSERT_EQ(port.Open("com7"), 0);
             ASSERT_EQ(port.SetBaudRate(57600), 0);
             ASSERT_EQ(port.Open("com7"), 0);
         }},
        {"a second opener refused", false, [](const char *) {
             wxSerialPort first, second;
             ASSERT_EQ(first.Open("com7"), 0);
             EXPECT_LT(second.Open("com7"), 0);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The kernel's defaults are those of a fresh pseudo-terminal.
        TearDown();
        SetUp();
        if (!c.kernelDefaults) {
            ASSERT_EQ(tcsetattr(master, TCSANOW, &byHand), 0);
        }
        const struct termios found = Settings();
        if (c.kernelDefaults) {
            EXPECT_NE(found.c_lflag & ECHO, 0u);
            EXPECT_NE(found.c_lflag & ICANON, 0u);
            EXPECT_NE(found.c_iflag & ICRNL, 0u);
        }
        c.use(slave.c_str());
        const struct termios left = Settings();
        EXPECT_EQ(left.c_iflag, found.c_iflag);
        EXPECT_EQ(left.c_oflag, found.c_oflag);
        EXPECT_EQ(left.c_cflag, found.c_cflag);
        EXPECT_EQ(left.c_lflag, found.c_lflag);
        EXPECT_EQ(cfgetospeed(&left), cfgetospeed(&found));
        EXPECT_EQ(cfgetispeed(&left), cfgetispeed(&found));
        EXPECT_EQ(std::memcmp(left.c_cc, found.c_cc, sizeof left.c_cc), 0);
    }
}

// The system's console as the kernel names it (ttyS0 on a machine whose
// kernel writes there) is no port of the search.
TEST(SerialPort, SystemSerialDevicesLeaveOutTheConsole) {
    std::vector<std::string> consoles;
    if (FILE *f = std::fopen("/sys/class/tty/console/active", "r")) {
        char name[64];
        while (std::fscanf(f, "%63s", name) == 1)
            consoles.push_back(std::string("/dev/") + name);
        std::fclose(f);
    }
    if (consoles.empty())
        GTEST_SKIP() << "the kernel names no console here";
    for (const std::string &device : SystemSerialDevices())
        EXPECT_EQ(std::find(consoles.begin(), consoles.end(), device), consoles.end()) << device;
}

TEST(SerialPort, OpenFailsForNamesAndDevicesItCannotUse) {
    EnvVar com8("ORDELINK_COM8");
    wxSerialPort port;
    com8.Set("/nonexistent/ordelink-com8");
    EXPECT_LT(port.Open("com8"), 0);
    com8.Set("/dev/null");   // exists, but is no terminal
    EXPECT_LT(port.Open("com8"), 0);
    EXPECT_LT(port.Open("lpt1"), 0);
    EXPECT_FALSE(port.IsOpen());
    char buffer[4];
    EXPECT_LT(port.Read(buffer, 4), 0);
    EXPECT_LT(port.Write("x", 1), 0);
    EXPECT_LT(port.SetBaudRate(19200), 0);
}

TEST_F(PtyTest, SetBaudRateTakesOnlyTheListedRates) {
    struct Case {
        int rate;
        speed_t speed;   // 0: refused
    };
    const Case cases[] = {
        {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
        {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
        {230400, B230400}, {460800, B460800}, {921600, B921600}, {0, 0},
        {-19200, 0},       {300, 0},          {14400, 0},        {19201, 0},
        {128000, 0},       {1000000, 0},
    };
    wxSerialPort port;
    ASSERT_EQ(port.Open("com7"), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        ASSERT_EQ(port.SetBaudRate(4800), 0);
        if (c.speed != 0) {
            EXPECT_EQ(port.SetBaudRate(c.rate), 0);
        } else {
            EXPECT_LT(port.SetBaudRate(c.rate), 0);
        }
        struct termios tio = Settings();
        speed_t expected = c.speed != 0 ? c.speed : B4800;
        EXPECT_EQ(cfgetospeed(&tio), expected);
        EXPECT_EQ(cfgetispeed(&tio), expected);
        EXPECT_EQ(tio.c_cflag & (CSIZE | CLOCAL | CREAD), static_cast<tcflag_t>(CS8 | CLOCAL | CREAD));
        EXPECT_EQ(tio.c_lflag & ICANON, 0u);
    }
}

TEST_F(PtyTest, ReadAndWriteCarryTheBytes) {
    wxSerialPort port;
    ASSERT_EQ(port.Open("com7"), 0);
    char buffer[16];
    EXPECT_EQ(port.Read(buffer, sizeof buffer), 0);   // nothing yet: no wait
    EXPECT_EQ(port.Write("BAUDD", 5), 5);
    EXPECT_EQ(ReadMaster(5), "BAUDD");
    // Bytes with every value pass untouched (raw line).
    const char reply[] = {'*', '\r', '\n', '\x11', '\x13', '\x03', '\0', '\xff'};
    ASSERT_EQ(write(master, reply, sizeof reply), static_cast<ssize_t>(sizeof reply));
    std::atomic<int> flag{0};
    OneShotTimer guard(5000, &flag);
    guard.Start();
    EXPECT_EQ(port.TimedRead(buffer, sizeof reply, &flag, true), static_cast<int>(sizeof reply));
    EXPECT_EQ(std::memcmp(buffer, reply, sizeof reply), 0);
    EXPECT_EQ(port.Read(buffer, sizeof buffer), 0);
    std::string line(1020, 'S');
    EXPECT_EQ(port.TimedWrite(line.data(), 1020, &flag, true), 1020);
    EXPECT_EQ(ReadMaster(1020), line);
    EXPECT_EQ(flag.load(), 0);
}

// A line still on its way (200 bytes at 1200 baud take 1.7 s) makes the wait
// for the reply one long wait: input still ends it at once.
TEST_F(PtyTest, TimedReadTakesTheReplyAsSoonAsItArrives) {
    wxSerialPort port;
    ASSERT_EQ(port.Open("com7"), 0);
    for (bool lineBusy : {false, true}) {
      for (bool yield : {true, false}) {
        SCOPED_TRACE(testing::Message() << "yield " << yield << ", line busy " << lineBusy);
        if (lineBusy) {
            ASSERT_NO_FATAL_FAILURE(FillTheLine(port));
        }
        std::atomic<int> flag{0};
        OneShotTimer guard(5000, &flag);
        guard.Start();
        std::atomic<long long> sentAt{0};
        std::thread instrument([&] {
            SleepMs(30);
            sentAt.store(Clock::now().time_since_epoch().count());
            ASSERT_EQ(write(master, "*", 1), 1);
        });
        char reply = 0;
        int n = port.TimedRead(&reply, 1, &flag, yield);
        Clock::time_point back = Clock::now();
        instrument.join();
        EXPECT_EQ(n, 1);
        EXPECT_EQ(reply, '*');
        EXPECT_EQ(flag.load(), 0);
        long long lateMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               back - Clock::time_point(Clock::duration(sentAt.load())))
                               .count();
        EXPECT_LT(lateMs, 1000);   // far below the guard and the line's time: not waiting for a timer
      }
    }
}

TEST_F(PtyTest, TimedReadAndWriteEndOnTheFlag) {
    wxSerialPort port;
    ASSERT_EQ(port.Open("com7"), 0);
    for (bool lineBusy : {false, true}) {
      for (bool yield : {true, false}) {
        SCOPED_TRACE(testing::Message() << "yield " << yield << ", line busy " << lineBusy);
        // The flag is still looked at while the bytes are on their way.
        if (lineBusy) {
            ASSERT_NO_FATAL_FAILURE(FillTheLine(port));
        }
        std::atomic<int> flag{0};
        OneShotTimer timer(30, &flag);
        Clock::time_point start = Clock::now();
        timer.Start();
        char buffer[4];
        EXPECT_EQ(port.TimedRead(buffer, 4, &flag, yield), 0);
        EXPECT_EQ(flag.load(), 1);
        EXPECT_GE(MsSince(start), 29);
        EXPECT_LT(MsSince(start), 1000);   // not held until the line is free
      }
    }
    ASSERT_EQ(port.SetBaudRate(19200), 0);
    // The flag is tested before the first attempt: waiting bytes stay unread.
    ASSERT_EQ(write(master, "!", 1), 1);
    std::atomic<int> raised{1};
    char c = 0;
    EXPECT_EQ(port.TimedRead(&c, 1, &raised, true), 0);
    EXPECT_EQ(port.TimedWrite("GO", 2, &raised, true), 0);
    std::atomic<int> flag{0};
    OneShotTimer guard(5000, &flag);
    guard.Start();
    EXPECT_EQ(port.TimedRead(&c, 1, &flag, true), 1);
    EXPECT_EQ(c, '!');
    EXPECT_EQ(port.Write("Z", 1), 1);
    EXPECT_EQ(ReadMaster(1), "Z");   // "GO" never went out
}

TEST_F(PtyTest, ReadAfterTheOtherSideClosedIsAnError) {
    wxSerialPort port;
    ASSERT_EQ(port.Open("com7"), 0);
    close(master);
    master = -1;
    char buffer[4];
    EXPECT_LT(port.Read(buffer, sizeof buffer), 0);
    std::atomic<int> flag{0};
    OneShotTimer guard(5000, &flag);
    guard.Start();
    EXPECT_EQ(port.TimedRead(buffer, sizeof buffer, &flag, true), 0);
    EXPECT_EQ(flag.load(), 0);   // ended by the failed Read, not by the timer
}

// One wait over several ports: over at once when any of them has input or has
// hung up, else when the time is up.
TEST_F(PtyTest, WaitAnyReadableWatchesEveryPort) {
    testsupport::Pty other;
    ASSERT_TRUE(other.ok());
    EnvVar com8{"ORDELINK_COM8"};
    com8.Set(other.SlavePath().c_str());
    wxSerialPort first, second, closed;
    ASSERT_EQ(first.Open("com7"), 0);
    ASSERT_EQ(second.Open("com8"), 0);
    wxSerialPort *ports[] = {&first, &second};

    Clock::time_point start = Clock::now();
    EXPECT_EQ(WaitAnyReadable(ports, 2, 30), 0);
    EXPECT_GE(MsSince(start), 29);

    // Input on the second port, arriving while the wait is on.
    std::thread device([&] {
        SleepMs(30);
        other.Send("P");
    });
    start = Clock::now();
    EXPECT_EQ(WaitAnyReadable(ports, 2, 5000), 1);
    EXPECT_LT(MsSince(start), 1000);
    device.join();
    char c = 0;
    EXPECT_EQ(first.Read(&c, 1), 0);
    EXPECT_EQ(second.Read(&c, 1), 1);
    EXPECT_EQ(c, 'P');

    // A line that hung up: the wait ends and the port's Read tells why.
    close(master);
    master = -1;
    start = Clock::now();
    EXPECT_EQ(WaitAnyReadable(ports, 1, 5000), 1);
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_LT(first.Read(&c, 1), 0);

    // Nothing open to wait on.
    wxSerialPort *none[] = {&closed};
    EXPECT_LT(WaitAnyReadable(none, 1, 10), 0);
    EXPECT_LT(WaitAnyReadable(nullptr, 0, 10), 0);
}

TEST(SerialPort, ResolvePortName) {
    EnvVar com3("ORDELINK_COM3"), com4("ORDELINK_COM4");
    com3.Set("/dev/pts/77");
    // The stable names of USB adapters, and longer: a path names itself whole.
    const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    const std::string deep = "/tmp" + std::string(40, 'd') + "/" + std::string(300, 'n');
    struct Case {
        std::string name;
        const char *path;   // null: -1
    };
    const Case cases[] = {
        {"com3", "/dev/pts/77"}, {"COM3", "/dev/pts/77"}, {"cOm3", "/dev/pts/77"},
        {"com0", nullptr},       {"com10", nullptr},      {"com", nullptr},
        {"com3x", nullptr},      {"coma", nullptr},       {"lpt1", nullptr},
        {"", nullptr},           {" com3", nullptr},
        {"/dev/ttyUSB7", "/dev/ttyUSB7"},   // a device path names itself
        {byId, byId.c_str()},
        {deep, deep.c_str()},
        {"dev/ttyUSB7", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = "untouched";
        int r = ResolvePortName(c.name.c_str(), &out);
        if (c.path != nullptr) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(out, c.path);
        } else {
            EXPECT_EQ(r, -1);
        }
    }
    std::string out;
    EXPECT_EQ(ResolvePortName(nullptr, &out), -1);
    com3.Set(deep.c_str());
    EXPECT_EQ(ResolvePortName("com3", &out), 0);
    EXPECT_EQ(out, deep);

    // Without the variable (or with it empty): a serial device of the system, if any.
    com4.Unset();
    std::string system;
    int r = ResolvePortName("com4", &system);
    if (r == 0) {
        EXPECT_TRUE(testing::internal::RE::FullMatch(
            system, testing::internal::RE("^/dev/tty(USB|ACM|S)[0-9]+$")))
            << system;
    } else {
        EXPECT_EQ(r, -1);
    }
    com4.Set("");
    std::string again;
    EXPECT_EQ(ResolvePortName("com4", &again), r);
    if (r == 0) {
        EXPECT_EQ(again, system);
    }
}

// The table a scan takes: every name that stands for a device, in order, as
// ResolvePortName resolves it then; looked up in the table, a name is not
// resolved again (a variable changed since does not count).
TEST(SerialPort, ListSerialPortsResolvesEveryNameOnce) {
    EnvVar vars[9] = {EnvVar("ORDELINK_COM1"), EnvVar("ORDELINK_COM2"), EnvVar("ORDELINK_COM3"),
                      EnvVar("ORDELINK_COM4"), EnvVar("ORDELINK_COM5"), EnvVar("ORDELINK_COM6"),
                      EnvVar("ORDELINK_COM7"), EnvVar("ORDELINK_COM8"), EnvVar("ORDELINK_COM9")};
    for (EnvVar &v : vars)
        v.Unset();
    vars[1].Set("/dev/pts/72");
    vars[4].Set("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    vars[6].Set("");   // empty: the system's device, as if unset
    const std::vector<SerialPortName> table = ListSerialPorts();

    std::vector<std::string> expected;
    for (int n = 1; n <= 9; ++n) {
        const std::string name = "com" + std::to_string(n);
        std::string device;
        if (ResolvePortName(name.c_str(), &device) == 0)
            expected.push_back(name + "=" + device);
    }
    std::vector<std::string> listed;
    for (const SerialPortName &entry : table)
        listed.push_back(entry.name + "=" + entry.device);
    EXPECT_EQ(listed, expected);
    EXPECT_NE(std::find(listed.begin(), listed.end(), "com2=/dev/pts/72"), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(),
                        "com5=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"),
              listed.end());
    EXPECT_LE(table.size(), 9u);

    vars[1].Set("/dev/pts/73");
    std::string out;
    EXPECT_EQ(ResolvePortName("COM2", &out, &table), 0);
    EXPECT_EQ(out, "/dev/pts/72");
    EXPECT_EQ(ResolvePortName("/dev/ttyUSB7", &out, &table), 0);
    EXPECT_EQ(out, "/dev/ttyUSB7");
    // Windows' own names are no ports here (the Windows tests cover them there).
    EXPECT_EQ(ResolvePortName("\\\\.\\COM12", &out, &table), -1);
    EXPECT_EQ(ResolvePortName("lpt1", &out, &table), -1);
    const std::vector<SerialPortName> none;
    EXPECT_EQ(ResolvePortName("com2", &out, &none), -1);
}

}  // namespace
