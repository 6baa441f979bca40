// File names on POSIX: the bytes of the UTF-8 name are the name.
#include "platform/fileio.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

FILE *OpenFileUtf8(const char *name, const char *mode)
{
    return name && mode ? std::fopen(name, mode) : nullptr;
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
