#pragma once
// Extensions that a browser loads from outside its Extensions folder: the
// unpacked ones and those given with --load-extension. Chromium records them
// under "extensions.settings.<id>" with an absolute "path"; those installed
// from a store have a path relative to the Extensions folder.

#include "ThreatItem.h"

#include <string>
#include <vector>

namespace orvane::detect {

struct OutsideExtension {
    std::string id;
    std::string path;  // the absolute Windows path as written, without a final separator
};

// The entries of a parsed Preferences or Secure Preferences document whose
// "path" is an absolute drive path (a path relative to the Extensions folder
// is left to the folder scan). Entries of an unexpected shape are passed over.
std::vector<OutsideExtension> outside_extensions(const Json& preferences);

// Whether `folder` may be moved into quarantine on the word of a Preferences
// file the adware may have written: a plain drive path ("." and ".." steps,
// forward slashes and device or UNC forms refused), not a drive root, not a
// system or user-profile folder as a whole, nothing below Windows, and
// neither the profile folder nor a folder holding it.
bool may_quarantine_outside_folder(const std::string& folder, const std::string& profile_path);

}  // namespace orvane::detect
