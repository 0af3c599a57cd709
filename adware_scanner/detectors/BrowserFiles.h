#pragma once
// The two browser files the engine reads and edits, as pure functions over
// their text: an extension's manifest.json and a profile's Preferences.

#include "ThreatItem.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::detect {

// The "name" of a manifest; `fallback` when the text is no JSON object or
// has no name.
std::string manifest_name(std::string_view manifest, const std::string& fallback);

// The notification exceptions of a parsed Preferences document; nullptr when
// a level has an unexpected shape. A missing level counts as empty.
const Json* notification_exceptions(const Json& preferences);

// Whether an exception entry allows notifications ("setting" is 1).
bool is_allowed_setting(const Json& entry);

struct PreferencesError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The Preferences text with one notification exception removed; nullopt
// when there is no such entry. The browser owns this file, so only the
// entry and one separator next to it are cut from the text: every other
// byte, numbers and layout included, stays as the browser wrote it (a
// compact file stays compact, a file in the program's own layout stays in
// it). Throws PreferencesError when the text is no JSON or a level has the
// wrong shape.
std::optional<std::string> without_notification(std::string_view preferences, const std::string& domain);

// The entry that without_notification would remove, exactly as written
// (the one the browser reads where a key occurs twice), and the key of the
// member before it; nullopt when there is none. Throws PreferencesError as
// without_notification.
struct NotificationEntry {
    std::string text;
    std::optional<std::string> after;  // absent: it was the first member
};
std::optional<NotificationEntry> notification_entry(std::string_view preferences, const std::string& domain);

// The Preferences text with an entry put back where it was (after the
// member `after`, or first when that is gone), every other byte as it was;
// nullopt when an entry for that pattern is there already (it is never
// replaced). Throws PreferencesError when the text is no JSON, the
// exceptions are missing or of the wrong shape, or `entry` is no JSON
// object.
std::optional<std::string> with_notification(std::string_view preferences, const std::string& domain,
                                             std::string_view entry, const std::optional<std::string>& after);

// The same three edits for any object of the document, named by the keys
// leading to it (`levels`; none for the top level): one member `key` cut out, read as
// written, or put back after `after`. A missing level means there is no
// such member (and, for with_member, a PreferencesError: there is nowhere
// to put it).
std::optional<std::string> without_member(std::string_view preferences, const std::vector<std::string>& levels,
                                          const std::string& key);
std::optional<NotificationEntry> member_entry(std::string_view preferences, const std::vector<std::string>& levels,
                                              const std::string& key);
std::optional<std::string> with_member(std::string_view preferences, const std::vector<std::string>& levels,
                                       const std::string& key, std::string_view entry,
                                       const std::optional<std::string>& after);

}  // namespace orvane::detect
