#pragma once
// Whether a Chromium-family browser is using a user-data folder right now.
// A running browser keeps its profile in memory and writes Preferences back
// on its next change or at exit, and it re-registers extension folders it
// still lists: an edit made under it is undone, so a purge must not claim it.

#include <optional>
#include <string>

namespace orvane {
class AdwareScanner;
}

namespace orvane::detect {

// The user-data folder ("...\User Data") of a profile's Preferences file,
// Extensions folder or extension folder: the parent of the profile folder.
std::string user_data_of_preferences(const std::string& pref_path);
std::string user_data_of_extension_root(const std::string& ext_root);

// What shows that a browser holds `user_data_dir`, as a short text for the
// result line; nullopt when none does.
//  - Windows: the folder's "lockfile", which the browser keeps open without
//    sharing for as long as it runs, cannot be opened exclusively.
//  - A Linux-style profile: "SingletonLock" is there, unless it names a
//    process of this machine that no longer exists (left by a crash).
std::optional<std::string> browser_using(const AdwareScanner& scanner, const std::string& user_data_dir);

}  // namespace orvane::detect
