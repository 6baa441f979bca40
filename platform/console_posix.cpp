// The terminal and the stop signals on POSIX.
#include "platform/console.h"
#include "platform/serial.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

int IsTerminal(int fd)
{
    return isatty(fd) ? 1 : 0;
}

int TerminalColumns(int fd)
{
    struct winsize size = {};
    if (!isatty(fd) || ioctl(fd, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

void KeepRunningWithoutReaders()
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGHUP, &ignore, nullptr);
}

void CommandLineUtf8(int *argc, char ***argv)
{
    (void)argc;
    (void)argv;
}

namespace {

HangUpHandler hangUpHandler = nullptr;   // set before the watcher thread starts
void *hangUpContext = nullptr;

}  // namespace

int WatchHangUp(HangUpHandler handler, void *context)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return -1;
    // An ignored signal is dropped when it is sent: sigwait would never see it.
    struct sigaction deliver = {};
    deliver.sa_handler = SIG_DFL;
    sigemptyset(&deliver.sa_mask);
    if (sigaction(SIGHUP, &deliver, nullptr) != 0)
        return -1;
    hangUpHandler = handler;
    hangUpContext = context;
    return 0;
}

int WatchStopSignals(StopSignalHandler handler, void *context)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    if (hangUpHandler != nullptr)
        sigaddset(&set, SIGHUP);
    // Blocked here, blocked in every thread created from now on: sigwait below
    // is the one place the signals arrive.
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return -1;
    std::thread watcher([set, handler, context]() {
        int count = 0;
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0)
                continue;
            if (signal == SIGHUP)
                hangUpHandler(hangUpContext, false);
            else
                handler(context, ++count);
        }
    });
    watcher.detach();
    return 0;
}

void WriteAndExit(int fd, const char *text, int status)
{
    // No port is closed on the way out: each is put back as it was found.
    RestoreOpenPorts();
    size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t n = write(fd, text, left);
        if (n <= 0)
            break;
        text += n;
        left -= static_cast<size_t>(n);
    }
    _exit(status);
}
