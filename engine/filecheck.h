// The checks an update file passes before anything is erased, and the records
// they keep for the transfer.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class SRecordCheck;
class vfile;

// The most text an update file may hold. A 16 MiB firmware is about 45 MB of
// S-record text; the whole text is kept in memory until it has been sent.
constexpr int64_t kMaxUpdateText = int64_t(256) << 20;

// The records of a checked file as the instrument gets them, in file order:
// each without line end and blanks. Each also carries the characters of the
// file it stands for (its line, the ignored lines before it, and for the last
// one those after it), so that the progress counts the file's characters.
class UpdateRecords {
public:
    // Room for about this much text (at most 64 MiB: more grows as it comes).
    void Reserve(int64_t characters);
    // A checked line: its record's first recordLength characters (0: an
    // ignored line), and the line's characters in the file.
    void Add(const char *line, int recordLength, int64_t lineCharacters);
    size_t Count() const { return characters.size(); }
    // The next record in file order, with its length and the file's
    // characters it stands for; null after the last.
    const char *Next(int *length, int64_t *fileCharacters);

private:
    std::string text;                   // the records, each followed by a NUL
    std::vector<uint32_t> characters;   // file characters per record
    int64_t pending = 0;                // ignored characters not yet given to a record
    size_t nextText = 0;                // where Next finds its record
    size_t nextRecord = 0;
};

enum ReadThroughResult {
    READ_GOOD = 0,
    READ_DAMAGED = 1,      // the reader found the file damaged (e.g. a gzip fault)
    READ_BAD_RECORD = 2,   // a line, or the file as a whole, fails the record check
    READ_TOO_LARGE = 3,    // more than kMaxUpdateText characters of text
    READ_STOPPED = 4,      // *stop was set meanwhile
};

// Reads an open update file to its end, every line through the record check,
// and counts its characters into *length (up to a bad record). The update
// does this before the erase, and keeps the records (records may be null).
// A stop (stop may be null) ends the reading between two lines.
ReadThroughResult ReadThrough(vfile *reader, SRecordCheck *check, int64_t *length,
                              UpdateRecords *records = nullptr, const std::atomic<int> *stop = nullptr);

// The same without a port: opens the file with the reader its extension
// selects, as the update does. Returns an update result code: 0 good, 1 the
// file cannot be opened, 2 damaged (what and where in *fault), 10 a name that
// is no update file's (files/updatefile.h).
int CheckUpdateFile(const char *fileName, SRecordCheck *check, std::string *fault);
