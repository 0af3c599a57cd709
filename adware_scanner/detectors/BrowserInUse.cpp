#include "detectors/BrowserInUse.h"

#include "AdwareScanner.h"
#include "text/WinPath.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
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
#else
// "SingletonLock" is a link to "<host name>-<process id>" of the browser
// that holds the folder.
std::optional<std::string> singleton_lock_held(const std::filesystem::path& folder) {
    std::error_code ec;
    const auto lock = folder / "SingletonLock";
    const auto status = std::filesystem::symlink_status(lock, ec);
    if (ec || status.type() == std::filesystem::file_type::not_found) return std::nullopt;
    if (status.type() != std::filesystem::file_type::symlink) return std::string("SingletonLock");
    const std::string target = std::filesystem::read_symlink(lock, ec).string();
    const auto dash = target.rfind('-');
    if (ec || dash == std::string::npos) return std::string("SingletonLock");
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || target.substr(0, dash) != host) return std::string("SingletonLock");
    long pid = 0;
    try {
        std::size_t used = 0;
        pid = std::stol(target.substr(dash + 1), &used);
        if (used != target.size() - dash - 1 || pid <= 0) return std::string("SingletonLock");
    } catch (const std::exception&) {
        return std::string("SingletonLock");
    }
    // Only a process of this machine that is certainly gone makes it stale.
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return std::nullopt;
    return "SingletonLock (PID " + std::to_string(pid) + ")";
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

}  // namespace orvane::detect
