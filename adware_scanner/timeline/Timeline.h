#pragma once
// When each finding appeared, and which appeared together. A finding's
// time is what the system recorded of it: a file's creation time, the
// last-write time of the registry key that holds a value, a task file's
// creation (else the registration date it states), an extension's install
// time and a notification permission's grant time in the profile's
// Preferences. Findings within a few minutes of each other are one
// incident; the installer of an incident is the newest program written to
// Downloads or a Temp folder shortly before its first finding.

#include "ThreatItem.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane {
class AdwareScanner;
}

namespace orvane::timeline {

// What an Appearance's time is.
inline constexpr const char* kFileCreated = "file_created";
inline constexpr const char* kFileChanged = "file_changed";
inline constexpr const char* kKeyWritten = "key_written";
inline constexpr const char* kTaskRegistered = "task_registered";
inline constexpr const char* kExtensionInstalled = "extension_installed";
inline constexpr const char* kPermissionGranted = "permission_granted";

// Findings whose times are at most this far apart (one after the other)
// are one incident.
inline constexpr std::int64_t kIncidentGap = 5 * 60;
// How long before an incident's first finding an installer may have been written.
inline constexpr std::int64_t kInstallerLead = 15 * 60;

// The time a finding appeared, nullopt where the system recorded none.
std::optional<Appearance> appearance_of(const AdwareScanner& scanner, const ThreatItem& item);

// Sets `appeared` on every finding that has a time.
void stamp(const AdwareScanner& scanner, std::vector<ThreatItem>& items);

struct Installer {
    std::string path;  // Windows path
    std::int64_t when = 0;
};

struct Incident {
    std::vector<std::size_t> members;  // indices into the list, earliest first
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::optional<Installer> installer;
};

// Incidents of two findings or more among the stamped ones, earliest first.
std::vector<Incident> group(const std::vector<ThreatItem>& items);

// The folders an installer is looked for in: the user's Downloads and
// Temp, and Windows' Temp.
std::vector<std::string> installer_folders(const AdwareScanner& scanner);

// Names each incident's installer: the program (.exe, .msi) created in one
// of `folders` (or a folder right below) within kInstallerLead before the
// incident's first finding, the newest of them. Listings are bounded.
void find_installers(const AdwareScanner& scanner, std::vector<Incident>& incidents,
                     const std::vector<std::string>& folders);

// "2026-03-02 14:02:11 UTC"; "?" out of range.
std::string format_utc(std::int64_t when);
// "2026-03-02T14:02:11Z"; "" out of range.
std::string iso_utc(std::int64_t when);

// A Chromium time text (microseconds since 1601) as seconds since 1970.
std::optional<std::int64_t> from_chromium_time(const Json& value);

}  // namespace orvane::timeline
