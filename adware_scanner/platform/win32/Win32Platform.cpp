// Handles and keys live in RAII wrappers so that no error path leaks them.

#include "platform/win32/Win32Platform.h"
#include "platform/win32/Wide.h"
#include "text/Files.h"
#include "text/NativeName.h"

#include "platform/PowerShell.h"
#include "platform/RegistryData.h"
#include "text/Utf8.h"
#include "text/WinPath.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <stdexcept>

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
    void reset(HANDLE h = nullptr) {
        if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
        h_ = h;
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
    return render_registry_data(type, std::string_view(reinterpret_cast<const char*>(data), size));
}

// One output stream of a child. Our end is overlapped, so a single thread
// waits on both streams and on the child's exit at once. The reads stop when
// the child has ended, not when every writer has closed the pipe: anything
// the child started may hold the write end for as long as it lives (Wine
// hands a program's standard handles to the desktop process it starts on
// demand), and that is no reason to wait.
class ChildPipe {
public:
    explicit ChildPipe(std::string* sink) : sink_(sink) {}
    ChildPipe(const ChildPipe&) = delete;
    ChildPipe& operator=(const ChildPipe&) = delete;
    ~ChildPipe() { cancel(); }

    // Creates the pipe; the child's end is not inheritable yet. False with
    // the system's error code in GetLastError.
    bool create() {
        static std::atomic<unsigned long> serial{0};
        const std::wstring name = L"\\\\.\\pipe\\orvane-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(serial.fetch_add(1) + 1);
        ours_.reset(CreateNamedPipeW(name.c_str(),
                                     PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                                     static_cast<DWORD>(buf_.size()), 0, nullptr));
        if (!ours_) return false;
        child_end_.reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!child_end_) return false;
        event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        return static_cast<bool>(event_);
    }

    HANDLE child_end() const { return child_end_.get(); }
    void close_child_end() { child_end_.reset(); }
    HANDLE event() const { return event_.get(); }
    bool waiting() const { return pending_; }

    // Reads until a read has to wait or the pipe has ended.
    void read_on() {
        while (open_ && !pending_) {
            ov_ = OVERLAPPED{};
            ov_.hEvent = event_.get();
            DWORD got = 0;
            if (ReadFile(ours_.get(), buf_.data(), static_cast<DWORD>(buf_.size()), &got, &ov_)) {
                if (GetOverlappedResult(ours_.get(), &ov_, &got, FALSE)) keep(got);
            } else if (GetLastError() == ERROR_IO_PENDING) {
                pending_ = true;
            } else {
                open_ = false;  // every writer has closed it
            }
        }
    }

    // The read we waited for has completed.
    void completed() {
        pending_ = false;
        DWORD got = 0;
        if (GetOverlappedResult(ours_.get(), &ov_, &got, FALSE))
            keep(got);
        else
            open_ = false;
        read_on();
    }

    // The child has ended, so all it wrote is in the pipe or in the read
    // under way: take that and stop.
    void finish() {
        cancel();
        while (open_) {
            DWORD available = 0;
            if (!PeekNamedPipe(ours_.get(), nullptr, 0, nullptr, &available, nullptr) || available == 0) break;
            ov_ = OVERLAPPED{};
            ov_.hEvent = event_.get();
            DWORD got = 0;
            if (!ReadFile(ours_.get(), buf_.data(), static_cast<DWORD>(buf_.size()), &got, &ov_) &&
                GetLastError() != ERROR_IO_PENDING)
                break;
            if (!GetOverlappedResult(ours_.get(), &ov_, &got, TRUE)) break;
            keep(got);
        }
        open_ = false;
    }

private:
    void keep(DWORD got) {
        if (sink_) sink_->append(buf_.data(), got);
    }
    // A read still under way must end before the buffer it writes to goes;
    // one that completed meanwhile still delivers its bytes.
    void cancel() {
        if (!pending_) return;
        CancelIoEx(ours_.get(), &ov_);
        DWORD got = 0;
        if (GetOverlappedResult(ours_.get(), &ov_, &got, TRUE)) keep(got);
        pending_ = false;
    }

    std::string* sink_;
    Handle ours_, child_end_, event_;
    OVERLAPPED ov_{};
    bool pending_ = false;
    bool open_ = true;
    std::vector<char> buf_ = std::vector<char>(65536);
};

// Handles are made inheritable only here, one child at a time, and the child
// is given exactly its three: a child started by another thread at the same
// moment never receives our pipe, so our reads never wait for a stranger.
std::mutex& inheritance_mutex() {
    static std::mutex m;
    return m;
}

bool start_child(const std::wstring& program, std::wstring& cmdline, HANDLE in, HANDLE out, HANDLE err,
                 PROCESS_INFORMATION& pi, DWORD& error) {
    HANDLE list[3];
    DWORD count = 0;
    for (HANDLE h : {in, out, err})
        if (h) list[count++] = h;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
        error = GetLastError();
        return false;
    }
    struct ListCleanup {
        LPPROC_THREAD_ATTRIBUTE_LIST a;
        ~ListCleanup() { DeleteProcThreadAttributeList(a); }
    } cleanup{attributes};
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list, count * sizeof(HANDLE),
                                   nullptr, nullptr)) {
        error = GetLastError();
        return false;
    }
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(si);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in;
    si.StartupInfo.hStdOutput = out;
    si.StartupInfo.hStdError = err;
    si.lpAttributeList = attributes;

    std::lock_guard<std::mutex> lock(inheritance_mutex());
    for (DWORD i = 0; i < count; ++i) SetHandleInformation(list[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    const BOOL ok =
        CreateProcessW(program.c_str(), cmdline.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &si.StartupInfo, &pi);
    error = ok ? 0 : GetLastError();
    for (DWORD i = 0; i < count; ++i) SetHandleInformation(list[i], HANDLE_FLAG_INHERIT, 0);
    return ok;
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

    ChildPipe out(&result.stdout_bytes), err(nullptr);
    if (!out.create() || !err.create()) {
        result.error = system_error_text(GetLastError());
        return result;
    }
    Handle null_in(
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    PROCESS_INFORMATION pi{};
    DWORD error = 0;
    if (!start_child(program, cmdline, null_in ? null_in.get() : nullptr, out.child_end(), err.child_end(), pi,
                     error)) {
        result.error = system_error_text(error);
        return result;
    }
    Handle process(pi.hProcess);
    Handle thread(pi.hThread);
    out.close_child_end();
    err.close_child_end();
    null_in.reset();

    // Both streams are read while the child runs, so neither fills up and
    // blocks it.
    out.read_on();
    err.read_on();
    for (;;) {
        HANDLE waits[3] = {process.get()};
        ChildPipe* owners[3] = {nullptr};
        DWORD n = 1;
        for (ChildPipe* p : {&out, &err}) {
            if (!p->waiting()) continue;
            waits[n] = p->event();
            owners[n++] = p;
        }
        const DWORD which = WaitForMultipleObjects(n, waits, FALSE, INFINITE);
        if (which == WAIT_OBJECT_0) break;
        if (which > WAIT_OBJECT_0 && which < WAIT_OBJECT_0 + n) {
            owners[which - WAIT_OBJECT_0]->completed();
        } else {
            // Cannot wait (should not happen): wait for the child alone.
            WaitForSingleObject(process.get(), INFINITE);
            break;
        }
    }
    out.finish();
    err.finish();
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

std::optional<RawRegValue> Win32Platform::read_registry_raw(RegRoot root, const std::string& key,
                                                            const std::string& name) {
    RegKey k;
    if (RegOpenKeyExW(root_key(root), wide(key).c_str(), 0, KEY_READ, k.out()) != ERROR_SUCCESS) return std::nullopt;
    const std::wstring wname = wide(name);
    for (int attempt = 0; attempt < 4; ++attempt) {  // the value may grow between the two calls
        DWORD type = 0, size = 0;
        if (RegQueryValueExW(k.get(), wname.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return std::nullopt;
        std::string bytes(size, '\0');
        DWORD got = size;
        const LONG rc =
            RegQueryValueExW(k.get(), wname.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &got);
        if (rc == ERROR_MORE_DATA) continue;
        if (rc != ERROR_SUCCESS) return std::nullopt;
        bytes.resize(got);
        return RawRegValue{type, std::move(bytes)};
    }
    return std::nullopt;
}

PutBack Win32Platform::create_registry_value(RegRoot root, const std::string& key, const std::string& name,
                                             const RawRegValue& value) {
    using O = PutBack::Outcome;
    RegKey k;
    LONG rc = RegCreateKeyExW(root_key(root), wide(key).c_str(), 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                              nullptr, k.out(), nullptr);
    if (rc != ERROR_SUCCESS) return {O::failed, system_error_text(static_cast<unsigned long>(rc))};
    const std::wstring wname = wide(name);
    if (RegQueryValueExW(k.get(), wname.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
        return {O::conflict, "a value of that name is there now"};
    rc = RegSetValueExW(k.get(), wname.c_str(), 0, value.type, reinterpret_cast<const BYTE*>(value.bytes.data()),
                        static_cast<DWORD>(value.bytes.size()));
    if (rc != ERROR_SUCCESS) return {O::failed, system_error_text(static_cast<unsigned long>(rc))};
    const auto back = read_registry_raw(root, key, name);
    if (!back || back->type != value.type || back->bytes != value.bytes)
        return {O::failed, "the value reads differently after writing it"};
    return {O::done, {}};
}

PutBack Win32Platform::replace_registry_value(RegRoot root, const std::string& key, const std::string& name,
                                              const RawRegValue& expected, const RawRegValue& replacement) {
    using O = PutBack::Outcome;
    RegKey k;
    LONG rc = RegOpenKeyExW(root_key(root), wide(key).c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, k.out());
    if (rc == ERROR_FILE_NOT_FOUND) return {O::conflict, "the key " + key + " is gone"};
    if (rc != ERROR_SUCCESS) return {O::failed, system_error_text(static_cast<unsigned long>(rc))};
    const auto now = read_registry_raw(root, key, name);
    if (!now) return {O::conflict, "the value is gone"};
    if (now->type != expected.type || now->bytes != expected.bytes)
        return {O::conflict, "the value holds something else now"};
    rc = RegSetValueExW(k.get(), wide(name).c_str(), 0, replacement.type,
                        reinterpret_cast<const BYTE*>(replacement.bytes.data()),
                        static_cast<DWORD>(replacement.bytes.size()));
    if (rc != ERROR_SUCCESS) return {O::failed, system_error_text(static_cast<unsigned long>(rc))};
    const auto back = read_registry_raw(root, key, name);
    if (!back || back->type != replacement.type || back->bytes != replacement.bytes)
        return {O::failed, "the value reads differently after writing it"};
    return {O::done, {}};
}

std::optional<std::vector<std::string>> Win32Platform::enum_registry_subkeys(RegRoot root, const std::string& key) {
    RegKey k;
    if (RegOpenKeyExW(root_key(root), wide(key).c_str(), 0, KEY_READ, k.out()) != ERROR_SUCCESS) return std::nullopt;
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];  // key names are at most 255 characters
        DWORD len = 256;
        if (RegEnumKeyExW(k.get(), index, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.push_back(narrow(std::wstring(name, len)));
    }
    return names;
}

std::optional<std::int64_t> Win32Platform::registry_key_written(RegRoot root, const std::string& key) {
    RegKey k;
    if (RegOpenKeyExW(root_key(root), wide(key).c_str(), 0, KEY_QUERY_VALUE, k.out()) != ERROR_SUCCESS)
        return std::nullopt;
    FILETIME written{};
    if (RegQueryInfoKeyW(k.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, &written) != ERROR_SUCCESS)
        return std::nullopt;
    const std::int64_t ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime);
    if (ticks <= 0) return std::nullopt;
    return unix_seconds_from_filetime(ticks);
}

// NtQueryKey's KeyNameInformation: the key's full name in the object
// namespace, after every link and view was followed to the key itself.
std::optional<std::string> Win32Platform::registry_key_identity(RegRoot root, const std::string& key) {
    RegKey k;
    if (RegOpenKeyExW(root_key(root), wide(key).c_str(), 0, KEY_QUERY_VALUE, k.out()) != ERROR_SUCCESS)
        return std::nullopt;
    using QueryKey = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto query =
        ntdll ? reinterpret_cast<QueryKey>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryKey"))) : nullptr;
    if (!query) return std::nullopt;
    constexpr int kKeyNameInformation = 3;
    std::vector<ULONG> buffer(1024);  // ULONG NameLength, then the name: names are bounded well below this
    ULONG got = 0;
    if (query(k.get(), kKeyNameInformation, buffer.data(), static_cast<ULONG>(buffer.size() * sizeof(ULONG)), &got) !=
        0)
        return std::nullopt;
    const ULONG bytes = buffer[0];
    if (bytes > (buffer.size() - 1) * sizeof(ULONG)) return std::nullopt;
    return narrow(std::wstring(reinterpret_cast<const wchar_t*>(buffer.data() + 1), bytes / sizeof(wchar_t)));
}

std::optional<SavedRegKey> Win32Platform::save_registry_key(RegRoot root, const std::string& key) {
    RegKey k;
    if (RegOpenKeyExW(root_key(root), wide(key).c_str(), 0, KEY_READ, k.out()) != ERROR_SUCCESS) return std::nullopt;
    SavedRegKey saved{key, {}};
    for (DWORD index = 0;; ++index) {
        DWORD max_name = 0, max_data = 0;
        if (RegQueryInfoKeyW(k.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &max_name,
                             &max_data, nullptr, nullptr) != ERROR_SUCCESS)
            return std::nullopt;
        std::wstring name(max_name + 2, L'\0');
        std::string bytes(max_data, '\0');
        DWORD name_len = static_cast<DWORD>(name.size());
        DWORD data_len = static_cast<DWORD>(bytes.size());
        DWORD type = 0;
        const LONG rc = RegEnumValueW(k.get(), index, name.data(), &name_len, nullptr, &type,
                                      reinterpret_cast<BYTE*>(bytes.data()), &data_len);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc == ERROR_MORE_DATA) {  // a value grew meanwhile: read this index again
            --index;
            continue;
        }
        if (rc != ERROR_SUCCESS) return std::nullopt;  // a partial copy could not be put back as it was
        name.resize(name_len);
        bytes.resize(data_len);
        saved.values.push_back({narrow(name), RawRegValue{type, std::move(bytes)}});
    }
    return saved;
}

OpResult Win32Platform::delete_registry_key(RegRoot root, const std::string& key) {
    {
        RegKey k;
        const LONG rc = RegOpenKeyExW(root_key(root), wide(key).c_str(), 0, KEY_READ, k.out());
        if (rc != ERROR_SUCCESS) return {false, system_error_text(static_cast<unsigned long>(rc))};
        DWORD sub_keys = 0;
        if (RegQueryInfoKeyW(k.get(), nullptr, nullptr, nullptr, &sub_keys, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr) == ERROR_SUCCESS &&
            sub_keys > 0)
            return {false, "the key has sub-keys, which are left as they are: " + key};
    }
    const LONG rc = RegDeleteKeyW(root_key(root), wide(key).c_str());
    if (rc != ERROR_SUCCESS) return {false, system_error_text(static_cast<unsigned long>(rc))};
    RegKey check;
    if (RegOpenKeyExW(root_key(root), wide(key).c_str(), 0, KEY_READ, check.out()) == ERROR_SUCCESS)
        return {false, "the key is still there after deleting it"};
    return {true, {}};
}

PutBack Win32Platform::create_registry_key(RegRoot root, const SavedRegKey& key) {
    using O = PutBack::Outcome;
    const std::wstring path = wide(key.key);
    RegKey k;
    DWORD disposition = 0;
    LONG rc = RegCreateKeyExW(root_key(root), path.c_str(), 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                              k.out(), &disposition);
    if (rc != ERROR_SUCCESS) return {O::failed, system_error_text(static_cast<unsigned long>(rc))};
    if (disposition != REG_CREATED_NEW_KEY) return {O::conflict, "the key " + key.key + " is there now"};
    // Only the key made here is taken away again when a value cannot be
    // written, so nothing is left half put back.
    auto undo = [&](PutBack outcome) {
        RegDeleteKeyW(root_key(root), path.c_str());
        return outcome;
    };
    for (const auto& [name, value] : key.values) {
        rc = RegSetValueExW(k.get(), wide(name).c_str(), 0, value.type,
                            reinterpret_cast<const BYTE*>(value.bytes.data()), static_cast<DWORD>(value.bytes.size()));
        if (rc != ERROR_SUCCESS) return undo({O::failed, system_error_text(static_cast<unsigned long>(rc))});
    }
    const auto back = save_registry_key(root, key.key);
    bool same = back && back->values.size() == key.values.size();
    for (std::size_t i = 0; same && i < key.values.size(); ++i)  // the listing order is the registry's
        same = std::any_of(back->values.begin(), back->values.end(), [&](const auto& v) {
            return v.first == key.values[i].first && v.second.type == key.values[i].second.type &&
                   v.second.bytes == key.values[i].second.bytes;
        });
    if (!same) return undo({O::failed, "the key " + key.key + " reads differently after writing it"});
    return {O::done, {}};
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

namespace {

// Where the Task Scheduler keeps a task's definition.
std::wstring task_file(const std::string& full_name) {
    wchar_t sys[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(sys, MAX_PATH);
    std::string rel = full_name;
    while (!rel.empty() && (rel.front() == '\\' || rel.front() == '/')) rel.erase(rel.begin());
    return std::wstring(sys, n) + L"\\Tasks\\" + wide(rel);
}

// schtasks takes a definition in UTF-16 with its byte-order mark on every
// version; the stored bytes may be UTF-8 (with or without a mark).
std::string as_utf16_definition(const std::string& bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE)
        return bytes;
    std::string_view text = bytes;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    const std::wstring w = wide(std::string(text));
    std::string out = "\xFF\xFE";
    out.append(reinterpret_cast<const char*>(w.data()), w.size() * sizeof(wchar_t));
    return out;
}

}  // namespace

std::optional<SavedTask> Win32Platform::save_scheduled_task(const std::string& full_name) {
    const auto bytes = text::read_bytes(std::filesystem::path(task_file(full_name)));
    if (!bytes) return std::nullopt;
    return SavedTask{*bytes, {}};
}

PutBack Win32Platform::restore_scheduled_task(const std::string& full_name, const SavedTask& task) {
    using O = PutBack::Outcome;
    const std::filesystem::path file(task_file(full_name));
    if (text::exists_no_follow(file)) return {O::conflict, "a task of that name is there now"};
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH) return {O::failed, system_error_text(GetLastError())};
    const auto definition = text::temporary_path_in(std::filesystem::path(std::wstring(temp, n)), "task");
    try {
        text::write_new_file(definition, as_utf16_definition(task.definition));
    } catch (const std::exception& e) {
        return {O::failed, e.what()};
    }
    // No /f: schtasks itself refuses to replace a task that appeared meanwhile.
    const ProcessOutput r = run_program(find_system_program(L"schtasks"),
                                        {"/create", "/tn", full_name, "/xml", narrow(definition.wstring())});
    text::remove_tree_no_follow(definition);
    if (!r.started) return {O::failed, r.error};
    if (r.exit_code != 0) {
        if (text::exists_no_follow(file)) return {O::conflict, "a task of that name is there now"};
        return {O::failed, "schtasks /create ended with exit code " + std::to_string(r.exit_code)};
    }
    if (!text::exists_no_follow(file)) return {O::failed, "the task is not registered after schtasks /create"};
    return {O::done, {}};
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

namespace {

// The console belongs to the user's shell, which goes on after us: its
// output code page is put back however the program ends, by returning from
// main, by exit, or by Ctrl+C or Ctrl+Break.
std::atomic<UINT> g_previous_output_cp{0};

void restore_output_cp() {
    const UINT cp = g_previous_output_cp.exchange(0);
    if (cp != 0) SetConsoleOutputCP(cp);
}

BOOL WINAPI restore_on_console_event(DWORD) {
    restore_output_cp();
    return FALSE;  // the default handling (ending the program) goes on
}

}  // namespace

void enable_utf8_stdout() {
    const UINT previous = GetConsoleOutputCP();  // 0 without a console
    if (previous != 0 && previous != CP_UTF8 && g_previous_output_cp.exchange(previous) == 0) {
        std::atexit(restore_output_cp);
        SetConsoleCtrlHandler(restore_on_console_event, TRUE);
    }
    SetConsoleOutputCP(CP_UTF8);
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace orvane
