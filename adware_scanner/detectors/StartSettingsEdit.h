#pragma once
// The purge and the restore of a start page or search engine finding: the
// preference leaves the profile's Preferences and Secure Preferences
// together with its MAC (and the encrypted hash newer builds keep beside
// it), so that the browser finds neither and falls back to its own default
// without resetting anything; the restore writes both back as they were.

#include "AdwareScanner.h"
#include "detectors/ExtensionRecords.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvane::detect {

// The text with every member of `setting` (value, MAC, encrypted hash) cut
// out, every other byte as it was, and what was cut, in cutting order:
// {"levels", "key", "entry", "after"} each. nullopt when the text holds none.
// Throws PreferencesError for text that is no JSON or of the wrong shape.
std::optional<RecordCut> without_setting(std::string_view preferences, const std::string& setting);

// The text with the cut members put back where they were (in the reverse
// order, so neighbours come back in their order), objects the browser
// dropped meanwhile made again; nullopt when a value is there again (never
// replaced). A MAC or hash there now is the browser's record of the value's
// absence and gives way to the saved one. Only the places the purge of `setting` edits
// are accepted: a damaged restore point cannot write anywhere else.
std::optional<std::string> with_setting(std::string_view preferences, const std::string& setting, const Json& removed);

enum class SettingState { removed, gone, changed };
struct SettingRemoval {
    SettingState state = SettingState::gone;
    Json records = Json::array();  // {"file", "members"} per file changed
};

// Removes the finding's setting from its profile's files, all files or
// none, each re-read right before it is replaced and read back after. The
// files are read now, not when the scan ran: a setting that is gone is
// `gone`; one the user changed since the scan (another address) is left
// alone and `changed`. Throws when a file cannot be read, edited or
// written; a file already written is then put back as it was.
SettingRemoval remove_start_setting(const AdwareScanner& scanner, const Json& raw);

// Puts back what remove_start_setting removed, all files or none.
RecordsBack put_start_setting_back(const AdwareScanner& scanner, const std::string& setting, const Json& records);

// The purge of one finding: nothing while a browser holds the profile (it
// keeps the profile in memory and writes it back), then
// remove_start_setting, then the same check again, since a browser started
// meanwhile may undo the edit. `why` says why it was left or failed;
// `records` what was removed (also when a browser started meanwhile).
struct SettingPurge {
    enum class Outcome { removed, gone, changed, browser_open, browser_started };
    Outcome outcome = Outcome::gone;
    std::string why;
    Json records = Json::array();
};
SettingPurge purge_start_setting(const AdwareScanner& scanner, const Json& raw);

// A restore point entry ("start_setting") put back while the browser is
// closed; only the finding's own profile files are accepted.
PutBack put_start_setting_entry_back(const AdwareScanner& scanner, const Json& entry);

}  // namespace orvane::detect
