#pragma once
// What the purge tests on a real volume share: the offline backend with the
// program folder put where the test wants it, a child process for faults
// that must not reach the test process (file-size limits, mounts in a
// mount namespace of its own), and fingerprints of folder trees.

#include "AdwareScanner.h"
#include "platform/offline/OfflinePlatform.h"
#include "text/Json.h"
#include "text/NativeName.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

namespace orvane::testing {

// The offline backend whose program folder (backup, quarantine,
// signatures) is `program`, and whose update server answers `remote` and,
// for its signature file, `remote_signature`.
class ProgramFolderPlatform : public OfflinePlatform {
public:
    ProgramFolderPlatform(OfflineConfig config, std::filesystem::path program, std::string remote = {},
                          std::string remote_signature = {})
        : OfflinePlatform(std::move(config)),
          program_(std::move(program)),
          remote_(std::move(remote)),
          remote_signature_(std::move(remote_signature)) {}
    std::string executable_dir() override { return windows_path_of_local(program_); }
    std::string resource_dir() override { return executable_dir(); }
    using OfflinePlatform::http_get;
    HttpResponse http_get(const std::string& url, const std::vector<std::pair<std::string, std::string>>&, int,
                          const HttpLimits&) override {
        if (url.size() > 4 && url.compare(url.size() - 4, 4, ".sig") == 0) return {true, {}, 200, remote_signature_};
        return {true, {}, 200, remote_};
    }

private:
    std::filesystem::path program_;
    std::string remote_;
    std::string remote_signature_;
};

inline OfflineConfig volume_config(const std::filesystem::path& volume) {
    OfflineConfig c;
    c.volume = volume;
    c.user = "kim";
    return c;
}

// Every file below `root` (links as their target text), by relative path.
inline std::map<std::string, std::string> fingerprint(const std::filesystem::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != decltype(it)();
         it.increment(ec)) {
        const auto rel = text::from_native_name(it->path().lexically_relative(root));
        std::error_code type_ec;
        if (it->is_symlink(type_ec)) {
            out[rel] = "-> " + std::filesystem::read_symlink(it->path(), type_ec).string();
        } else if (it->is_regular_file(type_ec)) {
            std::ifstream in(it->path(), std::ios::binary);
            out[rel] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else {
            out[rel] = "<folder>";
        }
    }
    return out;
}

// Names below `root` that a write left behind.
inline std::vector<std::string> leftovers(const std::filesystem::path& root) {
    std::vector<std::string> out;
    for (const auto& [rel, content] : fingerprint(root))
        if (rel.find(".orvane-") != std::string::npos) out.push_back(rel);
    return out;
}

// Runs `body` in a forked child and returns what it returned; a child that
// does not answer within `limit` is killed and reported.
inline Json run_in_child(const std::function<Json()>& body, std::chrono::seconds limit = std::chrono::seconds(20)) {
    int fds[2];
    if (::pipe(fds) != 0) return Json{{"failed", "pipe"}};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        try {
            out = body().dump();
        } catch (const std::exception& e) {
            out = Json{{"failed", e.what()}}.dump();
        }
        for (std::size_t at = 0; at < out.size();) {
            const ssize_t n = ::write(fds[1], out.data() + at, out.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool timed_out = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[65536];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (timed_out) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (timed_out) return Json{{"failed", "the child did not finish in time"}};
    try {
        return Json::parse(got);
    } catch (const std::exception&) {
        return Json{{"failed", "the child ended without an answer (status " + std::to_string(status) + ")"}};
    }
}

// In a child: a mount namespace of its own, so that mounts vanish with it.
// False where this process may not mount (not root).
inline bool private_mounts() {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

inline bool mount_tmpfs(const std::filesystem::path& at, const std::string& size) {
    std::filesystem::create_directories(at);
    return ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
}

// Fills the file system of `folder` to the last byte.
inline void fill_up(const std::filesystem::path& folder) {
    const int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;
    const std::string chunk(64 * 1024, 'f');
    std::size_t size = chunk.size();
    for (;;) {
        const ssize_t n = ::write(fd, chunk.data(), size);
        if (n > 0) continue;
        if (size == 1) break;
        size = 1;  // the last blocks, byte by byte
    }
    ::close(fd);
}

}  // namespace orvane::testing
