// The serial line of the virtual instrument.
#include "sim/line.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "sim/instrument.h"

namespace sim {
namespace {

constexpr int64_t kNever = INT64_MAX;
// A 16550's receive FIFO, and what an FTDI-style adapter sends in one USB packet.
constexpr size_t kUartFifo = 16;
constexpr size_t kAdapterPacket = 62;
// A UART hands over a FIFO below its trigger level after this many character times of quiet.
constexpr int64_t kUartTimeoutChars = 4;

bool Number(const std::string &s, int lo, int hi, int *out) {
    if (s.empty()) return false;
    char *end;
    errno = 0;
    long v = strtol(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *out = int(v);
    return true;
}

}  // namespace

int64_t CharacterNs(int rate) { return rate > 0 ? int64_t(10) * 1'000'000'000 / rate : 0; }

void Wire::Configure(bool pacedLine, int uartTrigger, int adapterLatencyMs) {
    paced = pacedLine;
    uart = uartTrigger > 0 && adapterLatencyMs <= 0;
    latencyNs = adapterLatencyMs > 0 ? int64_t(adapterLatencyMs) * 1'000'000 : 0;
    trigger = latencyNs > 0 ? kAdapterPacket : uart ? std::min(size_t(uartTrigger), kUartFifo) : 1;
}

void Wire::Send(const std::string &bytes, int64_t notBeforeNs, int rate) {
    const int64_t charNs = CharacterNs(rate);
    int64_t t = std::max(notBeforeNs, transmitterFreeNs);
    for (char c : bytes) {
        if (paced) t += charNs;
        wire.push_back({c, t, charNs});
    }
    transmitterFreeNs = t;
}

int64_t Wire::HandOverNs() const {
    if (held.empty()) return kNever;
    if (latencyNs > 0) return heldFirstNs + latencyNs;
    if (uart) return heldLastNs + kUartTimeoutChars * heldCharNs;
    return heldLastNs;
}

int64_t Wire::Deliver(int64_t nowNs, std::string &out) {
    for (;;) {
        const int64_t arrives = wire.empty() ? kNever : wire.front().doneNs;
        const int64_t handOver = HandOverNs();
        const int64_t next = std::min(arrives, handOver);
        if (next == kNever) return -1;
        if (next > nowNs) return next;
        if (handOver <= arrives) {
            out += held;
            held.clear();
            continue;
        }
        const Byte b = wire.front();
        wire.pop_front();
        if (held.empty()) heldFirstNs = b.doneNs;
        held += b.c;
        heldLastNs = b.doneNs;
        heldCharNs = b.charNs;
        if (held.size() >= trigger) {
            out += held;
            held.clear();
        }
    }
}

void Wire::DropArrived(int64_t nowNs) {
    std::string gone;
    Deliver(nowNs, gone);
    held.clear();
}

bool ApplyLineOptions(const std::vector<std::string> &args, Config *config, std::string *bad) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &name = args[i];
        auto fail = [&] {
            if (bad) *bad = name + (i + 1 < args.size() ? " " + args[i + 1] : std::string());
            return false;
        };
        if (name == "--line-rate") {
            config->lineRate = true;
            continue;
        }
        if (i + 1 >= args.size()) return fail();
        const std::string &value = args[i + 1];
        if (name == "--uart-trigger") {
            int n;
            if (!Number(value, 1, 14, &n) || (n != 1 && n != 4 && n != 8 && n != 14)) return fail();
            config->uartTrigger = n;
        } else if (name == "--usb-latency") {
            if (!Number(value, 1, 255, &config->adapterLatencyMs)) return fail();
        } else if (name == "--late") {
            // CMD:MS or CMD:MS:COUNT; CMD itself may hold no ':'.
            size_t a = value.find(':');
            if (a == std::string::npos || a == 0) return fail();
            size_t b = value.find(':', a + 1);
            int ms, count = 0;
            if (!Number(value.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1), 0, 600000, &ms))
                return fail();
            if (b != std::string::npos && !Number(value.substr(b + 1), 1, INT_MAX, &count)) return fail();
            config->delayOn = value.substr(0, a);
            config->replyDelayMs = ms;
            config->delayCount = count;
        } else {
            return fail();
        }
        ++i;
    }
    return true;
}

}  // namespace sim
