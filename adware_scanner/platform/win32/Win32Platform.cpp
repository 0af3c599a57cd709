// Handles and keys live in RAII wrappers so that no error path leaks them.

#include "platform/win32/Win32Platform.h"
#include "platform/win32/Wide.h"
#include "text/NativeName.h"

#include "platform/PowerShell.h"
#include "text/Utf8.h"
#include "text/WinPath.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <thread>

namespace orvane {
using win32::narrow;
using win32::wide;

namespace {

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& o) noexcept : h_(o.release()) {}
    ~Handle() { reset(); }
    HANDLE get() const { return h_; }
    HANDLE* out() {
        reset();
        return &h_;
    }
    HANDLE release() {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }
    void reset() {
        if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
        h_ = nullptr;
    }
    explicit operator bool() const { return h_ && h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_ = nullptr;
};

class RegKey {
public:
    RegKey() = default;
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    ~RegKey() {
        if (k_) RegCloseKey(k_);
    }
    HKEY get() const { return k_; }
    HKEY* out() { return &k_; }

private:
    HKEY k_ = nullptr;
};

HKEY root_key(RegRoot root) { return root == RegRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

std::string render_value(DWORD type, const BYTE* data, DWORD size) {
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ: {
            std::wstring s(reinterpret_cast<const wchar_t*>(data), size / sizeof(wchar_t));
            while (!s.empty() && s.back() == L'\0') s.pop_back();
            return narrow(s);
        }
        case REG_MULTI_SZ: {
            std::wstring s(reinterpret_cast<const wchar_t*>(data), size / sizeof(wchar_t));
            std::string out;
            std::size_t i = 0;
            while (i < s.size()) {
                std::size_t j = s.find(L'\0', i);
                if (j == std::wstring::npos) j = s.size();
                if (j > i) {
                    if (!out.empty()) out.push_back(' ');
                    out += narrow(std::wstring_view(s).substr(i, j - i));
                }
                i = j + 1;
            }
            return out;
        }
        case REG_DWORD:
            if (size >= 4) {
                DWORD v = 0;
                memcpy(&v, data, 4);
                return std::to_string(v);
            }
            break;
        case REG_QWORD:
            if (size >= 8) {
                unsigned long long v = 0;
                memcpy(&v, data, 8);
                return std::to_string(v);
            }
            break;
        default: break;
    }
    static const char* kHex = "0123456789abcdef";
    std::string out;
    for (DWORD i = 0; i < size; ++i) {
        out.push_back(kHex[data[i] >> 4]);
        out.push_back(kHex[data[i] & 15]);
    }
    return out;
}

void drain(HANDLE pipe, std::string* sink) {
    char buf[16384];
    DWORD got = 0;
    while (ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) {
        if (sink) sink->append(buf, got);
    }
}

}  // namespace

std::string system_error_text(unsigned long code) {
    wchar_t* buf = nullptr;
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string msg;
    if (n && buf) {
        msg = narrow(std::wstring_view(buf, n));
        LocalFree(buf);
        while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' ')) msg.pop_back();
    }
    return "[WinError " + std::to_string(code) + "] " + msg;
}

std::wstring find_system_program(const std::wstring& name) {
    std::vector<std::wstring> dirs;
    wchar_t sys[MAX_PATH];
    const UINT n = GetSystemDirectoryW(sys, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
        dirs.emplace_back(sys, n);
        dirs.push_back(std::wstring(sys, n) + L"\\WindowsPowerShell\\v1.0");
    }
    const DWORD plen = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (plen) {
        std::wstring path(plen, L'\0');
        path.resize(GetEnvironmentVariableW(L"PATH", path.data(), plen));
        std::size_t i = 0;
        while (i <= path.size()) {
            std::size_t j = path.find(L';', i);
            if (j == std::wstring::npos) j = path.size();
            std::wstring dir = path.substr(i, j - i);
            i = j + 1;
            if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
            // Only absolute entries: a relative one would search the current directory.
            const bool absolute = (dir.size() >= 3 && dir[1] == L':' && (dir[2] == L'\\' || dir[2] == L'/')) ||
                                  dir.rfind(L"\\\\", 0) == 0;
            if (absolute) dirs.push_back(dir);
        }
    }
    for (const auto& dir : dirs) {
        const std::wstring candidate = dir + L"\\" + name + L".exe";
        const DWORD attrs = GetFileAttributesW(candidate.c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
    }
    return {};
}

ProcessOutput run_program(const std::wstring& program, const std::vector<std::string>& args) {
    ProcessOutput result;
    if (program.empty()) {
        result.error = system_error_text(ERROR_FILE_NOT_FOUND);
        return result;
    }
    std::vector<std::string> argv{narrow(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::wstring cmdline = wide(text::join_command_line(argv));
    if (cmdline.size() >= 32767) {
        result.error = system_error_text(ERROR_FILENAME_EXCED_RANGE);
        return result;
    }

    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    Handle out_read, out_write, err_read, err_write;
    if (!CreatePipe(out_read.out(), out_write.out(), &sa, 0) || !CreatePipe(err_read.out(), err_write.out(), &sa, 0)) {
        result.error = system_error_text(GetLastError());
        return result;
    }
    SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
    Handle null_in(
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));

    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = null_in ? null_in.get() : nullptr;
    si.hStdOutput = out_write.get();
    si.hStdError = err_write.get();
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), cmdline.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &si, &pi)) {
        result.error = system_error_text(GetLastError());
        return result;
    }
    Handle process(pi.hProcess);
    Handle thread(pi.hThread);
    // Our copies of the write ends must go, or the reads never see the end.
    out_write.reset();
    err_write.reset();
    null_in.reset();

    std::thread err_thread(drain, err_read.get(), nullptr);
    drain(out_read.get(), &result.stdout_bytes);
    err_thread.join();
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    result.started = true;
    result.exit_code = static_cast<int>(code);
    return result;
}

ProcessOutput Win32Platform::run_powershell(const std::string& command) {
    return run_program(find_system_program(L"powershell"), powershell_arguments(command));
}

std::optional<RegValue> Win32Platform::read_registry_value(RegRoot root, const std::string& key,
                                                           const std::string& name) {
    RegKey k;
    if (RegOpenKeyExW(root_key(root), wide(key).c_str(), 0, KEY_READ, k.out()) != ERROR_SUCCESS) return std::nullopt;
    const std::wstring wname = wide(name);
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(k.get(), wname.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    std::vector<BYTE> data(size + 4, 0);
    DWORD got = size;
    if (RegQueryValueExW(k.get(), wname.c_str(), nullptr, &type, data.data(), &got) != ERROR_SUCCESS)
        return std::nullopt;
    return RegValue{name, type, render_value(type, data.data(), got)};
}

std::optional<std::vector<RegValue>> Win32Platform::enum_registry_values(RegRoot root, const std::string& key) {
    RegKey k;
    if (RegOpenKeyExW(root_key(root), wide(key).c_str(), 0, KEY_READ, k.out()) != ERROR_SUCCESS) return std::nullopt;
    DWORD max_name = 0, max_data = 0;
    RegQueryInfoKeyW(k.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &max_name, &max_data,
                     nullptr, nullptr);
    std::vector<RegValue> values;
    for (DWORD index = 0;; ++index) {
        std::wstring name(max_name + 2, L'\0');
        std::vector<BYTE> data(max_data + 4, 0);
        DWORD name_len = static_cast<DWORD>(name.size());
        DWORD data_len = static_cast<DWORD>(data.size());
        DWORD type = 0;
        const LONG rc = RegEnumValueW(k.get(), index, name.data(), &name_len, nullptr, &type, data.data(), &data_len);
        if (rc != ERROR_SUCCESS) break;
        name.resize(name_len);
        values.push_back({narrow(name), type, render_value(type, data.data(), data_len)});
    }
    return values;
}

OpResult Win32Platform::delete_registry_value(RegRoot root, const std::string& key, const std::string& name) {
    RegKey k;
    LONG rc = RegOpenKeyExW(root_key(root), wide(key).c_str(), 0, KEY_SET_VALUE, k.out());
    if (rc != ERROR_SUCCESS) return {false, system_error_text(static_cast<unsigned long>(rc))};
    rc = RegDeleteValueW(k.get(), wide(name).c_str());
    if (rc != ERROR_SUCCESS) return {false, system_error_text(static_cast<unsigned long>(rc))};
    return {true, {}};
}

std::optional<std::uint32_t> Win32Platform::logical_drive_mask() { return GetLogicalDrives(); }

bool Win32Platform::root_accessible(const std::string& root) {
    // Keep "insert a disk" boxes away while probing empty drives.
    const UINT old = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    const DWORD attrs = GetFileAttributesW(wide(root).c_str());
    SetErrorMode(old);
    return attrs != INVALID_FILE_ATTRIBUTES;
}

unsigned Win32Platform::drive_type(const std::string& root) { return GetDriveTypeW(wide(root).c_str()); }

std::string Win32Platform::volume_label(const std::string& root) {
    wchar_t label[1024] = {};
    GetVolumeInformationW(wide(root).c_str(), label, 1024, nullptr, nullptr, nullptr, nullptr, 0);
    return narrow(label);
}

std::optional<std::string> Win32Platform::get_env(const std::string& name) {
    const std::wstring wname = wide(name);
    const DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    value.resize(GetEnvironmentVariableW(wname.c_str(), value.data(), n));
    return narrow(value);
}

int Win32Platform::delete_scheduled_task(const std::string& full_name) {
    const ProcessOutput r = run_program(find_system_program(L"schtasks"), {"/delete", "/tn", full_name, "/f"});
    if (!r.started) throw std::runtime_error(r.error);
    return r.exit_code;
}

int Win32Platform::end_process(std::uint64_t pid) {
    const ProcessOutput r = run_program(find_system_program(L"taskkill"), {"/F", "/PID", std::to_string(pid)});
    if (!r.started) throw std::runtime_error(r.error);
    return r.exit_code;
}

std::tm Win32Platform::local_time() {
    const std::time_t now = std::time(nullptr);
    std::tm out{};
    localtime_s(&out, &now);
    return out;
}

std::uint64_t Win32Platform::own_pid() { return GetCurrentProcessId(); }

std::string Win32Platform::executable_dir() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n < buf.size()) {
            buf.resize(n);
            break;
        }
        buf.resize(buf.size() * 2);
    }
    return text::win_parent(narrow(buf));
}

std::string Win32Platform::resource_dir() {
    const std::string exe = executable_dir();
    const std::string res = text::win_join(exe, "resources");
    const DWORD attrs = GetFileAttributesW(wide(res).c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return res;
    return exe;
}

std::string Win32Platform::current_dir() {
    const DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::wstring buf(n, L'\0');
    buf.resize(GetCurrentDirectoryW(n, buf.data()));
    return narrow(buf);
}

std::filesystem::path Win32Platform::to_native(const std::string& windows_path) {
    // Lossless, so a name with a lone surrogate found by a walk maps back.
    return text::to_native_path(windows_path);
}

std::shared_ptr<Platform> make_default_platform() { return std::make_shared<Win32Platform>(); }

void enable_utf8_stdout() {
    SetConsoleOutputCP(CP_UTF8);
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace orvane
