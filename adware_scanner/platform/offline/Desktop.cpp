// Desktop facilities on Linux: elevated means running as root, and the
// relaunch goes through pkexec where it exists.

#include "platform/offline/OfflinePlatform.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

extern char** environ;

namespace orvane {
namespace {

std::string find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t i = 0;
    while (i <= dirs.size()) {
        std::size_t j = dirs.find(':', i);
        if (j == std::string::npos) j = dirs.size();
        const std::string dir = dirs.substr(i, j - i);
        i = j + 1;
        if (dir.empty() || dir[0] != '/') continue;  // never the current directory
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// Starts a program without waiting for it.
bool spawn_detached(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0;
}

}  // namespace

bool OfflinePlatform::is_admin() { return ::geteuid() == 0; }

void OfflinePlatform::set_dpi_awareness() {}

OpResult OfflinePlatform::relaunch_elevated() {
    const std::string pkexec = find_on_path("pkexec");
    if (pkexec.empty()) return {false, "pkexec is not installed; start Orvane as root (sudo) instead"};
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {false, ec.message()};
    if (!spawn_detached({pkexec, exe.string()})) return {false, "pkexec could not be started"};
    return {true, {}};
}

bool OfflinePlatform::open_folder(const std::string& windows_path) {
    const auto folder = to_native(windows_path);
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return false;
    const std::string opener = find_on_path("xdg-open");
    if (opener.empty()) return false;
    return spawn_detached({opener, folder.string()});
}

void OfflinePlatform::beep() {}

}  // namespace orvane
