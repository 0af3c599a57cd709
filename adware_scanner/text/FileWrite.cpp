// What the two halves of Files.h share: the naming of temporaries and of
// quarantined files, the sweep of leftovers, and the messages. The changes
// themselves are in FileWriteLinux.cpp and FileWriteWindows.cpp.

#include "text/FileWriteDetail.h"
#include "text/Files.h"
#include "text/NativeName.h"
#include "text/ReadFile.h"
#include "text/Utf8.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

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

namespace detail {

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

}  // namespace detail

namespace {

using detail::temporary_name;

// One character's sequence (or one stray byte) of UTF-8 starting at `at`.
std::size_t sequence_length(const std::string& s, std::size_t at) {
    const auto b = static_cast<unsigned char>(s[at]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    if (at + n > s.size()) return 1;
    for (std::size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(s[at + i]) & 0xC0) != 0x80) return 1;
    return n;
}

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

LeftoverSweep remove_leftover_temporaries(const std::filesystem::path& folder, const char* kind,
                                          const std::function<bool(const std::filesystem::path&)>& ours) {
    // The quarantine may hold many entries; a run stops far sooner than this.
    constexpr std::size_t kMostEntries = 100000;
    const std::string prefix = std::string(".orvane-") + kind + "-";
    LeftoverSweep sweep;
    std::error_code ec;
    // The folder itself, never a link put in its place: only this
    // program's own temporaries in its own folder are removed.
    if (std::filesystem::symlink_status(folder, ec).type() != std::filesystem::file_type::directory ||
        is_folder_reparse_point(folder))
        return sweep;
    std::filesystem::directory_iterator it(folder, ec), end;
    for (std::size_t seen = 0; !ec && it != end && seen < kMostEntries; it.increment(ec), ++seen) {
        const std::string name = from_native_name(it->path().filename());
        if (name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + 4 ||
            name.compare(name.size() - 4, 4, ".tmp") != 0)
            continue;
        if (ours && !ours(it->path())) continue;
        const RemoveOutcome r = remove_tree_no_follow(it->path());
        if (r.error)
            sweep.failed.push_back(name + ": " + (r.reason.empty() ? system_error_text(r.error) : r.reason));
        else
            sweep.removed.push_back(name);
    }
    return sweep;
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

}  // namespace orvane::text
