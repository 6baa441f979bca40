// The record check that runs over an update file before anything is erased:
// every line must be a well-formed Motorola S-record.
#pragma once

struct SRecordSummary {
    long long records[10];     // lines of each type, S0..S9
    long long dataBytes;       // data bytes of the S1/S2/S3 records
    unsigned long lowest;      // lowest and highest address written (dataBytes > 0)
    unsigned long highest;
    bool hasStart;             // an S7/S8/S9 end record was seen
    unsigned long start;       // its start address
};

class SRecordCheck {
public:
    SRecordCheck();
    // The next line as a reader's readline gives it (with its CR LF or LF; none
    // on the file's last line). 0 when it is a good record, -1 when not:
    // FaultLine() and Fault() then name the line and what is wrong with it.
    int Line(const char *text);
    // After the last line: checks the file as a whole (at least one data
    // record, count records agree). 0 when good, -1 when not.
    int Finish();
    long long FaultLine() const { return faultLine; }   // 1-based; 0 when none
    const char *Fault() const { return fault; }         // e.g. "checksum A7, computed A5"
    const SRecordSummary &Summary() const { return summary; }

private:
    SRecordSummary summary;
    long long lines;
    long long faultLine;
    char fault[96];
    bool pendingEnd;   // the last line seen had no line end
};
