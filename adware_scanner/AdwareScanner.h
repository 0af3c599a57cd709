#pragma once
// The scan engine. One object serves a whole process: its workspace paths
// are fixed at construction and the only state that changes afterwards is
// the signature document, which is swapped whole (readers keep the
// immutable document they looked up). Every other operation works on its
// own locals, so scans, traces and update checks may run on several threads.

#include "ThreatItem.h"
#include "platform/Platform.h"
#include "text/Json.h"
#include "trace/HistoryChains.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane {

struct DriveRecord {
    std::string path;    // "C:\"
    std::string letter;  // "C:"
    std::string type;    // "local", "external", "network" or "other"
    std::string label;
    std::string type_ko;
    std::string type_en;
};

struct BrowserProfile {
    std::string browser;
    std::string type;
    std::string profile_name;
    std::string profile_path;
    std::string extensions_path;
    std::string preferences_path;
};

struct UpdateResult {
    bool success = false;
    bool has_db_update = false;
    bool has_app_update = false;
    std::string local_db_ver;
    std::string remote_db_ver;
    std::string local_app_ver;
    std::string remote_app_ver;
    std::string app_download_url;
    std::string msg;
};

// What the online update demands of a remote signature document: a valid
// signature by `public_key` (a raw P-256 point) over its exact bytes, at
// most `max_document_bytes`, the document and its signature fetched within
// one `deadline`.
struct UpdatePolicy {
    std::string public_key;
    std::size_t max_document_bytes = 4u << 20;
    std::chrono::milliseconds deadline{20000};
};

// The policy the program runs with: the project's release key.
UpdatePolicy release_update_policy();

// One finding of a purge as its restore point keeps it.
struct RestoreEntry {
    std::string item_id;
    std::string category;
    std::string name;
    // "pending" (the purge ended before it), "removed", "kept" (the purge
    // did not remove it), "already gone" (it was no longer there when the
    // purge came to it), "restored" or "not restorable".
    std::string state;
};

// How one finding of a purge ended. Every screen and report of a purge is
// derived from these, so that a count, a banner and a row never disagree.
namespace purge_status {
inline constexpr const char* kRemoved = "removed";           // changed, and the change is seen on disk
inline constexpr const char* kAlreadyGone = "already_gone";  // not there any more when the purge came to it
inline constexpr const char* kSkipped = "skipped";           // left alone on purpose (a browser holds the profile)
inline constexpr const char* kFailed = "failed";             // tried and refused; `reason` has the system's words
}  // namespace purge_status

struct PurgeItemResult {
    std::string item_id;
    std::string status;  // one of purge_status
    std::string line;    // the item's result line ("" when it has none)
    std::string reason;  // for skipped and failed: why, as the system put it
};

struct PurgeOutcome {
    int removed = 0;                     // items whose status is removed
    std::vector<std::string> lines;      // every result line, in order
    std::vector<PurgeItemResult> items;  // one per finding asked for, in the same order
    std::string backup_path;             // "" when no backup was kept
    std::string restore_point_path;      // "" when no restore point was kept
    bool changed_anything() const;
};

struct RestorePointInfo {
    std::string path;     // the restore point file, a Windows path
    std::string backup;   // the backup file written by the same purge ("" when it could not be)
    std::string created;  // local time, ISO 8601
    std::vector<RestoreEntry> items;
};

using LogCallback = std::function<void(const std::string&)>;
using ProgressCallback = std::function<void(int, const std::string&)>;
using DriveList = std::vector<std::string>;
using ThreatList = std::vector<ThreatItem>;
using SignatureDoc = std::shared_ptr<const Json>;

// The complete built-in signature document.
Json default_signatures();

// The built-in document with the keys of a signatures.json text laid over
// it; throws when the text is no JSON object.
Json merge_signature_text(std::string_view text);

// What the reverse trace found: the findings it offers for removal, and the
// ways the browsers' History shows to the address, with a line for each
// History that could not be read to its end.
struct TraceReport {
    ThreatList findings;
    std::vector<trace::HistoryChain> chains;
    std::vector<std::string> history_notes;
};

class AdwareScanner {
public:
    // Creates backup_logs and its quarantine folder beside the executable
    // (throws std::filesystem::filesystem_error when it cannot) and loads
    // the signature document. Without a callback, log lines go to stdout.
    explicit AdwareScanner(LogCallback log_callback = {}, std::shared_ptr<Platform> platform = nullptr);

    Json load_signatures() const;

    // Fetches the remote signature document; saves and reloads it when its
    // database version is newer. Never throws: failures become the message.
    UpdateResult check_for_updates();

    // Replaces the release policy, for the tests of the update alone (their
    // own key, a short deadline). The program never calls it, and nothing a
    // user or another program can set outside the process reaches it: no
    // file, variable or argument changes which key the update trusts.
    void use_update_policy_for_tests(UpdatePolicy policy);

    void log(const std::string& msg) const;

    std::optional<Json> run_powershell_json(const std::string& script) const;
    std::string get_shell_folder(const std::string& folder_name) const;
    std::vector<DriveRecord> get_detailed_drives() const;
    DriveList get_available_drives() const;

    bool is_path_in_drives(const std::string& path, const DriveList& selected_drives) const;

    // The finding filter of scan_all: the location and command are judged
    // after their %NAME% references are expanded with the scanned system's
    // own values (adware writes %APPDATA%\... precisely because it names
    // the user's drive without a letter). A finding whose texts name no file
    // at all (a registry value holding an extension id, a policy, a browser
    // setting) lies on no drive and is always kept.
    bool is_finding_on_drives(const ThreatItem& item, const DriveList& selected_drives) const;

    std::vector<BrowserProfile> get_browser_profiles() const;

    ThreatList scan_browser_extensions() const;
    ThreatList scan_browser_notifications() const;
    // Start pages, start-up pages and search engines of every profile,
    // and those an installed extension overrides.
    ThreatList scan_browser_settings() const;
    ThreatList scan_drive_paths(const DriveList& selected_drives) const;
    ThreatList scan_scheduled_tasks() const;
    ThreatList scan_registry_run() const;
    ThreatList scan_startup_folder() const;
    ThreatList scan_browser_shortcuts() const;
    ThreatList scan_suspicious_processes() const;
    // The system proxy (values, connection records, WinHTTP) and the hosts file.
    ThreatList scan_network_settings() const;
    // Services, image hijacks, Winlogon, AppInit_DLLs and WMI consumers.
    ThreatList scan_system_persistence() const;

    // Derives search terms from a pasted pop-up address and searches tasks,
    // extension sources, shortcuts, Run values, processes and script folders.
    ThreatList trace_and_diagnose_url(const std::string& target_url) const;

    // The same trace, then the browsers' History: the chains of visits that
    // led to the address, and the findings where those chains began.
    TraceReport trace_url(const std::string& target_url) const;

    // Absent drives means every drive get_available_drives() reports; an
    // empty list switches the drive filter off. searched_drives, when given,
    // replaces the selected drives for the drive search (step 8) alone, so a
    // narrower search never hides findings that lie elsewhere.
    ThreatList scan_all(const std::optional<DriveList>& selected_drives = std::nullopt,
                        const ProgressCallback& progress_callback = {},
                        const std::optional<DriveList>& searched_drives = std::nullopt) const;

    // Writes a backup of every finding, then removes each by its category.
    // Returns the number removed and one result line per event.
    std::pair<int, std::vector<std::string>> clean_threats(const ThreatList& threats) const;

    // The same purge with each finding's outcome. When no finding was
    // removed and none failed (all already gone or skipped), nothing was
    // changed, so the backup and restore point it wrote are taken back.
    PurgeOutcome purge(const ThreatList& threats) const;

    // Every restore point in the backup folder, newest first. Files that
    // cannot be read are left out.
    std::vector<RestorePointInfo> list_restore_points() const;

    // Puts back what a purge removed: `point` names a restore point or the
    // backup file of the same purge; `only` limits it to those item ids
    // (empty: everything). Nothing is overwritten; each item gets a result
    // line and, once back, is marked restored. Returns the number restored,
    // the number left behind (failed or in conflict) and the lines.
    struct RestoreOutcome {
        bool point_found = true;  // false: no restore point was found for `point`; nothing changed
        int restored = 0;
        int left = 0;
        std::vector<std::string> lines;
    };
    RestoreOutcome restore_items(const std::string& point, const std::vector<std::string>& only = {}) const;

    // Why the program's own folder is no place for backups and the
    // quarantine, or nullopt when it is fine: started from inside a zip,
    // Windows' Explorer runs the program from a folder in the temporary
    // folder (Temp1_<zip name>\...) without the files beside it, and may
    // delete that folder, with every backup in it, at any time.
    std::optional<std::string> program_folder_problem() const;

    const std::string& base_dir() const { return base_dir_; }
    const std::string& backup_dir() const { return backup_dir_; }
    const std::string& quarantine_dir() const { return quarantine_dir_; }
    std::string signatures_path() const;
    SignatureDoc signatures() const;

    // Publishes a new document and the file it came from as one step.
    void publish_signatures(Json document, std::string path);

    Platform& platform() const { return *platform_; }

    // A Windows path of the scanned system as a path this machine can open;
    // relative paths are resolved against the current directory first.
    // Empty when the path leads outside the scanned system.
    std::filesystem::path native(const std::string& windows_path) const;

    // The same for the program's own files: the backup folder, the
    // quarantine and the signature document.
    std::filesystem::path own_native(const std::string& windows_path) const;

private:
    LogCallback log_callback_;
    std::shared_ptr<Platform> platform_;
    std::string base_dir_;
    std::string backup_dir_;
    std::string quarantine_dir_;
    // Keeps the backup folder registered as the anchor its files are
    // reached from (text/Anchor.h).
    std::shared_ptr<const void> own_anchor_;

    mutable std::mutex update_policy_mutex_;
    UpdatePolicy update_policy_ = release_update_policy();

    mutable std::mutex signatures_mutex_;
    std::string signatures_path_;
    SignatureDoc signatures_;
};

}  // namespace orvane
