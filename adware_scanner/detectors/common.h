#pragma once
// Small rules shared by the detectors: substring tests over word lists,
// JSON fields read the forgiving way PowerShell output needs, folder walks
// and whole-file reads.

#include "AdwareScanner.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::detect {

using Words = std::vector<std::string>;

bool contains(std::string_view text, std::string_view word);
// An empty word is passed over: it is found in every text.
bool contains_any(std::string_view text, const Words& words);

// A word list of the signature document. Entries are used as stored; a key
// holding something other than a list gives no words, and non-text entries
// are passed over, as are entries that are empty or only blanks: every list
// is matched as substrings, where such an entry would match every path (an
// exemption list would hide every finding, a keyword list flag every file).
Words signature_words(const Json& doc, const char* key);

// A property as text: missing or null is "", other non-text values are
// written as JSON.
std::string json_text(const Json& obj, const char* key);

// null gives nothing, a list its elements, anything else a list of one.
std::vector<Json> as_list(const Json& value);

// Leading and trailing white space removed.
std::string trim(std::string_view s);

std::string join(const std::vector<std::string>& parts, std::string_view sep);

// The extension from the last dot, lower-cased; none when every character
// before the last dot is a dot (".bat" has none).
std::string extension_of(std::string_view file_name);

// Whether a lower-cased command line gives Chromium an extension to load:
// "--load-extension=" or the one-dash "-load-extension=" (Chromium takes
// both) starting an argument, quoted or not.
bool loads_extension(std::string_view args_lower);

// A task's full name: folder path and name joined by one backslash (none
// after an empty path or one ending in a separator), then every "\\\\"
// reduced to one in a single left-to-right pass.
std::string full_task_name(const std::string& path, const std::string& name);

// Every "\\\\" reduced to one backslash, in a single left-to-right pass.
std::string collapse_double_backslashes(const std::string& s);

// %NAME% references replaced where the variable is set.
std::string expand_env_refs(const std::string& value, Platform& platform);

// One entry of a folder of the scanned system.
struct FolderEntry {
    std::string name;              // as listed
    std::string path;              // Windows path
    std::filesystem::path native;  // where to open it on this machine
    bool folder = false;           // else a regular file
    bool link = false;             // reached through a link that stays on the scanned system
};

// A folder's regular files and sub-folders in listing order; nullopt when it
// cannot be listed. Pipes, sockets and devices are left out; so are names
// holding a backslash (no Windows file has one, and it must never read as
// several path steps) and links whose real location leaves the scanned
// system, dangles or loops.
std::optional<std::vector<FolderEntry>> list_folder(const AdwareScanner& scanner, const std::string& folder,
                                                    const std::filesystem::path& native);

// Depth-first walk: a folder's files in listing order, then its sub-folders
// in listing order. Folders that cannot be listed are passed over with all
// below them; links to folders are not followed.
void walk_files(const AdwareScanner& scanner, const std::string& root,
                const std::function<void(const std::string& path, const std::string& name)>& on_file);

// The same, also handing over the file's local path, so that large walks
// need not map every Windows path back to the local file system.
using NativeFileVisitor =
    std::function<void(const std::string& path, const std::string& name, const std::filesystem::path& native)>;
void walk_files_native(const AdwareScanner& scanner, const std::string& root, const NativeFileVisitor& on_file);

// A file's whole text: UTF-8 with undecodable bytes dropped, line ends as
// "\n", lower-cased. nullopt when it is no regular file or cannot be read;
// a file too large to be read whole is also logged.
std::optional<std::string> read_text_lower(const AdwareScanner& scanner, const std::string& path);

// A file of the scanned system read whole as bytes, with the same bounds;
// nullopt (and, for a file too large, a log line) otherwise.
std::optional<std::string> read_file_bytes(const AdwareScanner& scanner, const std::string& path);

// Findings under construction: reasons in rule order, risk raised only.
struct Verdict {
    std::vector<std::string> reasons;
    bool high = false;

    void add(std::string reason, bool sets_high) {
        reasons.push_back(std::move(reason));
        high = high || sets_high;
    }
    const char* risk() const { return high ? risk::kHigh : risk::kMedium; }
};

}  // namespace orvane::detect
