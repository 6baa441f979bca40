// Exchange turnaround at full speed: SendCmd("#") on a pseudo-terminal, answered
// at once. Each exchange is timed on its own; the counters give the median and
// tail per exchange and the exchanges per second of the whole loop.
//
// SendCmd/instrument:     the program's SendCmd against the virtual instrument.
// SendCmd/bare:           the same against a bare responder thread that answers
//                         every byte with "*" (the loader's share alone).
// FixedSleep1ms/...:      COMPARISON ONLY, not the program's code: a copy of
//                         SendCmd whose waiting loops sleep a fixed 1 ms after
//                         every empty Read instead of waiting for the port.
// LineRate115200/bare:    where the time beyond the line goes: SendCmd of a
//                         78-character S3 record against a bare responder that
//                         replies when a 115200 baud line would have carried
//                         the record and the reply; medians of the host-to-
//                         device delivery, the responder's lateness and the
//                         device-to-host return, and the mean overhead.
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <stdlib.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/common.h"
#include "engine/sendcmd.h"
#include "platform/serial.h"
#include "platform/timer.h"
#include "sim/instrument.h"

namespace {

// Comparison: Read with a plain 1 ms sleep after every empty attempt.
int FixedSleepRead(wxIOBase *port, char *buffer, int count, std::atomic<int> *flag)
{
    int got = 0;
    while (got < count) {
        if (flag->load(std::memory_order_acquire) > 0)
            break;
        int n = port->Read(buffer + got, count - got);
        if (n < 0)
            break;
        got += n;
        if (n == 0)
            SleepMs(1);
    }
    return got;
}

int FixedSleepWrite(wxIOBase *port, const char *buffer, int count, std::atomic<int> *flag)
{
    int put = 0;
    while (put < count) {
        if (flag->load(std::memory_order_acquire) > 0)
            break;
        int n = port->Write(buffer + put, count - put);
        if (n < 0)
            break;
        put += n;
        if (n == 0)
            SleepMs(1);
    }
    return put;
}

// Comparison: SendCmd's steps with the fixed-sleep waits above.
int SendCmdFixedSleep(wxIOBase *port, const char *text, int length)
{
    if (const char *cr = std::strchr(text, '\r'))
        length = static_cast<int>(cr - text);
    std::atomic<int> timeUp{0};
    OneShotTimer timer(kCommandTimeoutMs, &timeUp);
    timer.Start();
    while (timeUp.load() == 0) {
        if (FixedSleepWrite(port, text, length, &timeUp) < length)
            break;
        char reply = 0;
        if (FixedSleepRead(port, &reply, 1, &timeUp) < 1)
            break;
        if (reply == '*') {
            timer.Stop();
            return 1;
        }
        if (reply != '!')
            break;
    }
    timer.Stop();
    return 0;
}

// The master side of a pseudo-terminal that a responder thread plays; Stop
// wakes the thread through an event descriptor and joins it.
struct ResponderLine {
    int master = -1, held = -1, wake = -1;
    std::string path;
    std::thread thread;

    bool Open()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        char name[128];
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
            ptsname_r(master, name, sizeof name) != 0)
            return false;
        path = name;
        // Our own raw descriptor keeps the line up and raw before the port opens.
        held = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios t;
        if (held >= 0 && tcgetattr(held, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(held, TCSANOW, &t);
        }
        wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake < 0)
            path.clear();   // no responder will play this line
        return wake >= 0;
    }
    void Stop()
    {
        if (thread.joinable()) {
            uint64_t one = 1;
            if (write(wake, &one, sizeof one) < 0) {}
            thread.join();
        }
        for (int *fd : {&master, &held, &wake})
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
    }
    ~ResponderLine() { Stop(); }
};

// The device side reduced to its minimum: "*" for every byte, at once.
class BareResponder {
public:
    BareResponder()
    {
        if (line.Open())
            line.thread = std::thread([this] { Run(); });
    }
    ~BareResponder() { line.Stop(); }
    const std::string &Path() const { return line.path; }

private:
    void Run()
    {
        for (;;) {
            pollfd p[2] = {{line.master, POLLIN, 0}, {line.wake, POLLIN, 0}};
            if (poll(p, 2, -1) < 0)
                continue;
            if (p[1].revents)
                return;
            char buf[256];
            ssize_t n = read(line.master, buf, sizeof buf);
            if (n > 0) {
                std::string stars(size_t(n), '*');
                if (write(line.master, stars.data(), stars.size()) < 0) {}
            }
        }
    }
    ResponderLine line;
};

// A device that takes `length`-byte texts and answers each with "*" at the
// moment a line at `rate` would deliver it: (length + 1) x 10 bit times after
// the first byte was read. Notes, per exchange, when the first byte was read,
// when the reply was due and when it was written.
class LineRateResponder {
public:
    LineRateResponder(size_t length, int rate, size_t exchanges) : length(length), rate(rate)
    {
        firstNs.resize(exchanges);
        dueNs.resize(exchanges);
        wroteNs.resize(exchanges);
        if (line.Open())
            line.thread = std::thread([this] { Run(); });
    }
    ~LineRateResponder() { line.Stop(); }
    const std::string &Path() const { return line.path; }
    std::vector<int64_t> firstNs, dueNs, wroteNs;

private:
    void Run()
    {
        prctl(PR_SET_TIMERSLACK, 1UL);
        size_t pending = 0, done = 0;
        int64_t first = 0;
        for (;;) {
            pollfd p[2] = {{line.master, POLLIN, 0}, {line.wake, POLLIN, 0}};
            if (poll(p, 2, -1) < 0)
                continue;
            if (p[1].revents)
                return;
            char buf[1024];
            ssize_t n = read(line.master, buf, sizeof buf);
            if (n <= 0)
                continue;
            if (pending == 0)
                first = bench::NowNs();
            pending += size_t(n);
            while (pending >= length && done < firstNs.size()) {
                pending -= length;
                const int64_t due = first + int64_t(length + 1) * 10 * 1'000'000'000 / rate;
                timespec ts = {time_t(due / 1'000'000'000), long(due % 1'000'000'000)};
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {}
                const int64_t wrote = bench::NowNs();
                if (write(line.master, "*", 1) < 0) {}
                firstNs[done] = first;
                dueNs[done] = due;
                wroteNs[done] = wrote;
                ++done;
                first = wrote;
            }
        }
    }
    size_t length;
    int rate;
    ResponderLine line;
};

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void LineRate(benchmark::State &state, int rate)
{
    // One S3 record of 32 data bytes as the update file holds it, without CR LF.
    const std::string record = "S32500010000000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1FE9";
    const size_t exchanges = size_t(state.max_iterations);
    LineRateResponder device(record.size(), rate, exchanges);
    bench::PointPorts({device.Path()});
    wxSerialPort port;
    if (device.Path().empty() || port.Open("com1") != 0) {
        state.SkipWithError("cannot open the pseudo-terminal");
        return;
    }
    std::vector<int64_t> sentNs, backNs;
    sentNs.reserve(exchanges);
    backNs.reserve(exchanges);
    for (auto _ : state) {
        sentNs.push_back(bench::NowNs());
        const int ok = SendCmd(&port, record.c_str(), int(record.size()));
        backNs.push_back(bench::NowNs());
        if (ok != 1) {
            state.SkipWithError("exchange not confirmed");
            return;
        }
    }
    port.Close();
    const double idealUs = double(record.size() + 1) * 10 * 1e6 / rate;
    std::vector<double> toDevice, late, toHost, overhead;
    double total = 0;
    for (size_t i = 0; i < sentNs.size(); ++i) {
        toDevice.push_back(double(device.firstNs[i] - sentNs[i]) / 1000);
        late.push_back(double(device.wroteNs[i] - device.dueNs[i]) / 1000);
        toHost.push_back(double(backNs[i] - device.wroteNs[i]) / 1000);
        overhead.push_back(double(backNs[i] - sentNs[i]) / 1000 - idealUs);
        total += double(backNs[i] - sentNs[i]) / 1000;
    }
    state.counters["host_to_device_median_us"] = Median(toDevice);
    state.counters["device_late_median_us"] = Median(late);
    state.counters["device_to_host_median_us"] = Median(toHost);
    state.counters["overhead_median_us"] = Median(overhead);
    state.counters["overhead_mean_us"] = total / double(sentNs.size()) - idealUs;
    state.counters["efficiency"] = idealUs * double(sentNs.size()) / total;
}

using Exchange = int (*)(wxIOBase *, const char *, int);

void Exchanges(benchmark::State &state, Exchange exchange, bool bare)
{
    std::unique_ptr<sim::Instrument> instrument;
    std::unique_ptr<BareResponder> responder;
    std::string device;
    if (bare) {
        responder = std::make_unique<BareResponder>();
        device = responder->Path();
    } else {
        sim::Config config;
        config.powerOn = false;
        instrument = std::make_unique<sim::Instrument>(config);
        if (instrument->Start() != 0) {
            state.SkipWithError("the virtual instrument does not start");
            return;
        }
        device = instrument->SlavePath();
    }
    bench::PointPorts({device});
    wxSerialPort port;
    if (device.empty() || port.Open("com1") != 0) {
        state.SkipWithError("cannot open the pseudo-terminal");
        return;
    }
    std::vector<int64_t> times;
    times.reserve(size_t(state.max_iterations));
    const int64_t loopStart = bench::NowNs();
    for (auto _ : state) {
        const int64_t t0 = bench::NowNs();
        const int ok = exchange(&port, "#", 1);
        times.push_back(bench::NowNs() - t0);
        if (ok != 1) {
            state.SkipWithError("exchange not confirmed");
            break;
        }
    }
    const int64_t loopNs = bench::NowNs() - loopStart;
    if (times.empty())
        return;
    std::sort(times.begin(), times.end());
    auto at = [&](double q) { return double(times[size_t(q * double(times.size() - 1))]) / 1000.0; };
    state.counters["median_us"] = at(0.5);
    state.counters["p90_us"] = at(0.9);
    state.counters["p99_us"] = at(0.99);
    state.counters["exchanges_per_s"] = double(times.size()) / (double(loopNs) / 1e9);
}

void MachineWakeup(benchmark::State &state)
{
    prctl(PR_SET_TIMERSLACK, 1UL);
    std::vector<double> late;
    late.reserve(size_t(state.max_iterations));
    double total = 0;
    for (auto _ : state) {
        const int64_t due = bench::NowNs() + 1'000'000;
        timespec ts = {time_t(due / 1'000'000'000), long(due % 1'000'000'000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {}
        late.push_back(double(bench::NowNs() - due) / 1000);
        total += late.back();
    }
    std::sort(late.begin(), late.end());
    state.counters["late_mean_us"] = total / double(late.size());
    state.counters["late_median_us"] = late[late.size() / 2];
    state.counters["late_p99_us"] = late[late.size() * 99 / 100];
    state.counters["late_max_us"] = late.back();
}

}  // namespace

BENCHMARK_CAPTURE(Exchanges, SendCmd/instrument, &SendCmd, false)
    ->Iterations(10000)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Exchanges, SendCmd/bare, &SendCmd, true)
    ->Iterations(10000)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Exchanges, FixedSleep1ms_comparison/instrument, &SendCmdFixedSleep, false)
    ->Iterations(10000)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(LineRate, LineRate115200/bare, 115200)
    ->Iterations(1000)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK(MachineWakeup)->Iterations(3000)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
