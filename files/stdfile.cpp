#include "files/stdfile.h"
#include <climits>
#include <sys/stat.h>

#include "platform/fileio.h"

stdfile::stdfile() : stream(nullptr) {}

stdfile::~stdfile()
{
    if (stream)
        close();
}

int stdfile::close()
{
    if (!stream)
        return 0;
    if (fclose(stream) != 0)
        return -1;   // the stream stays, as the caller may retry
    stream = nullptr;
    return 0;
}

char *stdfile::readline(char *buffer, int size)
{
    // fgets with room for nothing but the NUL would "succeed" without reading.
    if (!stream || !buffer || size < 2)
        return nullptr;
    return fgets(buffer, size, stream);
}

int stdfile::length(int *result)
{
    struct stat st;
    if (!stream || !result || fstat(fileno(stream), &st) != 0)
        return -1;
    if (st.st_size < 0 || st.st_size > INT_MAX)
        return -1;   // not representable as the caller's count
    *result = static_cast<int>(st.st_size);
    return 0;
}

int stdfile::read(void *buffer, int size)
{
    if (!stream || !buffer || size < 0)
        return -1;
    size_t got = fread(buffer, 1, static_cast<size_t>(size), stream);
    if (got == 0 && ferror(stream))
        return -1;
    return static_cast<int>(got);
}

int stdfile::open(const char *name, const char *mode)
{
    if (stream && close() != 0)
        return -1;
    stream = OpenFileUtf8(name, mode);
    return stream ? 0 : -1;
}

int stdfile::write(const void *buffer, int size)
{
    if (!stream || !buffer || size < 0)
        return -1;
    size_t put = fwrite(buffer, 1, static_cast<size_t>(size), stream);
    if (put < static_cast<size_t>(size) && ferror(stream))
        return -1;
    return static_cast<int>(put);
}

int stdfile::isopen()
{
    return stream ? 1 : 0;
}

int stdfile::error()
{
    // Without a stream nothing could be read, which is not a clean end either.
    if (!stream)
        return -1;
    return ferror(stream) ? -1 : 0;
}
