// File times of one entry, never through a link. On Windows the creation
// time is NTFS's own. A Windows volume mounted on Linux gives it too:
// ntfs-3g as the attribute system.ntfs_crtime, the kernel's NTFS drivers as
// the birth time. Another Linux file system's birth time is when the file
// came to this machine (a volume copied for a look), which says nothing of
// the Windows system it came from, and is not taken.

#include "platform/Platform.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#endif

#include <cstring>

namespace orvane {

#ifdef _WIN32

namespace {
std::optional<std::int64_t> seconds(const FILETIME& t) {
    const auto ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    if (ticks <= 0) return std::nullopt;
    return unix_seconds_from_filetime(ticks);
}
}  // namespace

std::optional<FileTimes> native_file_times(const std::filesystem::path& path) {
    // Attributes of the entry itself: a reparse point's own, not its target's.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    return FileTimes{seconds(data.ftCreationTime), seconds(data.ftLastWriteTime)};
}

#else

std::optional<FileTimes> native_file_times(const std::filesystem::path& path) {
    struct statx st {};
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MTIME | STATX_BTIME, &st) != 0) return std::nullopt;
    FileTimes times;
    if (st.stx_mask & STATX_MTIME) times.changed = static_cast<std::int64_t>(st.stx_mtime.tv_sec);
    unsigned char crtime[8];
    if (lgetxattr(path.c_str(), "system.ntfs_crtime", crtime, sizeof crtime) == static_cast<ssize_t>(sizeof crtime)) {
        std::uint64_t ticks = 0;
        for (int i = 7; i >= 0; --i) ticks = (ticks << 8) | crtime[i];
        if (ticks > 0 && ticks < (1ULL << 62))
            times.created = unix_seconds_from_filetime(static_cast<std::int64_t>(ticks));
    }
    if (!times.created && (st.stx_mask & STATX_BTIME)) {
        // The folder's file system, not the entry's: a link is not followed.
        constexpr long kNtfs3 = 0x7366746e, kNtfsOld = 0x5346544e;
        struct statfs fs {};
        if (statfs(path.parent_path().c_str(), &fs) == 0 &&
            (static_cast<long>(fs.f_type) == kNtfs3 || static_cast<long>(fs.f_type) == kNtfsOld))
            times.created = static_cast<std::int64_t>(st.stx_btime.tv_sec);
    }
    return times;
}

#endif

}  // namespace orvane
