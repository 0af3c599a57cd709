#include "detectors/BrowserInUse.h"

#include "AdwareScanner.h"
#include "text/NativeName.h"
#include "text/WinPath.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
// after windows.h, which it needs
#include <restartmanager.h>
#else
#include <unistd.h>
#include <cerrno>
#include <csignal>
#endif

namespace orvane::detect {

std::string user_data_of_preferences(const std::string& pref_path) {
    return text::win_parent(text::win_parent(pref_path));
}

std::string user_data_of_extension_root(const std::string& ext_root) {
    // ...\User Data\<profile>\Extensions\<id>
    return text::win_parent(text::win_parent(text::win_parent(ext_root)));
}

namespace {

#ifdef _WIN32
std::optional<std::string> lockfile_held(const std::filesystem::path& folder) {
    const auto lockfile = folder / L"lockfile";
    HANDLE h = CreateFileW(lockfile.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return std::nullopt;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    // A sharing violation is the browser; a refusal we cannot explain may be
    // one too, and guessing "not running" would make the purge claim too much.
    return error == ERROR_SHARING_VIOLATION ? std::string("lockfile 사용 중") : std::string("lockfile 확인 불가");
}
// The processes that hold the lockfile open, as the Restart Manager sees them.
std::vector<DWORD> lockfile_holders(const std::filesystem::path& folder) {
    std::vector<DWORD> holders;
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (RmStartSession(&session, 0, key) != ERROR_SUCCESS) return holders;
    const std::wstring lockfile = (folder / L"lockfile").wstring();
    LPCWSTR files[] = {lockfile.c_str()};
    if (RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
        std::vector<RM_PROCESS_INFO> info(16);
        for (int attempt = 0; attempt < 4; ++attempt) {
            UINT needed = 0, count = static_cast<UINT>(info.size());
            DWORD reasons = 0;
            const DWORD rc = RmGetList(session, &needed, &count, info.data(), &reasons);
            if (rc == ERROR_MORE_DATA) {
                info.resize(needed + 4);
                continue;
            }
            if (rc == ERROR_SUCCESS)
                for (UINT i = 0; i < count; ++i) holders.push_back(info[i].Process.dwProcessId);
            break;
        }
    }
    RmEndSession(session);
    return holders;
}

// The program file name of a process ("chrome.exe"); empty when it cannot be had.
std::string program_of(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return {};
    std::wstring image(32768, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    const bool ok = QueryFullProcessImageNameW(process, 0, image.data(), &size);
    CloseHandle(process);
    if (!ok) return {};
    image.resize(size);
    return text::from_native_name(std::filesystem::path(image).filename());
}

BOOL CALLBACK close_window_of(HWND window, LPARAM param) {
    const auto& pids = *reinterpret_cast<const std::vector<DWORD>*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (std::find(pids.begin(), pids.end(), pid) != pids.end() && IsWindowVisible(window) &&
        GetWindow(window, GW_OWNER) == nullptr)
        PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

std::optional<std::string> ask_to_close(const std::filesystem::path& folder) {
    if (!lockfile_held(folder)) return std::nullopt;
    // The lockfile lies on a disk the adware can write, and whatever else
    // holds it open (a backup or security program) is not ours to close.
    std::vector<DWORD> pids;
    std::string others;
    for (const DWORD pid : lockfile_holders(folder)) {
        const std::string program = program_of(pid);
        if (is_browser_program(program))
            pids.push_back(pid);
        else
            others += (others.empty() ? "" : ", ") + (program.empty() ? "PID " + std::to_string(pid) : program);
    }
    if (pids.empty())
        return others.empty() ? std::string("lockfile: 사용 중인 브라우저 프로세스를 찾을 수 없습니다")
                              : "lockfile: 브라우저가 아닌 프로그램이 사용 중입니다 (" + others + ")";
    EnumWindows(close_window_of, reinterpret_cast<LPARAM>(&pids));
    return std::nullopt;
}
#else
// Whether process `pid` was started with --user-data-dir naming `folder`
// (a relative name counts from the process's own working folder).
bool started_on(long pid, const std::filesystem::path& folder) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream in(proc + "/cmdline", std::ios::binary);
    if (!in) return false;
    std::string cmdline(1 << 20, '\0');  // far longer than any command line
    in.read(cmdline.data(), static_cast<std::streamsize>(cmdline.size()));
    cmdline.resize(static_cast<std::size_t>(in.gcount()));
    const std::string switch_name = "--user-data-dir=";
    for (std::size_t at = 0; at < cmdline.size();) {
        const auto end = std::min(cmdline.find('\0', at), cmdline.size());
        const std::string arg = cmdline.substr(at, end - at);
        at = end + 1;
        if (arg.rfind(switch_name, 0) != 0) continue;
        std::filesystem::path named = arg.substr(switch_name.size());
        if (named.is_relative()) named = std::filesystem::path(proc) / "cwd" / named;
        std::error_code ec;
        if (std::filesystem::equivalent(named, folder, ec)) return true;
    }
    return false;
}

// A process that has ended but whose parent has not collected it yet (a
// zombie) still answers kill(pid, 0); it holds nothing any more.
bool ended_unreaped(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return false;
    const auto close = stat.rfind(')');  // the name in parentheses may hold anything
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// The process of this machine that holds `folder`, as its "SingletonLock"
// (a link to "<host name>-<process id>") says; 0 when none does. The folder
// lies on a mounted volume, so no browser of the system it came from can be
// running: only a live process of this machine started on this very folder
// holds it. A plain file, a link naming another host or a process that is
// gone or was started for something else is left over (by a crash, another
// machine, or the adware) and must not block a purge for ever.
long singleton_lock_holder(const std::filesystem::path& folder) {
    std::error_code ec;
    const auto lock = folder / "SingletonLock";
    if (std::filesystem::symlink_status(lock, ec).type() != std::filesystem::file_type::symlink || ec) return 0;
    const std::string target = std::filesystem::read_symlink(lock, ec).string();
    const auto dash = target.rfind('-');
    if (ec || dash == std::string::npos) return 0;
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || target.substr(0, dash) != host) return 0;
    long pid = 0;
    try {
        std::size_t used = 0;
        pid = std::stol(target.substr(dash + 1), &used);
        if (used != target.size() - dash - 1 || pid <= 0) return 0;
    } catch (const std::exception&) {
        return 0;
    }
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return 0;
    if (ended_unreaped(pid) || !started_on(pid, folder)) return 0;
    return pid;
}

std::optional<std::string> singleton_lock_held(const std::filesystem::path& folder) {
    const long pid = singleton_lock_holder(folder);
    if (pid == 0) return std::nullopt;
    return "SingletonLock (PID " + std::to_string(pid) + ")";
}

std::optional<std::string> ask_to_close(const std::filesystem::path& folder) {
    const long pid = singleton_lock_holder(folder);
    if (pid == 0) return std::nullopt;
    if (kill(static_cast<pid_t>(pid), SIGTERM) != 0)
        return "SingletonLock (PID " + std::to_string(pid) + "): " + std::strerror(errno);
    return std::nullopt;
}
#endif

}  // namespace

std::optional<std::string> browser_using(const AdwareScanner& scanner, const std::string& user_data_dir) {
    if (user_data_dir.empty()) return std::nullopt;
    const auto folder = scanner.native(user_data_dir);
    if (folder.empty()) return std::nullopt;
#ifdef _WIN32
    return lockfile_held(folder);
#else
    return singleton_lock_held(folder);
#endif
}

std::vector<std::string> user_data_dirs_of(const std::vector<ThreatItem>& items) {
    std::vector<std::string> out;
    for (const auto& t : items) {
        std::string dir;
        const Json& raw = t.raw_data;
        auto text = [&raw](const char* key) {
            const auto it = raw.find(key);
            return it != raw.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        if (t.category == category::kBrowserNotification) {
            dir = user_data_of_preferences(text("pref_path"));
        } else if (t.category == category::kBrowserSetting && !text("profile_path").empty()) {
            // A start page or search engine, or an extension that overrides them.
            dir = text::win_parent(text("profile_path"));
        } else if (t.category == category::kBrowserExtension) {
            dir = text("user_data_dir");
            if (dir.empty())
                dir = user_data_of_extension_root(text("ext_root").empty() ? text("ext_path") : text("ext_root"));
        }
        if (!dir.empty() &&
            std::none_of(out.begin(), out.end(), [&](const auto& d) { return text::iequals_ascii(d, dir); }))
            out.push_back(dir);
    }
    return out;
}

bool is_browser_program(std::string_view file_name) {
    static constexpr std::string_view kPrograms[] = {"chrome.exe", "msedge.exe", "whale.exe", "brave.exe"};
    return std::any_of(std::begin(kPrograms), std::end(kPrograms),
                       [&](std::string_view p) { return text::iequals_ascii(file_name, p); });
}

std::optional<std::string> request_browser_close(const AdwareScanner& scanner, const std::string& user_data_dir) {
    if (!browser_using(scanner, user_data_dir)) return std::nullopt;
    return ask_to_close(scanner.native(user_data_dir));
}

std::optional<std::string> close_browser(const AdwareScanner& scanner, const std::string& user_data_dir,
                                         std::chrono::milliseconds wait) {
    if (const auto why = request_browser_close(scanner, user_data_dir)) return why;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        auto why = browser_using(scanner, user_data_dir);
        if (!why) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) return why;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

}  // namespace orvane::detect
