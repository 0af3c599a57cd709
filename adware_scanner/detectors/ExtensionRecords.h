#pragma once
// A Chromium-family browser's record of an installed extension: its entry
// under "extensions.settings.<id>" and, where the browser protects that
// preference, the entry's MAC under "protection.macs.extensions.settings.<id>"
// (newer builds add an encrypted hash under ".settings_encrypted_hash.<id>").
// While the entry is there the browser lists the extension and its updater
// fetches it again from the update address, so a purge that only moves the
// folder does not last. Removing the entry together with its MAC leaves a
// state the browser accepts (no value, no MAC); a value whose MAC no longer
// matches is what makes it reset the user's settings.

#include "AdwareScanner.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvane::detect {

// The text with every record of `id` cut out, every other byte as it was,
// and what was cut: an array of {"levels", "key", "entry", "after"} (the
// entry as written, the member before it or null). nullopt when the text
// holds no record of `id`. Throws PreferencesError as without_member.
struct RecordCut {
    std::string edited;
    Json removed;
};
std::optional<RecordCut> without_extension_records(std::string_view preferences, const std::string& id);

// The text with the cut records put back where they were; nullopt when one
// of them is there again (nothing is ever replaced). Throws PreferencesError
// when the text is no JSON, a level is missing or `removed` is damaged.
std::optional<std::string> with_extension_records(std::string_view preferences, const Json& removed);

// Removes the records of `id` from the profile's Preferences and Secure
// Preferences, each file re-read right before it is replaced and read back
// after. Returns what was removed, one {"file", "members"} per file changed
// (empty when neither file held a record). Throws when a file cannot be
// read, edited or written; a file already written is then put back as it
// was, so the two files never disagree.
Json remove_extension_records(const AdwareScanner& scanner, const std::string& profile_path, const std::string& id);

// Puts back what remove_extension_records removed, all files or none:
// `conflict` when a file holds one of the records again (nothing is
// replaced), `detail` says why when it is not done. The file names must be
// a profile's Preferences or Secure Preferences.
struct RecordsBack {
    bool done = false;
    bool conflict = false;
    std::string detail;
};
RecordsBack put_extension_records_back(const AdwareScanner& scanner, const Json& records);

// Whether the profile's files hold a record of `id` now.
bool has_extension_records(const AdwareScanner& scanner, const std::string& profile_path, const std::string& id);

}  // namespace orvane::detect
