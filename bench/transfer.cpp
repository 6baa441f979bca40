// Transfer efficiency: one real UpdateThread sends a synthetic S3 firmware to
// ordelink-sim with line-rate emulation. The line loop is timed on the worker
// thread itself, from the post of "3transfer data" (just before the first line
// is read) to the post of "3Start qd9" (just after the last line's "*"), so the
// figure includes everything the loop does and nothing around it.
//
//   bench_transfer --rate 115200 --kib 1024 [--erase-ms 50] [--line "SIM OPTIONS"] [--minimal]
//   bench_transfer --kib 64 --make-file PATH
//
// --line: the instrument's line model instead of plain pacing (--line-rate),
// e.g. "--line-rate --usb-latency 1". --minimal: the same lines sent by a
// minimal stop-and-wait loop (write the line, wait for the reply byte in
// poll, read it) instead of the program, timed over the same span.
//
// Prints key=value lines.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "bench/common.h"
#include "engine/portinfo.h"
#include "engine/thread.h"
#include "platform/trace.h"
#include "files/fifo.h"
#include "tests/support/firmware.h"

namespace {

// A debug channel of the run that notes the two lines that frame the line
// loop, with the process's and the worker's CPU time at that moment (the
// worker writes them on its own thread).
class StampingTrace : public DebugChannel {
public:
    StampingTrace()
    {
        SetOn(true);
        SetSink(Line, this);
    }

    struct Mark {
        int64_t ns = 0;
        double processCpu = 0, workerCpu = 0;
        std::atomic<bool> set{false};
    };
    Mark begin, end;

private:
    static void Line(void *context, const char *line)
    {
        auto *self = static_cast<StampingTrace *>(context);
        if (std::strncmp(line, "transfer: ", 10) != 0)
            return;
        Stamp(std::strcmp(line, "transfer: all records confirmed\n") == 0 ? self->end : self->begin);
    }
    static void Stamp(Mark &m)
    {
        m.ns = bench::NowNs();
        m.processCpu = bench::CpuSeconds(RUSAGE_SELF);
        m.workerCpu = bench::CpuSeconds(RUSAGE_THREAD);
        m.set.store(true, std::memory_order_release);
    }
};

// Ideal line time: every line goes out without its CR LF and is answered by
// one byte; 10 bit times per byte at 8N1.
struct LineStats {
    long lines = 0;
    long long bytes = 0;   // sent, without line ends
};

LineStats CountLines(const std::string &path)
{
    LineStats s;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return s;
    char line[2048];
    while (std::fgets(line, sizeof line, f)) {
        size_t n = std::strcspn(line, "\r\n");
        s.bytes += static_cast<long long>(n);
        ++s.lines;
    }
    std::fclose(f);
    return s;
}

std::string ReportValue(const std::string &report, const char *key)
{
    size_t at = report.find(key);
    if (at == std::string::npos)
        return "";
    at += std::strlen(key);
    return report.substr(at, report.find('\n', at) - at);
}

// The least a loader can do on this line: raw writes, a poll for the reply,
// nothing between the lines. Connects and erases as the program does, then
// times the lines alone. The seconds of the line loop, or -1.
double MinimalStopAndWait(const std::string &device, const std::string &file, int rate)
{
    int fd = open(device.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return -1;
    auto setRate = [fd](speed_t speed) {
        termios t;
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        return tcsetattr(fd, TCSANOW, &t) == 0;
    };
    auto exchange = [fd](const char *text, size_t n, int timeoutMs) {
        if (write(fd, text, n) != ssize_t(n))
            return false;
        pollfd p = {fd, POLLIN, 0};
        char reply = 0;
        return poll(&p, 1, timeoutMs) == 1 && read(fd, &reply, 1) == 1 && reply == '*';
    };
    const speed_t speed = rate == 115200 ? B115200 : rate == 57600 ? B57600 : rate == 38400 ? B38400 : B19200;
    bool ok = setRate(B19200) && exchange("#", 1, 2000);
    if (ok && rate != 19200) {
        const char *baud = rate == 115200 ? "BAUDD" : rate == 57600 ? "BAUDC" : rate == 38400 ? "BAUDB" : "BAUDA";
        ok = exchange(baud, 5, 2000) && setRate(speed) && exchange("#", 1, 2000);
    }
    ok = ok && exchange("ERASE", 5, 60000);
    std::vector<std::string> lines;
    if (FILE *f = std::fopen(file.c_str(), "rb")) {
        char line[2048];
        while (std::fgets(line, sizeof line, f))
            lines.emplace_back(line, std::strcspn(line, "\r\n"));
        std::fclose(f);
    }
    double seconds = -1;
    if (ok) {
        const int64_t begin = bench::NowNs();
        for (const std::string &line : lines)
            if (!(ok = exchange(line.data(), line.size(), 20000)))
                break;
        seconds = double(bench::NowNs() - begin) / 1e9;
    }
    ok = ok && exchange("GO", 2, 2000);
    close(fd);
    return ok ? seconds : -1;
}

}  // namespace

int main(int argc, char **argv)
{
    const int rate = std::atoi(bench::Option(argc, argv, "--rate", "115200").c_str());
    const long kib = std::atol(bench::Option(argc, argv, "--kib", "1024").c_str());
    const std::string eraseMs = bench::Option(argc, argv, "--erase-ms", "50");
    const std::string line = bench::Option(argc, argv, "--line", "--line-rate");
    bool minimal = false;
    for (int i = 1; i < argc; ++i)
        minimal = minimal || std::strcmp(argv[i], "--minimal") == 0;
    // --make-file PATH: only write the firmware (for the window run of scripts/bench).
    const std::string makeFile = bench::Option(argc, argv, "--make-file", "");
    if (!makeFile.empty())
        return testsupport::MakeSyntheticFirmware(makeFile, size_t(kib) * 1024).path.empty() ? 1 : 0;

    char dirTemplate[] = "/tmp/ordelink-bench-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr)
        return 1;
    const std::string dir = dirTemplate;
    const std::string file = dir + "/firmware.mot";
    const std::string report = dir + "/report.txt";
    testsupport::Firmware fw = testsupport::MakeSyntheticFirmware(file, size_t(kib) * 1024);
    if (fw.path.empty()) {
        std::fprintf(stderr, "bench_transfer: cannot write %s\n", file.c_str());
        return 1;
    }
    const LineStats stats = CountLines(file);

    std::vector<std::string> simArgs = {"--ports", "1", "--instrument", "1", "--no-power-on", "--erase-ms", eraseMs,
                                        "--report", report, "--exit-after-go"};
    std::istringstream lineOptions(line);
    for (std::string word; lineOptions >> word;)
        simArgs.push_back(word);
    bench::SimProcess sim;
    if (sim.Start(simArgs, 1) != 0)
        return 1;
    bench::PointPorts({sim.Device(1)});
    const double ideal = double(stats.bytes + stats.lines) * 10.0 / rate;
    if (minimal) {
        const double measured = MinimalStopAndWait(sim.Device(1), file, rate);
        sim.Wait(15000);
        const std::string simReport = testsupport::ReadFile(report);
        std::system(("rm -rf '" + dir + "'").c_str());
        if (measured <= 0) {
            std::fprintf(stderr, "bench_transfer: the minimal loop failed\n");
            return 1;
        }
        std::printf("rate=%d\nline=%s\nloop=minimal\nlines=%ld\n", rate, line.c_str(), stats.lines);
        std::printf("ideal_s=%.4f\nmeasured_s=%.4f\nefficiency=%.4f\n", ideal, measured, ideal / measured);
        std::printf("overhead_us_per_exchange=%.1f\n", (measured - ideal) / double(stats.lines) * 1e6);
        std::printf("instrument_reply_late_us=%s\n", ReportValue(simReport, "reply after its line time, us: ").c_str());
        std::printf("instrument_turnaround_us=%s\n", ReportValue(simReport, "from a reply to the next line, us: ").c_str());
        return 0;
    }

    StampingTrace status;
    const int64_t runStart = bench::NowNs();
    const double cpuStart = bench::CpuSeconds(RUSAGE_SELF);
    auto *worker = new UpdateThread(UpdateJob{file, "com1", "", rate, &status, nullptr, nullptr});
    worker->Start();
    // Polled as the window does, though rarer: the waiting costs next to nothing.
    char sink[512];
    while (worker->IsRunning()) {
        worker->Status().read(sink, sizeof sink);
        usleep(50'000);
    }
    const int result = worker->GetResult();
    delete worker;
    const int64_t runEnd = bench::NowNs();
    const double cpuEnd = bench::CpuSeconds(RUSAGE_SELF);
    const int simStatus = sim.Wait(15000);
    const std::string simReport = testsupport::ReadFile(report);
    std::system(("rm -rf '" + dir + "'").c_str());

    if (result != 0 || !status.begin.set.load() || !status.end.set.load()) {
        std::fprintf(stderr, "bench_transfer: update result %d, sim status %d\n%s", result, simStatus,
                     simReport.c_str());
        return 1;
    }
    const double measured = double(status.end.ns - status.begin.ns) / 1e9;
    const double loopCpu = status.end.processCpu - status.begin.processCpu;
    const double workerCpu = status.end.workerCpu - status.begin.workerCpu;
    std::printf("rate=%d\n", rate);
    std::printf("line=%s\nloop=program\n", line.c_str());
    std::printf("data_kib=%ld\n", kib);
    std::printf("file_bytes=%lld\n", stats.bytes + 2LL * stats.lines);
    std::printf("lines=%ld\n", stats.lines);
    std::printf("bytes_sent=%lld\n", stats.bytes);
    std::printf("lines_accepted_by_instrument=%s\n", ReportValue(simReport, "lines accepted: ").c_str());
    std::printf("checksum_errors=%s\n", ReportValue(simReport, "checksum errors: ").c_str());
    // The instrument's view of each data line: its own lateness, and the rest.
    std::printf("instrument_reply_late_us=%s\n", ReportValue(simReport, "reply after its line time, us: ").c_str());
    std::printf("instrument_turnaround_us=%s\n", ReportValue(simReport, "from a reply to the next line, us: ").c_str());
    std::printf("ideal_s=%.4f\n", ideal);
    std::printf("measured_s=%.4f\n", measured);
    std::printf("efficiency=%.4f\n", ideal / measured);
    std::printf("overhead_us_per_exchange=%.1f\n", (measured - ideal) / double(stats.lines) * 1e6);
    std::printf("process_cpu_s=%.3f\n", loopCpu);
    std::printf("process_cpu_per_s=%.4f\n", loopCpu / measured);
    std::printf("worker_cpu_per_s=%.4f\n", workerCpu / measured);
    std::printf("whole_run_s=%.3f\n", double(runEnd - runStart) / 1e9);
    std::printf("whole_run_cpu_s=%.3f\n", cpuEnd - cpuStart);
    return 0;
}
