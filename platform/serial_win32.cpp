// The serial kit on Win32 communication ports, with overlapped I/O so that a
// wait for input can end after a millisecond.
#include "platform/serial.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <windows.h>

#include "platform/trace.h"

namespace {

// A Write that the driver does not take any byte of for this long returns what
// went out so far, so a stuck line cannot hold TimedWrite past its flag for ever.
constexpr DWORD kWriteStallMs = 500;

// The longest any one call on a port may take before the port is given up:
// an open with its settings (a Bluetooth port's CreateFile waits for its
// device), a setting, and the wait for a read or write that the driver does
// not end in its own time. A port given up is left out, so one that blocks
// cannot hold up the port search or the caller; what it still does ends on a
// thread of its own.
constexpr DWORD kOpenLimitMs = 2000;
constexpr DWORD kCallLimitMs = 1000;
constexpr DWORD kCancelLimitMs = 200;

// The errors with which a call on an open port says the device is no longer
// there: a USB adapter pulled, its driver gone with it. ERROR_NOT_READY is
// what Wine reports for a device whose line has gone (the Unix side's EIO).
bool DeviceGoneError(DWORD error) {
    return error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_BAD_COMMAND || error == ERROR_ACCESS_DENIED ||
           error == ERROR_GEN_FAILURE || error == ERROR_NOT_READY;
}

}  // namespace

struct wxSerialPort::Native {
    std::string path;
    HANDLE handle = INVALID_HANDLE_VALUE;
    // What the port had when it was opened, put back when it closes.
    DCB found{};
    COMMTIMEOUTS foundTimeouts{};
    bool haveFound = false;
    bool registered = false;      // in the table of open ports
    // A call that did not end in its time: an overlapped call may still be in
    // flight, so this record is never freed, and the port is of no more use.
    std::atomic<bool> stuck{false};
    OVERLAPPED readWait{};        // the overlapped reads and writes
    OVERLAPPED writeWait{};
    HANDLE readDone = nullptr;    // manual-reset events of the overlapped calls
    HANDLE writeDone = nullptr;
    HANDLE eventDone = nullptr;
    OVERLAPPED eventWait{};       // the WaitCommEvent in flight, if any
    DWORD eventMask = 0;
    DWORD waitMask = 0;           // the port's event mask as last set
    bool waiting = false;
    DWORD readWaitMs = 0;         // how long a read of an empty queue waits for a byte
    char held = 0;                // a byte taken in by a wait, not yet read
    bool holding = false;

    ~Native() {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        for (HANDLE h : {readDone, writeDone, eventDone}) {
            if (h != nullptr)
                CloseHandle(h);
        }
    }

    // Bytes waiting in the driver's input queue, or -1 when the port is gone.
    int DriverQueued() {
        if (stuck.load(std::memory_order_acquire)) {
            SetLastError(ERROR_OPERATION_ABORTED);   // given up, not gone
            return -1;
        }
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(handle, &errors, &status))
            return -1;
        return static_cast<int>(status.cbInQue);
    }

    // Bytes a Read can take at once, or -1 when the port is gone.
    int Queued() {
        int queued = DriverQueued();
        return queued < 0 ? -1 : queued + (holding ? 1 : 0);
    }

    // Reads return what has arrived at once; when nothing has, they wait for
    // the first byte and at most ms (the one mode of the driver that returns as
    // soon as a byte comes). Read asks only for bytes already queued, so it never
    // waits. Writes give up after a stall.
    bool SetReadWait(DWORD ms) {
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
        timeouts.ReadTotalTimeoutConstant = ms;
        timeouts.WriteTotalTimeoutConstant = kWriteStallMs;
        if (!SetCommTimeouts(handle, &timeouts))
            return false;
        readWaitMs = ms;
        return true;
    }

    // Waits at most ms for one byte and keeps it. The read is also ended here
    // after ms: not every driver keeps the time-out of this mode.
    void WaitForByte(DWORD ms) {
        if (stuck.load(std::memory_order_acquire))
            return;
        OVERLAPPED &o = readWait;
        o = OVERLAPPED{};
        o.hEvent = readDone;
        DWORD moved = 0;
        if (!ReadFile(handle, &held, 1, &moved, &o)) {
            if (GetLastError() != ERROR_IO_PENDING)
                return;
            if (WaitForSingleObject(readDone, ms) != WAIT_OBJECT_0)
                CancelIoEx(handle, &o);
            // A byte that came with the cancel is in held all the same.
            if (!Settle(&o, readDone, &moved, kCancelLimitMs, "a read"))
                moved = 0;
        }
        holding = moved == 1;
    }

    // The end of an overlapped call in flight, waited for at most ms (then it
    // is cancelled, and given a moment more): true with the bytes it moved,
    // false when it failed, or did not end, which gives the port up.
    bool Settle(OVERLAPPED *o, HANDLE done, DWORD *moved, DWORD ms, const char *what) {
        if (WaitForSingleObject(done, ms) != WAIT_OBJECT_0) {
            CancelIoEx(handle, o);
            if (WaitForSingleObject(done, kCancelLimitMs) != WAIT_OBJECT_0) {
                GiveUp(what);
                SetLastError(ERROR_OPERATION_ABORTED);   // given up, not gone
                return false;
            }
        }
        return GetOverlappedResult(handle, o, moved, FALSE) != 0;
    }

    bool OpenAndSet(int rate);

    void GiveUp(const char *what) {
        if (!stuck.exchange(true, std::memory_order_acq_rel))
            DebugPrint("%s: %s did not end in its time: the port is left out\n", path.c_str(), what);
    }

    // Starts waiting for the events of mask. 1 when one is there already, 0 when
    // the wait is in flight (eventDone is signalled when it ends), -1 on an error.
    int StartWait(DWORD mask) {
        if (stuck.load(std::memory_order_acquire))
            return -1;
        if (mask != waitMask) {
            if (!SetCommMask(handle, mask))
                return -1;
            waitMask = mask;
        }
        eventWait = OVERLAPPED{};
        eventWait.hEvent = eventDone;
        eventMask = 0;
        if (WaitCommEvent(handle, &eventMask, &eventWait))
            return 1;
        if (GetLastError() != ERROR_IO_PENDING) {
            ResetEvent(eventDone);   // no wait in flight: nothing may signal it
            return -1;
        }
        waiting = true;
        return 0;
    }

    // Ends a wait in flight, whether or not its event came. CancelIoEx does
    // not reach a WaitCommEvent under Wine (ERROR_NOT_FOUND: on a silent port
    // such as COM1 on /dev/ttyS0 the wait below then never ended); a new event
    // mask ends the wait at once on every system.
    void EndWait() {
        if (!waiting)
            return;
        CancelIoEx(handle, &eventWait);
        SetCommMask(handle, 0);
        waitMask = 0;
        DWORD unused = 0;
        Settle(&eventWait, eventDone, &unused, 0, "the wait for input");
        waiting = false;
    }

    // Runs one overlapped ReadFile or WriteFile to its end: the bytes moved, or -1.
    // A read takes only bytes already queued; a write ends at the driver's
    // stall time-out. Either is given up when it does not end well after.
    template <typename Call>
    int Transfer(HANDLE done, OVERLAPPED &o, DWORD ms, const char *what, Call call) {
        if (stuck.load(std::memory_order_acquire)) {
            SetLastError(ERROR_OPERATION_ABORTED);   // given up, not gone
            return -1;
        }
        o = OVERLAPPED{};
        o.hEvent = done;
        DWORD moved = 0;
        if (!call(&o, &moved)) {
            if (GetLastError() != ERROR_IO_PENDING)
                return -1;
            if (!Settle(&o, done, &moved, ms, what))
                return -1;
        }
        return static_cast<int>(moved);
    }

    int ReadFromDriver(char *buffer, DWORD count) {
        HANDLE h = handle;
        return Transfer(readDone, readWait, kCallLimitMs, "a read", [&](OVERLAPPED *o, DWORD *moved) {
            return ReadFile(h, buffer, count, moved, o) != 0;
        });
    }
};

std::vector<std::string> SystemSerialDevices() {
    std::vector<std::string> devices;
    for (int n = 1; n <= 9; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "\\\\.\\COM%d", n);
        devices.push_back(name);
    }
    return devices;
}

int CanonicalPortName(const char *name, std::string *out) {
    std::string device;
    if (name == nullptr || out == nullptr || ResolvePortName(name, &device) != 0)
        return -1;
    // "\\.\com3", "\\.\COM3" and "COM3" resolve alike but for the letters' case.
    for (char &c : device)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    *out = device;
    return 0;
}

bool SystemPortName(const char *name, std::string *path) {
    // The device namespace's prefix is optional; the rest is COM and a number
    // without leading zeros, as the system numbers its ports.
    if (std::strncmp(name, "\\\\.\\", 4) == 0)
        name += 4;
    if (_strnicmp(name, "com", 3) != 0 || name[3] < '1' || name[3] > '9')
        return false;
    int n = 0;
    for (const char *digit = name + 3; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9' || digit - name > 5)
            return false;
        n = n * 10 + (*digit - '0');
    }
    if (n > 256)
        return false;
    char device[16];
    std::snprintf(device, sizeof device, "\\\\.\\COM%d", n);
    *path = device;
    return true;
}

const char *PortNamesHelp() { return "com1 to com9, COM1 to COM256 or \\\\.\\COM1 to \\\\.\\COM256"; }

namespace {

// Runs call on a thread of its own and waits at most ms for it: 1 when it
// ended in time with true, 0 when it ended in time with false, -1 when it
// was given up. A call given up is left to end on its thread, and its own
// ending calls late() there, to clean up after it.
template <typename Call, typename Late>
int Bounded(DWORD ms, Call call, Late late) {
    struct Job {
        Call call;
        Late late;
        std::atomic<int> state{0};   // 0 running, 1 ended in time, 2 given up
        bool ok = false;
        HANDLE ended = nullptr;
    };
    Job *job = new Job{std::move(call), std::move(late)};
    job->ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (job->ended == nullptr) {
        delete job;
        return 0;
    }
    // The job belongs to whichever of the two is last: the caller once the
    // call ended in time, else the call's own thread.
    auto body = [](void *p) -> DWORD {
        Job *j = static_cast<Job *>(p);
        j->ok = j->call();
        int running = 0;
        if (j->state.compare_exchange_strong(running, 1, std::memory_order_acq_rel)) {
            SetEvent(j->ended);
            return 0;
        }
        j->late(j->ok);
        CloseHandle(j->ended);
        delete j;
        return 0;
    };
    HANDLE thread = CreateThread(nullptr, 0, body, job, 0, nullptr);
    if (thread == nullptr) {
        CloseHandle(job->ended);
        delete job;
        return 0;
    }
    CloseHandle(thread);
    if (WaitForSingleObject(job->ended, ms) != WAIT_OBJECT_0) {
        int running = 0;
        if (job->state.compare_exchange_strong(running, 2, std::memory_order_acq_rel))
            return -1;
        WaitForSingleObject(job->ended, INFINITE);   // it ended just now
    }
    const int result = job->ok ? 1 : 0;
    CloseHandle(job->ended);
    delete job;
    return result;
}

}  // namespace

namespace {

// The ports open now, for RestoreOpenPorts: a slot is taken by the open and
// given back by the close; whoever empties it puts the port's settings back.
// A station of 64 units and more holds as many ports at once.
constexpr int kOpenSlots = 256;
std::atomic<void *> openPorts[kOpenSlots];

// False when the table is full: that port is not put back by RestoreOpenPorts.
bool Register(void *port) {
    for (std::atomic<void *> &slot : openPorts) {
        void *none = nullptr;
        if (slot.compare_exchange_strong(none, port, std::memory_order_acq_rel))
            return true;
    }
    return false;
}

// True when the port's slot is now empty; false when RestoreOpenPorts took it.
bool Unregister(void *port) {
    for (std::atomic<void *> &slot : openPorts) {
        void *mine = port;
        if (slot.compare_exchange_strong(mine, nullptr, std::memory_order_acq_rel))
            return true;
    }
    return false;
}

}  // namespace

wxSerialPort::Native *wxSerialPort::OpenNative(const std::string &path, int rate, int index) {
    (void)index;
    Native *port = new Native;
    port->path = path;
    // A port whose open does not end in time is closed by its own thread
    // once it does, and its record freed there.
    const int opened = Bounded(kOpenLimitMs, [port, rate] { return port->OpenAndSet(rate); },
                               [port](bool) { delete port; });
    if (opened == 1) {
        port->registered = Register(port);
        return port;
    }
    if (opened == 0)
        delete port;   // failed in time: nothing is left in flight
    else
        DebugPrint("%s: the open did not end within %lu ms: the port is left out\n", path.c_str(),
                   static_cast<unsigned long>(kOpenLimitMs));
    return nullptr;
}

// The open itself, on the thread Bounded gives it.
bool wxSerialPort::Native::OpenAndSet(int rate) {
    Native *port = this;
    // No sharing: a communication port has one owner at a time.
    port->handle = CreateFileA(port->path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, nullptr);
    port->readDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    port->writeDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    port->eventDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    bool ok = port->handle != INVALID_HANDLE_VALUE && port->readDone != nullptr &&
              port->writeDone != nullptr && port->eventDone != nullptr &&
              GetCommState(port->handle, &dcb);
    if (ok) {
        port->found = dcb;
        port->haveFound = GetCommTimeouts(port->handle, &port->foundTimeouts) != 0;
        dcb.BaudRate = static_cast<DWORD>(rate);
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        // A line error must not stop all later reads and writes until cleared.
        dcb.fAbortOnError = FALSE;
        ok = SetCommState(port->handle, &dcb) && port->SetReadWait(1);
    }
    if (!ok) {
        port->haveFound = false;   // nothing to put back: nothing was set
        return false;
    }
    // A port opens with empty input, as a real UART that nobody listened to:
    // bytes queued before this open are no reply to anything we send.
    PurgeComm(port->handle, PURGE_RXCLEAR);
    return true;
}

void wxSerialPort::CloseNative(Native *port) {
    if (port->registered && !Unregister(port))
        return;   // the process is ending: RestoreOpenPorts has the port
    if (port->stuck.load(std::memory_order_acquire)) {
        // A call may still be in flight on it: the handle goes on a thread of
        // its own (a close can wait for the driver too), the record stays.
        HANDLE handle = std::exchange(port->handle, INVALID_HANDLE_VALUE);
        if (handle != INVALID_HANDLE_VALUE)
            (void)Bounded(0, [handle] { return CloseHandle(handle) != 0; }, [](bool) {});
        return;
    }
    // The port is left with the settings it had when it was opened, then
    // closed; a driver that holds either up ends it on a thread of its own.
    const std::string path = port->path;
    const int closed = Bounded(
        kCallLimitMs,
        [port] {
            if (port->haveFound && port->handle != INVALID_HANDLE_VALUE) {
                SetCommState(port->handle, &port->found);
                SetCommTimeouts(port->handle, &port->foundTimeouts);
            }
            delete port;
            return true;
        },
        [](bool) {});
    if (closed < 0)
        DebugPrint("%s: the close did not end in its time: it ends on its own\n", path.c_str());
}

int wxSerialPort::Read(char *buffer, int count) {
    if (native == nullptr || buffer == nullptr || count < 0)
        return -1;
    if (count == 0)
        return 0;
    // An unplugged adapter fails here; an empty queue needs no read at all, and
    // a read of queued bytes never waits.
    int queued = native->DriverQueued();
    if (queued < 0) {
        gone = gone || DeviceGoneError(GetLastError());
        return -1;
    }
    int got = 0;
    if (native->holding) {
        buffer[got++] = native->held;
        native->holding = false;
    }
    if (got < count && queued > 0) {
        int n = native->ReadFromDriver(buffer + got,
                                       static_cast<DWORD>(queued < count - got ? queued : count - got));
        if (n < 0) {
            gone = gone || DeviceGoneError(GetLastError());
            return -1;
        }
        got += n;
    }
    return got;
}

int wxSerialPort::Write(const char *buffer, int count) {
    if (native == nullptr || buffer == nullptr || count < 0)
        return -1;
    if (count == 0)
        return 0;
    HANDLE h = native->handle;
    // A stall ends the write early with what went out (the driver's time-out).
    const int written = native->Transfer(native->writeDone, native->writeWait, kWriteStallMs + kCallLimitMs, "a write",
                                         [&](OVERLAPPED *o, DWORD *moved) {
        return WriteFile(h, buffer, static_cast<DWORD>(count), moved, o) != 0;
    });
    if (written < 0)
        gone = gone || DeviceGoneError(GetLastError());
    return written;
}

int wxSerialPort::SetNativeRate(Native *port, int rate, int index) {
    (void)index;
    if (port->stuck.load(std::memory_order_acquire))
        return -1;
    // A setting that does not end in time gives the port up: its thread
    // still holds the record, which a port given up never frees.
    const int set = Bounded(
        kCallLimitMs,
        [port, rate] {
            DCB dcb{};
            dcb.DCBlength = sizeof dcb;
            if (!GetCommState(port->handle, &dcb))
                return false;
            dcb.BaudRate = static_cast<DWORD>(rate);
            return SetCommState(port->handle, &dcb) != 0;
        },
        [](bool) {});
    if (set < 0)
        port->GiveUp("a rate setting");
    return set == 1 ? 0 : -1;
}

void wxSerialPort::WaitReadable(int ms) {
    if (native == nullptr || ms <= 0 || native->Queued() != 0)
        return;
    if (native->readWaitMs != static_cast<DWORD>(ms) && !native->SetReadWait(static_cast<DWORD>(ms)))
        return;
    native->WaitForByte(static_cast<DWORD>(ms));
}

void wxSerialPort::WaitWritable(int ms) {
    if (native == nullptr)
        return;
    if (native->StartWait(EV_TXEMPTY) == 0)
        WaitForSingleObject(native->eventDone, static_cast<DWORD>(ms < 0 ? 0 : ms));
    native->EndWait();
}

int WaitAnyReadable(wxSerialPort *const *ports, int count, int ms) {
    if (ports == nullptr || count <= 0)
        return -1;
    wxSerialPort::Native *open[MAXIMUM_WAIT_OBJECTS];
    HANDLE events[MAXIMUM_WAIT_OBJECTS];
    int waiting = 0;
    for (int i = 0; i < count; ++i) {
        if (ports[i] == nullptr || ports[i]->native == nullptr)
            continue;
        if (waiting == MAXIMUM_WAIT_OBJECTS)
            return -1;
        open[waiting] = ports[i]->native;
        events[waiting] = open[waiting]->eventDone;
        ++waiting;
    }
    if (waiting == 0)
        return -1;
    count = waiting;
    // 1 when one of the ports has input or is gone (its Read then fails), 0
    // when none has.
    auto anyQueued = [&] {
        for (int i = 0; i < count; ++i) {
            if (open[i]->Queued() != 0)
                return 1;
        }
        return 0;
    };
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    for (;;) {
        int result = anyQueued();
        int started = 0;
        // A port that is there but takes no event wait now (Wine refuses a new
        // one while the last is still being ended) has its queue looked at
        // every millisecond instead.
        bool polling = false;
        for (; started < count && result == 0; ++started) {
            result = open[started]->StartWait(EV_RXCHAR);
            if (result < 0 && open[started]->Queued() >= 0) {
                polling = true;
                result = 0;
            } else if (result < 0) {
                result = 1;   // gone: counts as readable
            }
        }
        // Bytes that came in before a wait began raise no event for it.
        if (result == 0)
            result = anyQueued();
        long long left = std::chrono::duration_cast<std::chrono::milliseconds>(
                             deadline - Clock::now()).count();
        bool signalled = false;
        if (result == 0 && left > 0) {
            DWORD wait = static_cast<DWORD>(polling && left > 1 ? 1 : left);
            DWORD r = WaitForMultipleObjects(static_cast<DWORD>(count), events, FALSE, wait);
            if (r == WAIT_FAILED)
                result = -1;
            signalled = r < WAIT_OBJECT_0 + static_cast<DWORD>(count);
        }
        for (int i = 0; i < started; ++i)
            open[i]->EndWait();
        // An event ends the wait only with input behind it.
        if (result == 0 && (signalled || polling))
            result = anyQueued();
        if (result != 0 || left <= 0 || !(signalled || polling))
            return result;
    }
}

int MostPortsWaitedOn() { return MAXIMUM_WAIT_OBJECTS; }   // one event for each port in WaitForMultipleObjects

void RestoreOpenPorts() {
    for (std::atomic<void *> &slot : openPorts) {
        auto *port = static_cast<wxSerialPort::Native *>(slot.exchange(nullptr, std::memory_order_acq_rel));
        if (port == nullptr || port->stuck.load(std::memory_order_acquire) || !port->haveFound)
            continue;
        SetCommState(port->handle, &port->found);
        SetCommTimeouts(port->handle, &port->foundTimeouts);
    }
}
