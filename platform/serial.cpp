// The parts of the serial kit that are the same on every system.
#include "platform/serial.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// "com1".."com9" in any letter case: the number, else 0.
int PortNumber(const char *name) {
    if (name == nullptr || std::strlen(name) != 4)
        return 0;
    if (std::tolower(static_cast<unsigned char>(name[0])) != 'c' ||
        std::tolower(static_cast<unsigned char>(name[1])) != 'o' ||
        std::tolower(static_cast<unsigned char>(name[2])) != 'm')
        return 0;
    if (name[3] < '1' || name[3] > '9')
        return 0;
    return name[3] - '0';
}

}  // namespace

int ResolvePortName(const char *name, std::string *out) {
    if (name == nullptr || out == nullptr)
        return -1;
    int n = PortNumber(name);
    if (n == 0)
        return SystemPortName(name, out) ? 0 : -1;
    char var[16];
    std::snprintf(var, sizeof var, "ORDELINK_COM%d", n);
    const char *env = std::getenv(var);
    if (env != nullptr && env[0] != '\0') {
        *out = env;
        return 0;
    }
    std::string path;
    if (!SystemPortPath(n, &path))
        return -1;
    *out = path;
    return 0;
}

int wxIOBase::TimedRead(char *buffer, int count, std::atomic<int> *flag, bool yield,
                        const std::atomic<int> *also) {
    int got = 0;
    while (got < count) {
        if (flag != nullptr && flag->load(std::memory_order_acquire) > 0)
            break;
        if (also != nullptr && also->load(std::memory_order_acquire) > 0)
            break;
        int n = Read(buffer + got, count - got);
        if (n < 0)
            break;
        got += n;
        if (n == 0 && yield)
            WaitReadable(1);
    }
    return got;
}

int wxIOBase::TimedWrite(const char *buffer, int count, std::atomic<int> *flag, bool yield,
                         const std::atomic<int> *also) {
    int put = 0;
    while (put < count) {
        if (flag != nullptr && flag->load(std::memory_order_acquire) > 0)
            break;
        if (also != nullptr && also->load(std::memory_order_acquire) > 0)
            break;
        int n = Write(buffer + put, count - put);
        if (n < 0)
            break;
        put += n;
        if (n == 0 && yield)
            WaitWritable(1);
    }
    return put;
}
