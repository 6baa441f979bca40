// Files by name. The program carries every path as UTF-8; POSIX hands the
// bytes on as they are, Windows opens them through its wide-character calls,
// so a name outside the ANSI code page works there too.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <zlib.h>

// fopen of a UTF-8 name; null when it fails.
FILE *OpenFileUtf8(const char *name, const char *mode);

// Opens a UTF-8 name for reading ("rb") only when it is a regular file: a
// folder, a fifo, a device or a console is refused (null), and opening never
// waits for a fifo's writer or a line's carrier. null also when it fails.
FILE *OpenRegularFileUtf8(const char *name);

// Appends size bytes to the file of a UTF-8 name (created when missing) in one
// write of the system: another process appending to the same file at the same
// time never lands inside them. The file is opened for appending only (POSIX
// O_APPEND, Windows FILE_APPEND_DATA), so each write goes to the end as it is
// then. 0, or -1 when the file cannot be opened or written whole.
int AppendToFileUtf8(const char *name, const char *data, size_t size);

// gzopen of a UTF-8 name; null when it fails.
gzFile OpenGzFileUtf8(const char *name, const char *mode);

struct PathStatus {
    bool directory;
    int64_t size;
};

// stat of a UTF-8 name: 0 and *status, or -1 when there is nothing by that name.
int StatUtf8(const char *name, PathStatus *status);

// chdir to a UTF-8 name: 0, or -1 (the working directory stays).
int ChangeDirectoryUtf8(const char *name);

// The working directory as UTF-8: 0, or -1 when it cannot be had.
int WorkingDirectoryUtf8(std::string *out);
