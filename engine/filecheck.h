// The checks an update file passes before anything is erased, without a port.
#pragma once
#include <string>

class SRecordCheck;

// Reads the file through the reader its extension selects, as the update does
// before the erase: the reader's damage detection and the record check on
// every line. Returns an update result code: 0 good, 1 the file cannot be
// opened, 2 damaged (what and where in *fault), 10 neither "mot" nor "mz".
int CheckUpdateFile(const char *fileName, SRecordCheck *check, std::string *fault);
