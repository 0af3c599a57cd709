#pragma once
// Settings that let every site show notifications, not one site at a time:
// a profile's default ("profile.default_content_setting_values.notifications"
// = 1, allow) and the browser policies DefaultNotificationsSetting = 1 and
// NotificationsAllowedForUrls. A site granted this way needs no exception
// entry, so the per-site scan never sees it.

#include "AdwareScanner.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::detect {

// Whether the profile's default for notifications allows every site (not
// when it asks, blocks, is missing or has an unexpected shape).
bool allows_all_notifications(const Json& preferences);

// The Preferences text with that default removed (the browser then asks
// again, its own default), every other byte as it was; nullopt when the
// default does not allow every site (any more). Throws PreferencesError.
std::optional<std::string> without_allow_all_default(std::string_view preferences);

// The levels and key of that default, for the restore.
const std::vector<std::string>& default_setting_levels();
inline constexpr const char* kDefaultSettingKey = "notifications";

// Appends the allow-all policies of Chrome, Edge, Whale and Brave under
// HKLM and HKCU: DefaultNotificationsSetting = 1 and every value of
// NotificationsAllowedForUrls naming a site that is not known good. Each
// removes exactly the registry value it names.
void add_notification_policy_findings(const AdwareScanner& scanner, ThreatList& found);

}  // namespace orvane::detect
