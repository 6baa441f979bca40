// The update file readers on arbitrary file contents. The first input byte
// picks the form and the buffer size:
//   mode 0: the bytes as a plain "mot" file through stdfile;
//   mode 1: the bytes as an "mz" file through gzipfile;
//   mode 2: the bytes gzip-compressed, one byte then corrupted, through gzipfile.
// readline gets an exact-size heap buffer so that any write past it is seen.
// Damage must be reported: a gzipfile that ends without error() must have
// delivered what zlib itself accepts from the file.
// Then the record check of the update runs over the file as the update reads
// it (pieces of at most 1022 bytes): a file it accepts must hold only whole,
// well-formed S-records and blank lines by a second, plain reading of the text,
// with one end record last, a header only first, at least one data byte and
// no NUL, and the records kept for the instrument must be exactly those
// records; a refusal must name a line of the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>
#include <zlib.h>

#include "engine/filecheck.h"
#include "engine/srecord.h"
#include "files/gzipfile.h"
#include "files/stdfile.h"

namespace {

const std::string &ScratchFile()
{
    static const std::string path = [] {
        char dir[] = "/tmp/ordelink-fuzz-readers-XXXXXX";
        if (!mkdtemp(dir))
            abort();
        return std::string(dir) + "/input";
    }();
    return path;
}

void WriteAll(const std::string &path, const std::string &bytes)
{
    int f = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (f < 0)
        abort();
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(f, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            abort();
        done += static_cast<size_t>(n);
    }
    close(f);
}

std::string Compress(const std::string &text)
{
    z_stream s = {};
    if (deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        abort();
    std::string out(deflateBound(&s, text.size()) + 32, '\0');
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    s.avail_in = static_cast<uInt>(text.size());
    s.next_out = reinterpret_cast<Bytef *>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    if (deflate(&s, Z_FINISH) != Z_STREAM_END)
        abort();
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// What zlib's own inflate makes of one gzip member at the start of the file:
// true, with the text, when it reaches the member's end with its checks passed.
bool Inflate(const std::string &file, std::string *text)
{
    z_stream s = {};
    if (inflateInit2(&s, 15 + 16) != Z_OK)
        abort();
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(file.data()));
    s.avail_in = static_cast<uInt>(file.size());
    int rc = Z_OK;
    char out[4096];
    while (rc == Z_OK) {
        s.next_out = reinterpret_cast<Bytef *>(out);
        s.avail_out = sizeof out;
        rc = inflate(&s, Z_NO_FLUSH);
        text->append(out, sizeof out - s.avail_out);
        if (rc == Z_BUF_ERROR || (rc == Z_OK && s.avail_in == 0 && s.avail_out != 0))
            break;
    }
    inflateEnd(&s);
    return rc == Z_STREAM_END;
}

// Every piece until null, each checked against the buffer's bounds.
std::string ReadAll(vfile &reader, int size)
{
    std::string delivered;
    std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(size)]);
    for (int pieces = 0; pieces < 1 << 20; ++pieces) {
        char *got = reader.readline(buffer.get(), size);
        if (!got)
            break;
        if (got != buffer.get())
            abort();
        const size_t n = strnlen(got, static_cast<size_t>(size));
        if (n == static_cast<size_t>(size))
            abort();   // no NUL inside the buffer
        // A piece ends at its LF, or fills the buffer, or is the last.
        const char *lf = static_cast<const char *>(std::memchr(got, '\n', n));
        if (lf && lf != got + n - 1)
            abort();
        delivered.append(got, n);
    }
    return delivered;
}

int Nibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// One line without its line end: "S", a type other than 4, hex pairs whose
// first byte counts the rest and whose bytes sum to FF, long enough for the address.
bool WellFormed(const std::string &line)
{
    static const size_t address[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    if (line.size() < 4 || line[0] != 'S' || line[1] < '0' || line[1] > '9' || line[1] == '4' ||
        line.size() % 2 != 0)
        return false;
    unsigned sum = 0;
    std::vector<int> bytes;
    for (size_t i = 2; i < line.size(); i += 2) {
        const int hi = Nibble(line[i]), lo = Nibble(line[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes.push_back(hi << 4 | lo);
        sum += static_cast<unsigned>(hi << 4 | lo);
    }
    return static_cast<size_t>(bytes[0]) + 1 == bytes.size() && (sum & 0xFF) == 0xFF &&
           static_cast<size_t>(bytes[0]) >= address[line[1] - '0'] + 1;
}

// The record check over what the reader delivers, as the update reads it.
// plain: the text the reader delivers when it is known (a plain file), else null.
void CheckRecords(vfile &reader, const std::string *plain)
{
    // What the update's read-through delivers, seen through a reader that keeps a copy.
    class Copying : public vfile {
    public:
        Copying(vfile &inner, std::string &text, long long &pieces) : inner(inner), text(text), pieces(pieces) {}
        int close() override { return inner.close(); }
        char *readline(char *buffer, int size) override
        {
            char *got = inner.readline(buffer, size);
            if (got) {
                ++pieces;
                text += got;
            }
            return got;
        }
        int length(int *result) override { return inner.length(result); }
        int read(void *buffer, int size) override { return inner.read(buffer, size); }
        int open(const char *name, const char *mode) override { return inner.open(name, mode); }
        int write(const void *buffer, int size) override { return inner.write(buffer, size); }
        int isopen() override { return inner.isopen(); }
        int error() override { return inner.error(); }

    private:
        vfile &inner;
        std::string &text;
        long long &pieces;
    };
    std::string text;
    long long pieces = 0;
    Copying copying(reader, text, pieces);
    SRecordCheck check;
    UpdateRecords records;
    int64_t length = 0;
    const ReadThroughResult verdict = ReadThrough(&copying, &check, &length, &records);
    if (verdict == READ_DAMAGED)
        return;   // the update stops at the damage first
    if (verdict != READ_GOOD) {
        // A refusal names a line of the file (1 for an empty one) and says why.
        if (verdict != READ_BAD_RECORD || check.FaultLine() < 1 || check.FaultLine() > (pieces > 0 ? pieces : 1) ||
            check.Fault()[0] == '\0')
            abort();
        return;
    }
    if (check.FaultLine() != 0 || check.Fault()[0] != '\0' || length != static_cast<int64_t>(text.size()))
        abort();
    // A NUL byte anywhere refuses the file, wherever a reader's piece ends.
    if (plain != nullptr && plain->find('\0') != std::string::npos)
        abort();
    // Accepted: the text splits into lines that each end in LF (the last may
    // not, and may end in Ctrl-Z); each is blank, or one well-formed record
    // followed by blanks and CRs. The records are what the instrument gets.
    long long dataRecords = 0, endRecords = 0;
    std::vector<std::string> expected;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        const bool last = end == std::string::npos;
        if (last)
            end = text.size();
        std::string record = text.substr(at, end - at);
        if (last && !record.empty() && record.back() == '\x1A')
            record.pop_back();
        while (!record.empty() && (record.back() == '\r' || record.back() == ' ' || record.back() == '\t'))
            record.pop_back();
        at = end + 1;
        if (record.empty())
            continue;
        if (!WellFormed(record) || endRecords > 0)
            abort();
        // A header only as the first record; at least one data byte in the data records.
        if (record[1] == '0' && !expected.empty())
            abort();
        dataRecords += record[1] >= '1' && record[1] <= '3';
        endRecords += record[1] >= '7';
        expected.push_back(record);
    }
    const SRecordSummary &s = check.Summary();
    if (dataRecords == 0 || dataRecords != s.records[1] + s.records[2] + s.records[3] || endRecords != 1 ||
        s.dataBytes <= 0)
        abort();
    // The records kept are those, and stand for every character of the file.
    if (records.Count() != expected.size())
        abort();
    int64_t characters = 0;
    RecordCursor cursor;
    for (const std::string &want : expected) {
        int n = 0;
        int64_t c = 0;
        const char *got = records.Next(cursor, &n, &c);
        if (!got || std::string(got, static_cast<size_t>(n)) != want || c <= 0)
            abort();
        characters += c;
    }
    int n = 0;
    int64_t c = 0;
    if (records.Next(cursor, &n, &c) != nullptr || characters != length)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3 || size > 1 << 16)
        return 0;
    const int mode = data[0] % 3;
    const int bufferSize = 2 + data[1] % 1100;   // the update uses 1023
    std::string content(reinterpret_cast<const char *>(data + 2), size - 2);
    const bool hasNul = content.find('\0') != std::string::npos;
    const std::string &path = ScratchFile();

    if (mode == 0) {
        WriteAll(path, content);
        stdfile reader;
        if (reader.open(path.c_str(), "rb") != 0)
            abort();
        int length = -1;
        if (reader.length(&length) != 0 || length != static_cast<int>(content.size()))
            abort();
        const std::string delivered = ReadAll(reader, bufferSize);
        if (reader.error() != 0)
            abort();   // a plain file that ends is no damage
        if (!hasNul && delivered != content)
            abort();
        stdfile again;
        if (again.open(path.c_str(), "rb") != 0)
            abort();
        CheckRecords(again, &content);
        return 0;
    }

    std::string file = content;
    if (mode == 2) {
        // The text is the content; the last two bytes choose the damage.
        if (content.size() < 2)
            return 0;
        const std::string text = content.substr(0, content.size() - 2);
        file = Compress(text);
        const size_t at = static_cast<uint8_t>(content[content.size() - 2]) * file.size() / 256;
        const uint8_t mask = static_cast<uint8_t>(content[content.size() - 1]) | 1;
        file[at] = static_cast<char>(file[at] ^ mask);
    }
    WriteAll(path, file);
    gzipfile reader;
    if (reader.open(path.c_str(), "rb") != 0)
        abort();
    int length = -1;
    const int lengthResult = reader.length(&length);
    if (file.size() < 4 && lengthResult != -1)
        abort();
    if (lengthResult == 0) {
        const uint32_t isize = static_cast<uint8_t>(file[file.size() - 4]) |
                               static_cast<uint8_t>(file[file.size() - 3]) << 8 |
                               static_cast<uint8_t>(file[file.size() - 2]) << 16 |
                               static_cast<uint32_t>(static_cast<uint8_t>(file[file.size() - 1])) << 24;
        if (length < 0 || static_cast<uint32_t>(length) != isize)
            abort();
    }
    if (reader.length(&length) != -1)
        abort();   // the length is had once
    const std::string delivered = ReadAll(reader, bufferSize);
    if (reader.error() != 0)
        return 0;   // reported as damaged
    {
        gzipfile again;
        if (again.open(path.c_str(), "rb") != 0)
            abort();
        CheckRecords(again, nullptr);
    }
    if (mode == 2) {
        // No damage reported: zlib must accept the file as it stands, either as
        // a gzip member whose checks pass or, without the gzip magic, as plain text.
        std::string text;
        const bool plain = file.size() < 2 || static_cast<uint8_t>(file[0]) != 0x1f ||
                           static_cast<uint8_t>(file[1]) != 0x8b;
        if (plain) {
            if (file.find('\0') == std::string::npos && delivered != file)
                abort();
        } else {
            if (!Inflate(file, &text))
                abort();
            if (text.find('\0') == std::string::npos && delivered != text)
                abort();
        }
    }
    return 0;
}
