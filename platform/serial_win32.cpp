// The serial kit on Win32 communication ports, with overlapped I/O so that a
// wait for input can end after a millisecond.
#include "platform/serial.h"

#include <cstdio>
#include <windows.h>

namespace {

// A Write that the driver does not take any byte of for this long returns what
// went out so far, so a stuck line cannot hold TimedWrite past its flag for ever.
constexpr DWORD kWriteStallMs = 500;

constexpr int kRates[] = {1200,  2400,  4800,   9600,   19200,  38400,
                          57600, 115200, 230400, 460800, 921600};

bool KnownRate(int rate) {
    for (int r : kRates) {
        if (r == rate)
            return true;
    }
    return false;
}

}  // namespace

struct wxSerialPort::Native {
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE readDone = nullptr;    // manual-reset events of the overlapped calls
    HANDLE writeDone = nullptr;
    HANDLE eventDone = nullptr;
    OVERLAPPED eventWait{};       // the WaitCommEvent in flight, if any
    DWORD eventMask = 0;
    DWORD waitMask = 0;           // the port's event mask as last set
    bool waiting = false;

    ~Native() {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        for (HANDLE h : {readDone, writeDone, eventDone}) {
            if (h != nullptr)
                CloseHandle(h);
        }
    }

    // Bytes waiting in the driver's input queue, or -1 when the port is gone.
    int Queued() {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(handle, &errors, &status))
            return -1;
        return static_cast<int>(status.cbInQue);
    }

    // Starts waiting for the events of mask. 1 when one is there already, 0 when
    // the wait is in flight (eventDone is signalled when it ends), -1 on an error.
    int StartWait(DWORD mask) {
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
        if (GetLastError() != ERROR_IO_PENDING)
            return -1;
        waiting = true;
        return 0;
    }

    // Ends a wait in flight, whether or not its event came.
    void EndWait() {
        if (!waiting)
            return;
        CancelIoEx(handle, &eventWait);
        DWORD unused = 0;
        GetOverlappedResult(handle, &eventWait, &unused, TRUE);
        waiting = false;
    }

    // Starts waiting for input: as StartWait, and 1 as well when bytes came in
    // before the wait began (they raise no event for it).
    int StartReadableWait() {
        int r = StartWait(EV_RXCHAR);
        if (r == 0) {
            int queued = Queued();
            if (queued != 0)
                r = queued > 0 ? 1 : -1;
        }
        return r;
    }

    // Waits at most ms for one of the events of mask.
    void WaitFor(DWORD mask, int ms) {
        int r = mask == EV_RXCHAR ? StartReadableWait() : StartWait(mask);
        if (r == 0)
            WaitForSingleObject(eventDone, static_cast<DWORD>(ms));
        EndWait();
    }

    // Runs one overlapped ReadFile or WriteFile to its end: the bytes moved, or -1.
    template <typename Call>
    int Transfer(HANDLE done, Call call) {
        OVERLAPPED o{};
        o.hEvent = done;
        DWORD moved = 0;
        if (!call(&o, &moved)) {
            if (GetLastError() != ERROR_IO_PENDING)
                return -1;
            if (!GetOverlappedResult(handle, &o, &moved, TRUE))
                return -1;
        }
        return static_cast<int>(moved);
    }
};

bool SystemPortPath(int n, std::string *path) {
    char name[16];
    std::snprintf(name, sizeof name, "\\\\.\\COM%d", n);
    *path = name;
    return true;
}

wxSerialPort::wxSerialPort() : fd(-1) {}

wxSerialPort::~wxSerialPort() { Close(); }

int wxSerialPort::Open(const char *device, const void *settings) {
    (void)settings;   // the kit's defaults are the only line settings in use
    if (fd >= 0)
        Close();
    char path[256];
    if (ResolvePortName(device, path, sizeof path) != 0)
        return -1;
    Native *port = new Native;
    // No sharing: a communication port has one owner at a time.
    port->handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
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
        dcb.BaudRate = 19200;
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
        // Reads return at once with what has arrived; writes give up after a stall.
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.WriteTotalTimeoutConstant = kWriteStallMs;
        ok = SetCommState(port->handle, &dcb) && SetCommTimeouts(port->handle, &timeouts);
    }
    if (!ok) {
        delete port;
        return -1;
    }
    // A port opens with empty input, as a real UART that nobody listened to:
    // bytes queued before this open are no reply to anything we send.
    PurgeComm(port->handle, PURGE_RXCLEAR);
    native = port;
    fd = 0;
    return 0;
}

int wxSerialPort::Close() {
    if (fd < 0)
        return 0;
    delete native;
    native = nullptr;
    fd = -1;
    return 0;
}

int wxSerialPort::Read(char *buffer, int count) {
    if (fd < 0 || buffer == nullptr || count < 0)
        return -1;
    if (count == 0)
        return 0;
    // An unplugged adapter fails here; an empty queue needs no read at all.
    int queued = native->Queued();
    if (queued <= 0)
        return queued;
    DWORD want = static_cast<DWORD>(queued < count ? queued : count);
    HANDLE h = native->handle;
    return native->Transfer(native->readDone, [&](OVERLAPPED *o, DWORD *moved) {
        return ReadFile(h, buffer, want, moved, o) != 0;
    });
}

int wxSerialPort::Write(const char *buffer, int count) {
    if (fd < 0 || buffer == nullptr || count < 0)
        return -1;
    if (count == 0)
        return 0;
    HANDLE h = native->handle;
    // A stall ends the write early with what went out (the driver's time-out).
    return native->Transfer(native->writeDone, [&](OVERLAPPED *o, DWORD *moved) {
        return WriteFile(h, buffer, static_cast<DWORD>(count), moved, o) != 0;
    });
}

int wxSerialPort::SetBaudRate(int rate) {
    if (fd < 0 || !KnownRate(rate))
        return -1;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(native->handle, &dcb))
        return -1;
    dcb.BaudRate = static_cast<DWORD>(rate);
    return SetCommState(native->handle, &dcb) ? 0 : -1;
}

void wxSerialPort::WaitReadable(int ms) {
    if (fd < 0 || native->Queued() != 0)
        return;
    native->WaitFor(EV_RXCHAR, ms);
}

void wxSerialPort::WaitWritable(int ms) {
    if (fd < 0)
        return;
    native->WaitFor(EV_TXEMPTY, ms);
}

int WaitAnyReadable(wxSerialPort *const *ports, int count, int ms) {
    if (ports == nullptr || count <= 0 || count > MAXIMUM_WAIT_OBJECTS)
        return -1;
    for (int i = 0; i < count; ++i) {
        if (ports[i] == nullptr || ports[i]->fd < 0)
            return -1;
        int queued = ports[i]->native->Queued();
        if (queued != 0)
            return queued > 0 ? 1 : -1;
    }
    HANDLE events[MAXIMUM_WAIT_OBJECTS];
    int result = 0;
    int started = 0;
    for (; started < count && result == 0; ++started) {
        wxSerialPort::Native *port = ports[started]->native;
        result = port->StartReadableWait();
        events[started] = port->eventDone;
    }
    if (result == 0) {
        DWORD r = WaitForMultipleObjects(static_cast<DWORD>(count), events, FALSE,
                                         static_cast<DWORD>(ms < 0 ? 0 : ms));
        if (r < WAIT_OBJECT_0 + static_cast<DWORD>(count))
            result = 1;
        else if (r == WAIT_FAILED)
            result = -1;
    }
    for (int i = 0; i < started; ++i)
        ports[i]->native->EndWait();
    return result;
}
