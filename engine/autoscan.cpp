// The search for the instrument's port: listen on every port at once, take the
// first one whose last text looks like the instrument's power-on message.
#include "engine/portinfo.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/match.h"
#include "platform/serial.h"
#include "platform/timer.h"

struct PortInfo ThePortInfo = {};

namespace {
constexpr int kMaxScanPorts = 17;
constexpr int kReplySize = 80;
constexpr int kScanMs = 5000;
// The longest wait for input between two looks at the time-up flag.
constexpr int kListenWaitMs = 2;
}

int ScanPorts(const char *command, const char *pattern, struct PortInfo *info, int baud,
              const char *const *ports)
{
    wxSerialPort *opened[kMaxScanPorts] = {};
    const char *names[kMaxScanPorts] = {};
    char replies[kMaxScanPorts][kReplySize];
    std::memset(replies, 0, sizeof replies);

    int count = 0;
    for (int i = 0; ports && ports[i] && i < kMaxScanPorts; ++i) {
        auto *port = new wxSerialPort;
        if (port->Open(ports[i]) < 0) {
            delete port;
            continue;
        }
        if (port->SetBaudRate(baud) < 0) {
            port->Close();
            delete port;
            continue;
        }
        opened[count] = port;
        names[count] = ports[i];
        ++count;
    }
    if (count == 0)
        return 0;

    std::atomic<int> timeUp{0};
    OneShotTimer timer(kScanMs, &timeUp);
    timer.Start();
    // Ports still worth waiting on: one whose read failed (hung up) would end
    // every wait at once and turn the loop back into a spin.
    wxSerialPort *listening[kMaxScanPorts] = {};
    bool failed[kMaxScanPorts] = {};
    while (timeUp.load() == 0) {
        // A port that just spoke sends the pass back to the first port, which is
        // preferred; a read error counts as nothing received.
        bool spoke = false;
        for (int k = 0; k < count; ++k) {
            int n = opened[k]->Read(replies[k], kReplySize - 1);
            if (n >= 1) {
                replies[k][n] = '\0';
                std::printf("readed: %s\n", replies[k]);
                spoke = true;
                break;
            }
            if (n < 0)
                failed[k] = true;
        }
        if (spoke)
            continue;
        // Nothing had arrived: the next pass is due when a port has input.
        int waiting = 0;
        for (int k = 0; k < count; ++k)
            if (!failed[k])
                listening[waiting++] = opened[k];
        int ready = 0;
        while (ready == 0 && timeUp.load() == 0)
            ready = waiting > 0 ? WaitAnyReadable(listening, waiting, kListenWaitMs) : -1;
        if (ready < 0)
            SleepMs(kListenWaitMs);   // nothing to wait on: still no spin
    }
    std::fflush(stdout);

    int winner = -1;
    for (int k = 0; k < count && winner < 0; ++k)
        if (replies[k][0] != '\0' && PatternMatch(replies[k], pattern) == 1)
            winner = k;

    if (winner >= 0) {
        if (command && command[0] != '\0')
            opened[winner]->Write(command, static_cast<int>(std::strlen(command)));
        std::snprintf(info->name, sizeof info->name, "%s", names[winner]);
        info->baud = baud;
    }

    for (int k = 0; k < count; ++k)
        delete opened[k];
    timer.Stop();
    return winner >= 0 ? 1 : 0;
}

int AutoScan(struct PortInfo *info)
{
    static const char *const ports[] = {"com1", "com2", "com3", "com4", "com5",
                                        "com6", "com7", "com8", "com9", nullptr};
    return ScanPorts("#", "^[OADP]{1}", info, 19200, ports) == 1 ? 1 : 0;
}
