/*
 * Decides whether a flagged extension's folder may be moved, answering with a reason to refuse or
 * with nullopt. Tests of the folder's kind and place come first, and the walk that adds up entries
 * and bytes comes last because it costs the most. The first failed test ends the check, and a
 * listing that breaks off refuses too.
 */
#include "detectors/ExtensionFolder.h"

#include "detectors/UnpackedExtensions.h"
#include "text/Utf8.h"
#include "text/WinPath.h"

#include <filesystem>

namespace orvane::detect {

namespace {

std::string folder_key(const std::string& path) {
    // Lower case and no trailing backslash make two spellings compare equal: "D:\Docs\" becomes
    // "d:\docs". The size limit of 3 keeps the backslash of a drive root, "c:\".
    std::string key = text::to_lower(path);
    while (key.size() > 3 && key.back() == '\\') key.pop_back();
    return key;
}

// `inner` is `outer` or lies below it.
bool is_within(const std::string& inner, const std::string& outer) {
    const std::string a = folder_key(inner), b = folder_key(outer);
    if (a == b) return true;
    // The character after the prefix must be a separator, or "c:\docs2" would count as below
    // "c:\docs". A drive root already ends in one, so there the prefix alone is enough.
    return a.size() > b.size() && a.compare(0, b.size(), b) == 0 && (b.back() == '\\' || a[b.size()] == '\\');
}

// The registered places of the scanned user's own folders; a redirected
// Documents (D:\Docs) counts as much as the default one.
const char* const kShellFolderValues[] = {"Desktop",  "Personal",      "My Pictures",
                                          "My Music", "My Video",      "Favorites",
                                          "AppData",  "Local AppData", "{374DE290-123F-4565-9164-39C4925E467B}"};

}  // namespace

std::optional<std::string> extension_folder_refusal(const AdwareScanner& scanner, const std::string& folder,
                                                    const std::string& profile_path) {
    const auto native = scanner.native(folder);
    std::error_code ec;
    if (native.empty()) return "the folder is not on the scanned system";
    const auto status = std::filesystem::symlink_status(native, ec);
    if (ec || !std::filesystem::is_directory(status)) return "it is no folder of its own (a link or a file)";

    // A folder directly below the profile's Extensions folder skips the stricter tests,
    // manifest.json included, but still has to pass the walk. Without a profile path no folder
    // counts as installed.
    const bool installed = !profile_path.empty() && folder_key(text::win_parent(folder)) ==
                                                        folder_key(text::win_join(profile_path, "Extensions"));
    if (!installed) {
        if (!may_quarantine_outside_folder(folder, profile_path))
            return "it is a drive root, a system or user folder, or holds the browser profile";
        for (const char* value : kShellFolderValues) {
            const std::string shell = scanner.get_shell_folder(value);
            // The shell folder is the inner one here: a folder that holds Documents is refused,
            // one that merely lies below Documents is not.
            if (!shell.empty() && is_within(shell, folder)) return "it is or holds the user's folder " + shell;
        }
        const auto manifest = std::filesystem::symlink_status(native / "manifest.json", ec);
        if (ec || !std::filesystem::is_regular_file(manifest)) return "it has no manifest.json of its own";
    }

    std::uintmax_t bytes = 0;
    std::size_t entries = 0;
    // With these options links to folders are not entered, and a folder that denies access sets
    // ec, which ends the loop and leads to the refusal after it.
    std::filesystem::recursive_directory_iterator it(native, std::filesystem::directory_options::none, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (++entries > kMaxExtensionFolderEntries)
            return "it holds more than " + std::to_string(kMaxExtensionFolderEntries) + " files and folders";
        // A separate error code keeps one file's failed size query from ending the walk through
        // ec.
        std::error_code size_ec;
        if (it->is_regular_file(size_ec) && !it->is_symlink(size_ec)) {
            const auto size = it->file_size(size_ec);
            if (!size_ec) bytes += size;
        }
        if (bytes > kMaxExtensionFolderBytes)
            return "it is larger than " + std::to_string(kMaxExtensionFolderBytes >> 20) + " MiB";
    }
    if (ec) return "its contents cannot be listed: " + ec.message();
    return std::nullopt;
}

}  // namespace orvane::detect
