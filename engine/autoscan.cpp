// The search for the instrument's port: listen on every port at once, take the
// ports whose last text looks like the instrument's power-on message.
#include "engine/portinfo.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/instrument.h"
#include "support/match.h"
#include "platform/trace.h"
#include "platform/serial.h"
#include "platform/timer.h"

namespace {
constexpr int kMaxScanPorts = 17;
constexpr int kReplySize = 80;
constexpr int kScanMs = 5000;
// The longest wait for input between two looks at the time-up flag.
constexpr int kListenWaitMs = 2;
// Two looks at the lines further apart than this: the loop was held up (the
// machine busy, the process stopped), and did not watch them in between.
constexpr int kHeldUpMs = kTextGapMs / 2;

using Clock = std::chrono::steady_clock;

// One port's last text: everything that arrived since the line was last quiet.
// The line counts as quiet only when the loop has watched it bring nothing for
// a whole gap: from the last read that brought bytes, or from the end of a
// hold-up of the loop, whichever is later. A loop that was held up and finds
// bytes waiting cannot tell how long the line was quiet, so it joins them; one
// that finds nothing cannot tell either, when whatever feeds the line was held
// up with it, so it watches a whole gap anew.
struct Text {
    char bytes[kReplySize] = {};
    int length = 0;
    Clock::time_point last;   // the latest read that brought bytes
    bool ended = true;        // the line has been quiet since: the next byte begins a new text
    bool shown = true;        // its "readed:" line is written

    void Show(DebugChannel &trace)
    {
        if (!shown)
            // "readed:" is the system's own text, kept as it is: AutoScan.InstrumentOnCom3AmongSilentPorts.
            trace.Print("readed: %s\n", bytes);
        shown = true;
    }
    // A read found nothing; watched: the end of the loop's last hold-up.
    void Nothing(Clock::time_point now, Clock::time_point watched, DebugChannel &trace)
    {
        if (!ended && now - std::max(last, watched) >= std::chrono::milliseconds(kTextGapMs)) {
            ended = true;
            Show(trace);
        }
    }
    void Append(const char *piece, int n, Clock::time_point now)
    {
        if (ended) {
            length = 0;
            ended = false;
            shown = false;
        }
        // A text longer than the buffer keeps its beginning, which decides.
        int take = n < kReplySize - 1 - length ? n : kReplySize - 1 - length;
        std::memcpy(bytes + length, piece, static_cast<size_t>(take));
        length += take;
        bytes[length] = '\0';
        last = now;
    }
};

// Listens on the open ports for 5 s and takes those whose last text matches;
// first: only the first of them. Every port taken gets the command. The
// ports stay open.
int Listen(wxSerialPort *const *opened, const char *const *names, const std::string *devices, int count,
           const char *command, const char *pattern, int baud, bool first, std::vector<PortInfo> *found,
           DebugChannel &trace)
{
    Text texts[kMaxScanPorts];
    std::atomic<int> timeUp{0};
    OneShotTimer timer(kScanMs, &timeUp);
    timer.Start();
    // Ports still worth waiting on: one whose read failed (hung up) would end
    // every wait at once and turn the loop back into a spin.
    wxSerialPort *listening[kMaxScanPorts] = {};
    bool failed[kMaxScanPorts] = {};
    // The latest look at the lines, and the end of the latest hold-up.
    Clock::time_point looked = Clock::now(), watched = looked;
    while (timeUp.load() == 0) {
        // Every port's waiting bytes, in list order; a read error counts as
        // nothing received.
        for (int k = 0; k < count; ++k) {
            if (failed[k])
                continue;
            char piece[kReplySize];
            int n = opened[k]->Read(piece, kReplySize - 1);
            const Clock::time_point now = Clock::now();
            if (now - looked > std::chrono::milliseconds(kHeldUpMs))
                watched = now;
            looked = now;
            if (n < 0)
                failed[k] = true;
            if (n > 0)
                texts[k].Append(piece, n, now);
            else
                texts[k].Nothing(now, watched, trace);
        }
        // The next pass is due when a port has input.
        int waiting = 0;
        for (int k = 0; k < count; ++k)
            if (!failed[k])
                listening[waiting++] = opened[k];
        int ready = waiting > 0 ? WaitAnyReadable(listening, waiting, kListenWaitMs) : -1;
        if (ready < 0)
            SleepMs(kListenWaitMs);   // nothing to wait on: still no spin
    }
    // A text still arriving counts with what has come so far.
    for (int k = 0; k < count; ++k)
        texts[k].Show(trace);

    int matched = 0;
    for (int k = 0; k < count && !(first && matched > 0); ++k) {
        if (texts[k].length == 0 || PatternMatch(texts[k].bytes, pattern) != 1)
            continue;
        if (command && command[0] != '\0')
            opened[k]->Write(command, static_cast<int>(std::strlen(command)));
        PortInfo info = {};
        std::snprintf(info.name, sizeof info.name, "%s", names[k]);
        std::snprintf(info.device, sizeof info.device, "%s", devices[k].c_str());
        info.baud = baud;
        found->push_back(info);
        ++matched;
    }
    timer.Stop();
    return matched;
}

// Opens the ports, listens on them, and closes them again.
int Scan(const char *command, const char *pattern, int baud, const char *const *ports, bool first,
         std::vector<PortInfo> *found, DebugChannel &trace, int *openedCount = nullptr)
{
    wxSerialPort *opened[kMaxScanPorts] = {};
    const char *names[kMaxScanPorts] = {};
    std::string devices[kMaxScanPorts];

    // The port table once for the whole scan; each port opens by its device.
    const std::vector<SerialPortName> table = ListSerialPorts();
    int count = 0;
    for (int i = 0; ports && ports[i] && i < kMaxScanPorts; ++i) {
        std::string device;
        if (ResolvePortName(ports[i], &device, &table) != 0)
            continue;
        auto *port = new wxSerialPort;
        if (port->Open(device.c_str()) < 0) {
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
        devices[count] = device;
        ++count;
    }
    if (openedCount != nullptr)
        *openedCount = count;
    if (count == 0)
        return 0;
    const int matched = Listen(opened, names, devices, count, command, pattern, baud, first, found, trace);
    for (int k = 0; k < count; ++k)
        delete opened[k];
    return matched;
}

}  // namespace

int ScanPorts(const char *command, const char *pattern, struct PortInfo *info, int baud,
              const char *const *ports, DebugChannel &trace)
{
    std::vector<PortInfo> found;
    if (Scan(command, pattern, baud, ports, true, &found, trace) == 0)
        return 0;
    *info = found.front();
    return 1;
}

int ScanAllPorts(const char *command, const char *pattern, int baud, const char *const *ports,
                 std::vector<PortInfo> *found, DebugChannel &trace)
{
    found->clear();
    return Scan(command, pattern, baud, ports, false, found, trace);
}

int ListenOnOpenPort(wxSerialPort &port, const char *name, const char *pattern, int baud,
                     struct PortInfo *info, DebugChannel &trace)
{
    if (!port.IsOpen() || port.SetBaudRate(baud) < 0)
        return 0;
    wxSerialPort *const opened[] = {&port};
    const char *const names[] = {name};
    std::string device;
    if (ResolvePortName(name, &device) != 0)
        device.clear();
    std::vector<PortInfo> found;
    if (Listen(opened, names, &device, 1, nullptr, pattern, baud, true, &found, trace) == 0)
        return 0;
    *info = found.front();
    return 1;
}

int AutoScan(struct PortInfo *info, DebugChannel &trace, int *opened)
{
    const char *ports[kComPortNames.size() + 1] = {};
    std::copy(kComPortNames.begin(), kComPortNames.end(), ports);
    std::vector<PortInfo> found;
    if (Scan("#", kPowerOnPattern, kStartRate, ports, true, &found, trace, opened) == 0)
        return 0;
    *info = found.front();
    return 1;
}
