#pragma once
// Whether a Chromium-family browser is using a user-data folder right now.
// A running browser keeps its profile in memory and writes Preferences back
// on its next change or at exit, and it re-registers extension folders it
// still lists: an edit made under it is undone, so a purge must not claim it.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {
class AdwareScanner;
class ThreatItem;
}  // namespace orvane

namespace orvane::detect {

// The user-data folder ("...\User Data") of a profile's Preferences file,
// Extensions folder or extension folder: the parent of the profile folder.
std::string user_data_of_preferences(const std::string& pref_path);
std::string user_data_of_extension_root(const std::string& ext_root);

// What shows that a browser holds `user_data_dir`, as a short text for the
// result line; nullopt when none does.
//  - Windows: the folder's "lockfile", which the browser keeps open without
//    sharing for as long as it runs, cannot be opened exclusively.
//  - A Linux-style profile: "SingletonLock" names a live process of this
//    machine that was started on this very folder; any other lock is left
//    over and holds nothing.
std::optional<std::string> browser_using(const AdwareScanner& scanner, const std::string& user_data_dir);

// The user-data folders the browser findings among `items` would edit, each
// once, in order.
std::vector<std::string> user_data_dirs_of(const std::vector<ThreatItem>& items);

// Asks the browser that holds `user_data_dir` to close the way a user would,
// then waits up to `wait` for it to let the folder go. Never a kill:
//  - Windows: the processes that hold the folder's lockfile (as the Restart
//    Manager reports them) and run a browser's program get a close message
//    to each of their windows, as a click on the window's close button
//    sends; any other holder is left alone and named in the answer;
//  - a Linux-style profile: the process its SingletonLock names gets
//    SIGTERM, which Chromium answers by saving and quitting, and only when
//    that process runs on this machine and was started on this very folder
//    (the link comes from the scanned volume and may name any process).
// nullopt once no browser holds it; else why it still does.
std::optional<std::string> close_browser(const AdwareScanner& scanner, const std::string& user_data_dir,
                                         std::chrono::milliseconds wait);

// Whether a program file name (any case, without its folder) is one of the
// Chromium-family browsers the profiles belong to.
bool is_browser_program(std::string_view file_name);

// The request alone, for callers that wait their own way (the desktop
// program keeps its window alive meanwhile): nullopt when it was sent or no
// browser holds the folder; else why it could not be.
std::optional<std::string> request_browser_close(const AdwareScanner& scanner, const std::string& user_data_dir);

}  // namespace orvane::detect
