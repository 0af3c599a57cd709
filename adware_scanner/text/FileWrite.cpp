// The all-or-nothing writes of Files.h, and the helpers for names, moves,
// copies and removals that never follow a link. Linux and Windows each have
// their own half below; what they share is the naming and the messages.

#include "text/Files.h"
#include "text/NativeName.h"
#include "text/Utf8.h"

#include <atomic>
#include <chrono>
#include <random>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#endif

namespace orvane::text {
namespace {

// A folder tree deeper than this is no real extension or profile; copying
// or removing it stops there instead of running out of stack or handles.
constexpr int kMaxDepth = 256;

// Why a copy stopped: turned into one FileError once what it made is gone.
struct CopyFailure {
    std::string action;
    std::filesystem::path path;
    int code;
    std::string reason;
};

// Temporary names are short and fixed in shape, so that they fit beside a
// target whose own name is already as long as the file system allows.
std::string temporary_name(const char* kind) {
    static std::atomic<unsigned> counter{0};
    static const unsigned long long salt =
        std::random_device{}() ^
        static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
#ifdef _WIN32
    const unsigned long long pid = GetCurrentProcessId();
#else
    const unsigned long long pid = static_cast<unsigned long long>(::getpid());
#endif
    char buf[96];
    std::snprintf(buf, sizeof buf, ".orvane-%s-%llu-%u-%llx.tmp", kind, pid, counter++, salt & 0xFFFFFFFFull);
    return buf;
}

std::filesystem::path folder_of(const std::filesystem::path& p) {
    const auto parent = p.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

// One character's sequence (or one stray byte) of UTF-8 starting at `at`.
std::size_t sequence_length(const std::string& s, std::size_t at) {
    const auto b = static_cast<unsigned char>(s[at]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    if (at + n > s.size()) return 1;
    for (std::size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(s[at + i]) & 0xC0) != 0x80) return 1;
    return n;
}

// Appends `bytes` to an existing file and flushes it (each system below).
void write_into(const std::filesystem::path& path, const std::string& bytes);

// Length of a name in the file system's units.
std::size_t name_units(const std::string& name) {
#ifdef _WIN32
    return to_native_path(name).native().size();
#else
    return name.size();
#endif
}

}  // namespace

std::filesystem::path temporary_path_in(const std::filesystem::path& folder, const char* kind) {
    return folder / temporary_name(kind);
}

FileError::FileError(const std::string& action, const std::filesystem::path& path, int code, const std::string& reason)
    : std::runtime_error(action + " " + from_native_name(path) + ": " +
                         (reason.empty() ? system_error_text(code) : reason)),
      code_(code) {}

void write_new_file(const std::filesystem::path& path, const std::string& bytes) {
    if (!try_write_new_file(path, bytes)) {
#ifdef _WIN32
        throw FileError("cannot create", path, ERROR_FILE_EXISTS);
#else
        throw FileError("cannot create", path, EEXIST);
#endif
    }
}

void replace_file_contents(const std::filesystem::path& target, const std::string& bytes) {
    replace_file_with(target, [&](const std::filesystem::path& temporary) {
        // The temporary file exists and is empty; write_into appends.
        write_into(temporary, bytes);
    });
}

std::string fit_file_name(const std::string& name, const std::string& suffix, bool keep_extension) {
    std::string stem = name;
    std::string extension;
    if (keep_extension) {
        const auto dot = name.rfind('.');
        // An extension longer than a quarter of the limit is no extension
        // a program would recognise; it is cut like the rest.
        if (dot != std::string::npos && dot != 0 && name_units(name.substr(dot)) <= kMaxNameUnits / 4) {
            stem = name.substr(0, dot);
            extension = name.substr(dot);
        }
    }
    const std::size_t fixed = name_units(suffix) + name_units(extension);
    if (name_units(stem) + fixed > kMaxNameUnits) {
        // Whole sequences only, from the front, while they fit.
        std::string kept;
        std::size_t at = 0;
        while (at < stem.size()) {
            const std::size_t n = sequence_length(stem, at);
            if (name_units(kept + stem.substr(at, n)) + fixed > kMaxNameUnits) break;
            kept += stem.substr(at, n);
            at += n;
        }
        stem = kept;
    }
    return stem + suffix + extension;
}

#ifndef _WIN32

// ---------------------------------------------------------------- Linux

namespace {

struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // Closes now; close can report a late write error.
    int close_checked() {
        const int f = fd;
        fd = -1;
        return ::close(f) == 0 ? 0 : errno;
    }
};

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

// Creates `path` exclusively, without following a link planted there.
int create_exclusive(const std::filesystem::path& path, mode_t mode) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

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

// Flushes `temporary`, gives it the target's mode and owner (or the
// process's default mode for a new target) and renames it over the target.
void finish_replacement(const std::filesystem::path& temporary, const std::filesystem::path& target,
                        const struct stat* old) {
    Fd fd(::open(temporary.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.fd < 0) throw FileError("cannot write", temporary, errno);
    struct stat now {};
    if (::fstat(fd.fd, &now) != 0) throw FileError("cannot write", temporary, errno);
    const mode_t want = old ? (old->st_mode & 07777) : default_file_mode();
    if (old && (now.st_uid != old->st_uid || now.st_gid != old->st_gid) &&
        ::fchown(fd.fd, old->st_uid, old->st_gid) != 0)
        throw FileError("cannot give the new file the owner of", target, errno);
    if ((now.st_mode & 07777) != want && ::fchmod(fd.fd, want) != 0)
        throw FileError("cannot give the new file the mode of", target, errno);
    if (::fsync(fd.fd) != 0) throw FileError("cannot write", target, errno);
    if (const int e = fd.close_checked()) throw FileError("cannot write", target, e);
    if (::rename(temporary.c_str(), target.c_str()) != 0) throw FileError("cannot replace", target, errno);
}

int flush_folder_fd(int dir) {
    if (::fsync(dir) == 0) return 0;
    // Some file systems cannot flush a folder; their renames are as durable
    // as they get.
    return (errno == EINVAL || errno == EROFS || errno == ENOTSUP) ? 0 : errno;
}

void write_into(const std::filesystem::path& path, const std::string& bytes) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (fd.fd < 0) throw FileError("cannot write", path, errno);
    if (const int e = write_all(fd.fd, bytes.data(), bytes.size())) throw FileError("cannot write", path, e);
    if (const int e = fd.close_checked()) throw FileError("cannot write", path, e);
}

}  // namespace

std::string system_error_text(int code) { return std::strerror(code); }

bool is_name_taken(int code) { return code == EEXIST || code == ENOTEMPTY; }
bool is_not_found(int code) { return code == ENOENT; }

int flush_folder(const std::filesystem::path& folder) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.fd < 0) return errno;
    return flush_folder_fd(fd.fd);
}

void replace_file_with(const std::filesystem::path& target,
                       const std::function<void(const std::filesystem::path& temporary)>& write) {
    struct stat old {};
    const bool had_target = ::lstat(target.c_str(), &old) == 0;
    if (!had_target && errno != ENOENT) throw FileError("cannot replace", target, errno);
    if (had_target && S_ISLNK(old.st_mode)) throw FileError("cannot replace", target, ELOOP);
    if (had_target && !S_ISREG(old.st_mode)) throw FileError("cannot replace", target, EISDIR, "not a regular file");

    const std::filesystem::path folder = folder_of(target);
    const std::filesystem::path temporary = folder / temporary_name("new");
    {
        // Private until it is complete; it gets the target's mode at the end.
        Fd fd(create_exclusive(temporary, 0600));
        if (fd.fd < 0) throw FileError("cannot create a new file in", folder, errno);
    }
    try {
        write(temporary);
        finish_replacement(temporary, target, had_target ? &old : nullptr);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    if (const int e = flush_folder(folder)) throw FileError("cannot flush the folder of", target, e);
}

bool try_write_new_file(const std::filesystem::path& path, const std::string& bytes) {
    const std::filesystem::path folder = folder_of(path);
    const std::filesystem::path temporary = folder / temporary_name("new");
    {
        Fd fd(create_exclusive(temporary, default_file_mode()));
        if (fd.fd < 0) throw FileError("cannot create a new file in", folder, errno);
        int e = write_all(fd.fd, bytes.data(), bytes.size());
        if (!e && ::fsync(fd.fd) != 0) e = errno;
        if (!e) e = fd.close_checked();
        if (e) {
            ::unlink(temporary.c_str());
            throw FileError("cannot write", path, e);
        }
    }
    const int e = rename_no_replace(temporary, path);
    if (e) {
        ::unlink(temporary.c_str());
        if (is_name_taken(e)) return false;
        throw FileError("cannot create", path, e);
    }
    if (const int f = flush_folder(folder)) throw FileError("cannot flush the folder of", path, f);
    return true;
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    // File systems without that rename (FUSE ones among them): the name is
    // taken first with a call that refuses to replace, then the rename
    // replaces only what this call itself just made.
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) {
        if (::mkdir(to.c_str(), 0700) != 0) return errno;
        if (::rename(from.c_str(), to.c_str()) != 0) {
            const int e = errno;
            ::rmdir(to.c_str());
            return e;
        }
        return 0;
    }
    if (::link(from.c_str(), to.c_str()) == 0) {
        if (::unlink(from.c_str()) != 0) {
            const int e = errno;
            ::unlink(to.c_str());
            return e;
        }
        return 0;
    }
    if (errno == EEXIST || errno == ENOENT || errno == EXDEV) return errno;
    const int placeholder = create_exclusive(to, 0600);
    if (placeholder < 0) return errno;
    ::close(placeholder);
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int e = errno;
        ::unlink(to.c_str());
        return e;
    }
    return 0;
}

namespace {

void copy_file_at(int src_dir, const char* name, int dst_dir, const char* dst_name, const struct stat& st,
                  const std::filesystem::path& shown) {
    // O_NONBLOCK: should a pipe have taken the file's place since it was
    // listed, opening it must not wait for a writer.
    Fd in(::openat(src_dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (in.fd < 0) throw CopyFailure{"cannot read", shown, errno, {}};
    struct stat now {};
    if (::fstat(in.fd, &now) != 0) throw CopyFailure{"cannot read", shown, errno, {}};
    if (!S_ISREG(now.st_mode) || now.st_ino != st.st_ino || now.st_dev != st.st_dev)
        throw CopyFailure{"cannot copy", shown, 0, "it changed while it was being copied"};
    Fd out(::openat(dst_dir, dst_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.fd < 0) throw CopyFailure{"cannot create the copy of", shown, errno, {}};
    std::string buf(1 << 16, '\0');
    for (;;) {
        const ssize_t n = ::read(in.fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw CopyFailure{"cannot read", shown, errno, {}};
        }
        if (n == 0) break;
        if (const int e = write_all(out.fd, buf.data(), static_cast<std::size_t>(n)))
            throw CopyFailure{"cannot write the copy of", shown, e, {}};
    }
    if (::fchmod(out.fd, st.st_mode & 0777) != 0) throw CopyFailure{"cannot write the copy of", shown, errno, {}};
    if (::fsync(out.fd) != 0) throw CopyFailure{"cannot write the copy of", shown, errno, {}};
    if (const int e = out.close_checked()) throw CopyFailure{"cannot write the copy of", shown, e, {}};
}

void copy_at(int src_dir, const char* name, int dst_dir, const char* dst_name, const std::filesystem::path& shown,
             int depth) {
    struct stat st {};
    if (::fstatat(src_dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) throw CopyFailure{"cannot read", shown, errno, {}};
    if (S_ISLNK(st.st_mode)) {
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
        const ssize_t n = ::readlinkat(src_dir, name, target.data(), target.size());
        if (n < 0) throw CopyFailure{"cannot read the link", shown, errno, {}};
        target.resize(static_cast<std::size_t>(n));
        if (::symlinkat(target.c_str(), dst_dir, dst_name) != 0)
            throw CopyFailure{"cannot create the copy of the link", shown, errno, {}};
        return;
    }
    if (S_ISREG(st.st_mode)) return copy_file_at(src_dir, name, dst_dir, dst_name, st, shown);
    if (!S_ISDIR(st.st_mode)) return;  // pipes, sockets and devices hold no content to keep
    if (depth > kMaxDepth) throw CopyFailure{"cannot copy", shown, ELOOP, "folders nested too deep"};
    Fd src(::openat(src_dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (src.fd < 0) throw CopyFailure{"cannot read the folder", shown, errno, {}};
    if (::mkdirat(dst_dir, dst_name, 0700) != 0) throw CopyFailure{"cannot create the copy of", shown, errno, {}};
    Fd dst(::openat(dst_dir, dst_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dst.fd < 0) throw CopyFailure{"cannot create the copy of", shown, errno, {}};
    const int listing = ::dup(src.fd);
    if (listing < 0) throw CopyFailure{"cannot read the folder", shown, errno, {}};
    DIR* d = ::fdopendir(listing);
    if (!d) {
        const int e = errno;
        ::close(listing);
        throw CopyFailure{"cannot read the folder", shown, e, {}};
    }
    struct DirCloser {
        DIR* d;
        ~DirCloser() { ::closedir(d); }
    } closer{d};
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e) {
            if (errno) throw CopyFailure{"cannot read the folder", shown, errno, {}};
            break;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        copy_at(src.fd, e->d_name, dst.fd, e->d_name, shown / e->d_name, depth + 1);
    }
    if (::fchmod(dst.fd, st.st_mode & 0777) != 0) throw CopyFailure{"cannot create the copy of", shown, errno, {}};
    if (const int e = flush_folder_fd(dst.fd)) throw CopyFailure{"cannot write the copy of", shown, e, {}};
}

RemoveOutcome remove_at(int dir, const char* name, const std::filesystem::path& shown, int depth) {
    RemoveOutcome out;
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) out = {errno, false, shown};
        return out;
    }
    if (S_ISDIR(st.st_mode)) {
        if (depth > kMaxDepth) return {ELOOP, false, shown};
        Fd sub(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.fd < 0) return {errno, false, shown};
        const int listing = ::dup(sub.fd);
        DIR* d = listing < 0 ? nullptr : ::fdopendir(listing);
        if (!d) {
            const int e = errno;
            if (listing >= 0) ::close(listing);
            return {e, false, shown};
        }
        std::vector<std::string> names;
        for (const dirent* e = ::readdir(d); e; e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
        ::closedir(d);
        for (const auto& n : names) {
            const RemoveOutcome inner = remove_at(sub.fd, n.c_str(), shown / n, depth + 1);
            out.removed_any = out.removed_any || inner.removed_any;
            if (inner.error) return {inner.error, out.removed_any, inner.failed_at};
        }
        if (::unlinkat(dir, name, AT_REMOVEDIR) != 0) return {errno, out.removed_any, shown};
        out.removed_any = true;
        return out;
    }
    if (::unlinkat(dir, name, 0) != 0) return {errno, false, shown};
    out.removed_any = true;
    return out;
}

}  // namespace

void copy_tree_no_follow(const std::filesystem::path& from, const std::filesystem::path& to) {
    Fd src_parent(::open(folder_of(from).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (src_parent.fd < 0) throw FileError("cannot read the folder", folder_of(from), errno);
    Fd dst_parent(::open(folder_of(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dst_parent.fd < 0) throw FileError("cannot open the folder", folder_of(to), errno);
    const std::string src_name = from.filename().native();
    const std::string dst_name = to.filename().native();
    if (exists_no_follow(to)) throw FileError("cannot create", to, EEXIST);
    try {
        copy_at(src_parent.fd, src_name.c_str(), dst_parent.fd, dst_name.c_str(), from, 0);
        if (const int e = flush_folder_fd(dst_parent.fd)) throw CopyFailure{"cannot write the copy of", from, e, {}};
    } catch (const CopyFailure& f) {
        // `to` did not exist before, so all of it is what this copy made.
        remove_at(dst_parent.fd, dst_name.c_str(), to, 0);
        throw FileError(f.action, f.path, f.code, f.reason);
    }
}

RemoveOutcome remove_tree_no_follow(const std::filesystem::path& path) {
    Fd parent(::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.fd < 0) return {errno, false, folder_of(path)};
    RemoveOutcome out = remove_at(parent.fd, path.filename().c_str(), path, 0);
    if (out.removed_any && !out.error) {
        if (const int e = flush_folder_fd(parent.fd)) out = {e, true, folder_of(path)};
    }
    return out;
}

bool exists_no_follow(const std::filesystem::path& path) {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

#else

// -------------------------------------------------------------- Windows

namespace {

// Absolute paths get the \\?\ prefix, so that names past MAX_PATH work and
// nothing in them is reinterpreted.
std::wstring api_path(const std::filesystem::path& p) {
    std::wstring s = p.lexically_normal().native();
    for (auto& c : s)
        if (c == L'/') c = L'\\';
    if (s.size() >= 3 && s[1] == L':' && s[2] == L'\\') return L"\\\\?\\" + s;
    if (s.size() >= 2 && s[0] == L'\\' && s[1] == L'\\' && (s.size() < 3 || s[2] != L'?'))
        return L"\\\\?\\UNC" + s.substr(1);
    return s;
}

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    explicit Handle(HANDLE v) : h(v) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
    }
    bool ok() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
    int close_checked() {
        const HANDLE v = h;
        h = INVALID_HANDLE_VALUE;
        return CloseHandle(v) ? 0 : static_cast<int>(GetLastError());
    }
};

int last_error() { return static_cast<int>(GetLastError()); }

int write_all(HANDLE h, const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(h, data, chunk, &written, nullptr)) return last_error();
        data += written;
        size -= written;
    }
    return 0;
}

DWORD attributes_of(const std::filesystem::path& p) { return GetFileAttributesW(api_path(p).c_str()); }

void write_into(const std::filesystem::path& path, const std::string& bytes) {
    Handle h(CreateFileW(api_path(path).c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.ok()) throw FileError("cannot write", path, last_error());
    if (const int e = write_all(h.h, bytes.data(), bytes.size())) throw FileError("cannot write", path, e);
    if (!FlushFileBuffers(h.h)) throw FileError("cannot write", path, last_error());
    if (const int e = h.close_checked()) throw FileError("cannot write", path, e);
}

}  // namespace

std::string system_error_text(int code) {
    wchar_t* buf = nullptr;
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring w = n && buf ? std::wstring(buf, n) : std::wstring();
    if (buf) LocalFree(buf);
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) w.pop_back();
    if (w.empty()) return "error " + std::to_string(code);
    return from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

bool is_name_taken(int code) { return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS; }
bool is_not_found(int code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

int flush_folder(const std::filesystem::path&) { return 0; }

void replace_file_with(const std::filesystem::path& target,
                       const std::function<void(const std::filesystem::path& temporary)>& write) {
    const DWORD attrs = attributes_of(target);
    const bool had_target = attrs != INVALID_FILE_ATTRIBUTES;
    if (!had_target && !is_not_found(last_error())) throw FileError("cannot replace", target, last_error());
    if (had_target && (attrs & FILE_ATTRIBUTE_REPARSE_POINT))
        throw FileError("cannot replace", target, ERROR_CANT_ACCESS_FILE, "it is a link");
    if (had_target && (attrs & FILE_ATTRIBUTE_DIRECTORY))
        throw FileError("cannot replace", target, ERROR_ACCESS_DENIED, "not a regular file");

    const std::filesystem::path folder = folder_of(target);
    const std::filesystem::path temporary = folder / temporary_name("new");
    {
        Handle h(CreateFileW(api_path(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                             nullptr));
        if (!h.ok()) throw FileError("cannot create a new file in", folder, last_error());
    }
    try {
        write(temporary);
        {
            // Whatever wrote it, its bytes reach the disk before it takes the name.
            Handle h(CreateFileW(api_path(temporary).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!h.ok() || !FlushFileBuffers(h.h)) throw FileError("cannot write", target, last_error());
        }
        if (had_target) {
            // ReplaceFileW keeps the target's security descriptor, attributes
            // and streams. With a backup name, a failure half-way leaves the
            // old file under one of the two names, and it is put back.
            const std::filesystem::path backup = folder / temporary_name("old");
            if (!ReplaceFileW(api_path(target).c_str(), api_path(temporary).c_str(), api_path(backup).c_str(),
                              REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
                const int e = last_error();
                if (e == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
                    MoveFileExW(api_path(backup).c_str(), api_path(target).c_str(), MOVEFILE_WRITE_THROUGH);
                throw FileError("cannot replace", target, e);
            }
            DeleteFileW(api_path(backup).c_str());
        } else if (!MoveFileExW(api_path(temporary).c_str(), api_path(target).c_str(), MOVEFILE_WRITE_THROUGH)) {
            throw FileError("cannot create", target, last_error());
        }
    } catch (...) {
        DeleteFileW(api_path(temporary).c_str());
        throw;
    }
}

bool try_write_new_file(const std::filesystem::path& path, const std::string& bytes) {
    const std::filesystem::path folder = folder_of(path);
    const std::filesystem::path temporary = folder / temporary_name("new");
    {
        Handle h(CreateFileW(api_path(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                             nullptr));
        if (!h.ok()) throw FileError("cannot create a new file in", folder, last_error());
        int e = write_all(h.h, bytes.data(), bytes.size());
        if (!e && !FlushFileBuffers(h.h)) e = last_error();
        if (!e) e = h.close_checked();
        if (e) {
            DeleteFileW(api_path(temporary).c_str());
            throw FileError("cannot write", path, e);
        }
    }
    const int e = rename_no_replace(temporary, path);
    if (e) {
        DeleteFileW(api_path(temporary).c_str());
        if (is_name_taken(e)) return false;
        throw FileError("cannot create", path, e);
    }
    return true;
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing name is refused, and
    // without MOVEFILE_COPY_ALLOWED a move across volumes is too.
    if (MoveFileExW(api_path(from).c_str(), api_path(to).c_str(), MOVEFILE_WRITE_THROUGH)) return 0;
    return last_error();
}

namespace {

void copy_entry(const std::filesystem::path& from, const std::filesystem::path& to, int depth) {
    const DWORD attrs = attributes_of(from);
    if (attrs == INVALID_FILE_ATTRIBUTES) throw CopyFailure{"cannot read", from, last_error(), {}};
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A junction or folder link would be copied as what it points to;
        // it is refused. A file link is copied as the link.
        if (attrs & FILE_ATTRIBUTE_DIRECTORY)
            throw CopyFailure{"cannot copy", from, ERROR_CANT_ACCESS_FILE,
                              "it is a junction or link to a folder, which is not followed"};
        if (!CopyFileExW(api_path(from).c_str(), api_path(to).c_str(), nullptr, nullptr, nullptr,
                         COPY_FILE_COPY_SYMLINK | COPY_FILE_FAIL_IF_EXISTS))
            throw CopyFailure{"cannot copy the link", from, last_error(), {}};
        return;
    }
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        if (!CopyFileExW(api_path(from).c_str(), api_path(to).c_str(), nullptr, nullptr, nullptr,
                         COPY_FILE_FAIL_IF_EXISTS))
            throw CopyFailure{"cannot copy", from, last_error(), {}};
        Handle h(CreateFileW(api_path(to).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr));
        if (!h.ok() || !FlushFileBuffers(h.h)) throw CopyFailure{"cannot write the copy of", from, last_error(), {}};
        return;
    }
    if (depth > kMaxDepth)
        throw CopyFailure{"cannot copy", from, ERROR_CANT_RESOLVE_FILENAME, "folders nested too deep"};
    if (!CreateDirectoryW(api_path(to).c_str(), nullptr))
        throw CopyFailure{"cannot create the copy of", from, last_error(), {}};
    WIN32_FIND_DATAW fd{};
    const std::wstring pattern = api_path(from) + L"\\*";
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        if (last_error() == ERROR_FILE_NOT_FOUND) return;
        throw CopyFailure{"cannot read the folder", from, last_error(), {}};
    }
    struct FindCloser {
        HANDLE h;
        ~FindCloser() { FindClose(h); }
    } closer{find};
    do {
        const std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        copy_entry(from / name, to / name, depth + 1);
    } while (FindNextFileW(find, &fd));
    if (last_error() != ERROR_NO_MORE_FILES) throw CopyFailure{"cannot read the folder", from, last_error(), {}};
}

RemoveOutcome remove_entry(const std::filesystem::path& path, int depth) {
    const DWORD attrs = attributes_of(path);
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        const int e = last_error();
        if (is_not_found(e)) return {};
        return {e, false, path};
    }
    const std::wstring p = api_path(path);
    if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(p.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
    // A junction or link goes itself; what it points to is never entered.
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (depth > kMaxDepth) return {ERROR_CANT_RESOLVE_FILENAME, false, path};
        RemoveOutcome out;
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW fd{};
        HANDLE find = FindFirstFileExW((p + L"\\*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = fd.cFileName;
                if (name != L"." && name != L"..") names.push_back(name);
            } while (FindNextFileW(find, &fd));
            FindClose(find);
        }
        for (const auto& n : names) {
            const RemoveOutcome inner = remove_entry(path / n, depth + 1);
            out.removed_any = out.removed_any || inner.removed_any;
            if (inner.error) return {inner.error, out.removed_any, inner.failed_at};
        }
        if (!RemoveDirectoryW(p.c_str())) return {last_error(), out.removed_any, path};
        out.removed_any = true;
        return out;
    }
    const bool ok = (attrs & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(p.c_str()) : DeleteFileW(p.c_str());
    if (!ok) return {last_error(), false, path};
    return {0, true, {}};
}

}  // namespace

void copy_tree_no_follow(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (attributes_of(to) != INVALID_FILE_ATTRIBUTES) throw FileError("cannot create", to, ERROR_ALREADY_EXISTS);
    try {
        copy_entry(from, to, 0);
    } catch (const CopyFailure& f) {
        remove_entry(to, 0);
        throw FileError(f.action, f.path, f.code, f.reason);
    }
}

RemoveOutcome remove_tree_no_follow(const std::filesystem::path& path) { return remove_entry(path, 0); }

bool exists_no_follow(const std::filesystem::path& path) {
    return !path.empty() && attributes_of(path) != INVALID_FILE_ATTRIBUTES;
}

#endif

}  // namespace orvane::text
