// The anchors and the walk below them (Anchor.h).
//
// The walk is the one hardened tree removals settled on after the 2022
// races in standard libraries' remove_all (a symlink swapped in for a
// folder between its check and its removal): never hand a multi-step path
// to the system again once a step has been checked, but hold each folder
// open and name only one step relative to it. The calls relied on:
//   - openat(dir, step, O_PATH|O_DIRECTORY|O_NOFOLLOW) for each step, which
//     fails with ELOOP or ENOTDIR when the step is a link (the link is not
//     followed, even for a moment), and O_RDONLY in place of O_PATH for the
//     last folder, which is listed and flushed;
//   - fstatat(dir, step, AT_SYMLINK_NOFOLLOW) to say why a step failed;
//   - mkdirat(dir, step) for folders that are missing, opened right after
//     with the same O_NOFOLLOW open, so a link planted in between is refused.
// The callers (FileWrite*.cpp, ReadFile.cpp) then act with renameat2,
// unlinkat, openat, fstatat and mkdirat relative to the opened folder.

#include "text/Anchor.h"

#include "text/Files.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace orvane::text {
namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::filesystem::path> roots;  // one entry per hold; duplicates allowed
};

Registry& registry() {
    static Registry r;
    return r;
}

// Whether `p` is `root` or lies below it, by whole steps.
bool is_within(const std::filesystem::path& p, const std::filesystem::path& root) {
    auto a = p.begin();
    for (auto b = root.begin(); b != root.end(); ++b, ++a) {
        if (b->empty()) continue;  // a trailing separator
        if (a == p.end() || *a != *b) return false;
    }
    return true;
}

[[maybe_unused]] std::optional<std::filesystem::path> nearest_anchor(const std::filesystem::path& p) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::optional<std::filesystem::path> best;
    for (const auto& root : r.roots)
        if (is_within(p, root) &&
            (!best || std::distance(root.begin(), root.end()) > std::distance(best->begin(), best->end())))
            best = root;
    return best;
}

}  // namespace

AnchorHold hold_anchor(const std::filesystem::path& root) {
    std::error_code ec;
    std::vector<std::filesystem::path> forms;
    const auto given = std::filesystem::absolute(root, ec).lexically_normal();
    if (!ec && !given.empty()) forms.push_back(given);
    const auto real = std::filesystem::canonical(root, ec);
    if (!ec && std::find(forms.begin(), forms.end(), real) == forms.end()) forms.push_back(real);
    for (auto& f : forms) {
        // "/a/b/" and "/a/b" are one anchor.
        while (f.has_relative_path() && f.filename().empty()) f = f.parent_path();
    }
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.roots.insert(r.roots.end(), forms.begin(), forms.end());
    }
    return AnchorHold(static_cast<const void*>(new std::vector<std::filesystem::path>(forms)), [](const void* p) {
        const auto* held = static_cast<const std::vector<std::filesystem::path>*>(p);
        {
            Registry& r = registry();
            std::lock_guard<std::mutex> lock(r.mutex);
            for (const auto& f : *held) {
                const auto it = std::find(r.roots.begin(), r.roots.end(), f);
                if (it != r.roots.end()) r.roots.erase(it);
            }
        }
        delete held;
    });
}

#ifndef _WIN32

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// Says why opening `step` in `dir` failed with `e`.
void explain(int dir, const std::filesystem::path& step, const std::filesystem::path& shown, int e, ParentFolder& out) {
    out.error = e;
    out.failed_at = shown;
    if (e != ELOOP && e != ENOTDIR) return;
    struct stat st {};
    if (::fstatat(dir, step.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISLNK(st.st_mode)) {
        out.error = ELOOP;
        out.reason = kLinkOnTheWay;
    } else if (!S_ISDIR(st.st_mode)) {
        out.error = ENOTDIR;
        out.reason = "a step on the way is not a folder";
    }
}

// Opens `folder` itself for reading, walking from its anchor; with
// `create`, missing steps are made on the way.
UniqueFd walk(const std::filesystem::path& folder, bool create, ParentFolder& out) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(folder, ec).lexically_normal();
    if (ec) abs = folder.lexically_normal();
    while (abs.has_relative_path() && abs.filename().empty()) abs = abs.parent_path();
    const auto anchor = nearest_anchor(abs);
    if (!anchor) {
        if (create) std::filesystem::create_directories(abs, ec);
        UniqueFd fd(::open(abs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) {
            out.error = ec ? ec.value() : errno;
            out.failed_at = abs;
        }
        return fd;
    }
    out.anchored = true;
    UniqueFd dir(::open(anchor->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        out.error = errno;
        out.failed_at = *anchor;
        return dir;
    }
    std::vector<std::filesystem::path> steps;
    for (const auto& step : abs.lexically_relative(*anchor))
        if (!step.empty() && step != ".") steps.push_back(step);
    std::filesystem::path shown = *anchor;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& step = steps[i];
        shown /= step;
        if (step == "..") {
            out.error = EINVAL;
            out.failed_at = shown;
            return UniqueFd();
        }
        // Only the last folder is listed or flushed; the ones on the way need
        // no read permission, only to be passed through.
        const int mode = (i + 1 == steps.size() ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        UniqueFd next(::openat(dir.get(), step.c_str(), mode));
        if (!next && errno == ENOENT && create) {
            if (::mkdirat(dir.get(), step.c_str(), 0777) != 0 && errno != EEXIST) {
                out.error = errno;
                out.failed_at = shown;
                return UniqueFd();
            }
            next = UniqueFd(::openat(dir.get(), step.c_str(), mode));
        }
        if (!next) {
            explain(dir.get(), step, shown, errno, out);
            return UniqueFd();
        }
        dir = std::move(next);
    }
    return dir;
}

}  // namespace

ParentFolder open_parent(const std::filesystem::path& path) {
    ParentFolder out;
    std::filesystem::path p = path.lexically_normal();
    while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
    out.name = p.filename().native();
    if (out.name.empty() || out.name == "." || out.name == "..") {
        out.error = EINVAL;
        out.failed_at = path;
        return out;
    }
    const std::filesystem::path parent = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
    out.dir = walk(parent, false, out);
    return out;
}

int make_folders(const std::filesystem::path& folder, std::string* reason) {
    ParentFolder out;
    walk(folder, true, out);
    if (reason) *reason = out.reason;
    return out.error;
}

void create_folders(const std::filesystem::path& folder) {
    std::string reason;
    if (const int e = make_folders(folder, &reason)) throw FileError("cannot create", folder, e, reason);
}

#else

void create_folders(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw FileError("cannot create", folder, ec.value());
}

#endif

}  // namespace orvane::text
