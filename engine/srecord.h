// The record check that runs over an update file before anything is erased:
// every line must be a well-formed Motorola S-record, or blank; exactly one
// end record (S7/S8/S9) closes the file.
#pragma once
#include <cstdarg>
#include <cstddef>

struct SRecordSummary {
    long long records[10];     // lines of each type, S0..S9
    long long dataBytes;       // data bytes of the S1/S2/S3 records
    unsigned long long lowest;   // lowest and highest address written (dataBytes > 0)
    unsigned long long highest;
    bool hasStart;             // the S7/S8/S9 end record was seen
    unsigned long long start;    // its start address
};

class SRecordCheck {
public:
    SRecordCheck();
    // The next piece of the file as a reader's readline gives it, its length
    // bytes (a line with its CR LF or LF; none on the file's last line, or on
    // a piece of a line longer than the reader's buffer). 0 when it is a good
    // record or a piece to ignore, -1 when not: FaultLine() and Fault() then
    // name the line and what is wrong. Ignored: a blank line or one of spaces
    // and tabs, spaces, tabs and extra CRs at a line's end, of any length, and
    // a 0x1A (Ctrl-Z) as the file's last byte. A NUL byte anywhere is a fault.
    int Line(const char *text, size_t length);
    // The same for a NUL-terminated piece.
    int Line(const char *text);
    // After a good Line(): the characters of its record, from the line's first
    // on (the record without line end and blanks); 0 when the line is ignored.
    int RecordLength() const { return recordLength; }
    // After the last line: checks the file as a whole (at least one data
    // record, an end record; an S5/S6 count is held against the records
    // before it on its own line). 0 when good, -1 when not.
    int Finish();
    // 1-based; 0 when none. A fault of the whole file names its last line (1
    // for an empty file); a line that a later piece shows cut names that line.
    long long FaultLine() const { return faultLine; }
    const char *Fault() const { return fault; }         // e.g. "checksum A7, computed A5"
    long long Lines() const { return lines; }           // lines seen so far
    const SRecordSummary &Summary() const { return summary; }

private:
    int Fail(long long line, const char *format, ...) __attribute__((format(printf, 3, 4)));

    SRecordSummary summary;
    long long lines;
    long long faultLine;
    char fault[96];
    bool pendingEnd;   // the last piece seen had no line end
    int recordLength;
    // Of the line the last piece began or went on, when it had no line end:
    long long lineColumns;  // its characters so far
    bool tailOpen;          // it ended in blanks (or a Ctrl-Z) behind its record, or was blank
    long long tailColumn;   // where those blanks began (1: the line is blank so far)
    char tailFirst;         // the first of them
    bool tailCtrlZ;         // the last piece ended in a Ctrl-Z, not the file's last byte after all
};
