// The checks an update file passes before anything is erased.
#pragma once
#include <cstdint>
#include <string>

class SRecordCheck;
class vfile;

enum ReadThroughResult {
    READ_GOOD = 0,
    READ_DAMAGED = 1,      // the reader found the file damaged (e.g. a gzip fault)
    READ_BAD_RECORD = 2,   // a line, or the file as a whole, fails the record check
};

// Reads an open update file to its end, every line through the record check,
// and counts its characters into *length (up to a bad record). The update
// does this before the erase.
ReadThroughResult ReadThrough(vfile *reader, SRecordCheck *check, int64_t *length);

// The same without a port: opens the file with the reader its extension
// selects, as the update does. Returns an update result code: 0 good, 1 the
// file cannot be opened, 2 damaged (what and where in *fault), 10 a name that
// is no update file's (files/updatefile.h).
int CheckUpdateFile(const char *fileName, SRecordCheck *check, std::string *fault);
