// Keeps the computer awake while an instrument's flash is being written: no
// idle sleep, and no suspend that the desktop asks for (a lid closed, a menu);
// the screen may still blank. POSIX takes logind's inhibitor lock
// (awake_posix.cpp), Windows sets the calling thread's execution state
// (awake_win32.cpp).
#pragma once
#include <atomic>
#include <cstdint>

// Holds the system awake until the matching ReleaseAwake, which must follow
// every HoldAwake, on the same thread, whatever it returned. 0 when held; -1
// when the system offers no hold (no logind, no system bus, no answer on it
// within 3 s) or stop was set first: the caller goes on without one, and one
// debug line says why.
// POSIX: one lock for the whole process, taken by its first holder and
// closed by its last; *previous (when given) gets the holds before this one.
// The whole attempt (connection, authentication, call) ends within 3 s, and
// within 100 ms of *stop (when given) becoming nonzero; a holder that comes
// meanwhile waits for its answer, as stoppable.
// Windows: *previous gets the thread's execution state before (ES_* flags);
// it never waits.
int HoldAwake(uint32_t *previous = nullptr, const std::atomic<int32_t> *stop = nullptr);

// Ends the calling thread's hold. 0, or -1 when the system refuses.
// *previous as for HoldAwake: the holds before this release, or the thread's
// execution state before it.
int ReleaseAwake(uint32_t *previous = nullptr);
