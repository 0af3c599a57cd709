#pragma once
// Reading files that the scanned system holds. Anything on it may have been
// planted: a named pipe where a script should be blocks a plain open for
// ever, a device never ends, and a huge file can exhaust memory. So files
// are opened without blocking, only regular files are read, and whole-file
// reads stop at a size no real file of that kind reaches. The type is
// checked before a file is opened, and below an anchor (Anchor.h) neither
// the file nor a folder on its way is followed as a link.

#ifndef _WIN32
#include "text/Anchor.h"
#endif

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orvane::text {

// Above this, a file that is read whole (manifest, Preferences, task XML,
// shell link, autorun.inf, a start-up script, the signature document) is
// reported and skipped. Real ones stay far below it.
inline constexpr std::uint64_t kWholeFileLimit = 32ull << 20;

struct FileRead {
    std::optional<std::string> bytes;  // the whole file; nullopt on failure
    std::string error;                 // why not, in the system's words where it has them
    bool too_large = false;            // refused for its size alone
};

// The whole of a regular file, at most `limit` bytes. Folders, pipes,
// sockets and devices are refused without waiting on them.
FileRead read_regular_file(const std::filesystem::path& path, std::uint64_t limit = kWholeFileLimit);

// At most the first `max_bytes` of a regular file, however long it is (a
// preview of a file that is searched in chunks), with the same refusals.
FileRead read_regular_file_head(const std::filesystem::path& path, std::uint64_t max_bytes);

#ifndef _WIN32
// A regular file opened for reading the way read_regular_file opens it:
// its type checked before it is opened (without following a link below an
// anchor), opened with O_NOFOLLOW|O_NONBLOCK|O_NOCTTY, and the open handle
// confirmed to be that same regular file. No fd and `error` when refused.
struct OpenedFile {
    UniqueFd fd;
    std::uint64_t size = 0;
    std::string error;
};
OpenedFile open_regular_file(const std::filesystem::path& path);
#endif

// Whether `path` (links followed) is a regular file; never opens it.
bool is_regular_file(const std::filesystem::path& path);

// Whether a folder entry that lists as a folder is really a junction or a
// folder link (Windows reparse points, which the standard library does not
// tell apart from folders there). Always false elsewhere: links list as
// links there.
bool is_folder_reparse_point(const std::filesystem::path& path);

}  // namespace orvane::text
