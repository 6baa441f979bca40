// The debug channel and the binding of a thread to one.
#include "support/trace.h"

#include <cstdarg>
#include <cstdio>

#include "platform/system.h"

namespace {

void WriteToDebugger(void *, const char *line)
{
    DebugChannelWrite(line);
}

// The channel and tag of this thread's DebugPrint lines: each worker binds its own.
struct Binding {
    DebugChannel *channel = nullptr;
    const char *tag = nullptr;
};
thread_local Binding bound;

void Format(char (&line)[256], const char *tag, const char *format, va_list args)
{
    int at = 0;
    if (tag != nullptr) {
        at = std::snprintf(line, sizeof line, "%s: ", tag);
        if (at < 0 || at >= static_cast<int>(sizeof line))
            at = 0;
    }
    std::vsnprintf(line + at, sizeof line - static_cast<size_t>(at), format, args);
}

}  // namespace

DebugChannel::DebugChannel() : enabled(false), runs(0), sink(WriteToDebugger), sinkContext(nullptr) {}

void DebugChannel::SetSink(Sink function, void *context)
{
    sink = function ? function : WriteToDebugger;
    sinkContext = context;
}

void DebugChannel::Print(const char *format, ...)
{
    if (!On())
        return;
    // A buffer per call and one hand-over: several threads may trace at once.
    char line[256];
    va_list args;
    va_start(args, format);
    Format(line, nullptr, format, args);
    va_end(args);
    sink(sinkContext, line);
}

void DebugChannel::Write(const char *line)
{
    if (On() && line != nullptr)
        sink(sinkContext, line);
}

DebugChannel &DefaultDebugChannel()
{
    static DebugChannel channel;
    return channel;
}

void WriteLineToStandardOutput(void *, const char *line)
{
    std::fputs(line, stdout);
    std::fflush(stdout);
}

void WriteLineToStandardError(void *, const char *line)
{
    std::fputs(line, stderr);
}

void DebugPrint(const char *format, ...)
{
    DebugChannel &channel = bound.channel ? *bound.channel : DefaultDebugChannel();
    if (!channel.On())
        return;
    const char *tag = channel.RunsAlive() > 1 ? bound.tag : nullptr;
    char line[256];
    va_list args;
    va_start(args, format);
    Format(line, tag, format, args);
    va_end(args);
    channel.Write(line);
}

DebugScope::DebugScope(DebugChannel &channel, const char *tag) : savedChannel(bound.channel), savedTag(bound.tag)
{
    bound.channel = &channel;
    bound.tag = tag;
}

DebugScope::~DebugScope()
{
    bound.channel = savedChannel;
    bound.tag = savedTag;
}
