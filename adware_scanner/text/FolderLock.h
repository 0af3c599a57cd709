#pragma once
// Mutual exclusion between purges, across processes: two purges of one
// scanned system would each rewrite its hives from what they read, and the
// later write would bring back what the earlier one removed; two purges
// with one program folder would pick the same backup and quarantine names.
//
// The lock belongs to a folder and is known by the folder's identity, not
// its name, so two mounts or two spellings of one folder share it. Nothing
// is written into the folder: on Linux the folder itself is locked with
// flock; on Windows a named mutex carries the folder's volume serial number
// and file index. Threads of one process exclude each other as well.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

namespace orvane::text {

class FolderLock {
public:
    FolderLock() = default;
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    // Takes the lock of `folder`. When someone else holds it, `on_wait` is
    // called once and the call waits up to `timeout` for it; nullopt when
    // it is still held then. Throws FileError when the folder cannot be
    // opened.
    static std::optional<FolderLock> acquire(const std::filesystem::path& folder, std::chrono::milliseconds timeout,
                                             const std::function<void()>& on_wait = {});

    bool held() const;

    // Whether two folders are one (same identity), so that one lock serves both.
    static bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

private:
    void release();
#ifdef _WIN32
    void* mutex_ = nullptr;
#else
    int fd_ = -1;
#endif
};

}  // namespace orvane::text
