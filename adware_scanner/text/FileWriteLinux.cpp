// The Linux half of Files.h. No change is made through a path string that
// the system would resolve again: the folder that holds the target is
// opened once by walking from its anchor (Anchor.h), and every call after
// that names one step relative to that open folder (openat, fstatat,
// renameat2 with RENAME_NOREPLACE, linkat, mkdirat, unlinkat). Inside a
// tree being copied or removed the same holds one level down at a time:
// each folder is opened with O_NOFOLLOW, checked to be the one that was
// listed (device and inode), and its entries are handled relative to it.
// A link met anywhere is acted on as the link itself, never followed.

#include "text/Anchor.h"
#include "text/FileWriteDetail.h"
#include "text/Files.h"
#include "text/NativeName.h"

#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace orvane::text {

using detail::CopyFailure;
using detail::folder_of;
using detail::kMaxDepth;
using detail::temporary_name;

namespace {

int write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int close_checked(UniqueFd& fd) { return ::close(fd.release()) == 0 ? 0 : errno; }

// The mode new files get from this process (what the umask leaves of 0666),
// read without changing the umask, which other threads may rely on.
mode_t default_file_mode() {
    FILE* f = std::fopen("/proc/self/status", "re");
    mode_t mask = 022;
    if (f) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            unsigned m = 0;
            if (std::sscanf(line, "Umask: %o", &m) == 1) {
                mask = static_cast<mode_t>(m);
                break;
            }
        }
        std::fclose(f);
    }
    return 0666 & ~mask;
}

int flush_folder_fd(int dir) {
    if (::fsync(dir) == 0) return 0;
    // Some file systems cannot flush a folder; their renames are as durable
    // as they get.
    return (errno == EINVAL || errno == EROFS || errno == ENOTSUP) ? 0 : errno;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The words for a walk that stopped: the program's own reason with the
// step it stopped at, or empty for the system's message.
std::string walk_reason(const ParentFolder& p) {
    return p.reason.empty() ? std::string() : p.reason + " (" + from_native_name(p.failed_at) + ")";
}

ParentFolder parent_or_throw(const char* action, const std::filesystem::path& path) {
    ParentFolder p = open_parent(path);
    if (p.error) throw FileError(action, path, p.error, walk_reason(p));
    return p;
}

// A path through which a library that only takes file names reaches an
// entry of an open folder without the folder's path being resolved again.
std::filesystem::path through_fd(int dir, const std::string& name) {
    return std::filesystem::path("/proc/self/fd/" + std::to_string(dir)) / name;
}

// renameat2 with RENAME_NOREPLACE, or the same promise on file systems
// without it (FUSE ones among them): the name is taken first with a call
// that refuses to replace, then the rename replaces only what was just made.
int rename_at_no_replace(int from_dir, const char* from, int to_dir, const char* to) {
    if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    struct stat st {};
    if (::fstatat(from_dir, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISDIR(st.st_mode)) {
        if (::mkdirat(to_dir, to, 0700) != 0) return errno;
        if (::renameat(from_dir, from, to_dir, to) != 0) {
            const int e = errno;
            ::unlinkat(to_dir, to, AT_REMOVEDIR);
            return e;
        }
        return 0;
    }
    if (::linkat(from_dir, from, to_dir, to, 0) == 0) {
        if (::unlinkat(from_dir, from, 0) != 0) {
            const int e = errno;
            ::unlinkat(to_dir, to, 0);
            return e;
        }
        return 0;
    }
    if (errno == EEXIST || errno == ENOENT || errno == EXDEV) return errno;
    const int placeholder = ::openat(to_dir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (placeholder < 0) return errno;
    ::close(placeholder);
    if (::renameat(from_dir, from, to_dir, to) != 0) {
        const int e = errno;
        ::unlinkat(to_dir, to, 0);
        return e;
    }
    return 0;
}

// Flushes the new file `temporary` in `dir`, gives it the target's mode and
// owner (or the process's default mode for a new target) and renames it
// over the target, all relative to the open folder.
void finish_replacement(int dir, const std::string& temporary, const std::string& name,
                        const std::filesystem::path& target, const struct stat* old) {
    UniqueFd fd(::openat(dir, temporary.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) throw FileError("cannot write", target, errno);
    struct stat now {};
    if (::fstat(fd.get(), &now) != 0) throw FileError("cannot write", target, errno);
    if (!S_ISREG(now.st_mode)) throw FileError("cannot write", target, EINVAL, "the new file was replaced");
    const mode_t want = old ? (old->st_mode & 07777) : default_file_mode();
    if (old && (now.st_uid != old->st_uid || now.st_gid != old->st_gid) &&
        ::fchown(fd.get(), old->st_uid, old->st_gid) != 0)
        throw FileError("cannot give the new file the owner of", target, errno);
    if ((now.st_mode & 07777) != want && ::fchmod(fd.get(), want) != 0)
        throw FileError("cannot give the new file the mode of", target, errno);
    if (::fsync(fd.get()) != 0) throw FileError("cannot write", target, errno);
    if (const int e = close_checked(fd)) throw FileError("cannot write", target, e);
    if (::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) throw FileError("cannot replace", target, errno);
}

void copy_file_at(int src_dir, const char* name, int dst_dir, const char* dst_name, const struct stat& st,
                  const std::filesystem::path& shown, struct stat* made) {
    // O_NONBLOCK: should a pipe have taken the file's place since it was
    // listed, opening it must not wait for a writer.
    UniqueFd in(::openat(src_dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in) throw CopyFailure{"cannot read", shown, errno, {}};
    struct stat now {};
    if (::fstat(in.get(), &now) != 0) throw CopyFailure{"cannot read", shown, errno, {}};
    if (!S_ISREG(now.st_mode) || !same_file(now, st))
        throw CopyFailure{"cannot copy", shown, 0, "it changed while it was being copied"};
    UniqueFd out(::openat(dst_dir, dst_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) throw CopyFailure{"cannot create the copy of", shown, errno, {}};
    if (made) ::fstat(out.get(), made);
    std::string buf(1 << 16, '\0');
    for (;;) {
        const ssize_t n = ::read(in.get(), buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw CopyFailure{"cannot read", shown, errno, {}};
        }
        if (n == 0) break;
        if (const int e = write_all(out.get(), buf.data(), static_cast<std::size_t>(n)))
            throw CopyFailure{"cannot write the copy of", shown, e, {}};
    }
    if (::fchmod(out.get(), st.st_mode & 0777) != 0) throw CopyFailure{"cannot write the copy of", shown, errno, {}};
    if (::fsync(out.get()) != 0) throw CopyFailure{"cannot write the copy of", shown, errno, {}};
    if (const int e = close_checked(out)) throw CopyFailure{"cannot write the copy of", shown, e, {}};
}

// The names in an open folder, "." and ".." left out.
int list_names(int dir, std::vector<std::string>& names) {
    const int listing = ::dup(dir);
    DIR* d = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!d) {
        const int e = errno;
        if (listing >= 0) ::close(listing);
        return e;
    }
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e) {
            error = errno;
            break;
        }
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    ::closedir(d);
    return error;
}

// Copies the entry `name` of `src_dir` to `dst_name` in `dst_dir`; with
// `expect`, only while it is that file. `made`, when given, learns what the
// copy created there, the moment it did.
void copy_at(int src_dir, const char* name, int dst_dir, const char* dst_name, const std::filesystem::path& shown,
             int depth, const struct stat* expect, struct stat* made) {
    struct stat st {};
    if (::fstatat(src_dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) throw CopyFailure{"cannot read", shown, errno, {}};
    if (expect && !same_file(st, *expect))
        throw CopyFailure{"cannot copy", shown, 0, "it was replaced while it was being copied"};
    if (S_ISLNK(st.st_mode)) {
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
        const ssize_t n = ::readlinkat(src_dir, name, target.data(), target.size());
        if (n < 0) throw CopyFailure{"cannot read the link", shown, errno, {}};
        target.resize(static_cast<std::size_t>(n));
        if (::symlinkat(target.c_str(), dst_dir, dst_name) != 0)
            throw CopyFailure{"cannot create the copy of the link", shown, errno, {}};
        if (made) ::fstatat(dst_dir, dst_name, made, AT_SYMLINK_NOFOLLOW);
        return;
    }
    if (S_ISREG(st.st_mode)) return copy_file_at(src_dir, name, dst_dir, dst_name, st, shown, made);
    if (!S_ISDIR(st.st_mode)) return;  // pipes, sockets and devices hold no content to keep
    if (depth > kMaxDepth) throw CopyFailure{"cannot copy", shown, ELOOP, "folders nested too deep"};
    UniqueFd src(::openat(src_dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!src) throw CopyFailure{"cannot read the folder", shown, errno, {}};
    struct stat opened {};
    if (::fstat(src.get(), &opened) != 0) throw CopyFailure{"cannot read the folder", shown, errno, {}};
    if (!same_file(opened, st)) throw CopyFailure{"cannot copy", shown, 0, "it changed while it was being copied"};
    if (::mkdirat(dst_dir, dst_name, 0700) != 0) throw CopyFailure{"cannot create the copy of", shown, errno, {}};
    // What was made is known from here on, and only that is written into.
    struct stat created {};
    if (::fstatat(dst_dir, dst_name, &created, AT_SYMLINK_NOFOLLOW) != 0)
        throw CopyFailure{"cannot create the copy of", shown, errno, {}};
    if (made) *made = created;
    UniqueFd dst(::openat(dst_dir, dst_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dst) throw CopyFailure{"cannot create the copy of", shown, errno, {}};
    struct stat opened_copy {};
    if (::fstat(dst.get(), &opened_copy) != 0) throw CopyFailure{"cannot create the copy of", shown, errno, {}};
    if (!same_file(opened_copy, created))
        throw CopyFailure{"cannot copy", shown, 0, "its copy was replaced while it was being made"};
    std::vector<std::string> names;
    if (const int e = list_names(src.get(), names)) throw CopyFailure{"cannot read the folder", shown, e, {}};
    for (const auto& n : names)
        copy_at(src.get(), n.c_str(), dst.get(), n.c_str(), shown / n, depth + 1, nullptr, nullptr);
    if (::fchmod(dst.get(), st.st_mode & 0777) != 0) throw CopyFailure{"cannot create the copy of", shown, errno, {}};
    if (const int e = flush_folder_fd(dst.get())) throw CopyFailure{"cannot write the copy of", shown, e, {}};
}

// Removes `name` in `dir` and all below it. Every entry is checked, just
// before it goes, to be the one that was looked at (device and inode); with
// `expect`, the top must also be that file, so a tree swapped in since it
// was copied is left alone.
RemoveOutcome remove_at(int dir, const char* name, const std::filesystem::path& shown, int depth,
                        const struct stat* expect) {
    RemoveOutcome out;
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) out = {errno, false, shown, {}};
        return out;
    }
    if (expect && !same_file(st, *expect))
        return {ESTALE, false, shown, "something else took its place while it was being moved"};
    const auto still_same = [&]() {
        struct stat again {};
        return ::fstatat(dir, name, &again, AT_SYMLINK_NOFOLLOW) == 0 && same_file(again, st);
    };
    if (S_ISDIR(st.st_mode)) {
        if (depth > kMaxDepth) return {ELOOP, false, shown, "folders nested too deep"};
        UniqueFd sub(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) return {errno, false, shown, {}};
        struct stat opened {};
        if (::fstat(sub.get(), &opened) != 0) return {errno, false, shown, {}};
        if (!same_file(opened, st)) return {ESTALE, false, shown, "it changed while it was being removed"};
        std::vector<std::string> names;
        if (const int e = list_names(sub.get(), names)) return {e, false, shown, {}};
        for (const auto& n : names) {
            const RemoveOutcome inner = remove_at(sub.get(), n.c_str(), shown / n, depth + 1, nullptr);
            out.removed_any = out.removed_any || inner.removed_any;
            if (inner.error) return {inner.error, out.removed_any, inner.failed_at, inner.reason};
        }
        if (!still_same()) return {ESTALE, out.removed_any, shown, "it changed while it was being removed"};
        if (::unlinkat(dir, name, AT_REMOVEDIR) != 0) return {errno, out.removed_any, shown, {}};
        out.removed_any = true;
        return out;
    }
    if (!still_same()) return {ESTALE, false, shown, "it changed while it was being removed"};
    if (::unlinkat(dir, name, 0) != 0) return {errno, false, shown, {}};
    out.removed_any = true;
    return out;
}

// Copies the entry `name` of the open folder `src_dir` to `to` (which must
// not exist); with `expect`, only while it is that file.
void copy_from(int src_dir, const std::string& name, const std::filesystem::path& from, const std::filesystem::path& to,
               const struct stat* expect) {
    ParentFolder dst = parent_or_throw("cannot create", to);
    struct stat st {};
    if (::fstatat(dst.dir.get(), dst.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        throw FileError("cannot create", to, EEXIST);
    struct stat made {};
    try {
        copy_at(src_dir, name.c_str(), dst.dir.get(), dst.name.c_str(), from, 0, expect, &made);
        if (const int e = flush_folder_fd(dst.dir.get())) throw CopyFailure{"cannot write the copy of", from, e, {}};
    } catch (const CopyFailure& f) {
        // What this copy made goes, and only that: a name taken by another
        // program in between is not this copy's to remove.
        if (made.st_ino != 0) remove_at(dst.dir.get(), dst.name.c_str(), to, 0, &made);
        throw FileError(f.action, f.path, f.code, f.reason);
    }
}

}  // namespace

std::string system_error_text(int code) { return std::strerror(code); }

bool is_name_taken(int code) { return code == EEXIST || code == ENOTEMPTY; }
bool is_not_found(int code) { return code == ENOENT; }

int flush_folder(const std::filesystem::path& folder) {
    const ParentFolder parent = open_parent(folder);
    if (parent.error) return parent.error;
    UniqueFd fd(::openat(parent.dir.get(), parent.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return errno;
    return flush_folder_fd(fd.get());
}

void replace_file_with(const std::filesystem::path& target,
                       const std::function<void(const std::filesystem::path& temporary)>& write) {
    const ParentFolder parent = parent_or_throw("cannot replace", target);
    const int dir = parent.dir.get();
    struct stat old {};
    const bool had_target = ::fstatat(dir, parent.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!had_target && errno != ENOENT) throw FileError("cannot replace", target, errno);
    if (had_target && S_ISLNK(old.st_mode)) throw FileError("cannot replace", target, ELOOP);
    if (had_target && !S_ISREG(old.st_mode)) throw FileError("cannot replace", target, EISDIR, "not a regular file");

    const std::string temporary = temporary_name("new");
    {
        // Private until it is complete; it gets the target's mode at the end.
        UniqueFd fd(::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) throw FileError("cannot create a new file in", folder_of(target), errno);
    }
    try {
        write(through_fd(dir, temporary));
        finish_replacement(dir, temporary, parent.name, target, had_target ? &old : nullptr);
    } catch (...) {
        ::unlinkat(dir, temporary.c_str(), 0);
        throw;
    }
    if (const int e = flush_folder_fd(dir)) throw FileError("cannot flush the folder of", target, e);
}

void replace_file_contents(const std::filesystem::path& target, const std::string& bytes) {
    replace_file_with(target, [&](const std::filesystem::path& temporary) {
        UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) throw FileError("cannot write", target, errno);
        if (const int e = write_all(fd.get(), bytes.data(), bytes.size())) throw FileError("cannot write", target, e);
        if (const int e = close_checked(fd)) throw FileError("cannot write", target, e);
    });
}

bool try_write_new_file(const std::filesystem::path& path, const std::string& bytes) {
    const ParentFolder parent = parent_or_throw("cannot create", path);
    const int dir = parent.dir.get();
    const std::string temporary = temporary_name("new");
    {
        UniqueFd fd(::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             default_file_mode()));
        if (!fd) throw FileError("cannot create a new file in", folder_of(path), errno);
        int e = write_all(fd.get(), bytes.data(), bytes.size());
        if (!e && ::fsync(fd.get()) != 0) e = errno;
        if (!e) e = close_checked(fd);
        if (e) {
            ::unlinkat(dir, temporary.c_str(), 0);
            throw FileError("cannot write", path, e);
        }
    }
    const int e = rename_at_no_replace(dir, temporary.c_str(), dir, parent.name.c_str());
    if (e) {
        ::unlinkat(dir, temporary.c_str(), 0);
        if (is_name_taken(e)) return false;
        throw FileError("cannot create", path, e);
    }
    if (const int f = flush_folder_fd(dir)) throw FileError("cannot flush the folder of", path, f);
    return true;
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    const ParentFolder a = open_parent(from);
    if (a.error) return a.error;
    const ParentFolder b = open_parent(to);
    if (b.error) return b.error;
    return rename_at_no_replace(a.dir.get(), a.name.c_str(), b.dir.get(), b.name.c_str());
}

void copy_tree_no_follow(const std::filesystem::path& from, const std::filesystem::path& to) {
    const ParentFolder src = parent_or_throw("cannot read the folder of", from);
    copy_from(src.dir.get(), src.name, from, to, nullptr);
}

RemoveOutcome remove_tree_no_follow(const std::filesystem::path& path) {
    const ParentFolder parent = open_parent(path);
    if (parent.error) return {parent.error, false, path, walk_reason(parent)};
    RemoveOutcome out = remove_at(parent.dir.get(), parent.name.c_str(), path, 0, nullptr);
    if (out.removed_any && !out.error) {
        if (const int e = flush_folder_fd(parent.dir.get())) out = {e, true, folder_of(path), {}};
    }
    return out;
}

Presence presence_no_follow(const std::filesystem::path& path, std::string* why) {
    if (path.empty()) return Presence::absent;
    const ParentFolder parent = open_parent(path);
    const auto unreachable = [&](int e, const std::string& reason) {
        if (why) *why = FileError("cannot reach", path, e, reason).what();
        return Presence::unreachable;
    };
    if (parent.error == ENOENT) return Presence::absent;
    if (parent.error) return unreachable(parent.error, walk_reason(parent));
    struct stat st {};
    if (::fstatat(parent.dir.get(), parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return Presence::present;
    if (errno == ENOENT) return Presence::absent;
    return unreachable(errno, {});
}

bool exists_no_follow(const std::filesystem::path& path) { return presence_no_follow(path) == Presence::present; }

// ---------------------------------------------------------------- moves

struct TreeMove::State {
    std::filesystem::path from;
    ParentFolder parent;
    struct stat top {};
    bool copied = false;
};

TreeMove::TreeMove(const std::filesystem::path& from) : s_(std::make_unique<State>()) {
    s_->from = from;
    s_->parent = parent_or_throw("cannot read the folder of", from);
}

TreeMove::~TreeMove() = default;

void TreeMove::copy_to(const std::filesystem::path& to) {
    const int dir = s_->parent.dir.get();
    if (::fstatat(dir, s_->parent.name.c_str(), &s_->top, AT_SYMLINK_NOFOLLOW) != 0)
        throw FileError("cannot read", s_->from, errno);
    copy_from(dir, s_->parent.name, s_->from, to, &s_->top);
    s_->copied = true;
}

RemoveOutcome TreeMove::remove_source() {
    if (!s_->copied) return {EINVAL, false, s_->from, "it was not copied"};
    const int dir = s_->parent.dir.get();
    RemoveOutcome out = remove_at(dir, s_->parent.name.c_str(), s_->from, 0, &s_->top);
    if (out.removed_any && !out.error) {
        if (const int e = flush_folder_fd(dir)) out = {e, true, folder_of(s_->from), {}};
    }
    return out;
}

}  // namespace orvane::text

#endif
