// Desktop facilities on Linux: elevated means running as root, and the
// relaunch goes through pkexec where it exists.
//
// pkexec shows the administrator prompt and, once the user agrees, turns
// itself into the program it was given; declined, it exits 126. Its start
// therefore says nothing, so the relaunch waits for the new instance to
// report through a named pipe that its window is up (the program's main
// writes one byte to the pipe named by ORVANE_RELAUNCH_READY), or for
// pkexec (or the instance it became) to end first, which is a failure.
// pkexec hands the new instance a bare environment, so what it needs (the
// display, the volume and drive settings) is passed through `env`.

#include "platform/offline/OfflinePlatform.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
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

// Starts a program without waiting for it; 0 when it could not be started.
pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : 0;
}

// Collects the child's exit whenever it comes, so it never lingers as a
// zombie while this program runs.
void reap_later(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// The child's exit status if it has ended (and is reaped), else nothing.
std::optional<int> ended(pid_t pid) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return 0;  // not our child any more: nothing to wait for
    return std::nullopt;
}

std::string describe_exit(int status, const std::string& program) {
    if (WIFSIGNALED(status)) return program + " was ended by signal " + std::to_string(WTERMSIG(status));
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 126) return "the administrator prompt was dismissed (" + program + " exit 126)";
    if (code == 127) return "not authorized, or the password was wrong (" + program + " exit 127)";
    return "the new instance did not start (" + program + " exit " + std::to_string(code) + ")";
}

// The environment the new instance needs, as `env` arguments. Paths are
// made absolute: pkexec starts the program in another working directory.
std::vector<std::string> kept_environment() {
    std::vector<std::string> out;
    for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "QT_QPA_PLATFORM"}) {
        if (const char* v = std::getenv(name)) out.push_back(std::string(name) + "=" + v);
    }
    if (!std::getenv("XAUTHORITY")) {
        // The X server's cookie sits in the user's home, which root's
        // environment does not point at.
        const char* home = std::getenv("HOME");
        std::error_code ec;
        if (home && std::filesystem::exists(std::filesystem::path(home) / ".Xauthority", ec))
            out.push_back("XAUTHORITY=" + (std::filesystem::path(home) / ".Xauthority").string());
    }
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq == std::string::npos || entry.rfind("ORVANE_", 0) != 0) continue;
        const std::string name = entry.substr(0, eq);
        std::string value = entry.substr(eq + 1);
        if (name == "ORVANE_RELAUNCH_READY") continue;
        const bool is_path = name == "ORVANE_VOLUME" || (name.size() == 14 && name.rfind("ORVANE_DRIVE_", 0) == 0);
        std::error_code ec;
        if (is_path && !value.empty()) {
            const auto abs = std::filesystem::absolute(value, ec);
            if (!ec) value = abs.string();
        }
        out.push_back(name + "=" + value);
    }
    return out;
}

// A private folder holding the named pipe; removed with everything in it.
struct ReadyPipe {
    std::string dir, path;
    int read_fd = -1, keep_fd = -1;
    ReadyPipe() {
        char tmpl[] = "/tmp/orvane-relaunch-XXXXXX";
        if (!::mkdtemp(tmpl)) return;
        dir = tmpl;
        const std::string p = dir + "/ready";
        if (::mkfifo(p.c_str(), 0600) != 0) return;
        path = p;
        read_fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // Held open for writing too, so the pipe never reads as hung up
        // before the new instance has written.
        keep_fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~ReadyPipe() {
        if (read_fd >= 0) ::close(read_fd);
        if (keep_fd >= 0) ::close(keep_fd);
        if (!path.empty()) ::unlink(path.c_str());
        if (!dir.empty()) ::rmdir(dir.c_str());
    }
    bool ok() const { return read_fd >= 0 && keep_fd >= 0; }
    bool signalled(int wait_ms) const {
        pollfd p{read_fd, POLLIN, 0};
        if (::poll(&p, 1, wait_ms) <= 0 || !(p.revents & POLLIN)) return false;
        char byte = 0;
        return ::read(read_fd, &byte, 1) == 1;
    }
};

// How long a user may take over the administrator prompt.
constexpr auto kPromptLimit = std::chrono::minutes(3);
// How long a folder opener may take to say it failed.
constexpr auto kOpenerLimit = std::chrono::milliseconds(1500);

}  // namespace

bool OfflinePlatform::is_admin() { return ::geteuid() == 0; }

void OfflinePlatform::set_dpi_awareness() {}

OpResult OfflinePlatform::relaunch_elevated() {
    const std::string pkexec = find_on_path("pkexec");
    if (pkexec.empty()) return {false, "pkexec is not installed; start Orvane as root (sudo) instead"};
    const std::string env = find_on_path("env");
    if (env.empty()) return {false, "env is not installed"};
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {false, ec.message()};
    ReadyPipe ready;
    if (!ready.ok()) return {false, std::string("cannot create the start-up pipe: ") + std::strerror(errno)};

    std::vector<std::string> args = {pkexec, env};
    for (auto& v : kept_environment()) args.push_back(std::move(v));
    args.push_back("ORVANE_RELAUNCH_READY=" + ready.path);
    args.push_back(exe.string());
    const pid_t pid = spawn(args);
    if (pid == 0) return {false, "pkexec could not be started"};

    const auto deadline = std::chrono::steady_clock::now() + kPromptLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready.signalled(100)) {
            reap_later(pid);
            return {true, {}};
        }
        if (const auto status = ended(pid)) {
            if (ready.signalled(0)) return {true, {}};  // it reported, then ended
            return {false, describe_exit(*status, "pkexec")};
        }
    }
    reap_later(pid);
    return {false, "no answer to the administrator prompt within 3 minutes"};
}

bool OfflinePlatform::open_folder(const std::string& windows_path) {
    const auto folder = own_file_native(windows_path);  // only ever the program's own folder
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return false;
    const std::string opener = find_on_path("xdg-open");
    if (opener.empty()) return false;
    const pid_t pid = spawn({opener, folder.string()});
    if (pid == 0) return false;
    // xdg-open fails at once where no file manager is installed; one that
    // keeps running has handed the folder to something that shows it.
    const auto deadline = std::chrono::steady_clock::now() + kOpenerLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (const auto status = ended(pid)) return WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reap_later(pid);
    return true;
}

void OfflinePlatform::beep() {}

}  // namespace orvane
