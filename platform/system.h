// What the program reads from and writes to the operating system outside the
// serial line: the user's locale value and the debugger channel.
#pragma once
#include <string>

// The user's "Locale" value (a Windows locale number such as "00000407"),
// derived on POSIX from LC_ALL, LC_MESSAGES or LANG (the first set and
// non-empty). 0 and the text in out, or -1 when there is no such value.
int ReadLocaleValue(char *out, int size);

// Hands one finished line to the debugger channel (standard error) in one write.
void DebugChannelWrite(const char *text);

// The path of the running program file (UTF-8), or -1.
int ProgramFilePath(char *out, int size);

// The operating system in words for a log's header: its name, release and
// machine ("Linux 6.1.0-18-amd64 x86_64", "Windows 10.0 build 19045").
std::string SystemDescription();
