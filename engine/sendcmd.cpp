// The request/confirmation exchange with the instrument.
#include "engine/sendcmd.h"
#include "engine/instrument.h"

#include <atomic>
#include <cstring>

#include "platform/trace.h"
#include "platform/serial.h"
#include "platform/timer.h"

int SendCmd(wxIOBase *port, const char *text, int length)
{
    return SendCmd(port, text, length, nullptr);
}

int SendCmd(wxIOBase *port, const char *text, int length, const std::atomic<int> *stop)
{
    return SendCmd(port, text, length, stop, nullptr);
}

int SendCmd(wxIOBase *port, const char *text, int length, const std::atomic<int> *stop, int *resent)
{
    // Update files end their lines in CR LF; the instrument wants the record alone.
    if (const char *cr = std::strchr(text, '\r'))
        length = static_cast<int>(cr - text);

    std::atomic<int> timeUp{0};
    OneShotTimer timer(kCommandTimeoutMs, &timeUp);
    timer.Start();
    // Once a stop is seen, the exchange has its grace left at most.
    std::atomic<int> graceUp{0};
    OneShotTimer grace(kStopGraceMs, &graceUp);
    bool stopped = false;
    auto stopSeen = [&]() {
        if (!stopped && stop != nullptr && stop->load(std::memory_order_relaxed) > 0) {
            stopped = true;
            grace.Start();
        }
        return stopped;
    };
    while (timeUp.load() == 0) {
        // A text goes out even after a stop (the procedure decides what it
        // sends), but a line that takes no bytes does not hold the stop up.
        stopSeen();
        if (port->TimedWrite(text, length, &timeUp, true, &graceUp) < length) {
            DebugPrint(graceUp.load() != 0 && timeUp.load() == 0 ? "SendCmd stopped!\n" : "SendCmd incomplete!\n");
            break;
        }
        char reply = 0;
        int got = port->TimedRead(&reply, 1, &timeUp, true, stopped ? &graceUp : stop);
        if (got < 1 && timeUp.load() == 0 && stopSeen())
            got = port->TimedRead(&reply, 1, &timeUp, true, &graceUp);
        if (got < 1) {
            DebugPrint(stopped && timeUp.load() == 0 ? "SendCmd stopped!\n" : "SendCmd without confirmation!\n");
            break;
        }
        if (reply == '*') {
            timer.Stop();
            return 1;
        }
        if (reply == '!') {
            // The instrument asks for the same text again, within the same limit;
            // after a stop it is not sent again.
            if (stopSeen()) {
                DebugPrint("SendCmd stopped!\n");
                break;
            }
            if (resent != nullptr)
                ++*resent;
            continue;
        }
        DebugPrint("SendCmd receive '%c' (%x)\n", reply, static_cast<unsigned>(static_cast<unsigned char>(reply)));
        break;
    }
    DebugPrint("SendCmd timeout!\n");
    timer.Stop();
    return 0;
}

int DiscardStaleInput(wxIOBase *port)
{
    std::atomic<int> limitUp{0};
    OneShotTimer limit(kSettleLimitMs, &limitUp);
    limit.Start();
    int dropped = 0;
    while (limitUp.load() == 0) {
        std::atomic<int> quiet{0};
        OneShotTimer quietTimer(kSettleQuietMs, &quiet);
        quietTimer.Start();
        char stale[64];
        // A byte that came while this thread waited to be woken (a busy
        // machine) means the line was not quiet: the last look decides.
        if (port->TimedRead(stale, 1, &quiet, true) < 1 && port->Read(stale, 1) < 1)
            break;   // quiet long enough (or the port failed: the exchange will say so)
        int more = port->Read(stale + 1, sizeof stale - 1);
        dropped += 1 + (more > 0 ? more : 0);
    }
    limit.Stop();
    if (dropped > 0)
        DebugPrint("%d bytes dropped before the first #\n", dropped);
    return dropped;
}

const char *BaudCommandName(int rate)
{
    for (const OfferedRate &offered : kOfferedRates)
        if (offered.rate == rate)
            return offered.command;
    return kOfferedRates.front().command;
}
