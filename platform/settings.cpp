// Process-wide settings of the shell and the debug trace.
#include "platform/settings.h"

#include <cstdarg>
#include <cstdio>

#include "platform/system.h"

bool DebugMode = false;
int Priority = 100;
std::string CommandLineFile;

void DebugPrint(const char *format, ...) {
    if (!DebugMode)
        return;
    // A buffer per call and one hand-over: worker and GUI may trace at once.
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    DebugChannelWrite(line);
}
