// Desktop facilities of the Windows backend.

#include "platform/win32/Wide.h"
#include "platform/win32/Win32Platform.h"
#include "text/Utf8.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// after windows.h, which they need
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

namespace orvane {
using win32::narrow;
using win32::wide;

namespace {}  // namespace

bool Win32Platform::is_admin() { return IsUserAnAdmin() != FALSE; }

void Win32Platform::set_dpi_awareness() {
    // Per-monitor awareness (Windows 8.1+), looked up at run time so older
    // systems fall back to the system-wide call.
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
        using SetAwareness = HRESULT(WINAPI*)(int);
        auto set =
            reinterpret_cast<SetAwareness>(reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
        const bool done = set && SUCCEEDED(set(2));
        FreeLibrary(shcore);
        if (done) return;
    }
    SetProcessDPIAware();
}

OpResult Win32Platform::relaunch_elevated() {
    wchar_t exe[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {false, system_error_text(GetLastError())};
    // The desktop program waits for the prompt on a worker thread, which
    // has no COM apartment of its own; the shell needs one for the verb.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const auto rc = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"runas", exe, nullptr, nullptr, SW_SHOWNORMAL));
    const DWORD error = GetLastError();
    if (SUCCEEDED(com)) CoUninitialize();
    if (rc <= 32) return {false, system_error_text(error)};
    return {true, {}};
}

bool Win32Platform::open_folder(const std::string& windows_path) {
    const std::wstring path = wide(windows_path);
    const DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) return false;
    const auto rc =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, nullptr, path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return rc > 32;
}

void Win32Platform::beep() { MessageBeep(MB_ICONASTERISK); }

}  // namespace orvane
