// The serial kit on POSIX termios.
#include "platform/serial.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>
#ifdef __linux__
#include <linux/serial.h>
#endif

namespace {

// A Write that the driver does not take any byte of for this long returns what
// went out so far, so a stuck line cannot hold TimedWrite past its flag for ever.
constexpr int kWriteStallMs = 500;

// The longest a close waits for written bytes to leave before it puts the
// line settings back.
constexpr int kRestoreDrainMs = 200;

// The speeds of the rates SetBaudRate takes, in the order of serial.cpp's table.
constexpr speed_t kSpeeds[] = {B1200,  B2400,   B4800,   B9600,   B19200,  B38400,
                               B57600, B115200, B230400, B460800, B921600};

// Number behind prefix in a device name such as "ttyUSB12", else -1.
long DeviceNumber(const char *entry, const char *prefix) {
    size_t plen = std::strlen(prefix);
    if (std::strncmp(entry, prefix, plen) != 0 || entry[plen] == '\0')
        return -1;
    long n = 0;
    for (const char *p = entry + plen; *p; ++p) {
        if (*p < '0' || *p > '9' || n > 100000)
            return -1;
        n = n * 10 + (*p - '0');
    }
    return n;
}

std::vector<long> ListDevices(const char *prefix) {
    std::vector<long> numbers;
    DIR *dir = opendir("/dev");
    if (dir == nullptr)
        return numbers;
    while (struct dirent *e = readdir(dir)) {
        long n = DeviceNumber(e->d_name, prefix);
        if (n >= 0)
            numbers.push_back(n);
    }
    closedir(dir);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// A ttyS node exists for every possible legacy UART; only those with a device
// behind them and a detected chip (type not PORT_UNKNOWN, 0) are real ports.
bool HasHardware(long number) {
    char path[96];
    std::snprintf(path, sizeof path, "/sys/class/tty/ttyS%ld/device", number);
    struct stat st;
    if (stat(path, &st) != 0)
        return false;
    std::snprintf(path, sizeof path, "/sys/class/tty/ttyS%ld/type", number);
    if (FILE *f = std::fopen(path, "r")) {
        int type = 0;
        bool read = std::fscanf(f, "%d", &type) == 1;
        std::fclose(f);
        if (read)
            return type != 0;
    }
#ifdef __linux__
    std::snprintf(path, sizeof path, "/dev/ttyS%ld", number);
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return true;   // cannot tell: the device link has to do
    struct serial_struct info;
    bool real = ioctl(fd, TIOCGSERIAL, &info) != 0 || info.type != PORT_UNKNOWN;
    close(fd);
    return real;
#else
    return true;
#endif
}

// The ttys the kernel writes its console to ("ttyS0"; "tty0 ttyS0" for two):
// a port search must not take over the system's console.
std::vector<std::string> ConsoleTtys() {
    std::vector<std::string> names;
    FILE *f = std::fopen("/sys/class/tty/console/active", "r");
    if (f == nullptr)
        return names;
    char name[64];
    while (std::fscanf(f, "%63s", name) == 1)
        names.push_back(name);
    std::fclose(f);
    return names;
}

// A raw tty reads 0 bytes both when nothing has arrived and after a hang-up
// (a pseudo-terminal whose master side closed, an unplugged adapter).
bool HungUp(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// The errors with which a read or write says the device is no longer there.
bool DeviceGoneError(int error) {
    return error == EIO || error == ENXIO || error == ENODEV;
}

}  // namespace

bool SystemPortName(const char *name, std::string *path) {
    if (name[0] != '/')
        return false;
    *path = name;
    return true;
}

int CanonicalPortName(const char *name, std::string *out) {
    std::string device;
    if (name == nullptr || out == nullptr || ResolvePortName(name, &device) != 0)
        return -1;
    char *real = realpath(device.c_str(), nullptr);
    *out = real != nullptr ? real : device;
    std::free(real);
    return 0;
}

const char *PortNamesHelp() { return "com1 to com9 or a device path such as /dev/ttyUSB0"; }

// What an open port found and must leave as it was: the line settings and,
// where the driver has them, the serial flags.
struct wxSerialPort::Native {
    int fd;
    struct termios found;
    bool registered = false;   // in the table of open ports
    bool flagsChanged = false;
#ifdef __linux__
    int flagsFound = 0;   // serial_struct.flags before the low-latency request
#endif
};

std::vector<std::string> SystemSerialDevices() {
    std::vector<std::string> devices;
    const std::vector<std::string> consoles = ConsoleTtys();
    auto console = [&consoles](const std::string &name) {
        return std::find(consoles.begin(), consoles.end(), name) != consoles.end();
    };
    for (const char *prefix : {"ttyUSB", "ttyACM"}) {
        for (long number : ListDevices(prefix)) {
            const std::string name = prefix + std::to_string(number);
            if (!console(name))
                devices.push_back("/dev/" + name);
        }
    }
    for (long number : ListDevices("ttyS")) {
        if (devices.size() >= 9)
            break;
        if (!console("ttyS" + std::to_string(number)) && HasHardware(number))
            devices.push_back("/dev/ttyS" + std::to_string(number));
    }
    if (devices.size() > 9)
        devices.resize(9);
    return devices;
}

namespace {

// Leaves the port with what it had when it was opened: the serial flags, then
// the line settings, once the bytes written have gone (for at most a moment:
// a line held by flow control or gone must not hold the close).
void RestoreFound(int fd, const struct termios &found, bool flagsChanged, int flagsFound) {
#ifdef __linux__
    struct serial_struct info;
    if (flagsChanged && ioctl(fd, TIOCGSERIAL, &info) == 0) {
        info.flags = (info.flags & ~ASYNC_LOW_LATENCY) | (flagsFound & ASYNC_LOW_LATENCY);
        (void)ioctl(fd, TIOCSSERIAL, &info);
    }
#else
    (void)flagsChanged;
    (void)flagsFound;
#endif
    int queued = 0;
    for (int waited = 0; waited < kRestoreDrainMs; ++waited) {
        if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0)
            break;
        struct timespec ms = {0, 1000000};
        nanosleep(&ms, nullptr);
    }
    // Bytes that would not leave are dropped: the close would wait for them
    // (the driver's closing wait, 30 s by default).
    if (queued > 0)
        (void)tcflush(fd, TCOFLUSH);
    (void)tcsetattr(fd, TCSANOW, &found);
}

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
    (void)rate;
    static_assert(sizeof kSpeeds / sizeof kSpeeds[0] == kRateCount, "one speed per rate");
    int f = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (f < 0)
        return nullptr;
    // TIOCEXCL does not stop a privileged opener; the lock stops every opener
    // that asks for it, this program included. A port held so is left alone.
    if (flock(f, LOCK_EX | LOCK_NB) != 0) {
        close(f);
        return nullptr;
    }
    Native *port = new Native{f, {}};
    if (tcgetattr(f, &port->found) != 0) {
        close(f);
        delete port;
        return nullptr;
    }
    // Raw at once: until then the line discipline echoes whatever the device
    // sends straight back to it (a port after boot echoes and edits lines).
    struct termios tio = port->found;
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
#ifdef CRTSCTS
    tio.c_cflag &= ~CRTSCTS;
#endif
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, kSpeeds[index]);
    cfsetospeed(&tio, kSpeeds[index]);
    if (tcsetattr(f, TCSANOW, &tio) != 0 || ioctl(f, TIOCEXCL) != 0) {
        CloseNative(port);
        return nullptr;
    }
    // A port opens with empty input, as a real UART that nobody listened to:
    // bytes queued before this open are no reply to anything we send. The
    // output holds nothing of ours yet, only an echo from before the line was raw.
    (void)tcflush(f, TCIOFLUSH);
    // Pseudo-terminals have no modem lines: failure is expected there.
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)ioctl(f, TIOCMBIS, &lines);
#ifdef __linux__
    // USB adapters otherwise hold a reply back for their latency timer.
    struct serial_struct info;
    if (ioctl(f, TIOCGSERIAL, &info) == 0 && !(info.flags & ASYNC_LOW_LATENCY)) {
        port->flagsFound = info.flags;
        info.flags |= ASYNC_LOW_LATENCY;
        port->flagsChanged = ioctl(f, TIOCSSERIAL, &info) == 0;
    }
#endif
    port->registered = Register(port);
    return port;
}

void wxSerialPort::CloseNative(Native *port) {
    if (port->registered && !Unregister(port)) {
        // The process is ending and RestoreOpenPorts has the port: it puts
        // it back; the record goes with the process.
        return;
    }
#ifdef __linux__
    RestoreFound(port->fd, port->found, port->flagsChanged, port->flagsFound);
#else
    RestoreFound(port->fd, port->found, false, 0);
#endif
    (void)ioctl(port->fd, TIOCNXCL);
    close(port->fd);   // drops the lock with it
    delete port;
}

int wxSerialPort::Read(char *buffer, int count) {
    if (native == nullptr || buffer == nullptr || count < 0)
        return -1;
    const int fd = native->fd;
    if (count == 0)
        return 0;
    for (;;) {
        ssize_t n = read(fd, buffer, static_cast<size_t>(count));
        if (n > 0)
            return static_cast<int>(n);
        if (n == 0) {
            if (!HungUp(fd))
                return 0;
            gone = true;
            return -1;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        gone = gone || DeviceGoneError(errno);
        return -1;
    }
}

int wxSerialPort::Write(const char *buffer, int count) {
    if (native == nullptr || buffer == nullptr || count < 0)
        return -1;
    const int fd = native->fd;
    int done = 0;
    while (done < count) {
        ssize_t n = write(fd, buffer + done, static_cast<size_t>(count - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            gone = gone || DeviceGoneError(errno);
            return -1;
        }
        struct pollfd p = {fd, POLLOUT, 0};
        int r = poll(&p, 1, kWriteStallMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r > 0 && (p.revents & POLLHUP)) {
            gone = true;
            return -1;
        }
        if (r < 0 || (p.revents & (POLLERR | POLLNVAL)))
            return -1;
        if (r == 0)
            break;   // stalled: report what went out
    }
    return done;
}

int wxSerialPort::SetNativeRate(Native *port, int rate, int index) {
    (void)rate;
    struct termios tio;
    if (tcgetattr(port->fd, &tio) != 0)
        return -1;
    if (cfsetispeed(&tio, kSpeeds[index]) != 0 || cfsetospeed(&tio, kSpeeds[index]) != 0)
        return -1;
    if (tcsetattr(port->fd, TCSANOW, &tio) != 0)
        return -1;
    return 0;
}

void wxSerialPort::WaitReadable(int ms) {
    if (native == nullptr)
        return;
    struct pollfd p = {native->fd, POLLIN, 0};
    (void)poll(&p, 1, ms);
}

void wxSerialPort::WaitWritable(int ms) {
    if (native == nullptr)
        return;
    struct pollfd p = {native->fd, POLLOUT, 0};
    (void)poll(&p, 1, ms);
}

int WaitAnyReadable(wxSerialPort *const *ports, int count, int ms) {
    if (ports == nullptr || count <= 0)
        return -1;
    std::vector<struct pollfd> fds;
    fds.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        if (ports[i] != nullptr && ports[i]->native != nullptr)
            fds.push_back({ports[i]->native->fd, POLLIN, 0});
    if (fds.empty())
        return -1;
    int r = poll(fds.data(), static_cast<nfds_t>(fds.size()), ms < 0 ? 0 : ms);
    if (r < 0)
        return errno == EINTR ? 0 : -1;   // a signal only shortens the wait
    return r > 0 ? 1 : 0;
}

int MostPortsWaitedOn() { return 0; }   // poll takes any number

void RestoreOpenPorts() {
    for (std::atomic<void *> &slot : openPorts) {
        auto *port = static_cast<wxSerialPort::Native *>(slot.exchange(nullptr, std::memory_order_acq_rel));
        if (port == nullptr)
            continue;
#ifdef __linux__
        RestoreFound(port->fd, port->found, port->flagsChanged, port->flagsFound);
#else
        RestoreFound(port->fd, port->found, false, 0);
#endif
    }
}
