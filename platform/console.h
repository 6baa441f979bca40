// The terminal side of the command-line program: what standard error is, the
// stop signals (Ctrl-C, SIGTERM) and those that are none. POSIX
// (console_posix.cpp) or the Win32 console (console_win32.cpp) behind it.
#pragma once

// 1 when the descriptor is a terminal, else 0. On Windows a console that
// cannot take escape sequences (before Windows 10) counts as none.
int IsTerminal(int fd);

// Columns of the terminal on fd; 0 when it is none or does not say.
int TerminalColumns(int fd);

// A reader of standard output or error that goes away (the end of a pipe, a
// closed terminal or SSH session) never ends the program: SIGPIPE and SIGHUP
// are ignored, and a write that fails is dropped. On Windows closing the
// console window is the same, and the console shows UTF-8. Call first in main.
void KeepRunningWithoutReaders();

// The command line's words as UTF-8: on POSIX as they are; on Windows read
// again from the system's wide-character command line (main's argv has them
// in the ANSI code page). Call at the start of main.
void CommandLineUtf8(int *argc, char ***argv);

// Called on the watcher's own thread (not in a signal handler) for every stop
// signal, with the context given and their count so far (1 for the first).
typedef void (*StopSignalHandler)(void *context, int count);

// Keeps SIGINT and SIGTERM from every thread started after this call and
// hands them to handler on a thread of its own; on Windows Ctrl-C and
// Ctrl-Break of the console, one at a time. Call before any other thread
// exists. 0, or -1 when the watcher cannot be set up.
int WatchStopSignals(StopSignalHandler handler, void *context);

// The terminal gone: SIGHUP on POSIX (the terminal or SSH session closed),
// the console window closed on Windows. ending: true when the system ends the
// process once the handler returns, whatever it does (Windows gives a few
// seconds): the handler writes what must be kept before it returns.
typedef void (*HangUpHandler)(void *context, bool ending);

// From now on a hang-up goes to handler instead of being ignored: on POSIX on
// the stop signals' watcher thread (call before WatchStopSignals), on Windows
// on the thread the system starts for the event. 0, or -1 when it cannot be
// set up.
int WatchHangUp(HangUpHandler handler, void *context);

// Writes text to the descriptor and ends the process at once with status,
// without running destructors: the last way out while other threads work.
[[noreturn]] void WriteAndExit(int fd, const char *text, int status);
