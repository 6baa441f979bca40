#include "files/fifo.h"

// Each side owns one position: it reads its own relaxed, the other's with
// acquire, and publishes its own with release after touching the byte, so a
// byte is never read before it is stored nor overwritten before it is taken.

void fifo::clear()
{
    readPos.store(start, std::memory_order_release);
    writePos.store(start, std::memory_order_release);
}

int fifo::get(char *out)
{
    char *r = readPos.load(std::memory_order_relaxed);
    if (r == writePos.load(std::memory_order_acquire))
        return 0;
    *out = *r;
    readPos.store(next(r), std::memory_order_release);
    return 1;
}

int fifo::put(char c)
{
    char *w = writePos.load(std::memory_order_relaxed);
    char *n = next(w);
    if (n == readPos.load(std::memory_order_acquire))
        return 0;
    *w = c;
    writePos.store(n, std::memory_order_release);
    return 1;
}

int fifo::read(char *buffer, int n)
{
    char *r = readPos.load(std::memory_order_relaxed);
    char *w = writePos.load(std::memory_order_acquire);
    int taken = 0;
    while (taken < n) {
        if (r == w) {
            // The producer may have added bytes since the last look.
            w = writePos.load(std::memory_order_acquire);
            if (r == w)
                break;
        }
        buffer[taken++] = *r;
        r = next(r);
        readPos.store(r, std::memory_order_release);
    }
    return taken;
}

int fifo::write(const char *data, int n)
{
    char *w = writePos.load(std::memory_order_relaxed);
    char *r = readPos.load(std::memory_order_acquire);
    int stored = 0;
    while (stored < n) {
        char *after = next(w);
        if (after == r) {
            // The consumer may have made room since the last look.
            r = readPos.load(std::memory_order_acquire);
            if (after == r)
                break;
        }
        *w = data[stored++];
        w = after;
        writePos.store(w, std::memory_order_release);
    }
    return stored;
}

int fifo::used() const
{
    char *r = readPos.load(std::memory_order_acquire);
    char *w = writePos.load(std::memory_order_acquire);
    if (w == r)
        return 0;
    if (w > r)
        return static_cast<int>(w - r);
    return capacity - static_cast<int>(r - w);
}

int fifo::space() const
{
    return capacity - used();
}
