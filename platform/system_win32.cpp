// The locale value, the debugger channel and the program path on Windows.
#include "platform/system.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <windows.h>
#include <wx/buffer.h>
#include <wx/string.h>
#include <wx/msw/registry.h>

int ReadLocaleValue(char *out, int size) {
    if (out == nullptr || size <= 0)
        return -1;
    wxRegKey key(wxRegKey::HKCU, wxString::FromUTF8("Control Panel\\International"));
    // Exists asks quietly; Open would log a missing key, before any window exists.
    if (!key.Exists() || !key.Open(wxRegKey::Read))
        return -1;
    // Value names are matched without regard to case by the registry itself:
    // the walk finds the first value named exactly "Locale", in the key's order.
    const wxString wanted = wxString::FromUTF8("Locale");
    wxString name;
    long index = 0;
    for (bool more = key.GetFirstValue(name, index); more; more = key.GetNextValue(name, index)) {
        if (name != wanted)
            continue;
        wxRegKey::ValueType type = key.GetValueType(name);
        wxString value;
        if ((type != wxRegKey::Type_String && type != wxRegKey::Type_Expand_String) ||
            !key.QueryValue(name, value, true))
            return -1;
        wxScopedCharBuffer text = value.utf8_str();
        if (text.length() + 1 > static_cast<size_t>(size))
            return -1;
        std::memcpy(out, text.data(), text.length() + 1);
        return 0;
    }
    return -1;
}

namespace {

// Standard error when it leads somewhere (a redirect, or a console program),
// else the console of the terminal that started this window program; null
// when there is neither. Looked up once, on the first trace line.
HANDLE TraceConsole() {
    static const HANDLE channel = [] {
        HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
        if (err != nullptr && err != INVALID_HANDLE_VALUE)
            return err;
        if (!AttachConsole(ATTACH_PARENT_PROCESS))
            return static_cast<HANDLE>(nullptr);
        HANDLE console = CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
        return console == INVALID_HANDLE_VALUE ? static_cast<HANDLE>(nullptr) : console;
    }();
    return channel;
}

}  // namespace

void DebugChannelWrite(const char *text) {
    if (text == nullptr)
        return;
    OutputDebugStringA(text);
    // From a terminal -d shows there too, one write per line.
    HANDLE err = TraceConsole();
    if (err == nullptr)
        return;
    DWORD written = 0;
    WriteFile(err, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

int ProgramFilePath(char *out, int size) {
    if (out == nullptr || size < 2)
        return -1;
    // Wide, then UTF-8: the program's folder may hold letters outside the ANSI code page.
    wchar_t path[32768];
    DWORD n = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
    if (n == 0 || n >= sizeof path / sizeof path[0])
        return -1;   // none, or cut short
    int bytes = WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(n) + 1, out, size, nullptr, nullptr);
    return bytes > 0 ? 0 : -1;   // 0 also when out is too small
}

std::string SystemDescription() {
    // GetVersionEx answers what the program's manifest claims; ntdll tells the truth.
    using GetVersionCall = LONG(WINAPI *)(OSVERSIONINFOW *);
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto call = ntdll ? reinterpret_cast<GetVersionCall>(
                            reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlGetVersion")))
                      : nullptr;
    if (call == nullptr || call(&info) != 0)
        return "Windows";
    char text[64];
    std::snprintf(text, sizeof text, "Windows %lu.%lu build %lu", static_cast<unsigned long>(info.dwMajorVersion),
                  static_cast<unsigned long>(info.dwMinorVersion), static_cast<unsigned long>(info.dwBuildNumber));
    return text;
}
