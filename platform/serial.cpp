// The parts of the serial kit that are the same on every system.
#include "platform/serial.h"

#include <algorithm>
#include <chrono>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int ComPortNumber(const char *name) {
    if (name == nullptr || std::strlen(name) != 4)
        return 0;
    if (std::tolower(static_cast<unsigned char>(name[0])) != 'c' ||
        std::tolower(static_cast<unsigned char>(name[1])) != 'o' ||
        std::tolower(static_cast<unsigned char>(name[2])) != 'm')
        return 0;
    if (name[3] < '1' || name[3] > '9')
        return 0;
    return name[3] - '0';
}

namespace {

// The rates SetBaudRate takes; the POSIX back-end's speeds follow this order.
constexpr int kRates[] = {1200,  2400,   4800,   9600,   19200,  38400,
                          57600, 115200, 230400, 460800, 921600};

// The place of rate in kRates, or -1.
int RateIndex(int rate) {
    for (int i = 0; i < static_cast<int>(sizeof kRates / sizeof kRates[0]); ++i) {
        if (kRates[i] == rate)
            return i;
    }
    return -1;
}

// ORDELINK_COM<n> when set and not empty, else null.
const char *PortVariable(int n) {
    char var[16];
    std::snprintf(var, sizeof var, "ORDELINK_COM%d", n);
    const char *env = std::getenv(var);
    return env != nullptr && env[0] != '\0' ? env : nullptr;
}

}  // namespace

int ResolvePortName(const char *name, std::string *out, const std::vector<SerialPortName> *table) {
    if (name == nullptr || out == nullptr)
        return -1;
    int n = ComPortNumber(name);
    if (n == 0)
        return SystemPortName(name, out) ? 0 : -1;
    if (table != nullptr) {
        const std::string wanted = "com" + std::to_string(n);
        for (const SerialPortName &entry : *table) {
            if (entry.name == wanted) {
                *out = entry.device;
                return 0;
            }
        }
        return -1;
    }
    if (const char *env = PortVariable(n)) {
        *out = env;
        return 0;
    }
    std::vector<std::string> system = SystemSerialDevices();
    if (n > static_cast<int>(system.size()))
        return -1;
    *out = system[static_cast<size_t>(n - 1)];
    return 0;
}

std::vector<SerialPortName> ListSerialPorts() {
    std::vector<std::string> system = SystemSerialDevices();
    std::vector<SerialPortName> table;
    for (int n = 1; n <= 9; ++n) {
        std::string name = "com" + std::to_string(n);
        if (const char *env = PortVariable(n))
            table.push_back({name, env});
        else if (n <= static_cast<int>(system.size()))
            table.push_back({name, system[static_cast<size_t>(n - 1)]});
    }
    return table;
}

wxSerialPort::~wxSerialPort() { Close(); }

int wxSerialPort::Open(const char *device, const void *settings) {
    (void)settings;   // the kit's defaults are the only line settings in use
    Close();
    gone = false;
    std::string path;
    if (ResolvePortName(device, &path) != 0)
        return -1;
    native = OpenNative(path, kSerialOpenRate, RateIndex(kSerialOpenRate));
    rate = kSerialOpenRate;
    return native != nullptr ? 0 : -1;
}

int wxSerialPort::Close() {
    if (native != nullptr)
        CloseNative(native);
    native = nullptr;
    return 0;
}

int wxSerialPort::SetBaudRate(int rate) {
    static_assert(sizeof kRates / sizeof kRates[0] == kRateCount, "the back-ends' tables follow kRates");
    int index = RateIndex(rate);
    if (native == nullptr || index < 0)
        return -1;
    if (SetNativeRate(native, rate, index) != 0)
        return -1;
    this->rate = rate;
    return 0;
}

namespace {

int64_t SteadyUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One byte on an 8N1 line at rate, in microseconds, rounded up.
int64_t ByteUs(int rate) { return (10 * 1000000LL + rate - 1) / rate; }

// The longest wait of TimedRead while its bytes are on the line: its flags are
// looked at no later (a long line at 19200 baud takes half a second).
constexpr int kLineWaitMs = 20;

// The wait lasts this much beyond the reply's earliest end: a reply that
// comes so soon after it (the instrument's own turnaround, the way back)
// ends the wait itself, instead of a look that finds nothing a moment before
// it. Well below the 5 ms from which LineDelay calls replies slow, so the
// replies that it counts are still timed to the millisecond.
constexpr int64_t kReplyMarginUs = 2000;

}  // namespace

int wxIOBase::TimedRead(char *buffer, int count, std::atomic<int> *flag, bool yield,
                        const std::atomic<int> *also) {
    int got = 0;
    while (got < count) {
        if (flag != nullptr && flag->load(std::memory_order_acquire) > 0)
            break;
        if (also != nullptr && also->load(std::memory_order_acquire) > 0)
            break;
        int n = Read(buffer + got, count - got);
        if (n < 0)
            break;
        got += n;
        if (n == 0)
            lastEmptyReadUs = SteadyUs();
        if (n == 0 && yield) {
            // Until the line has carried what was written and a byte back, a
            // look every millisecond can find no reply: one wait, which input
            // still ends at once, instead of a wake-up each millisecond. The
            // flags are looked at again when it ends, as after each wait.
            int ms = 1;
            const int lineRate = LineRate();
            if (lineRate > 0 && lineFreeUs > 0) {
                const int64_t left = lineFreeUs + ByteUs(lineRate) + kReplyMarginUs - lastEmptyReadUs;
                if (left > 1000)
                    ms = static_cast<int>(std::min<int64_t>((left + 999) / 1000, kLineWaitMs));
            }
            WaitReadable(ms);
        }
    }
    return got;
}

int wxIOBase::TimedWrite(const char *buffer, int count, std::atomic<int> *flag, bool yield,
                         const std::atomic<int> *also) {
    int put = 0;
    while (put < count) {
        if (flag != nullptr && flag->load(std::memory_order_acquire) > 0)
            break;
        if (also != nullptr && also->load(std::memory_order_acquire) > 0)
            break;
        int n = Write(buffer + put, count - put);
        if (n < 0)
            break;
        put += n;
        if (n > 0) {
            // The bytes queue behind those still on their way.
            if (const int lineRate = LineRate(); lineRate > 0) {
                const int64_t now = SteadyUs();
                lineFreeUs = (lineFreeUs > now ? lineFreeUs : now) + n * ByteUs(lineRate);
            }
        }
        if (n == 0 && yield)
            WaitWritable(1);
    }
    return put;
}
