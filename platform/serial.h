// The serial kit: one port of the machine, opened by the instrument-side name
// ("com1".."com9"). POSIX termios (serial_posix.cpp) or Win32 communication
// ports (serial_win32.cpp) behind it.
#pragma once
#include <atomic>
#include <string>

// Common part of the kit's devices.
class wxIOBase {
public:
    virtual ~wxIOBase() {}
    // 0 on success, negative on failure. settings: always null here (19200 8N1,
    // raw, no handshake, DTR and RTS on). The device is held exclusively.
    virtual int Open(const char *device, const void *settings = nullptr) = 0;
    // 0; a closed port is left alone.
    virtual int Close() = 0;
    // Never waits: bytes taken (0 when none had arrived), negative on an error.
    virtual int Read(char *buffer, int count) = 0;
    // Returns once the bytes are handed to the line: bytes written, negative on an error.
    virtual int Write(const char *buffer, int count) = 0;
    // Repeats Read until count bytes are in, a Read fails, or *flag > 0 or
    // *also > 0 (each tested before every attempt; also may be null). With
    // yield, waits up to 1 ms for data between attempts. Returns the bytes read.
    int TimedRead(char *buffer, int count, std::atomic<int> *flag, bool yield,
                  const std::atomic<int> *also = nullptr);
    // The same for Write.
    int TimedWrite(const char *buffer, int count, std::atomic<int> *flag, bool yield,
                   const std::atomic<int> *also = nullptr);

protected:
    // Waits at most ms milliseconds for the device to become readable / writable.
    virtual void WaitReadable(int ms) = 0;
    virtual void WaitWritable(int ms) = 0;
};

class wxSerialPort : public wxIOBase {
public:
    wxSerialPort();
    ~wxSerialPort() override;   // closes an open port
    int Open(const char *device, const void *settings = nullptr) override;
    int Close() override;
    int Read(char *buffer, int count) override;
    int Write(const char *buffer, int count) override;
    // 0 on success; fails (negative) without a change for any rate but 1200,
    // 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600.
    int SetBaudRate(int rate);
    int IsOpen() const { return fd >= 0; }

protected:
    void WaitReadable(int ms) override;
    void WaitWritable(int ms) override;

private:
    struct Native;              // what the system keeps beyond the descriptor
    int fd;                     // on Windows 0 while open, the port in native
    Native *native = nullptr;   // Windows only: handle and wait events
    friend int WaitAnyReadable(wxSerialPort *const *ports, int count, int ms);
};

// Waits at most ms milliseconds until one of the count open ports has input
// to read. 1 when one has, 0 when the time is up, negative on an error. A port
// that has hung up counts as readable (its Read then fails), so a caller
// leaves such a port out of its next wait.
int WaitAnyReadable(wxSerialPort *const *ports, int count, int ms);

// Resolves "com1".."com9" (any letter case) to a device path: ORDELINK_COM<n>
// when set, else on POSIX the n-th serial device the system lists (USB adapters
// ttyUSB*/ttyACM* by number, then ttyS* ports with hardware behind them), on
// Windows "\\.\COM<n>". Any other name goes to SystemPortName.
// 0 and the path in *out on success, -1 when the name resolves to nothing.
int ResolvePortName(const char *name, std::string *out);

// The system's own names of a port and their device path: on POSIX a name
// that begins with '/' is a device path and names itself, however long; on
// Windows "COM<n>" and "\\.\COM<n>" (any letter case, n from 1 to 256) name
// "\\.\COM<n>". false when the name is none of these.
bool SystemPortName(const char *name, std::string *path);

// The ports a user may name, in words, for an error message.
const char *PortNamesHelp();

// The system's own device for port n (1..9) when no ORDELINK_COM<n> is set;
// false when there is none. Each back-end has its own.
bool SystemPortPath(int n, std::string *path);
