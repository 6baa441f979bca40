// The serial line between the virtual instrument and the host's port: the
// time each byte takes on the wire and the pieces in which the host's side
// hands them over.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace sim {

struct Config;

// The way from the instrument's transmitter to what a read on the host's port
// returns. Times are CLOCK_MONOTONIC nanoseconds.
class Wire {
public:
    // paced: each byte takes its character time (10 bits). uartTrigger: the
    // host's UART hands its 16-byte FIFO over at this level or after 4
    // character times of quiet (0: none). adapterLatencyMs: a USB adapter holds
    // bytes until its latency timer runs out or 62 wait (0: none).
    void Configure(bool paced, int uartTrigger, int adapterLatencyMs);
    // The bytes leave the transmitter one after another, the first at
    // notBeforeNs or when the transmitter is free.
    void Send(const std::string &bytes, int64_t notBeforeNs, int rate);
    // Appends to out what the host's side hands over by nowNs. The time of the
    // next hand-over, or -1 when nothing is under way. *lateNs (if given) gets
    // how long after its time the most belated of these hand-overs is made.
    int64_t Deliver(int64_t nowNs, std::string &out, int64_t *lateNs = nullptr);
    // The host's port opened or closed: what has already reached its side by
    // nowNs is gone, as a port opens with empty input.
    void DropArrived(int64_t nowNs);
    bool Empty() const { return wire.empty() && held.empty(); }

private:
    struct Byte {
        char c;
        int64_t doneNs;   // its last bit has arrived at the host's side
        int64_t charNs;   // its character time
    };
    int64_t HandOverNs() const;

    bool paced = false;
    size_t trigger = 1;          // bytes that are handed over at once
    int64_t latencyNs = 0;       // the adapter's timer, 0 without one
    bool uart = false;
    std::deque<Byte> wire;       // on their way, in order
    std::string held;            // arrived, not yet handed over
    int64_t heldFirstNs = 0, heldLastNs = 0, heldCharNs = 0;
    int64_t transmitterFreeNs = 0;
};

// The character time of one byte (10 bits) at rate, in nanoseconds.
int64_t CharacterNs(int rate);

// ordelink-sim's line options, in order, onto config: "--line-rate",
// "--uart-trigger N" (1, 4, 8, 14), "--usb-latency MS" (1..255),
// "--late CMD:MS[:COUNT]". False (and *bad the option) at the first option
// not known or with a bad value.
bool ApplyLineOptions(const std::vector<std::string> &args, Config *config, std::string *bad = nullptr);

}  // namespace sim
