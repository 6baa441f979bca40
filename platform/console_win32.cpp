// The console and the stop events on Win32.
#include "platform/console.h"
#include "platform/serial.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <io.h>
#include <mutex>
#include <string>
#include <vector>
#include <windows.h>
#include <shellapi.h>

namespace {

std::atomic<StopSignalHandler> stopHandler{nullptr};
std::atomic<void *> stopContext{nullptr};
std::mutex stopOrder;   // one event at a time, in order, as POSIX's watcher thread
int stopCount = 0;      // guarded by stopOrder
std::atomic<HangUpHandler> hangUpHandler{nullptr};
std::atomic<void *> hangUpContext{nullptr};

HANDLE HandleOf(int fd)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// Each event comes on a thread the system starts for it.
BOOL WINAPI OnStopEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    StopSignalHandler handler = stopHandler.load(std::memory_order_acquire);
    void *context = stopContext.load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(stopOrder);
    handler(context, ++stopCount);
    return TRUE;
}

// The console window closed. The system ends a process whose handler returns
// from this event, or that is still attached to the console a few seconds
// later. With a hang-up handler the process writes what it must keep and
// ends. Without one, as SIGHUP on POSIX this ends nothing: the process lets go
// of the console (writes to it fail from now on and are dropped) and this
// thread stays here until the program ends on its own.
BOOL WINAPI OnConsoleClosed(DWORD event)
{
    if (event != CTRL_CLOSE_EVENT)
        return FALSE;
    if (HangUpHandler handler = hangUpHandler.load(std::memory_order_acquire)) {
        handler(hangUpContext.load(std::memory_order_relaxed), true);
        return TRUE;
    }
    FreeConsole();
    for (;;)
        Sleep(INFINITE);
}

}  // namespace

int IsTerminal(int fd)
{
    HANDLE handle = HandleOf(fd);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
        return 0;
    // The progress line is redrawn with "\r" and an erase to the line's end: a
    // console that cannot take escape sequences gets the log's lines instead.
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING)
        return 1;
    return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) ? 1 : 0;
}

int TerminalColumns(int fd)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(HandleOf(fd), &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

void KeepRunningWithoutReaders()
{
    // Standard error unbuffered, as POSIX has it: the C runtime buffers it when
    // it is a file or a pipe, and a log would then show each line late.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    // Texts and file names are UTF-8 throughout: the console shows them as such.
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCtrlHandler(OnConsoleClosed, TRUE);
}

void CommandLineUtf8(int *argc, char ***argv)
{
    // The words as the system keeps them, in UTF-16; argv of main holds them in
    // the ANSI code page, where "Прошивка" or "固件" become question marks.
    static std::vector<std::string> words;
    static std::vector<char *> pointers;
    int count = 0;
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return;
    words.clear();
    for (int i = 0; i < count; ++i) {
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string word(bytes > 0 ? static_cast<size_t>(bytes) : 1, '\0');
        if (bytes > 0)
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &word[0], bytes, nullptr, nullptr);
        word.resize(std::strlen(word.c_str()));
        words.push_back(word);
    }
    LocalFree(wide);
    pointers.clear();
    for (std::string &word : words)
        pointers.push_back(&word[0]);
    pointers.push_back(nullptr);
    *argc = count;
    *argv = pointers.data();
}

int WatchHangUp(HangUpHandler handler, void *context)
{
    hangUpContext.store(context, std::memory_order_relaxed);
    hangUpHandler.store(handler, std::memory_order_release);
    return 0;
}

int WatchStopSignals(StopSignalHandler handler, void *context)
{
    stopContext.store(context, std::memory_order_relaxed);
    stopHandler.store(handler, std::memory_order_release);
    return SetConsoleCtrlHandler(OnStopEvent, TRUE) ? 0 : -1;
}

void WriteAndExit(int fd, const char *text, int status)
{
    // No port is closed on the way out: each is put back as it was found.
    RestoreOpenPorts();
    size_t left = std::strlen(text);
    while (left > 0) {
        const int n = _write(fd, text, static_cast<unsigned>(left));
        if (n <= 0)
            break;
        text += n;
        left -= static_cast<size_t>(n);
    }
    _exit(status);
}
