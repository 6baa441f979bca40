// An update file checked as the update checks it before the erase.
#include "engine/filecheck.h"

#include <cstring>
#include <gcrypt.h>
#include <memory>

#include "engine/srecord.h"
#include "engine/resultcode.h"
#include "files/readonce.h"
#include "files/updatefile.h"

void UpdateRecords::Reserve(int64_t expected)
{
    // A gzip trailer may claim any length: beyond this the text grows as it comes.
    constexpr int64_t kMostReserved = int64_t(64) << 20;
    if (expected <= 0)
        return;
    if (expected > kMostReserved)
        expected = kMostReserved;
    // Pages that are reserved but never written cost no memory.
    text.reserve(static_cast<size_t>(expected));
    characters.reserve(static_cast<size_t>(expected / 12));   // the shortest data record's line
}

void UpdateRecords::Add(const char *line, int recordLength, int64_t lineCharacters)
{
    pending += lineCharacters;
    if (recordLength == 0)
        return;   // an ignored line counts with the next record (after the last: with the last)
    text.append(line, static_cast<size_t>(recordLength));
    text.push_back('\0');
    characters.push_back(static_cast<uint32_t>(pending));
    pending = 0;
}

const char *UpdateRecords::Next(RecordCursor &at, int *length, int64_t *fileCharacters) const
{
    if (at.record >= characters.size())
        return nullptr;
    const char *record = text.c_str() + at.text;
    const size_t n = std::strlen(record);
    at.text += n + 1;
    *length = static_cast<int>(n);
    *fileCharacters = characters[at.record++];
    if (at.record == characters.size())
        *fileCharacters += pending;
    return record;
}

void UpdateRecords::Trim()
{
    // A copy only when much was reserved for nothing: a gzip file's guess.
    if (text.capacity() > text.size() + text.size() / 4)
        text.shrink_to_fit();
    if (characters.capacity() > characters.size() + characters.size() / 4)
        characters.shrink_to_fit();
}

ReadThroughResult ReadThrough(vfile *reader, SRecordCheck *check, int64_t *length, UpdateRecords *records,
                              const std::atomic<int> *stop)
{
    // readline ends what it delivers with a NUL and writes nothing behind it
    // (fgets, gzgets, ReadOnceFile): in a buffer filled with other bytes
    // beforehand, the last NUL ends the piece, and one before it is the file's.
    constexpr size_t kSize = 1023;
    char line[kSize + 1];
    std::memset(line, 0xFF, sizeof line);
    *length = 0;
    while (reader->readline(line, static_cast<int>(kSize))) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed) != 0)
            return READ_STOPPED;
        size_t n = std::strlen(line);
        if (n == 0 || line[n - 1] != '\n') {
            // No LF before the first NUL: a last line, a piece of a long line, or a NUL inside.
            size_t last = kSize - 1;
            while (last > n && line[last] != '\0')
                --last;
            n = last;
        }
        *length += static_cast<int64_t>(n);
        if (*length > kMaxUpdateText)
            return READ_TOO_LARGE;
        if (check->Line(line, n) != 0)
            return READ_BAD_RECORD;
        if (records != nullptr)
            records->Add(line, check->RecordLength(), static_cast<int64_t>(n));
        std::memset(line, 0xFF, n + 1);
    }
    if (reader->error() != 0)
        return READ_DAMAGED;
    return check->Finish() == 0 ? READ_GOOD : READ_BAD_RECORD;
}

namespace {

// SHA-256 through libgcrypt: only hashing is asked of it, no secure memory.
class Sha256 {
public:
    Sha256()
    {
        static const bool ready = [] {
            gcry_check_version(nullptr);
            gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
            return true;
        }();
        (void)ready;
        if (gcry_md_open(&hash, GCRY_MD_SHA256, 0) != 0)
            hash = nullptr;
    }
    ~Sha256()
    {
        if (hash)
            gcry_md_close(hash);
    }
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    static void Tap(void *self, const unsigned char *bytes, size_t n)
    {
        Sha256 &s = *static_cast<Sha256 *>(self);
        if (s.hash)
            gcry_md_write(s.hash, bytes, n);
    }
    // Lower-case hex; empty when the library gave no hash.
    std::string Hex()
    {
        if (!hash)
            return std::string();
        const unsigned char *digest = gcry_md_read(hash, GCRY_MD_SHA256);
        static const char hex[] = "0123456789abcdef";
        std::string out;
        for (unsigned i = 0; i < gcry_md_get_algo_dlen(GCRY_MD_SHA256); ++i) {
            out += hex[digest[i] >> 4];
            out += hex[digest[i] & 15];
        }
        return out;
    }

private:
    gcry_md_hd_t hash = nullptr;
};

std::string LineText(long long line, const char *what)
{
    return "line " + std::to_string(line) + ": " + what;
}

}  // namespace

int ReadUpdateImage(const char *fileName, std::shared_ptr<const UpdateImage> *image, ImageFault *fault,
                    const std::atomic<int> *stop)
{
    const UpdateFileKind kind = UpdateFileKindOf(fileName);
    if (kind == UPDATE_FILE_NONE)
        return UPDATE_NOT_RUN;
    ReadOnceFile reader(kind);
    if (reader.open(fileName, "rb") != 0)
        return UPDATE_OPEN_FAILS;
    int reported = 0;
    if (reader.length(&reported) < 0) {
        fault->text = "the file's length cannot be had";
        return UPDATE_INVALID_FILE;
    }
    Sha256 hash;
    reader.SetTap(Sha256::Tap, &hash);
    auto made = std::make_shared<UpdateImage>();
    made->compressed = kind == UPDATE_FILE_GZIP;
    SRecordCheck check;
    // A gzip trailer's length may be anything: the guess reserves at most 64 MiB.
    made->records.Reserve(reported);
    char line[160];
    switch (ReadThrough(&reader, &check, &made->length, &made->records, stop)) {
    case READ_GOOD:
        break;
    case READ_DAMAGED:
        std::snprintf(line, sizeof line, "update file damaged after %lld bytes\n",
                      static_cast<long long>(made->length));
        fault->trace = line;
        fault->text = "damaged: reading broke off after " + std::to_string(made->length) + " bytes";
        return UPDATE_INVALID_FILE;
    case READ_BAD_RECORD:
        fault->text = LineText(check.FaultLine(), check.Fault());
        fault->trace = "update file: " + fault->text + "\n";
        return UPDATE_INVALID_FILE;
    case READ_TOO_LARGE:
        std::snprintf(line, sizeof line, "update file: line %lld: more than %lld characters of text, too large\n",
                      check.Lines() + 1, static_cast<long long>(kMaxUpdateText));
        fault->trace = line;
        fault->text = "more than " + std::to_string(kMaxUpdateText) + " characters of text";
        return UPDATE_INVALID_FILE;
    case READ_STOPPED:
        std::snprintf(line, sizeof line, "update file check stopped at line %lld\n", check.Lines() + 1);
        fault->trace = line;
        return UPDATE_STOPPED;
    }
    reader.close();
    made->records.Trim();
    made->summary = check.Summary();
    for (long long count : made->summary.records)
        made->recordCount += count;
    made->sha256 = hash.Hex();
    *image = std::move(made);
    return UPDATE_OK;
}
