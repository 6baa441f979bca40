// Inside the virtual instrument: the state its thread plays on, shared by the
// files that make it up (pty.cpp: the pseudo-terminal and who has it open;
// line.cpp: bytes on the line and the waits; protocol.cpp: the commands and
// their replies; flash.cpp; report.cpp: what arrived). Not for the tests.
#pragma once
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/flash.h"
#include "sim/instrument.h"
#include "sim/line.h"

namespace sim {

constexpr int kStartRate = 19200;

// CLOCK_MONOTONIC in nanoseconds, the clock of every time in here.
int64_t NowNs();
// Closes fd if open and marks it closed.
void CloseFd(int &fd);

struct Instrument::State {
    Config cfg;
    std::string path;
    bool linkMade = false;   // cfg.link leads to path
    std::thread thread;
    bool everStarted = false;            // owner's thread only

    // Descriptors: written by the owner before the thread starts and after it
    // is joined; in between only the instrument thread touches them.
    int master = -1, slave = -1, wake = -1, watch = -1;
    std::atomic<bool> stopRequested{false}, disconnectRequested{false}, switchOnRequested{false};

    mutable std::mutex mu;
    std::condition_variable cv;
    // Guarded by mu.
    std::vector<Received> commands;
    Flash flash;
    int checksumErrors = 0;
    std::vector<std::string> badRecords;
    int erased = 0, rate = kStartRate, accepted = 0;
    bool go = false, closed = false, lineDown = false, running = false, portOpen = false;
    // Timing of the data lines with line-rate emulation: how late each reply
    // left after its line time, and how long the host took from a reply to the
    // first byte of its next line (the way back, its own work, the way here).
    std::vector<int64_t> replyLateNs, turnaroundNs;
    // What the instrument noted of itself ("instrument late by ..."), the
    // first kMostNotes, and how many more there were.
    static constexpr size_t kMostNotes = 64;
    std::vector<std::string> notes;
    int notesDropped = 0;
    static constexpr size_t kTimelineEvents = 64;
    std::deque<std::string> timeline;    // the last kTimelineEvents

    // The instrument thread's own.
    std::string pending;                 // bytes of the exchange in progress
    std::deque<int64_t> arrivedNs;       // when each byte of pending has arrived
    std::deque<bool> earlyBytes;         // which came while a reply was still owed
    bool owing = false;                  // a reply is decided or on its way, not yet at the host
    bool handling = false;               // a command is being answered (a late reply's wait included)
    int64_t inputFreeNs = 0;             // when the host's last byte so far arrives
    std::string answering;               // the command the next reply answers
    Wire wire;                           // what the instrument sends, on its way to the host
    int64_t nextDeliveryNs = -1;         // the wire's next hand-over, -1 none
    int delaysGiven = 0;                 // late replies so far
    int64_t dataReplyDueNs = 0;          // a data line's reply on the wire: when it was due, else 0
    int curRate = kStartRate;
    bool talking = false, switched = false;
    int bangLine = 0, bangsGiven = 0;    // the line that got "!" and how often
    int acceptedAtErase = 0;             // lines accepted before the last erase
    int64_t drainedNs = 0;               // when the watch was last looked at
    size_t stale = 0;                    // leading bytes of pending sent before the host closed
    bool mute = false;                   // handling a command whose sender has closed the port
    bool listening = true;               // the host has the port open (true without the watch)
    int64_t notListeningNs = INT64_MIN / 2;  // when /proc last showed no host
    int64_t setupWaitNs = 0;             // kernel defaults: since when a text waits for the host's set-up
    int64_t dataReplyNs = 0;             // when the last data line's reply left, 0 after anything else
    int64_t switchOnNs = 0;              // with power-on: before this the instrument is off
    int64_t hostWroteNs = 0;             // the host's first write whose bytes have not come yet, else 0
    int64_t writeSeenNs = 0;             // when the watch last showed a write
    int64_t gotNs = 0;                   // when a read of the line last brought bytes
    int64_t inputLateNs = 0;             // how long the kernel held the host's last bytes
    int64_t handedNs = 0;                // when the instrument last handed bytes to the line

    explicit State(const Config &c) : cfg(c) {}

    // A copy of one field guarded by mu, taken under it.
    template <typename T>
    T Get(T State::*field) const {
        std::lock_guard<std::mutex> lock(mu);
        return this->*field;
    }

    // protocol.cpp
    void Run();
    void SendPowerOn();
    size_t CompleteLength() const;
    void HandleFront(size_t n);
    void Handle(const std::string &text, int64_t firstNs, int64_t doneNs, bool early);
    char DataLine(const std::string &text, bool &reply);
    void Answer(char reply, int64_t readyNs, int lineRate);
    void Record(const Received &rec);

    // line.cpp
    bool WaitUntil(int64_t deadlineNs);
    void Idle(int64_t deadlineNs);
    void Pump();
    void NoteLate(int64_t lateNs);
    void NoteKernelLate(int64_t lateNs);
    void Event(const std::string &what);
    bool ReadAvailable(bool all);
    bool Interrupted() const {
        return stopRequested.load(std::memory_order_acquire) ||
               disconnectRequested.load(std::memory_order_acquire);
    }

    // pty.cpp
    int HostRate() const;
    bool HostListening();
    bool HostHasPortOpen() const;
    void DrainWatch();
    void CloseLine();
    void CloseDescriptors();   // every one; the thread has not started or has ended
    void RemoveLink();         // cfg.link, if Start made it
    void Wake();
};

}  // namespace sim
