#pragma once
// Persistence that outlives the Run keys, tasks and Startup folders:
// services, Image File Execution Options (a Debugger, or a SilentProcessExit
// monitor), the Winlogon shell and Userinit, AppInit_DLLs and WMI event
// consumers. Detection, removal and putting back all live here, so the purge
// and the restore only hand these categories over.
//
// Every place is a registry value, and a removal either deletes the value
// (a Debugger, a monitor, a user's own Winlogon override) or sets it to the
// harmless value Windows ships with (Start = 4, explorer.exe, the standard
// Userinit, an empty AppInit_DLLs). The restore point keeps the value's type
// and bytes and, for a changed value, what the purge wrote, so the restore
// puts it back only while nothing else has changed it since.

#include "AdwareScanner.h"

#include <functional>
#include <optional>
#include <string>

namespace orvane::persistence {

// The categories this family makes.
bool is_persistence_category(const std::string& category);

// The key every IFEO, Winlogon and AppInit value hangs below, for both
// registry views (the 32-bit view is WOW6432Node in the same hive).
inline constexpr const char* kNtCurrentVersion = "Software\\Microsoft\\Windows NT\\CurrentVersion";
inline constexpr const char* kNtCurrentVersion32 = "Software\\WOW6432Node\\Microsoft\\Windows NT\\CurrentVersion";
inline constexpr const char* kServices = "SYSTEM\\CurrentControlSet\\Services";

// The path of a service's program in its ImagePath: quotes and arguments
// dropped, %VARIABLES% expanded, the kernel's "\??\" and "\SystemRoot\"
// forms and paths relative to the Windows folder made absolute.
std::string service_image(const std::string& image_path, Platform& platform);

// Whether a (lower-cased) program path lies in a folder any user can write:
// AppData, a Temp folder, ProgramData or the Public profile.
bool in_user_writable_folder(const std::string& lower_path, Platform& platform);

struct Removal {
    std::optional<std::string> done_line;    // removed, with its result line
    std::optional<std::string> skipped_why;  // left alone on purpose
    // Neither: what was to be changed is not there any more.
};

// Moves a file of the scanned system into the quarantine; its place there.
using Quarantine = std::function<std::string(const std::string& path, const std::string& wanted_name)>;

// Removes one finding of these categories; throws with the system's words
// when a change is refused. `details` receives what the restore point must
// add (what was written, the quarantine place).
Removal remove(const AdwareScanner& scanner, const ThreatItem& item, Json& details, const Quarantine& quarantine);

// Fills the restore-point entry `e` with what removing `item` takes away.
void capture(const AdwareScanner& scanner, const ThreatItem& item, Json& e);

// Whether a restore-point entry of this kind is put back here.
bool puts_back(const std::string& kind);
PutBack put_back(const AdwareScanner& scanner, const Json& e);
// Whether the value holds now what the purge wrote (so a put-back would change it).
bool holds_purged_value(const AdwareScanner& scanner, const Json& e);
// Sets the value back to what the purge wrote, after a put-back whose
// second half (a service's program) could not follow.
PutBack take_back(const AdwareScanner& scanner, const Json& e);
// Why a set value of a restore point is not one a finding of `category`
// sets (a service's Start, the machine's Shell or Userinit, AppInit_DLLs,
// all under HKLM), or nothing when it is; a moved program only for a service.
std::optional<std::string> set_place_problem(const std::string& category, const Json& e);

}  // namespace orvane::persistence
