// CPU of the process while AutoScan listens on com1..com9 (ordelink-sim: the
// instrument on com3 sending its power-on text every 300 ms, the other ports
// silent). The listening loop polls back to back by design, so about one
// core is expected.
//
//   bench_autoscan
//
// Prints key=value lines.
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "bench/common.h"
#include "engine/portinfo.h"

int main()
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

    PortInfo info = {};
    const int64_t t0 = bench::NowNs();
    const double cpu0 = bench::CpuSeconds(RUSAGE_SELF);
    const int found = AutoScan(&info);
    const double cpu1 = bench::CpuSeconds(RUSAGE_SELF);
    const int64_t t1 = bench::NowNs();

    std::fflush(stdout);
    dup2(savedOut, 1);
    close(savedOut);
    close(devNull);
    sim.Terminate();

    const double wall = double(t1 - t0) / 1e9;
    std::printf("found=%d\nport=%s\nscan_s=%.3f\nprocess_cpu_s=%.3f\nprocess_cpu_per_s=%.4f\n", found, info.name,
                wall, cpu1 - cpu0, (cpu1 - cpu0) / wall);
    return found == 1 ? 0 : 1;
}
