// The update file read once, every byte tapped, decoded as stdfile and
// gzipfile decode it.
#include "files/readonce.h"

#include <climits>
#include <cstring>
#include <sys/stat.h>

#include "platform/fileio.h"

ReadOnceFile::ReadOnceFile(UpdateFileKind kind) : kind(kind) {}

ReadOnceFile::~ReadOnceFile()
{
    close();
}

void ReadOnceFile::SetTap(Tap function, void *context)
{
    tap = function;
    tapContext = context;
}

int ReadOnceFile::close()
{
    if (inflating) {
        inflateEnd(&z);
        inflating = false;
    }
    if (stream) {
        std::fclose(stream);
        stream = nullptr;
    }
    return 0;
}

int ReadOnceFile::open(const char *name, const char *mode)
{
    close();
    if (name == nullptr || mode == nullptr || std::strchr(mode, 'r') == nullptr)
        return -1;
    // A folder opens for reading on POSIX and fails at the first read; it, a
    // fifo or a device is no update file and cannot be opened as one.
    stream = OpenRegularFileUtf8(name);
    return stream ? 0 : -1;
}

int ReadOnceFile::length(int *result)
{
    if (!stream || !result)
        return -1;
    if (kind != UPDATE_FILE_GZIP) {
        struct stat st;
        if (fstat(fileno(stream), &st) != 0 || st.st_size < 0 || st.st_size > INT_MAX)
            return -1;
        *result = static_cast<int>(st.st_size);
        return 0;
    }
    // gzip ISIZE: the last four bytes, before the first byte is read.
    if (lengthTaken || bytesRead > 0)
        return -1;
    lengthTaken = true;
    unsigned char trailer[4];
    const bool ok = std::fseek(stream, -4, SEEK_END) == 0 && std::fread(trailer, 1, 4, stream) == 4;
    if (std::fseek(stream, 0, SEEK_SET) != 0)
        failed = true;
    if (!ok)
        return -1;
    const uint32_t isize = static_cast<uint32_t>(trailer[0]) | static_cast<uint32_t>(trailer[1]) << 8 |
                           static_cast<uint32_t>(trailer[2]) << 16 | static_cast<uint32_t>(trailer[3]) << 24;
    if (isize > INT_MAX)
        return -1;
    *result = static_cast<int>(isize);
    return 0;
}

bool ReadOnceFile::FillRaw()
{
    if (!stream || atEnd || failed)
        return false;
    if (inPos > 0) {
        std::memmove(in, in + inPos, inEnd - inPos);
        inEnd -= inPos;
        inPos = 0;
    }
    const size_t want = sizeof in - inEnd;
    if (want == 0)
        return false;
    const size_t n = std::fread(in + inEnd, 1, want, stream);
    if (n > 0) {
        if (tap)
            tap(tapContext, in + inEnd, n);
        bytesRead += static_cast<int64_t>(n);
        inEnd += n;
    }
    if (n < want) {
        if (std::ferror(stream))
            failed = true;
        else if (std::feof(stream))
            atEnd = true;
    }
    return n > 0;
}

void ReadOnceFile::ReadRest()
{
    inPos = inEnd = 0;
    while (FillRaw())
        inPos = inEnd = 0;
}

bool ReadOnceFile::NextText()
{
    for (;;) {
        if (failed)
            return false;
        if (kind != UPDATE_FILE_GZIP || mode == COPY) {
            if (inPos == inEnd && !FillRaw())
                return false;
            text = in + inPos;
            textEnd = in + inEnd;
            inPos = inEnd;
            return true;
        }
        if (mode == DONE)
            return false;
        if (mode == LOOK) {
            // As zlib's gz reader: gzip magic starts a member; other bytes
            // before the first member are text as it stands, after one they
            // are ignored.
            while (inEnd - inPos < 2 && FillRaw()) {
            }
            if (failed)
                return false;
            if (inEnd - inPos == 0) {
                mode = DONE;
                return false;
            }
            if (inEnd - inPos >= 2 && in[inPos] == 31 && in[inPos + 1] == 139) {
                if (!inflating) {
                    if (inflateInit2(&z, 15 + 16) != Z_OK) {
                        failed = true;
                        return false;
                    }
                    inflating = true;
                } else {
                    inflateReset(&z);
                }
                member = true;
                mode = GZIP;
                continue;
            }
            if (member) {
                ReadRest();
                mode = DONE;
                return false;
            }
            mode = COPY;
            continue;
        }
        // GZIP
        if (inPos == inEnd && !FillRaw()) {
            failed = true;   // the file ends inside a member (or a read failed)
            return false;
        }
        z.next_in = in + inPos;
        z.avail_in = static_cast<uInt>(inEnd - inPos);
        z.next_out = out;
        z.avail_out = sizeof out;
        const int ret = inflate(&z, Z_NO_FLUSH);
        inPos = inEnd - z.avail_in;
        if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) {
            failed = true;   // the output of the failing step is dropped, as gzread drops it
            return false;
        }
        if (ret == Z_STREAM_END)
            mode = LOOK;
        const size_t produced = sizeof out - z.avail_out;
        if (produced > 0) {
            text = out;
            textEnd = out + produced;
            return true;
        }
    }
}

char *ReadOnceFile::readline(char *buffer, int size)
{
    if (!stream || !buffer || size < 2)
        return nullptr;
    size_t n = 0;
    const size_t room = static_cast<size_t>(size) - 1;
    while (n < room) {
        if (text == textEnd && !NextText()) {
            if (failed)
                return nullptr;   // as fgets and gzgets: a fault drops the piece
            break;
        }
        size_t take = static_cast<size_t>(textEnd - text);
        if (take > room - n)
            take = room - n;
        const void *lineEnd = std::memchr(text, '\n', take);
        if (lineEnd != nullptr)
            take = static_cast<size_t>(static_cast<const unsigned char *>(lineEnd) - text) + 1;
        std::memcpy(buffer + n, text, take);
        text += take;
        n += take;
        if (lineEnd != nullptr)
            break;
    }
    if (n == 0)
        return nullptr;
    buffer[n] = '\0';
    return buffer;
}

int ReadOnceFile::error()
{
    if (!stream)
        return -1;
    return failed ? -1 : 0;
}
