// The serial kit's Windows back-end under Wine: COM3 leads to the native
// virtual instrument (switched on, sending its power-on text until the first
// "#"), COM4 to a line with nothing on it, every other COM name to nothing.
// scenario.sh starts the instrument and this program. The tests run in their
// order here: those that need the power-on text come before the first "#".
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "platform/serial.h"
#include "platform/timer.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

const std::string kPowerOn = "OK KXM720\r\n";

// Reads until text has come whole, at most limitMs; what came.
std::string ReadText(wxSerialPort &port, size_t size, int limitMs)
{
    std::atomic<int> flag{0};
    OneShotTimer guard(limitMs, &flag);
    guard.Start();
    std::string got(size, '\0');
    got.resize(static_cast<size_t>(port.TimedRead(got.data(), static_cast<int>(size), &flag, true)));
    return got;
}

// The power-on text from its start: what came before it is cut off.
std::string PowerOnText(wxSerialPort &port)
{
    std::string got;
    Clock::time_point start = Clock::now();
    while (MsSince(start) < 3000) {
        got += ReadText(port, 1, 1000);
        size_t at = got.find('O');
        if (at != std::string::npos && got.size() - at >= kPowerOn.size())
            return got.substr(at, kPowerOn.size());
    }
    return got;
}

// One command and its one-byte reply ('\0' when none came within a second).
char Exchange(wxSerialPort &port, const std::string &command)
{
    std::atomic<int> flag{0};
    OneShotTimer guard(1000, &flag);
    guard.Start();
    if (port.TimedWrite(command.data(), static_cast<int>(command.size()), &flag, true) !=
        static_cast<int>(command.size()))
        return '\0';
    char reply = '\0';
    port.TimedRead(&reply, 1, &flag, true);
    return reply;
}

TEST(Win32Serial, OpenFailsForNamesAndPortsItCannotUse)
{
    for (const char *name : {"com0", "com257", "COM03", "\\\\.\\COM0", "lpt1", "", "com5", "com9"}) {
        SCOPED_TRACE(name);
        wxSerialPort port;
        EXPECT_LT(port.Open(name), 0);
        EXPECT_FALSE(port.IsOpen());
    }
    wxSerialPort port;
    EXPECT_LT(port.Open(nullptr), 0);
    char buffer[4];
    EXPECT_LT(port.Read(buffer, 4), 0);
    EXPECT_LT(port.Write("#", 1), 0);
    EXPECT_LT(port.SetBaudRate(19200), 0);
}

// That a second open fails while the port is held is checked on Linux only:
// Wine opens a COM port a second time despite the missing share mode.
TEST(Win32Serial, CloseReleasesThePort)
{
    wxSerialPort first, second;
    ASSERT_EQ(first.Open("COM3"), 0);
    EXPECT_TRUE(first.IsOpen());
    EXPECT_EQ(first.Close(), 0);
    EXPECT_FALSE(first.IsOpen());
    EXPECT_EQ(first.Close(), 0);
    char c;
    EXPECT_LT(first.Read(&c, 1), 0);
    EXPECT_EQ(second.Open("com3"), 0);
}

TEST(Win32Serial, ReadNeverWaitsAndWaitsEndInTime)
{
    wxSerialPort quiet;
    ASSERT_EQ(quiet.Open("com4"), 0);
    char buffer[16];
    Clock::time_point start = Clock::now();
    EXPECT_EQ(quiet.Read(buffer, sizeof buffer), 0);
    EXPECT_EQ(quiet.Read(buffer, 0), 0);
    EXPECT_LT(MsSince(start), 500);

    // Nothing comes: the flag ends the wait, not before.
    std::atomic<int> flag{0};
    OneShotTimer timer(50, &flag);
    start = Clock::now();
    timer.Start();
    EXPECT_EQ(quiet.TimedRead(buffer, 1, &flag, true), 0);
    EXPECT_GE(MsSince(start), 49);
    EXPECT_LT(MsSince(start), 1000);

    wxSerialPort *ports[] = {&quiet};
    start = Clock::now();
    EXPECT_EQ(WaitAnyReadable(ports, 1, 100), 0);
    EXPECT_GE(MsSince(start), 99);
    EXPECT_LT(MsSince(start), 1000);
}

TEST(Win32Serial, WaitAnyReadableEndsWithTheFirstInput)
{
    wxSerialPort quiet, instrument;
    ASSERT_EQ(quiet.Open("com4"), 0);
    ASSERT_EQ(instrument.Open("com3"), 0);
    wxSerialPort *ports[] = {&quiet, &instrument};
    // The power-on text comes every 300 ms. Wait for it again and again: a
    // wait begun right after the last one ended must not fail (Wine refuses
    // the port's event wait for a moment then).
    for (int round = 0; round < 30; ++round) {
        Clock::time_point start = Clock::now();
        ASSERT_EQ(WaitAnyReadable(ports, 2, 5000), 1) << "round " << round;
        EXPECT_LT(MsSince(start), 1000);
        char text[64];
        EXPECT_GE(instrument.Read(text, sizeof text), 1);
    }

    // A closed port is left out, as on POSIX; with none open the wait fails.
    wxSerialPort closed;
    wxSerialPort *withClosed[] = {&quiet, &closed};
    EXPECT_EQ(WaitAnyReadable(withClosed, 2, 10), 0);
    wxSerialPort *onlyClosed[] = {&closed, nullptr};
    EXPECT_LT(WaitAnyReadable(onlyClosed, 2, 10), 0);
    EXPECT_LT(WaitAnyReadable(ports, 0, 10), 0);
}

TEST(Win32Serial, PowerOnTextArrivesWholeInOrder)
{
    wxSerialPort port;
    ASSERT_EQ(port.Open("com3"), 0);
    // Byte by byte, each wait handing its byte on to the next Read.
    EXPECT_EQ(PowerOnText(port), kPowerOn);
    // In one read of the whole text.
    EXPECT_NE(ReadText(port, kPowerOn.size() * 2, 1500).find(kPowerOn), std::string::npos);
}

TEST(Win32Serial, SetBaudRateTakesOnlyTheListedRates)
{
    wxSerialPort port;
    ASSERT_EQ(port.Open("com3"), 0);
    struct Case {
        int rate;
        int result;
    };
    const Case cases[] = {
        {1200, 0},   {2400, 0},   {4800, 0},   {9600, 0},   {19200, 0},  {38400, 0},
        {57600, 0},  {115200, 0}, {230400, 0}, {460800, 0}, {921600, 0}, {0, -1},
        {-19200, -1}, {300, -1},  {14400, -1}, {128000, -1}, {115201, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(port.SetBaudRate(c.rate) < 0 ? -1 : 0, c.result) << c.rate;
}

// The first "#": from here on the instrument is silent unless spoken to.
TEST(Win32Serial, ExchangesAtTheStartRateAndAfterTheSwitch)
{
    wxSerialPort port;
    ASSERT_EQ(port.Open("com3"), 0);
    EXPECT_EQ(Exchange(port, "#"), '*');
    // Stray power-on text may have come before the reply.
    char rest[64];
    while (port.Read(rest, sizeof rest) > 0) {
    }
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(Exchange(port, "#"), '*') << i;
    // The instrument answers at the old rate, then listens at the new one: a
    // rate the port did not really take leaves the next "#" unanswered.
    ASSERT_EQ(Exchange(port, "BAUDD"), '*');
    ASSERT_EQ(port.SetBaudRate(115200), 0);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(Exchange(port, "#"), '*') << i;
}

}  // namespace
