// File names on POSIX: the bytes of the UTF-8 name are the name.
#include "platform/fileio.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FILE *OpenFileUtf8(const char *name, const char *mode)
{
    return name && mode ? std::fopen(name, mode) : nullptr;
}

FILE *OpenRegularFileUtf8(const char *name)
{
    if (name == nullptr)
        return nullptr;
    // Without O_NONBLOCK the open of a fifo waits for a writer, that of a
    // serial device for its carrier; only after fstat is the kind known.
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    FILE *stream = fdopen(fd, "rb");
    if (stream == nullptr)
        close(fd);
    return stream;
}

int AppendToFileUtf8(const char *name, const char *data, size_t size)
{
    if (name == nullptr || (data == nullptr && size > 0))
        return -1;
    const int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    // One write; another only after a short one (a full disk, a signal).
    bool whole = true;
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            whole = false;
            break;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return close(fd) == 0 && whole ? 0 : -1;
}

gzFile OpenGzFileUtf8(const char *name, const char *mode)
{
    return name && mode ? gzopen(name, mode) : nullptr;
}

int StatUtf8(const char *name, PathStatus *status)
{
    struct stat st;
    if (name == nullptr || status == nullptr || stat(name, &st) != 0)
        return -1;
    status->directory = S_ISDIR(st.st_mode);
    status->size = static_cast<int64_t>(st.st_size);
    return 0;
}

int ChangeDirectoryUtf8(const char *name)
{
    return name != nullptr && chdir(name) == 0 ? 0 : -1;
}

int WorkingDirectoryUtf8(std::string *out)
{
    char cwd[PATH_MAX];
    if (out == nullptr || getcwd(cwd, sizeof cwd) == nullptr)
        return -1;
    *out = cwd;
    return 0;
}
