// Slow replies named: the median wait from a line's end to its reply.
#include "engine/linedelay.h"
#include "engine/instrument.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/language.h"
#include "platform/trace.h"
#include "platform/latency.h"

// A direct RS-232 line answers within the reply byte's own time (0.5 ms at
// 19200) and a 1 ms adapter timer adds at most two USB frames; 16 ms, the
// usual default, holds each reply for up to 16 ms. 5 ms lies well between.
// The median of a window lets a rare late reply ("!" and its repetition, a
// busy machine) pass.
LineDelay::LineDelay(int rate, const char *port, int (*latencyTimer)(const char *))
    : rate(rate > 0 ? rate : kStartRate), port(port), latencyTimer(latencyTimer ? latencyTimer : AdapterLatencyTimer)
{
}

int64_t LineDelay::Now()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool LineDelay::Confirmed(int bytes, int64_t begun, int64_t absentAt)
{
    if (told)
        return false;
    // The exchange up to the last moment the reply was not there, less the
    // line's and the reply's own time on the wire (8N1: 10 bits a byte),
    // leaves the wait after the line's last byte (at least that long).
    const int64_t wire = (static_cast<int64_t>(bytes) + 1) * 10 * 1000000 / rate;
    waits[count++] = std::max(absentAt, begun) - begun - wire;
    if (count < kWindow)
        return false;
    count = 0;
    std::nth_element(waits, waits + kWindow / 2, waits + kWindow);
    const int64_t median = waits[kWindow / 2];
    if (median < kSlowUs)
        return false;
    told = true;
    Tell(median);
    return true;
}

void LineDelay::Tell(int64_t medianUs)
{
    const int ms = static_cast<int>((medianUs + 500) / 1000);
    const int timer = latencyTimer(port);
    if (timer == 0 || timer == 1) {
        // The timer holds nothing back (the program's low-latency request
        // sets 1 ms on many drivers): the wait comes from elsewhere.
        DebugPrint("slow replies: %d ms after each line's end (median of %d lines); the USB adapter's latency "
                   "timer is %d ms here and holds nothing back: the instrument takes that long to answer each "
                   "line, or the way from the adapter to this computer adds it\n",
                   ms, kWindow, timer);
        std::snprintf(hint, sizeof hint,
                      ChooseText("Slow replies: the instrument's reply comes %d ms after the end of each line (median "
                                 "of %d lines), where the line alone would bring it within 1 ms.\n"
                                 "The USB serial adapter's latency timer is already %d ms, so it is not what holds "
                                 "them back.\n"
                                 "%d ms a line points to the instrument taking that long to answer each line, or to "
                                 "a delay between the adapter and this computer (a USB hub, a virtual machine's USB "
                                 "passthrough, a busy system).",
                                 "Langsame Antworten: die Antwort des Geräts kommt %d ms nach dem Ende jeder Zeile "
                                 "(Median aus %d Zeilen), über die Leitung allein in unter 1 ms.\n"
                                 "Der Latenz-Timer des USB-Seriell-Adapters steht schon auf %d ms und hält sie nicht "
                                 "zurück.\n"
                                 "%d ms je Zeile deuten darauf, dass das Gerät so lange für die Antwort auf jede Zeile "
                                 "braucht, oder auf eine Verzögerung zwischen Adapter und diesem Computer (ein "
                                 "USB-Hub, die USB-Weiterleitung einer virtuellen Maschine, ein ausgelastetes System)."),
                      ms, kWindow, timer, ms);
        return;
    }
    char advice[192];
    LatencyTimerAdvice(port, advice, sizeof advice);
    char timerText[48] = "";
    if (timer >= 0)
        std::snprintf(timerText, sizeof timerText, " (%d ms here)", timer);
    DebugPrint("slow replies: %d ms after each line's end (median of %d lines); a USB adapter's latency timer%s "
               "holds them back: set it to 1 ms: %s\n",
               ms, kWindow, timerText, advice);
    if (timer >= 0)
        std::snprintf(timerText, sizeof timerText, ChooseText(" (this one: %d ms)", " (dieser: %d ms)"), timer);
    std::snprintf(hint, sizeof hint,
                  ChooseText("Slow replies: the instrument's reply comes %d ms after the end of each line (median of "
                             "%d lines), where the line alone would bring it within 1 ms.\n"
                             "A USB serial adapter holds replies back until its latency timer runs out%s.\n"
                             "Set the timer to 1 ms: %s",
                             "Langsame Antworten: die Antwort des Geräts kommt %d ms nach dem Ende jeder Zeile "
                             "(Median aus %d Zeilen), über die Leitung allein in unter 1 ms.\n"
                             "Ein USB-Seriell-Adapter hält Antworten zurück, bis sein Latenz-Timer abläuft%s.\n"
                             "Stellen Sie den Timer auf 1 ms: %s"),
                  ms, kWindow, timerText, advice);
}
