// The debug channel: trace lines for the developer, off unless asked for.
#pragma once
#include <atomic>

class DebugChannel {
public:
    // Receives one finished line (at most 255 characters); called from any
    // thread that writes to the channel, so it must keep lines whole.
    using Sink = void (*)(void *context, const char *line);

    DebugChannel();   // off; lines go to the debugger channel (standard error)

    void SetOn(bool on) { enabled.store(on, std::memory_order_relaxed); }
    bool On() const { return enabled.load(std::memory_order_relaxed); }
    // Where lines go. Only while no other thread writes to the channel.
    void SetSink(Sink function, void *context);

    // printf-style line when the channel is on, cut at 255 characters.
    // Callers end formats with "\n".
    void Print(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void Write(const char *line);

    // Update runs alive that trace here: while there is more than one, their
    // lines begin with the port's name.
    void RunBegins() { runs.fetch_add(1, std::memory_order_relaxed); }
    void RunEnds() { runs.fetch_sub(1, std::memory_order_relaxed); }
    int RunsAlive() const { return runs.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> enabled;
    std::atomic<int> runs;
    Sink sink;
    void *sinkContext;
};

// The program's channel: its start-up turns it on (option -d).
DebugChannel &DefaultDebugChannel();

// Sinks for SetSink: one line to standard output or to standard error.
void WriteLineToStandardOutput(void *context, const char *line);
void WriteLineToStandardError(void *context, const char *line);

// A line to the channel this thread traces to: the default one, or the one a
// DebugScope has bound. Callable from any thread.
void DebugPrint(const char *format, ...) __attribute__((format(printf, 1, 2)));

// While it lives, DebugPrint on this thread writes to channel, and when more
// than one run is alive there, each line begins with "tag: ". The tag must
// outlive the scope.
class DebugScope {
public:
    DebugScope(DebugChannel &channel, const char *tag);
    ~DebugScope();
    DebugScope(const DebugScope &) = delete;
    DebugScope &operator=(const DebugScope &) = delete;

private:
    DebugChannel *savedChannel;
    const char *savedTag;
};
