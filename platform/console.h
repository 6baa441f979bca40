// The terminal side of the command-line program: what standard error is, the
// stop signals (Ctrl-C, SIGTERM) and those that are none. POSIX behind it
// (console_posix.cpp).
#pragma once

// 1 when the descriptor is a terminal, else 0.
int IsTerminal(int fd);

// Columns of the terminal on fd; 0 when it is none or does not say.
int TerminalColumns(int fd);

// A reader of standard output or error that goes away (the end of a pipe, a
// closed terminal or SSH session) never ends the program: SIGPIPE and SIGHUP
// are ignored, and a write that fails is dropped. Call first in main.
void KeepRunningWithoutReaders();

// Called on the watcher's own thread (not in a signal handler) for every stop
// signal, with the context given and their count so far (1 for the first).
typedef void (*StopSignalHandler)(void *context, int count);

// Keeps SIGINT and SIGTERM from every thread started after this call and
// hands them to handler on a thread of its own. Call before any other thread
// exists. 0, or -1 when the watcher cannot be set up.
int WatchStopSignals(StopSignalHandler handler, void *context);

// Writes text to the descriptor and ends the process at once with status,
// without running destructors: the last way out while other threads work.
[[noreturn]] void WriteAndExit(int fd, const char *text, int status);
