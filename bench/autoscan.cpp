// The autoscan, twice:
// 1. CPU of the process while AutoScan listens on com1..com9 (ordelink-sim: the
//    instrument on com3 sending its power-on text every 300 ms, the other ports
//    silent).
// 2. Latency: com1..com9 are pseudo-terminals of this process; a thread writes
//    the instrument's power-on text to com3 every 100 ms and stamps it, another
//    reads the scan's standard output (a pipe, line-buffered) and stamps each
//    "readed:" line. Latency = the stamp of the first "readed:" line after a
//    text minus the text's stamp.
//
//   bench_autoscan
//
// Prints key=value lines.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/common.h"
#include "engine/portinfo.h"
#include "platform/trace.h"

namespace {

// The scan's "readed:" lines on standard output, as the window shows them.
struct ShownTexts : DebugChannel {
    ShownTexts()
    {
        SetOn(true);
        SetSink(WriteLineToStandardOutput, nullptr);
    }
};

struct Scan {
    int found = 0;
    std::string port;
    double wall = 0;
    double processCpu = 0;
    double threadCpu = 0;   // the scanning thread alone
};

Scan TimedScan()
{
    Scan s;
    PortInfo info = {};
    const int64_t t0 = bench::NowNs();
    const double cpu0 = bench::CpuSeconds(RUSAGE_SELF);
    const double th0 = bench::CpuSeconds(RUSAGE_THREAD);
    ShownTexts shown;
    s.found = AutoScan(&info, shown);
    const double th1 = bench::CpuSeconds(RUSAGE_THREAD);
    const double cpu1 = bench::CpuSeconds(RUSAGE_SELF);
    const int64_t t1 = bench::NowNs();
    s.port = info.name;
    s.wall = double(t1 - t0) / 1e9;
    s.processCpu = cpu1 - cpu0;
    s.threadCpu = th1 - th0;
    return s;
}

// A pseudo-terminal pair: the master here, the slave's path for the scan.
struct Pty {
    int master = -1;
    std::string slave;
    bool Open()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return false;
        const char *name = ptsname(master);
        if (name == nullptr)
            return false;
        slave = name;
        return true;
    }
};

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t i = size_t(p * double(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char **argv)
{
    if (bench::WantsHelp(argc, argv)) {
        std::puts("usage: bench_autoscan\n"
                  "The port search's CPU while it listens and its latency to a power-on text; prints key=value "
                  "lines.");
        return 0;
    }
    // --- 1: CPU against the virtual instrument
    Scan cpu;
    {
        bench::SimProcess sim;
        if (sim.Start({"--ports", "9", "--instrument", "3"}, 9) != 0)
            return 1;
        std::vector<std::string> devices;
        for (int n = 1; n <= 9; ++n)
            devices.push_back(sim.Device(n));
        bench::PointPorts(devices);

        // The scan's "readed:" trace lines would mix with the figures.
        std::fflush(stdout);
        const int savedOut = dup(1);
        const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(devNull, 1);
        cpu = TimedScan();
        std::fflush(stdout);
        dup2(savedOut, 1);
        close(savedOut);
        close(devNull);
        sim.Terminate();
    }

    // --- 2: from the instrument's text to its "readed:" line
    std::vector<Pty> ptys(9);
    std::vector<std::string> devices;
    for (Pty &p : ptys) {
        if (!p.Open()) {
            std::fprintf(stderr, "no pseudo-terminal\n");
            return 1;
        }
        devices.push_back(p.slave);
    }
    bench::PointPorts(devices);

    int out[2];
    if (pipe(out) != 0)
        return 1;
    std::fflush(stdout);
    const int savedOut = dup(1);
    dup2(out[1], 1);
    close(out[1]);
    setvbuf(stdout, nullptr, _IOLBF, 0);   // each line leaves when printed

    std::vector<int64_t> readAt;
    std::thread reader([&] {
        std::string seen;
        char buffer[4096];
        for (;;) {
            ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            const int64_t now = bench::NowNs();
            seen.append(buffer, size_t(n));
            size_t at;
            while ((at = seen.find("readed:")) != std::string::npos) {
                readAt.push_back(now);
                seen.erase(0, at + 7);
            }
        }
    });

    std::atomic<bool> done{false};
    std::vector<int64_t> sentAt;
    std::thread instrument([&] {
        static const char text[] = "OK KXM720\r\n";
        // The scan opens its ports first; texts before that would be flushed.
        usleep(300000);
        while (!done.load()) {
            const int64_t now = bench::NowNs();
            if (write(ptys[2].master, text, sizeof text - 1) == ssize_t(sizeof text - 1))
                sentAt.push_back(now);
            usleep(100000);
        }
    });

    Scan latency = TimedScan();
    done.store(true);
    instrument.join();
    std::fflush(stdout);
    dup2(savedOut, 1);
    close(savedOut);
    reader.join();
    close(out[0]);
    setvbuf(stdout, nullptr, _IOFBF, 0);

    // Each text against the first "readed:" line at or after it (before the next text).
    std::vector<double> us;
    size_t r = 0;
    for (size_t i = 0; i < sentAt.size(); ++i) {
        while (r < readAt.size() && readAt[r] < sentAt[i])
            ++r;
        const int64_t limit = i + 1 < sentAt.size() ? sentAt[i + 1] : INT64_MAX;
        if (r < readAt.size() && readAt[r] < limit)
            us.push_back(double(readAt[r] - sentAt[i]) / 1e3);
    }
    for (Pty &p : ptys)
        close(p.master);

    std::printf("found=%d\nport=%s\nscan_s=%.3f\nprocess_cpu_s=%.3f\nprocess_cpu_per_s=%.4f\n"
                "scan_thread_cpu_per_s=%.4f\n",
                cpu.found, cpu.port.c_str(), cpu.wall, cpu.processCpu, cpu.processCpu / cpu.wall,
                cpu.threadCpu / cpu.wall);
    std::printf("latency_found=%d\nlatency_port=%s\nlatency_texts=%zu\nlatency_lines=%zu\nlatency_matched=%zu\n"
                "latency_median_us=%.1f\nlatency_p90_us=%.1f\nlatency_max_us=%.1f\n"
                "latency_scan_thread_cpu_per_s=%.4f\n",
                latency.found, latency.port.c_str(), sentAt.size(), readAt.size(), us.size(),
                Percentile(us, 0.5), Percentile(us, 0.9), us.empty() ? 0 : *std::max_element(us.begin(), us.end()),
                latency.threadCpu / latency.wall);
    return cpu.found == 1 && latency.found == 1 ? 0 : 1;
}
