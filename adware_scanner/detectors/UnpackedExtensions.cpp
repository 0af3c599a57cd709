#include "detectors/UnpackedExtensions.h"

#include "text/Utf8.h"

#include <algorithm>
#include <cctype>

namespace orvane::detect {

namespace {

bool is_drive_path(const std::string& path) {
    const auto letter = static_cast<unsigned char>(path.size() > 0 ? path[0] : 0);
    return path.size() >= 3 && std::isalpha(letter) && letter < 0x80 && path[1] == ':' && path[2] == '\\';
}

// "c:\a\b" -> {"c:", "a", "b"}; empty steps (doubled or final separators) dropped.
std::vector<std::string> steps_of(const std::string& path) {
    std::vector<std::string> steps;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find('\\', start), path.size());
        if (end > start) steps.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return steps;
}

bool starts_with_steps(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
    return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

}  // namespace

std::vector<OutsideExtension> outside_extensions(const Json& preferences) {
    std::vector<OutsideExtension> out;
    if (!preferences.is_object()) return out;
    const auto ext = preferences.find("extensions");
    if (ext == preferences.end() || !ext->is_object()) return out;
    const auto settings = ext->find("settings");
    if (settings == ext->end() || !settings->is_object()) return out;
    for (const auto& [id, entry] : settings->items()) {
        if (!entry.is_object()) continue;
        const auto path = entry.find("path");
        if (path == entry.end() || !path->is_string()) continue;
        std::string text = path->get<std::string>();
        // "C:\\x\\" is the folder "C:\\x"; its quarantine name comes from the last step.
        while (text.size() > 3 && text.back() == '\\') text.pop_back();
        if (is_drive_path(text)) out.push_back({id, text});
    }
    return out;
}

bool may_quarantine_outside_folder(const std::string& folder, const std::string& profile_path) {
    if (!is_drive_path(folder) || folder.find('/') != std::string::npos) return false;
    const auto steps = steps_of(text::to_lower(folder));
    // Windows drops a final dot or blank of a step ("kim." is "kim"), so such
    // steps could dodge the comparisons below.
    for (std::size_t i = 1; i < steps.size(); ++i)
        if (steps[i].find_first_of(":*?\"<>|") != std::string::npos || steps[i].back() == '.' || steps[i].back() == ' ')
            return false;
    if (steps.size() < 2) return false;  // a drive root
    static const std::vector<std::string> kSystemFolders = {"windows", "users", "program files", "program files (x86)",
                                                            "programdata"};
    const bool system_top = std::find(kSystemFolders.begin(), kSystemFolders.end(), steps[1]) != kSystemFolders.end();
    if (steps.size() == 2 && system_top) return false;
    if (steps[1] == "windows") return false;
    if (steps[1] == "users" && steps.size() <= 3) return false;  // a whole user profile
    // A user's own folders (and, through the rule above, the folders holding
    // them): the adware writes the Preferences, so it can name any of them.
    static const std::vector<std::string> kUserFolders = {
        "desktop", "documents", "downloads",   "pictures",   "music",   "videos",  "favorites",   "contacts",
        "links",   "searches",  "saved games", "3d objects", "appdata", "dropbox", "google drive"};
    if (steps[1] == "users" && steps.size() == 4 &&
        (std::find(kUserFolders.begin(), kUserFolders.end(), steps[3]) != kUserFolders.end() ||
         steps[3].rfind("onedrive", 0) == 0))
        return false;
    if (steps[1] == "users" && steps.size() == 5 &&
        (steps[3] == "appdata" ||
         (steps[3].rfind("onedrive", 0) == 0 &&
          std::find(kUserFolders.begin(), kUserFolders.end(), steps[4]) != kUserFolders.end())))
        return false;
    if (steps[1] == "users" && steps.size() == 6 && steps[3] == "appdata" && steps[5] == "temp") return false;
    // The profile (and so the Preferences naming this folder) must never go with it.
    return !starts_with_steps(steps_of(text::to_lower(profile_path)), steps);
}

}  // namespace orvane::detect
