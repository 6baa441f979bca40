// Runs one update as the window would, in the Windows build: the engine's
// scenarios against the native virtual instrument behind one of Wine's COM
// ports (scenarios.sh drives it).
//   update_run FILE [RATE [PORT]]
// Prints every status text, the progress, the time taken, the worker's hint
// ("hint TEXT", if any), where the port went away ("lost TEXT", a line
// each, if it did) and "result N";
// exits 0 when the worker ended in time.
#include <cstdio>
#include <cstdlib>

#include "tests/support/worker.h"

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 4) {
        std::fputs("usage: update_run FILE [RATE [PORT]]\n", stderr);
        return 2;
    }
    testsupport::UpdateRun run;
    run.file = argv[1];
    run.rate = argc > 2 ? std::atoi(argv[2]) : 115200;
    run.port = argc > 3 ? argv[3] : "com3";
    run.deadlineMs = 600000;
    testsupport::UpdateOutcome out = testsupport::RunUpdate(run);
    for (const std::string &m : out.messages)
        std::printf("status %s\n", m.c_str());
    std::printf("progress %d\nelapsed %lld ms\n", out.progress, out.elapsedMs);
    if (!out.lineHint.empty())
        std::printf("hint %s\n", out.lineHint.c_str());
    // One "lost" line for each line of the detail.
    for (size_t at = 0, end; at < out.lineLoss.size(); at = end + 1) {
        end = out.lineLoss.find('\n', at);
        if (end == std::string::npos)
            end = out.lineLoss.size();
        std::printf("lost %s\n", out.lineLoss.substr(at, end - at).c_str());
    }
    if (!out.finished) {
        std::puts("unfinished");
        return 1;
    }
    std::printf("result %d\n", out.result);
    return 0;
}
