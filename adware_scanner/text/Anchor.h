#pragma once
// Folders that paths are walked from, never resolved through.
//
// A path string is looked up again by the system at every call that takes
// it, and each of its folders is followed again at that moment. Whoever can
// write the scanned volume can swap one of those folders (a profile, an
// Extensions folder) for a link to a folder of this machine between the
// moment a path is checked and the moment it is changed; the change then
// lands on this machine. So the changes the program makes are anchored: a
// path below a registered anchor (the mounted volume, the program's own
// backup folder) is reached by opening the anchor and then each folder
// below it relative to the one before, refusing any step that is a link or
// not a folder, and the change itself is made relative to the opened parent
// folder. A folder swapped afterwards no longer matters: the open handle
// still names the folder that was checked. Paths below no anchor (a test's
// own temporary folder) are opened as before.

#include <filesystem>
#include <memory>
#include <string>

namespace orvane::text {

// Registers `root` as an anchor for as long as the returned value (or a
// copy of it) lives. The anchor's own path is trusted as given: it is this
// machine's configuration, not the volume's data. Both the path as given
// and its real location are registered, since callers name paths either
// way. A path below several anchors is walked from the nearest.
using AnchorHold = std::shared_ptr<const void>;
AnchorHold hold_anchor(const std::filesystem::path& root);

// What a walk says when a step on the way is a link.
inline constexpr const char* kLinkOnTheWay = "a folder on the way is a link";

#ifndef _WIN32

// An owned file descriptor.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    int get() const { return fd_; }
    int release() {
        const int f = fd_;
        fd_ = -1;
        return f;
    }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// The folder that holds `path`, opened for reading, and the last step of
// `path` inside it. Below an anchor every step is opened with O_NOFOLLOW;
// a step that is a link or not a folder ends the walk with ELOOP or ENOTDIR
// and `reason` saying so. `error` is 0 on success, else the errno.
struct ParentFolder {
    UniqueFd dir;
    std::string name;
    int error = 0;
    std::string reason;               // the program's own words for `error`, or empty
    std::filesystem::path failed_at;  // the step that ended the walk
    bool anchored = false;
};
ParentFolder open_parent(const std::filesystem::path& path);

// Makes the missing folders of `folder` (mode 0777 less the umask), each
// relative to the one before; a step that is a link or not a folder is
// refused like in open_parent. 0 or the errno; `reason` as above.
int make_folders(const std::filesystem::path& folder, std::string* reason = nullptr);

#endif

// Makes the missing folders of `folder`, never through a link below an
// anchor. Throws FileError (declared in Files.h) on failure.
void create_folders(const std::filesystem::path& folder);

}  // namespace orvane::text
