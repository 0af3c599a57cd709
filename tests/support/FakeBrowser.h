#pragma once
// A stand-in for a browser running on this machine (POSIX): a process
// started with --user-data-dir on a folder, whose SingletonLock names it, as
// Chromium's does. SIGTERM ends it; a thread reaps it so that it does not
// linger as a zombie.

#ifndef _WIN32

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane::testing {

inline std::string this_host() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

class FakeBrowserProcess {
public:
    explicit FakeBrowserProcess(const std::string& user_data_arg) {
        const std::string arg = "--user-data-dir=" + user_data_arg;
        pid_ = fork();
        if (pid_ == 0) {
            // A group of its own, and none of the test's output: the shell's
            // `sleep` outlives a kill of the shell alone, and holding the
            // test's output it kept ctest waiting for its whole minute.
            setpgid(0, 0);
            const int null = open("/dev/null", O_RDWR);
            if (null >= 0)
                for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
            execl("/bin/sh", "sh", "-c", "sleep 60", "browser", arg.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid_ > 0) setpgid(pid_, pid_);
        reaper_ = std::thread([this] {
            int status = 0;
            waitpid(pid_, &status, 0);
            signalled_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        });
        // The child names its own command line only once it has exec'd.
        for (int i = 0; i < 100; ++i) {
            std::ifstream in("/proc/" + std::to_string(pid_) + "/cmdline");
            std::string cmd((std::istreambuf_iterator<char>(in)), {});
            if (cmd.find("--user-data-dir=") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~FakeBrowserProcess() {
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
        }
        if (reaper_.joinable()) reaper_.join();
    }
    FakeBrowserProcess(const FakeBrowserProcess&) = delete;
    FakeBrowserProcess& operator=(const FakeBrowserProcess&) = delete;
    pid_t pid() const { return pid_; }
    bool alive() const { return kill(pid_, 0) == 0 && signalled_ == 0; }
    // The signal that ended it, once it has ended (the reaper has then
    // recorded it: the process may be gone a moment before that).
    int ended_by() {
        if (reaper_.joinable()) reaper_.join();
        return signalled_;
    }

private:
    pid_t pid_ = 0;
    std::thread reaper_;
    std::atomic<int> signalled_{0};
};

// A browser of this machine holding `user_data`: started on it, named by
// its SingletonLock, for as long as this object lives.
class BrowserHoldingFolder {
public:
    explicit BrowserHoldingFolder(const std::filesystem::path& user_data)
        : process_(user_data.string()), link_(user_data / "SingletonLock") {
        std::filesystem::create_symlink(this_host() + "-" + std::to_string(process_.pid()), link_);
    }
    ~BrowserHoldingFolder() {
        std::error_code ec;
        std::filesystem::remove(link_, ec);
    }
    FakeBrowserProcess& process() { return process_; }

private:
    FakeBrowserProcess process_;
    std::filesystem::path link_;
};

}  // namespace orvane::testing

#endif
