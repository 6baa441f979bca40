// The record check on arbitrary text, fed as the update's reader delivers it
// (pieces up to and including each LF, at most 1,022 bytes), against a second,
// plain reading of the whole text line by line. The two must agree on every
// file: accepted exactly when every line is blank or one well-formed record
// followed by blanks (spaces, tabs, CRs; a final Ctrl-Z), no NUL anywhere, an
// S0 only as the first record, an S5/S6 count that matches, at least one data
// byte, and exactly one end record as the last record; and on what an
// accepted file holds (records by type, data bytes, lowest and highest
// address, start address). A refusal must name a line of the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/srecord.h"

namespace {

int Nibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

constexpr int kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

// One record without line end and blanks: its bytes (count first, checksum
// last), or empty when it is no well-formed record.
std::vector<int> Bytes(const std::string &line)
{
    if (line.size() < 4 || line[0] != 'S' || line[1] < '0' || line[1] > '9' || line[1] == '4' ||
        line.size() % 2 != 0)
        return {};
    unsigned sum = 0;
    std::vector<int> bytes;
    for (size_t i = 2; i < line.size(); i += 2) {
        const int hi = Nibble(line[i]), lo = Nibble(line[i + 1]);
        if (hi < 0 || lo < 0)
            return {};
        bytes.push_back(hi << 4 | lo);
        sum += static_cast<unsigned>(hi << 4 | lo);
    }
    if (static_cast<size_t>(bytes[0]) + 1 != bytes.size() || (sum & 0xFF) != 0xFF ||
        bytes[0] < kAddressBytes[line[1] - '0'] + 1)
        return {};
    return bytes;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// The plain reading: true when the file is good, with what it holds.
bool Reference(const std::string &text, SRecordSummary *s)
{
    *s = SRecordSummary();
    if (text.find('\0') != std::string::npos)
        return false;
    long long records = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        const bool last = end == std::string::npos;
        if (last)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (last && !line.empty() && line.back() == '\x1A')
            line.pop_back();
        while (!line.empty() && IsBlank(line.back()))
            line.pop_back();
        if (line.empty())
            continue;
        const std::vector<int> bytes = Bytes(line);
        if (bytes.empty() || s->hasStart)
            return false;
        const int type = line[1] - '0';
        if (type == 0 && records > 0)
            return false;
        unsigned long long address = 0;
        for (int i = 1; i <= kAddressBytes[type]; ++i)
            address = address << 8 | static_cast<unsigned long long>(bytes[static_cast<size_t>(i)]);
        const long long dataRecords = s->records[1] + s->records[2] + s->records[3];
        if ((type == 5 || type == 6) && address != static_cast<unsigned long long>(dataRecords))
            return false;
        if (type >= 1 && type <= 3) {
            const long long data = bytes[0] - kAddressBytes[type] - 1;
            if (data > 0) {
                const unsigned long long top = address + static_cast<unsigned long long>(data - 1);
                if (s->dataBytes == 0 || address < s->lowest)
                    s->lowest = address;
                if (s->dataBytes == 0 || top > s->highest)
                    s->highest = top;
                s->dataBytes += data;
            }
        }
        if (type >= 7) {
            s->hasStart = true;
            s->start = address;
        }
        ++s->records[type];
        ++records;
    }
    return s->records[1] + s->records[2] + s->records[3] > 0 && s->dataBytes > 0 && s->hasStart;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    SRecordCheck check;
    long long lines = 0;
    bool refused = false;
    for (size_t at = 0; at < text.size() && !refused;) {
        const size_t lf = text.find('\n', at);
        size_t end = lf == std::string::npos ? text.size() : lf + 1;
        if (end - at > 1022)
            end = at + 1022;
        if (at == 0 || text[at - 1] == '\n')
            ++lines;
        refused = check.Line(text.data() + at, end - at) != 0;
        // What the instrument gets of a record: the line's first characters.
        if (!refused && (check.RecordLength() < 0 || static_cast<size_t>(check.RecordLength()) > end - at ||
                         (check.RecordLength() > 0 && text[at] != 'S')))
            abort();
        at = end;
    }
    if (!refused)
        refused = check.Finish() != 0;
    SRecordSummary expected;
    const bool good = Reference(text, &expected);
    if (good == refused)
        abort();
    if (refused) {
        if (check.FaultLine() < 1 || check.FaultLine() > (lines > 0 ? lines : 1) || check.Fault()[0] == '\0')
            abort();
        return 0;
    }
    const SRecordSummary &s = check.Summary();
    if (std::memcmp(s.records, expected.records, sizeof s.records) != 0 || s.dataBytes != expected.dataBytes ||
        s.lowest != expected.lowest || s.highest != expected.highest || s.hasStart != expected.hasStart ||
        s.start != expected.start || check.FaultLine() != 0)
        abort();
    return 0;
}
