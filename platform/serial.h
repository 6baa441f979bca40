// The serial kit: one port of the machine, opened by the instrument-side name
// ("com1".."com9"). POSIX termios (serial_posix.cpp) or Win32 communication
// ports (serial_win32.cpp) behind it.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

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
    // yield, waits up to 1 ms for data between attempts; while the bytes that
    // TimedWrite handed on cannot yet have left at the line's rate, followed
    // by one byte back, no reply can be complete, and the wait for data lasts
    // until then and 2 ms more, 20 ms at most (input ends it at once). Returns
    // the bytes read.
    int TimedRead(char *buffer, int count, std::atomic<int> *flag, bool yield,
                  const std::atomic<int> *also = nullptr);
    // The same for Write.
    int TimedWrite(const char *buffer, int count, std::atomic<int> *flag, bool yield,
                   const std::atomic<int> *also = nullptr);
    // When a Read of TimedRead last found nothing, in microseconds of the
    // steady clock (0: never). What a later Read brings arrived after it: the
    // other side's delay, told apart from this thread's own lateness in waking.
    int64_t LastEmptyReadUs() const { return lastEmptyReadUs; }

protected:
    // Waits at most ms milliseconds for the device to become readable / writable.
    virtual void WaitReadable(int ms) = 0;
    virtual void WaitWritable(int ms) = 0;
    // The line's rate in baud (8N1: 10 bits a byte); 0 when the device has no
    // line rate, and TimedRead then waits 1 ms at most between attempts.
    virtual int LineRate() const { return 0; }

private:
    int64_t lastEmptyReadUs = 0;
    // When the bytes TimedWrite handed on have all left at the line's rate,
    // in microseconds of the steady clock (0: none written).
    int64_t lineFreeUs = 0;
};

class wxSerialPort : public wxIOBase {
public:
    wxSerialPort() = default;
    ~wxSerialPort() override;   // closes an open port
    // device: "com1".."com9" (ResolvePortName) or a device path.
    int Open(const char *device, const void *settings = nullptr) override;
    int Close() override;
    int Read(char *buffer, int count) override;
    int Write(const char *buffer, int count) override;
    // 0 on success; fails (negative) without a change for any rate but 1200,
    // 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600.
    int SetBaudRate(int rate);
    int IsOpen() const { return native != nullptr; }
    // True once a Read or Write failed because the device itself went away (an
    // adapter pulled, a cable that took the line down, a hang-up): no later
    // call can succeed. Cleared by Open.
    bool Gone() const { return gone; }

protected:
    void WaitReadable(int ms) override;
    void WaitWritable(int ms) override;
    int LineRate() const override { return native != nullptr ? rate : 0; }

private:
    // Everything the system keeps of an open port (serial_posix.cpp,
    // serial_win32.cpp); null while closed.
    struct Native;
    Native *native = nullptr;
    bool gone = false;
    int rate = 0;   // the rate of the open port

    // The back-end's part of Open and SetBaudRate; index is the rate's place in
    // the table of rates (serial.cpp), which the POSIX speeds follow.
    static constexpr int kRateCount = 11;
    // Opens path for this program alone: rate 8N1, raw, no handshake, DTR and
    // RTS on, input emptied. Null on failure.
    static Native *OpenNative(const std::string &path, int rate, int index);
    static void CloseNative(Native *port);
    static int SetNativeRate(Native *port, int rate, int index);
    friend int WaitAnyReadable(wxSerialPort *const *ports, int count, int ms);
    friend void RestoreOpenPorts();
};

// Waits at most ms milliseconds until one of the ports has input to read: 1
// when one has, 0 when the time is up, negative on an error. The same rule on
// every system: null and closed entries are skipped, and with none open the
// wait fails at once. A port that is gone (a line that hung up, an unplugged
// adapter) counts as readable: its Read then fails, so the caller leaves it
// out of its next wait.
int WaitAnyReadable(wxSerialPort *const *ports, int count, int ms);

// The most ports one WaitAnyReadable can wait on, 0 when the system sets no
// limit (Windows waits on at most 64 objects at once).
int MostPortsWaitedOn();

// Puts every port the process holds open back to the settings it had when it
// was opened, and leaves it open: for an end of the process that closes no
// port (WriteAndExit, a second Ctrl-C). Any thread; a port closed meanwhile
// is left to its own close.
void RestoreOpenPorts();

// A port opens at the instrument's start rate; the layers above name it
// kStartRate (engine/instrument.h). Written here once, below them.
constexpr int kSerialOpenRate = 19200;

// One entry of the port table: "com3" and the device it stands for.
struct SerialPortName {
    std::string name;
    std::string device;
};

// "com1".."com9" in any letter case: the number, else 0.
int ComPortNumber(const char *name);

// Resolves "com1".."com9" (any letter case) to a device path: ORDELINK_COM<n>
// when set and not empty, else the n-th of SystemSerialDevices(); with a table
// (ListSerialPorts) the entry of the name there, the system not asked again.
// Any other name goes to SystemPortName.
// 0 and the path in *out on success, -1 when the name resolves to nothing.
int ResolvePortName(const char *name, std::string *out,
                    const std::vector<SerialPortName> *table = nullptr);

// The one name of the device a port name stands for, so that two names of one
// device compare equal: the name resolved as ResolvePortName does, then on
// POSIX with every symbolic link followed (realpath; a device that is not
// there yet keeps its path as resolved), on Windows "\\.\COM<n>" in capitals.
// 0 and the name in *out, or -1 when the name resolves to nothing.
int CanonicalPortName(const char *name, std::string *out);

// The names com1..com9 that stand for a device now, in order, each with its
// device resolved as ResolvePortName does: the system's devices are listed
// once, so a scan takes the table and opens every port by its device path.
std::vector<SerialPortName> ListSerialPorts();

// The serial devices of the system in a stable order, at most 9: on POSIX USB
// adapters ttyUSB*/ttyACM* by number, then ttyS* ports with hardware behind
// them; on Windows \\.\COM1..\\.\COM9. Each back-end has its own.
std::vector<std::string> SystemSerialDevices();

// The system's own names of a port and their device path: on POSIX a name
// that begins with '/' is a device path and names itself, however long; on
// Windows "COM<n>" and "\\.\COM<n>" (any letter case, n from 1 to 256) name
// "\\.\COM<n>". false when the name is none of these.
bool SystemPortName(const char *name, std::string *path);

// The ports a user may name, in words, for an error message.
const char *PortNamesHelp();
