// File names on Windows: the UTF-8 name becomes UTF-16 for the wide calls;
// the narrow ones would read it in the ANSI code page.
#include "platform/fileio.h"

#include <cstdlib>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace {

// The UTF-16 form of a UTF-8 text; false when it is no valid UTF-8.
bool Wide(const char *utf8, std::wstring *out)
{
    if (utf8 == nullptr)
        return false;
    if (utf8[0] == '\0') {
        out->clear();
        return true;
    }
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
    if (n <= 0)
        return false;
    out->assign(static_cast<size_t>(n), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, out->data(), n) != n)
        return false;
    out->resize(static_cast<size_t>(n - 1));   // without the NUL
    return true;
}

}  // namespace

FILE *OpenFileUtf8(const char *name, const char *mode)
{
    std::wstring wideName, wideMode;
    if (!Wide(name, &wideName) || !Wide(mode, &wideMode))
        return nullptr;
    return _wfopen(wideName.c_str(), wideMode.c_str());
}

FILE *OpenRegularFileUtf8(const char *name)
{
    std::wstring wideName;
    if (!Wide(name, &wideName))
        return nullptr;
    // A folder does not open without FILE_FLAG_BACKUP_SEMANTICS; a pipe, a
    // console or a device (NUL, COM1) opens, and its file type tells.
    HANDLE file = CreateFileW(wideName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(file);
        return nullptr;
    }
    // From here the descriptor owns the handle, and the stream the descriptor.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        return nullptr;
    }
    FILE *stream = _fdopen(fd, "rb");
    if (stream == nullptr)
        _close(fd);
    return stream;
}

int AppendToFileUtf8(const char *name, const char *data, size_t size)
{
    std::wstring wideName;
    if (!Wide(name, &wideName) || (data == nullptr && size > 0))
        return -1;
    // Append access alone: the system puts every WriteFile at the end as it is
    // then, as O_APPEND does (the C runtime's "a" seeks first and then writes).
    HANDLE file = CreateFileW(wideName.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    bool whole = true;
    while (size > 0) {
        const DWORD piece = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(file, data, piece, &written, nullptr) || written == 0) {
            whole = false;
            break;
        }
        data += written;
        size -= written;
    }
    return CloseHandle(file) && whole ? 0 : -1;
}

gzFile OpenGzFileUtf8(const char *name, const char *mode)
{
    std::wstring wideName;
    if (mode == nullptr || !Wide(name, &wideName))
        return nullptr;
    return gzopen_w(wideName.c_str(), mode);
}

int StatUtf8(const char *name, PathStatus *status)
{
    std::wstring wideName;
    struct _stat64 st;
    if (status == nullptr || !Wide(name, &wideName) || _wstat64(wideName.c_str(), &st) != 0)
        return -1;
    status->directory = (st.st_mode & _S_IFDIR) != 0;
    status->size = static_cast<int64_t>(st.st_size);
    return 0;
}

int ChangeDirectoryUtf8(const char *name)
{
    std::wstring wideName;
    return Wide(name, &wideName) && _wchdir(wideName.c_str()) == 0 ? 0 : -1;
}

int WorkingDirectoryUtf8(std::string *out)
{
    if (out == nullptr)
        return -1;
    wchar_t *cwd = _wgetcwd(nullptr, 0);
    if (cwd == nullptr)
        return -1;
    int n = WideCharToMultiByte(CP_UTF8, 0, cwd, -1, nullptr, 0, nullptr, nullptr);
    bool ok = n > 0;
    if (ok) {
        out->assign(static_cast<size_t>(n), '\0');
        ok = WideCharToMultiByte(CP_UTF8, 0, cwd, -1, out->data(), n, nullptr, nullptr) == n;
        out->resize(static_cast<size_t>(n - 1));
    }
    std::free(cwd);
    return ok ? 0 : -1;
}
