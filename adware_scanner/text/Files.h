#pragma once
// Whole-file reads and crash-safe writes.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane::text {

// The whole of a regular file as bytes, within the bounds of
// read_regular_file (ReadFile.h); nullopt when it cannot be read.
std::optional<std::string> read_bytes(const std::filesystem::path& path);

// Changes to files, on the scanned system and in the program's own folder.
// Every change is all-or-nothing: new content goes to a new file beside its
// target, is flushed to disk and then renamed over the target, so a crash,
// a full disk or a read-only volume leaves either the old file or the new
// one, never a cut one. A failure says what failed, on which file, in the
// operating system's own words, and removes what it had written.

// The operating system's own message for an error number (errno here,
// GetLastError() on Windows).
std::string system_error_text(int code);

// A change to a file that did not happen.
class FileError : public std::runtime_error {
public:
    // "<action> <path>: <the system's message for code>", or `reason` in
    // place of that message when the refusal is this program's own.
    FileError(const std::string& action, const std::filesystem::path& path, int code, const std::string& reason = {});
    int code() const { return code_; }  // errno / GetLastError(); 0 for the program's own refusals

private:
    int code_;
};

// Whether an error number says the name is taken, or that a rename would
// have to cross volumes.
bool is_name_taken(int code);
bool is_not_found(int code);

// Replaces `target` with `bytes`. The target keeps its mode and owner (on
// Windows its attributes, creation time and an access list of its own; a
// read-only file is replaced and stays read-only). A target that is a
// symbolic link is refused: the link is not replaced by a file, and what it
// points to is not written. Throws FileError.
void replace_file_contents(const std::filesystem::path& target, const std::string& bytes);

// The same, for content that another library writes: `write` is given the
// name of a new empty file beside `target` and must fill it or throw.
void replace_file_with(const std::filesystem::path& target,
                       const std::function<void(const std::filesystem::path& temporary)>& write);

// Writes `bytes` under `path`, which must not exist: written and flushed
// under a temporary name, then given its name by a rename that refuses to
// replace anything. False when the name is taken (nothing is left behind);
// throws FileError for anything else.
bool try_write_new_file(const std::filesystem::path& path, const std::string& bytes);

// The same, throwing FileError when the name is taken.
void write_new_file(const std::filesystem::path& path, const std::string& bytes);

// Renames `from` to `to` unless `to` exists, in one step. 0, or the error
// number: is_name_taken() when `to` exists; any other refusal (across
// volumes among them) is the system's.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies a file or a folder tree to `to`, which must not exist, never
// following a link: symbolic links are copied as links (on Windows, a
// folder that is a junction or link is refused), named pipes, sockets and
// devices are left out, since they hold no content. Every copied file is
// flushed. On failure, everything the copy made is removed and FileError
// is thrown; the source is never changed.
void copy_tree_no_follow(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a file, a link (never what it points to) or a folder tree
// without following any link inside it.
struct RemoveOutcome {
    int error = 0;                    // 0 when everything is gone
    bool removed_any = false;         // whether anything was removed before the error
    std::filesystem::path failed_at;  // what could not be removed
    std::string reason;               // the program's own words for `error`, or empty for the system's
};
RemoveOutcome remove_tree_no_follow(const std::filesystem::path& path);

// A file or folder tree moved to another volume: copied, then removed. The
// folder that holds it stays open from the copy to the removal (on Linux),
// and the removal takes only the tree that was copied, checking each entry
// just before it goes, so a folder swapped for another one or for a link in
// between is neither followed nor removed. Throws FileError when `from`
// cannot be reached.
class TreeMove {
public:
    explicit TreeMove(const std::filesystem::path& from);
    ~TreeMove();
    TreeMove(const TreeMove&) = delete;
    TreeMove& operator=(const TreeMove&) = delete;

    // As copy_tree_no_follow.
    void copy_to(const std::filesystem::path& to);
    // As remove_tree_no_follow, for what copy_to copied.
    RemoveOutcome remove_source();

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Whether anything exists under `path`, a link (even a dangling one) being
// something.
bool exists_no_follow(const std::filesystem::path& path);

// The same, telling "not there" from "cannot be reached now": below an
// anchor (Anchor.h) a folder on the way that is a link, or any other failure
// to open the folders on the way, makes `path` unreachable, with `why` (when
// given) saying so; neither there nor gone can be claimed then.
enum class Presence { absent, present, unreachable };
Presence presence_no_follow(const std::filesystem::path& path, std::string* why = nullptr);

// Flushes a folder's entries (a rename or removal inside it) to disk;
// 0 or the error number. Windows flushes them itself.
int flush_folder(const std::filesystem::path& folder);

// A name for a temporary file or folder in `folder` that no other call of
// any process picks: short, hidden, ".orvane-<kind>-...". Taking it is
// still up to the caller (create-exclusive or rename_no_replace).
std::filesystem::path temporary_path_in(const std::filesystem::path& folder, const char* kind);

// Removes what temporary_path_in(folder, kind) named and a stopped run left
// there (never following a link), for a caller that holds the folder's
// lock, so that no running change can own one. The names removed, and for
// each one that could not be, its name and why. With `ours`, only the
// files it recognises as this program's are removed: on a scanned volume a
// file of that name may have been put there by anyone.
struct LeftoverSweep {
    std::vector<std::string> removed;
    std::vector<std::string> failed;
};
LeftoverSweep remove_leftover_temporaries(const std::filesystem::path& folder, const char* kind,
                                          const std::function<bool(const std::filesystem::path&)>& ours = {});

// The longest file name a file system takes, in its own units: bytes on
// Linux, UTF-16 code units on Windows.
inline constexpr std::size_t kMaxNameUnits = 255;

// `name` with `suffix` put before its extension (or at its end when
// `keep_extension` is false or it has none), its stem cut at whole
// characters so that the result fits kMaxNameUnits. A name that is not
// valid UTF-8 is cut between its bytes' sequences, never inside one; an
// extension too long to keep is cut with the rest.
std::string fit_file_name(const std::string& name, const std::string& suffix, bool keep_extension);

}  // namespace orvane::text
