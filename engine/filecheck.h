// The checks an update file passes before anything is erased, and the records
// they keep for the transfer.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/srecord.h"

class vfile;

// The most text an update file may hold. A 16 MiB firmware is about 45 MB of
// S-record text; the whole text is kept in memory until it has been sent.
constexpr int64_t kMaxUpdateText = int64_t(256) << 20;

// The records of a checked file as the instrument gets them, in file order:
// each without line end and blanks. Each also carries the characters of the
// file it stands for (its line, the ignored lines before it, and for the last
// one those after it), so that the progress counts the file's characters.
// Where a run stands in them is its own RecordCursor: any number of runs send
// from one set at once.
struct RecordCursor {
    size_t text = 0;     // where the next record begins
    size_t record = 0;   // its index
};

class UpdateRecords {
public:
    // Room for about this much text (at most 64 MiB: more grows as it comes).
    void Reserve(int64_t characters);
    // A checked line: its record's first recordLength characters (0: an
    // ignored line), and the line's characters in the file.
    void Add(const char *line, int recordLength, int64_t lineCharacters);
    size_t Count() const { return characters.size(); }
    // The record at the cursor, with its length and the file's characters
    // it stands for, and moves the cursor on; null after the last.
    const char *Next(RecordCursor &at, int *length, int64_t *fileCharacters) const;
    // Gives back room reserved beyond the text (a guess from the file's size).
    void Trim();

private:
    std::string text;                   // the records, each followed by a NUL
    std::vector<uint32_t> characters;   // file characters per record
    int64_t pending = 0;                // ignored characters not yet given to a record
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

// An update file read and checked once, as the instrument gets it. Nothing
// changes it after the check: every run of the program shares it read-only.
struct UpdateImage {
    UpdateRecords records;
    int64_t length = 0;          // the text's characters: the whole of the progress
    bool compressed = false;     // read through gzip
    SRecordSummary summary = {}; // records by type, data bytes, addresses
    long long recordCount = 0;   // records of every type
    std::string sha256;          // of the file's bytes as read, lower-case hex
};

// What a check that failed found, for the user and for the debug trace.
struct ImageFault {
    std::string text;    // "line 5: checksum A7, computed A5", "damaged: ..."; empty: none
    std::string trace;   // the debug line, with its line end; empty: none
};

// Opens the update file with the reader its extension selects, reads it once
// from start to end through the record check and keeps the records with
// their SHA-256. Returns an update result code: 0 good (*image set), 1 the
// file cannot be opened, 2 damaged or too large (*fault says what and where),
// 8 stopped (stop may be null), 10 a name that is no update file's
// (files/updatefile.h).
int ReadUpdateImage(const char *fileName, std::shared_ptr<const UpdateImage> *image, ImageFault *fault,
                    const std::atomic<int> *stop = nullptr);
