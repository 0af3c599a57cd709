#include "text/ReadFile.h"

#include "text/Anchor.h"

#include <algorithm>
#include <system_error>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace orvane::text {
namespace {

std::string too_large_text(std::uint64_t size, std::uint64_t limit) {
    return "file too large (" + std::to_string(size) + " bytes; at most " + std::to_string(limit) + " are read)";
}

// Reads an open regular file of `size` bytes whole, through `read_some`
// (bytes read, 0 at the end, or -1 after setting `out.error`). The file may
// grow while it is read, so the limit is checked on what was read too.
template <typename ReadSome>
// head: the first `limit` bytes of a longer file are the answer.
void read_whole(std::uint64_t size, std::uint64_t limit, FileRead& out, ReadSome read_some, bool head) {
    if (head) size = std::min(size, limit);
    if (size > limit) {
        out.too_large = true;
        out.error = too_large_text(size, limit);
        return;
    }
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    for (;;) {
        if (done == bytes.size()) {
            if (bytes.size() >= limit + 1) break;
            bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit + 1, bytes.size() + 65536)));
        }
        const std::size_t want = std::min<std::size_t>(bytes.size() - done, 1u << 20);
        const long long got = read_some(bytes.data() + done, want);
        if (got < 0) return;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    if (done > limit && head) done = static_cast<std::size_t>(limit);
    if (done > limit) {
        out.too_large = true;
        out.error = too_large_text(done, limit);
        return;
    }
    bytes.resize(done);
    out.bytes = std::move(bytes);
}

#ifdef _WIN32

std::string system_text(DWORD code) { return std::system_category().message(static_cast<int>(code)); }

class FileHandle {
public:
    explicit FileHandle(HANDLE h) : h_(h) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

#else

std::string errno_text(int code) { return std::generic_category().message(code); }

#endif

}  // namespace

#ifdef _WIN32

static FileRead read_regular(const std::filesystem::path& path, std::uint64_t limit, bool head) {
    FileRead out;
    // Device names (CON, NUL, \\.\pipe\...) open as something other than a
    // disk file; the type is checked on the handle before any read.
    FileHandle h(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) {
        out.error = system_text(GetLastError());
        return out;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(h.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        out.error = "not a regular file";
        return out;
    }
    const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    read_whole(
        size, limit, out,
        [&](char* at, std::size_t want) -> long long {
            DWORD got = 0;
            if (!ReadFile(h.get(), at, static_cast<DWORD>(want), &got, nullptr)) {
                out.error = system_text(GetLastError());
                return -1;
            }
            return got;
        },
        head);
    return out;
}

bool is_folder_reparse_point(const std::filesystem::path& path) {
    const DWORD attrs = GetFileAttributesW(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool is_regular_file(const std::filesystem::path& path) {
    const DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY) || (attrs & FILE_ATTRIBUTE_DEVICE))
        return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

#else

OpenedFile open_regular_file(const std::filesystem::path& path) {
    OpenedFile out;
    // The type is known before anything is opened: opening a device can
    // have effects of its own, and a named pipe would wait for a writer.
    // Below an anchor (the scanned volume) the folders on the way and the
    // file itself are never followed as links.
    const ParentFolder parent = open_parent(path);
    if (parent.error) {
        out.error = parent.reason.empty() ? errno_text(parent.error) : parent.reason;
        return out;
    }
    struct stat st {};
    if (::fstatat(parent.dir.get(), parent.name.c_str(), &st, parent.anchored ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
        out.error = errno_text(errno);
        return out;
    }
    if (S_ISLNK(st.st_mode)) {
        out.error = "it is a link";
        return out;
    }
    if (!S_ISREG(st.st_mode)) {
        out.error = S_ISDIR(st.st_mode) ? errno_text(EISDIR) : "not a regular file";
        return out;
    }
    const int follow = parent.anchored ? O_NOFOLLOW : 0;
    UniqueFd fd(::openat(parent.dir.get(), parent.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | follow));
    if (!fd) {
        out.error = errno_text(errno);
        return out;
    }
    struct stat now {};
    if (::fstat(fd.get(), &now) != 0) {
        out.error = errno_text(errno);
        return out;
    }
    if (!S_ISREG(now.st_mode) || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
        out.error = "it changed while it was being opened";
        return out;
    }
    out.size = static_cast<std::uint64_t>(now.st_size);
    out.fd = std::move(fd);
    return out;
}

static FileRead read_regular(const std::filesystem::path& path, std::uint64_t limit, bool head) {
    FileRead out;
    const OpenedFile file = open_regular_file(path);
    if (!file.fd) {
        out.error = file.error;
        return out;
    }
    read_whole(
        file.size, limit, out,
        [&](char* at, std::size_t want) -> long long {
            for (;;) {
                const ssize_t got = ::read(file.fd.get(), at, want);
                if (got >= 0) return got;
                if (errno == EINTR) continue;
                out.error = errno_text(errno);
                return -1;
            }
        },
        head);
    return out;
}

bool is_folder_reparse_point(const std::filesystem::path&) { return false; }

bool is_regular_file(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

#endif

FileRead read_regular_file(const std::filesystem::path& path, std::uint64_t limit) {
    return read_regular(path, limit, false);
}

FileRead read_regular_file_head(const std::filesystem::path& path, std::uint64_t max_bytes) {
    return read_regular(path, max_bytes, true);
}

}  // namespace orvane::text
