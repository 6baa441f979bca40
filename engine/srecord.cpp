#include "engine/srecord.h"

#include <cstdio>
#include <cstring>

namespace {

// "S", the type, then a count byte of at most FF and its 255 bytes, as hex.
constexpr size_t kMaxRecordChars = 2 + 2 * 256;

// Address bytes of each record type; 0 for S4, which has no agreed meaning.
constexpr int kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

int ByteAt(const char *text, size_t pair)
{
    return HexValue(text[2 + 2 * pair]) << 4 | HexValue(text[3 + 2 * pair]);
}

// A character for a fault text: itself when printable, else its code.
void Describe(char c, char (&out)[12])
{
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f)
        std::snprintf(out, sizeof out, "'%c'", c);
    else
        std::snprintf(out, sizeof out, "byte %02X", u);
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

}  // namespace

SRecordCheck::SRecordCheck()
    : summary(), lines(0), faultLine(0), fault(), pendingEnd(false), recordLength(0), lineColumns(0),
      tailOpen(false), tailColumn(0), tailFirst('\0'), tailCtrlZ(false)
{
}

int SRecordCheck::Fail(long long line, const char *format, ...)
{
    faultLine = line;
    va_list args;
    va_start(args, format);
    std::vsnprintf(fault, sizeof fault, format, args);
    va_end(args);
    return -1;
}

int SRecordCheck::Line(const char *text)
{
    return Line(text, std::strlen(text));
}

int SRecordCheck::Line(const char *text, size_t length)
{
    recordLength = 0;
    if (faultLine != 0)
        return -1;
    // Only the file's last line may come without a line end, or a line longer
    // than the reader's buffer, which goes on in the next piece.
    const bool continues = pendingEnd;
    pendingEnd = false;
    if (!continues) {
        ++lines;
        lineColumns = 0;
    }
    // A NUL hides the rest of its line from every C string function downstream.
    if (const void *nul = std::memchr(text, '\0', length))
        return Fail(lines, "byte 00 at column %lld", lineColumns + (static_cast<const char *>(nul) - text) + 1);
    // Readers never deliver an empty piece: a NUL byte began this one.
    if (length == 0)
        return Fail(lines, "byte 00 at column %lld", lineColumns + 1);
    size_t n = length;
    const bool hasEnd = text[n - 1] == '\n';
    if (hasEnd)
        --n;
    char c[12];
    if (continues) {
        // The rest of a long line may only be more of the blanks its last
        // piece ended in; a piece that ended in its record was cut short.
        if (!tailOpen)
            return Fail(lines, "no line end");
        size_t i = 0;
        while (i < n && IsBlank(text[i]))
            ++i;
        const bool lastCtrlZ = !hasEnd && i + 1 == n && text[i] == '\x1A';
        if (tailCtrlZ || (i < n && !lastCtrlZ)) {
            Describe(tailFirst, c);
            if (tailColumn == 1)
                return Fail(lines, "starts with %s, not S", c);
            return Fail(lines, "%s at column %lld is no hex digit", c, tailColumn);
        }
        lineColumns += static_cast<long long>(n);
        tailCtrlZ = lastCtrlZ;
        pendingEnd = !hasEnd;
        return 0;
    }
    const size_t columns = n;
    bool ctrlZ = false;
    if (!hasEnd) {
        pendingEnd = true;
        // DOS tools and editors end a text file with Ctrl-Z.
        if (n > 0 && text[n - 1] == '\x1A') {
            --n;
            ctrlZ = true;
        }
    }
    // Editors leave blanks behind a record, some tools end lines in CR CR LF.
    while (n > 0 && IsBlank(text[n - 1]))
        --n;
    lineColumns = static_cast<long long>(columns);
    tailOpen = n < columns;
    tailColumn = static_cast<long long>(n) + 1;
    tailFirst = tailOpen ? text[n] : '\0';
    tailCtrlZ = ctrlZ;
    if (n > kMaxRecordChars)
        return Fail(lines, "line too long");
    if (n == 0)
        return 0;   // a blank line carries nothing for the instrument

    if (text[0] != 'S') {
        Describe(text[0], c);
        return Fail(lines, "starts with %s, not S", c);
    }
    if (n < 2)
        return Fail(lines, "no record type");
    if (text[1] < '0' || text[1] > '9') {
        Describe(text[1], c);
        return Fail(lines, "record type %s is no digit", c);
    }
    const int type = text[1] - '0';
    if (kAddressBytes[type] == 0)
        return Fail(lines, "S%d records are not allowed", type);
    for (size_t i = 2; i < n; ++i) {
        if (HexValue(text[i]) < 0) {
            Describe(text[i], c);
            return Fail(lines, "%s at column %zu is no hex digit", c, i + 1);
        }
    }
    if ((n - 2) % 2 != 0)
        return Fail(lines, "odd number of hex digits");
    const size_t pairs = (n - 2) / 2;
    if (pairs == 0)
        return Fail(lines, "no count byte");
    const int count = ByteAt(text, 0);
    if (static_cast<size_t>(count) != pairs - 1)
        return Fail(lines, "count %02X, %zu byte pairs follow it", count, pairs - 1);
    const int addressBytes = kAddressBytes[type];
    if (count < addressBytes + 1)
        return Fail(lines, "count %02X too small for an S%d record", count, type);

    unsigned sum = 0;
    for (size_t i = 0; i + 1 < pairs; ++i)
        sum += static_cast<unsigned>(ByteAt(text, i));
    const int computed = static_cast<int>(~sum & 0xFF);
    const int given = ByteAt(text, pairs - 1);
    if (given != computed)
        return Fail(lines, "checksum %02X, computed %02X", given, computed);
    // Whatever follows the end record is no part of this firmware: another
    // file joined on, most likely.
    if (summary.hasStart)
        return Fail(lines, "S%d record after the end record", type);
    // The type digit is outside the checksum: an S1 whose 1 turned into 0
    // would pass as a header, and its data would be missing from the firmware.
    if (type == 0) {
        long long before = 0;
        for (long long count : summary.records)
            before += count;
        if (before > 0)
            return Fail(lines, "S0 record after the first record");
    }

    unsigned long long address = 0;
    for (int i = 0; i < addressBytes; ++i)
        address = address << 8 | static_cast<unsigned long long>(ByteAt(text, 1 + static_cast<size_t>(i)));
    const long long dataRecords = summary.records[1] + summary.records[2] + summary.records[3];
    if (type >= 1 && type <= 3) {
        const int data = count - addressBytes - 1;
        if (data > 0) {
            const unsigned long long last = address + static_cast<unsigned long long>(data - 1);
            if (summary.dataBytes == 0 || address < summary.lowest)
                summary.lowest = address;
            if (summary.dataBytes == 0 || last > summary.highest)
                summary.highest = last;
            summary.dataBytes += data;
        }
    } else if (type == 5 || type == 6) {
        if (static_cast<long long>(address) != dataRecords)
            return Fail(lines, "S%d count %llu, %lld data records before it", type, address, dataRecords);
    }
    if (type >= 7) {
        summary.hasStart = true;
        summary.start = address;
    }
    ++summary.records[type];
    recordLength = static_cast<int>(n);
    return 0;
}

int SRecordCheck::Finish()
{
    if (faultLine != 0)
        return -1;
    if (summary.records[1] + summary.records[2] + summary.records[3] == 0)
        return Fail(lines > 0 ? lines : 1, lines > 0 ? "no data record" : "empty file, no data record");
    // The instrument would be erased and given nothing.
    if (summary.dataBytes == 0)
        return Fail(lines, "no data bytes: every data record is empty");
    if (!summary.hasStart)
        return Fail(lines, "no end record: the file may be cut short");
    return 0;
}
