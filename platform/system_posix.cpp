// The locale value, the debugger channel and the program path on POSIX.
#include "platform/system.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

struct LocaleNumber {
    const char *name;
    const char *number;
};

// The Windows locale numbers of the languages and regions users are likely to have.
constexpr LocaleNumber kLocales[] = {
    {"de_DE", "00000407"}, {"de_AT", "00000C07"}, {"de_CH", "00000807"},
    {"de_LU", "00001007"}, {"de_LI", "00001407"}, {"en_US", "00000409"},
    {"en_GB", "00000809"}, {"fr_FR", "0000040C"}, {"it_IT", "00000410"},
    {"es_ES", "00000C0A"}, {"nl_NL", "00000413"},
};

}  // namespace

int ReadLocaleValue(char *out, int size) {
    const char *value = nullptr;
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *v = std::getenv(name);
        if (v != nullptr && v[0] != '\0') {
            value = v;
            break;
        }
    }
    if (value == nullptr || out == nullptr)
        return -1;
    std::string locale(value, std::strcspn(value, ".@"));
    for (const LocaleNumber &entry : kLocales) {
        if (locale == entry.name) {
            if (std::strlen(entry.number) + 1 > static_cast<size_t>(size))
                return -1;
            std::strcpy(out, entry.number);
            return 0;
        }
    }
    return -1;
}

void DebugChannelWrite(const char *text) {
    if (text == nullptr)
        return;
    size_t length = std::strlen(text);
    // One write keeps lines of several threads whole.
    while (write(STDERR_FILENO, text, length) < 0 && errno == EINTR) {
    }
}

int ProgramFilePath(char *out, int size) {
    if (out == nullptr || size < 2)
        return -1;
    ssize_t n = readlink("/proc/self/exe", out, static_cast<size_t>(size - 1));
    if (n <= 0 || n >= size - 1)
        return -1;   // none, or perhaps cut short
    out[n] = '\0';
    return 0;
}

std::string SystemDescription() {
    struct utsname names;
    if (uname(&names) != 0)
        return "unknown system";
    return std::string(names.sysname) + " " + names.release + " " + names.machine;
}
