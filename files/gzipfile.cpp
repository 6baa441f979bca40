#include "files/gzipfile.h"
#include <climits>
#include <cstdint>

#include "platform/fileio.h"

gzipfile::gzipfile() : measure(nullptr), handle(nullptr) {}

gzipfile::~gzipfile()
{
    close();
}

int gzipfile::close()
{
    if (handle) {
        gzclose(handle);
        handle = nullptr;
    }
    if (measure) {
        fclose(measure);
        measure = nullptr;
    }
    return 0;
}

char *gzipfile::readline(char *buffer, int size)
{
    // gzgets with room for nothing but the NUL would "succeed" without reading.
    if (!handle || !buffer || size < 2)
        return nullptr;
    return gzgets(handle, buffer, size);
}

int gzipfile::length(int *result)
{
    if (!measure)
        return -1;
    unsigned char trailer[4];
    // A file shorter than the trailer makes the seek fail (negative position).
    bool ok = result && fseek(measure, -4, SEEK_END) == 0 &&
              fread(trailer, 1, 4, measure) == 4 && fseek(measure, 0, SEEK_SET) == 0;
    // The stream only ever serves this one measurement.
    fclose(measure);
    measure = nullptr;
    if (!ok)
        return -1;
    uint32_t isize = static_cast<uint32_t>(trailer[0]) | static_cast<uint32_t>(trailer[1]) << 8 |
                     static_cast<uint32_t>(trailer[2]) << 16 | static_cast<uint32_t>(trailer[3]) << 24;
    if (isize > INT_MAX)
        return -1;   // would turn negative in the caller's count
    *result = static_cast<int>(isize);
    return 0;
}

int gzipfile::read(void *buffer, int size)
{
    if (!handle || !buffer || size < 0)
        return -1;
    return gzread(handle, buffer, static_cast<unsigned>(size));
}

int gzipfile::open(const char *name, const char *mode)
{
    close();
    measure = OpenFileUtf8(name, mode);
    if (!measure)
        return -1;
    handle = OpenGzFileUtf8(name, mode);
    return handle ? 0 : -1;
}

int gzipfile::write(const void *buffer, int size)
{
    if (!handle || !buffer || size < 0)
        return -1;
    if (size == 0)
        return 0;
    int put = gzwrite(handle, buffer, static_cast<unsigned>(size));
    return put > 0 ? put : -1;
}

int gzipfile::isopen()
{
    return handle ? 1 : 0;
}

int gzipfile::error()
{
    if (!handle)
        return -1;
    // zlib ends the line sequence the same way at the end and at damage; only
    // its error state tells: Z_DATA_ERROR (bad deflate data, CRC or length
    // mismatch), Z_BUF_ERROR (truncated member), Z_ERRNO (read failure).
    int code = Z_OK;
    gzerror(handle, &code);
    return code == Z_OK ? 0 : -1;
}
