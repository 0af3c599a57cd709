#pragma once
// The one finding record: detectors make it, remediation consumes it, the
// desktop lists it, and the backup file is a list of its to_dict() maps.

#include "text/Json.h"

#include <cstdint>
#include <optional>
#include <string>

namespace orvane {

// When a finding came to be, as far as the system recorded it.
struct Appearance {
    std::int64_t when = 0;  // seconds since 1970, UTC
    std::string source;     // what the time is (timeline/Timeline.h names them)
    std::string of;         // the file, key or record it was read from
};

namespace category {
inline constexpr const char* kScheduledTask = "Scheduled Task";
inline constexpr const char* kRegistryStartup = "Registry Startup";
inline constexpr const char* kStartupFolder = "Startup Folder";
inline constexpr const char* kBrowserShortcut = "Browser Shortcut";
inline constexpr const char* kBrowserExtension = "Browser Extension";
inline constexpr const char* kBrowserNotification = "Browser Notification";
inline constexpr const char* kSuspiciousProcess = "Suspicious Process";
inline constexpr const char* kDriveThreat = "Drive Threat";
inline constexpr const char* kAdwareScript = "Adware Script";
// Start page, start-up pages, search engine (detectors/StartSettings.h).
inline constexpr const char* kBrowserSetting = "Browser Setting";
inline constexpr const char* kProxySetting = "Proxy Setting";
inline constexpr const char* kHostsEntry = "Hosts File Entry";
// System persistence (detectors/SystemPersistence.h).
inline constexpr const char* kSystemService = "System Service";
inline constexpr const char* kImageHijack = "Image Hijack";
inline constexpr const char* kWinlogonHijack = "Winlogon Hijack";
inline constexpr const char* kAppInitDll = "AppInit DLL";
inline constexpr const char* kWmiSubscription = "WMI Subscription";
}  // namespace category

namespace risk {
inline constexpr const char* kHigh = "High";
inline constexpr const char* kMedium = "Medium";
}  // namespace risk

class ThreatItem {
public:
    ThreatItem(std::string item_id, std::string category, std::string name, std::string location, std::string command,
               std::string risk_level, std::string reason, Json raw_data);

    // Exactly the eight keys from item_id to raw_data, in declaration order;
    // `selected` is not part of it.
    Json to_dict() const;

    std::string item_id;
    std::string category;
    std::string name;
    std::string location;
    std::string command;
    std::string risk_level;
    std::string reason;
    Json raw_data;  // always a JSON object
    bool selected = true;
    // Not part of to_dict: the backup keeps what is needed to put an item
    // back, and a time is no part of that.
    std::optional<Appearance> appeared;
};

// A name for the finding that stays the same from one scan to the next while
// the item itself is there: the id's prefix, a dash and 16 hex digits of a
// hash over the category, location and name (and, for registry values, the
// hive path held in raw_data). item_id is a position in one scan's list; a
// purge asked for by key can never act on a different item.
std::string finding_key(const ThreatItem& item);

// "{prefix}_{n}" where n is the count already in the producing list plus one.
std::string make_item_id(const std::string& prefix, std::size_t already_in_list);

}  // namespace orvane
