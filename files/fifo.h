// Lock-free byte ring buffer for one producer and one consumer.
#pragma once
#include <atomic>

class fifo {
public:
    constexpr fifo(char *area, int capacity)
        : capacity(capacity), start(area), end(area + capacity), readPos(area), writePos(area) {}
    virtual ~fifo() {}                       // the area is the caller's
    virtual void clear();                    // only while no producer runs
    virtual int get(char *out);              // 1 taken, 0 empty
    virtual int put(char c);                 // 1 stored, 0 full
    virtual int read(char *buffer, int n);   // bytes taken
    virtual int write(const char *data, int n);  // bytes stored
    int used() const;
    int space() const;                       // one more than can still be stored

private:
    char *next(char *p) const { return p + 1 == end ? start : p + 1; }

    int capacity;
    char *start;
    char *end;
    std::atomic<char *> readPos;    // moved by the consumer only
    std::atomic<char *> writePos;   // moved by the producer only
};
