// Exchange turnaround of the Windows build, under Wine: SendCmd("#") through
// COM3 to the native virtual instrument, answered at once (no line-rate
// emulation). Each exchange is timed on its own.
//   win_exchange [COUNT]
// Prints key=value lines: median, mean, p99 in µs and exchanges per second.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <vector>

#include "engine/sendcmd.h"
#include "platform/serial.h"

int main(int argc, char **argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::puts("usage: win_exchange [COUNT]\n"
                  "Times COUNT exchanges of \"#\" through COM3 (default 10000); prints key=value lines.");
        return 0;
    }
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    wxSerialPort port;
    if (count <= 0 || port.Open("com3") != 0) {
        std::fputs("win_exchange: cannot open com3\n", stderr);
        return 1;
    }
    using Clock = std::chrono::steady_clock;
    std::vector<double> us;
    us.reserve(size_t(count));
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < count; ++i) {
        const Clock::time_point before = Clock::now();
        if (SendCmd(&port, "#", 1) != 1) {
            std::fprintf(stderr, "win_exchange: exchange %d unanswered\n", i);
            return 1;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    double sum = 0;
    for (double v : us)
        sum += v;
    std::sort(us.begin(), us.end());
    std::printf("exchanges=%d\nmedian_us=%.1f\nmean_us=%.1f\np99_us=%.1f\nexchanges_per_s=%.0f\n", count,
                us[us.size() / 2], sum / double(count), us[us.size() * 99 / 100], double(count) / seconds);
    return 0;
}
