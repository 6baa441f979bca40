#include "bench/common.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

int64_t NowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

double CpuSeconds(int who)
{
    rusage ru;
    if (getrusage(who, &ru) != 0)
        return 0;
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

std::string SimProgram()
{
    const char *env = std::getenv("ORDELINK_SIM");
    if (env != nullptr && *env != '\0')
        return env;
    return std::string(ORDELINK_BINARY_DIR) + "/ordelink-sim";
}

SimProcess::~SimProcess() { Terminate(); }

int SimProcess::Start(const std::vector<std::string> &args, int ports)
{
    int out[2];
    if (pipe(out) != 0)
        return -1;
    const std::string program = SimProgram();
    pid = fork();
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        return -1;
    }
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        std::fprintf(stderr, "bench: cannot run %s: %s\n", program.c_str(), std::strerror(errno));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    const int64_t deadline = NowNs() + 10'000'000'000;
    devices.clear();
    while (int(devices.size()) < ports && NowNs() < deadline) {
        pollfd p = {out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[512];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, size_t(n));
        size_t nl;
        while ((nl = text.find('\n')) != std::string::npos) {
            std::string line = text.substr(0, nl);
            text.erase(0, nl + 1);
            size_t eq = line.find('=');
            if (line.compare(0, 3, "com") == 0 && eq != std::string::npos)
                devices.push_back(line.substr(eq + 1));
        }
    }
    close(out[0]);
    if (int(devices.size()) < ports) {
        std::fprintf(stderr, "bench: %s printed %zu of %d ports\n", program.c_str(), devices.size(), ports);
        Terminate();
        return -1;
    }
    return 0;
}

int SimProcess::Wait(int timeoutMs)
{
    if (pid < 0)
        return -1;
    const int64_t deadline = NowNs() + int64_t(timeoutMs) * 1'000'000;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (r < 0 || NowNs() >= deadline)
            return -1;
        usleep(10'000);
    }
}

void SimProcess::Terminate()
{
    if (pid < 0)
        return;
    kill(pid, SIGTERM);
    if (Wait(5000) < 0 && pid >= 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

void PointPorts(const std::vector<std::string> &list)
{
    for (int n = 1; n <= 9; ++n) {
        const std::string path = n <= int(list.size()) ? list[size_t(n - 1)]
                                                       : "/nonexistent/ordelink-bench-com" + std::to_string(n);
        setenv(("ORDELINK_COM" + std::to_string(n)).c_str(), path.c_str(), 1);
    }
}

bool WantsHelp(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
            return true;
    return false;
}

std::string Option(int argc, char **argv, const char *name, const char *fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    return fallback;
}

}  // namespace bench
