// Programs a window test starts: the real program, the virtual instrument,
// a display of the test's own; their output in files, ended with the test.
#pragma once
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace guitest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What a shell command writes to standard output.
inline std::string Output(const std::string &command)
{
    std::string out;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        pclose(pipe);
    }
    return out;
}

// A started process with its output in files; killed at the end if still there.
struct Process {
    pid_t pid = -1;
    int status = -1;

    bool Start(const std::vector<std::string> &argv, const fs::path &dir, const fs::path &out,
               const fs::path &err, const std::vector<std::string> &environment)
    {
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);   // ended with the test, however the test ends
            if (chdir(dir.c_str()) != 0)
                _exit(126);
            std::freopen(out.c_str(), "w", stdout);
            std::freopen(err.c_str(), "w", stderr);
            for (const std::string &assignment : environment)
                putenv(strdup(assignment.c_str()));
            std::vector<char *> args;
            for (const std::string &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        return pid > 0;
    }
    // Reaps the process once it has ended; true while it runs.
    bool Alive()
    {
        if (pid > 0 && waitpid(pid, &status, WNOHANG) != 0)
            pid = -1;
        return pid > 0;
    }
    // True when it ended within timeoutMs.
    bool Wait(int timeoutMs)
    {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Alive()) {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    void Stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            if (!Wait(3000)) {
                kill(pid, SIGKILL);
                Wait(3000);
            }
        }
    }
    ~Process() { Stop(); }
};

// Starts the X server xvfb as a display of the test's own in dir (its output
// in xvfb.out and xvfb.err there): keys and the pointer go to the one focus of
// a display, so runs in parallel on one display would press each other's
// buttons. Its name (":N"), or empty when it named none within 20 s.
inline std::string StartOwnDisplay(Process &xserver, const fs::path &dir, const std::string &xvfb)
{
    if (!xserver.Start({xvfb, "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"},
                       dir, dir / "xvfb.out", dir / "xvfb.err", {}))
        return "";
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    std::string number;
    while (Clock::now() < deadline) {
        std::ifstream in(dir / "xvfb.out");
        std::stringstream text;
        text << in.rdbuf();
        number = text.str();
        if (number.find('\n') != std::string::npos) {
            number.pop_back();
            return ":" + number;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
}

}  // namespace guitest
