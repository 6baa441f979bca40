// What the benchmark programs share: the virtual instrument as a child process,
// clocks and CPU counters.
#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace bench {

// True when -h or --help is among the arguments: the program then prints its
// usage and ends, and runs nothing.
bool WantsHelp(int argc, char **argv);

// Monotonic clock in nanoseconds.
int64_t NowNs();
// User + system CPU seconds of the process (RUSAGE_SELF) or the calling thread
// (RUSAGE_THREAD).
double CpuSeconds(int who);

// build/ordelink-sim unless ORDELINK_SIM names another program.
std::string SimProgram();

// ordelink-sim in a process of its own, so that the CPU counters of the
// benchmark process hold the loader alone.
class SimProcess {
public:
    ~SimProcess();
    // Starts the program with these arguments and reads the "com<n>=<device>"
    // lines it prints for ports ports. 0, or -1 with the reason on stderr.
    int Start(const std::vector<std::string> &args, int ports);
    const std::string &Device(int n) const { return devices[size_t(n - 1)]; }
    // Waits up to timeoutMs for the program to end; its exit status, or -1.
    int Wait(int timeoutMs);
    void Terminate();

private:
    pid_t pid = -1;
    std::vector<std::string> devices;
};

// Points ORDELINK_COM1..9 at devices[n-1] and every other name at nothing.
void PointPorts(const std::vector<std::string> &devices);

// Value of "--name value" in argv, or fallback.
std::string Option(int argc, char **argv, const char *name, const char *fallback);

}  // namespace bench
