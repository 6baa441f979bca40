// Transfer efficiency of the Windows build, under Wine: one real UpdateThread
// sends an update file through COM3 to the native virtual instrument with
// line-rate emulation (scripts/bench --windows starts it). As bench_transfer on
// Linux, the line loop is timed on the worker thread, from the post of
// "3transfer data" to the post of "3Start qd9".
//   win_transfer FILE RATE
// Prints key=value lines.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "engine/portinfo.h"
#include "engine/thread.h"
#include "platform/trace.h"
#include "files/fifo.h"

namespace {

using Clock = std::chrono::steady_clock;

// Notes when the run traces the two lines that frame the line loop.
class StampingTrace : public DebugChannel {
public:
    StampingTrace()
    {
        SetOn(true);
        SetSink(Line, this);
    }

    Clock::time_point begin, end;

private:
    static void Line(void *context, const char *line)
    {
        auto *self = static_cast<StampingTrace *>(context);
        if (std::strcmp(line, "transfer: all records confirmed\n") == 0)
            self->end = Clock::now();
        else if (std::strncmp(line, "transfer: ", 10) == 0)
            self->begin = Clock::now();
    }
};

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::puts("usage: win_transfer FILE RATE\n"
                  "Times one update through COM3 to the virtual instrument; prints key=value lines.");
        return 0;
    }
    if (argc != 3) {
        std::fputs("usage: win_transfer FILE RATE\n", stderr);
        return 2;
    }
    const int rate = std::atoi(argv[2]);
    // Ideal line time: every line goes out without its CR LF and is answered by
    // one byte; 10 bit times per byte at 8N1.
    long lines = 0;
    long long bytes = 0;
    if (FILE *f = std::fopen(argv[1], "rb")) {
        char line[2048];
        while (std::fgets(line, sizeof line, f)) {
            bytes += static_cast<long long>(std::strcspn(line, "\r\n"));
            ++lines;
        }
        std::fclose(f);
    }
    StampingTrace status;
    auto *worker = new UpdateThread(UpdateJob{argv[1], "com3", "", rate, &status});
    worker->Start();
    char sink[512];
    while (worker->IsRunning()) {
        worker->Status().read(sink, sizeof sink);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const int result = worker->GetResult();
    delete worker;
    if (result != 0 || lines == 0 || status.end <= status.begin) {
        std::fprintf(stderr, "win_transfer: update result %d, %ld lines\n", result, lines);
        return 1;
    }
    const double ideal = double(bytes + lines) * 10.0 / rate;
    const double measured = std::chrono::duration<double>(status.end - status.begin).count();
    std::printf("rate=%d\nlines=%ld\nbytes_sent=%lld\n", rate, lines, bytes);
    std::printf("ideal_s=%.4f\nmeasured_s=%.4f\nefficiency=%.4f\n", ideal, measured, ideal / measured);
    std::printf("overhead_us_per_exchange=%.1f\n", (measured - ideal) / double(lines) * 1e6);
    return 0;
}
