// What a Windows screen reader gets from the main window: for each child
// window its class, its window text and, through oleacc, its MSAA name and role.
//   a11y_probe TITLE    waits up to 20 s for the window titled TITLE
#include <windows.h>
#include <oleacc.h>

#include <cstdio>
#include <string>

namespace {

std::string Utf8(const wchar_t *text, int length = -1)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size : 0, '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    if (!out.empty() && out.back() == '\0')
        out.pop_back();
    return out;
}

BOOL CALLBACK Report(HWND child, LPARAM)
{
    wchar_t cls[128] = L"", text[512] = L"";
    GetClassNameW(child, cls, 128);
    GetWindowTextW(child, text, 512);
    std::string name = "-", role = "-";
    IAccessible *object = nullptr;
    HRESULT found = AccessibleObjectFromWindow(child, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                               reinterpret_cast<void **>(&object));
    if (found != S_OK)
        name = "error " + std::to_string(static_cast<unsigned long>(found));
    if (found == S_OK && object != nullptr) {
        VARIANT self;
        VariantInit(&self);
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        BSTR got = nullptr;
        if (object->get_accName(self, &got) == S_OK && got != nullptr) {
            name = Utf8(got, static_cast<int>(SysStringLen(got)));
            SysFreeString(got);
        }
        VARIANT kind;
        VariantInit(&kind);
        if (object->get_accRole(self, &kind) == S_OK && kind.vt == VT_I4)
            role = std::to_string(kind.lVal);
        object->Release();
    }
    std::printf("%s|%s|%s|%s\n", Utf8(cls).c_str(), Utf8(text).c_str(), name.c_str(), role.c_str());
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2)
        return 2;
    CoInitialize(nullptr);
    HWND window = nullptr;
    for (int i = 0; i < 200 && window == nullptr; ++i) {
        window = FindWindowW(nullptr, argv[1]);
        if (window == nullptr)
            Sleep(100);
    }
    if (window == nullptr) {
        std::printf("no window\n");
        return 1;
    }
    EnumChildWindows(window, Report, 0);
    std::fflush(stdout);
    CoUninitialize();
    return 0;
}
