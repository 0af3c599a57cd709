#pragma once
// A stopped Windows installation whose system volume is mounted on this
// machine, the way a rescue disk sees it: C: is that folder, further drives
// may be mapped to folders, and Z: reaches this machine's root (as under
// Wine) so the program's own folder has a Windows path too.

#include "platform/Platform.h"

#include <map>
#include <string_view>

namespace orvane {

struct OfflineConfig {
    std::filesystem::path volume;                        // mounted as C:
    std::string user;                                    // profile under Users
    std::map<char, std::filesystem::path> extra_drives;  // D: .. Y:
    std::string volume_label;
    std::string ansi_codepage = "CP949";  // how the volume's ANSI strings are encoded
    std::size_t profiles_found = 0;       // people's profiles on the volume, when the user was picked
    bool user_given = false;              // named by ORVANE_USER rather than picked
};

// Reads ORVANE_VOLUME, ORVANE_USER, ORVANE_DRIVE_<LETTER>,
// ORVANE_VOLUME_LABEL and ORVANE_ANSI_CODEPAGE; without ORVANE_VOLUME the sample volume beside the
// executable is used, and without ORVANE_USER the first profile by name that
// has a user hive (NTUSER.DAT); a profile without one cannot be scanned.
OfflineConfig offline_config_from_environment();

// The profile folders under <volume>/Users that belong to people, by name.
std::vector<std::string> list_user_profiles(const std::filesystem::path& volume);

class OfflinePlatform : public Platform {
public:
    explicit OfflinePlatform(OfflineConfig config);

    ProcessOutput run_powershell(const std::string& command) override;
    std::optional<RegValue> read_registry_value(RegRoot root, const std::string& key, const std::string& name) override;
    std::optional<std::vector<RegValue>> enum_registry_values(RegRoot root, const std::string& key) override;
    OpResult delete_registry_value(RegRoot root, const std::string& key, const std::string& name) override;
    std::optional<RawRegValue> read_registry_raw(RegRoot root, const std::string& key,
                                                 const std::string& name) override;
    PutBack create_registry_value(RegRoot root, const std::string& key, const std::string& name,
                                  const RawRegValue& value) override;
    PutBack replace_registry_value(RegRoot root, const std::string& key, const std::string& name,
                                   const RawRegValue& expected, const RawRegValue& replacement) override;
    std::optional<std::vector<std::string>> enum_registry_subkeys(RegRoot root, const std::string& key) override;
    std::optional<std::int64_t> registry_key_written(RegRoot root, const std::string& key) override;
    std::optional<SavedRegKey> save_registry_key(RegRoot root, const std::string& key) override;
    OpResult delete_registry_key(RegRoot root, const std::string& key) override;
    PutBack create_registry_key(RegRoot root, const SavedRegKey& key) override;
    std::optional<std::uint32_t> logical_drive_mask() override;
    bool root_accessible(const std::string& root) override;
    unsigned drive_type(const std::string& root) override;
    std::string volume_label(const std::string& root) override;
    std::optional<std::string> get_env(const std::string& name) override;
    int delete_scheduled_task(const std::string& full_name) override;
    std::optional<SavedTask> save_scheduled_task(const std::string& full_name) override;
    PutBack restore_scheduled_task(const std::string& full_name, const SavedTask& task) override;
    std::vector<std::string> finish_interrupted_changes() override;
    std::optional<bool> scheduled_task_exists(const std::string& full_name) override;
    int end_process(std::uint64_t pid) override;
    std::uint64_t own_pid() override;
    std::tm local_time() override;
    std::string executable_dir() override;
    std::string resource_dir() override;
    std::string current_dir() override;
    std::filesystem::path to_native(const std::string& windows_path) override;
    std::filesystem::path own_file_native(const std::string& windows_path) override;
    std::string startup_notice() override;
    std::string setup_error() override;
    std::string computer_name() override;
    bool is_admin() override;
    void set_dpi_awareness() override;
    OpResult relaunch_elevated() override;
    bool open_folder(const std::string& windows_path) override;
    void beep() override;
    using Platform::http_get;
    HttpResponse http_get(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                          int timeout_seconds, const HttpLimits& limits) override;

    const OfflineConfig& config() const { return config_; }

    // The hive file and the key path inside it for a registry key;
    // nullopt for keys no hive of the volume holds.
    std::optional<std::pair<std::filesystem::path, std::string>> hive_for(RegRoot root, const std::string& key);

    std::string decode_ansi(std::string_view bytes) const;

private:
    // Where a task lives: its file and its task-cache keys in SOFTWARE.
    struct TaskPlace {
        std::filesystem::path file;
        std::filesystem::path software;
        std::vector<std::string> cache_keys;
    };
    std::optional<TaskPlace> task_place(const std::string& full_name);
    static constexpr const char* kTaskCache = "Microsoft\\Windows NT\\CurrentVersion\\Schedule\\TaskCache";

    // C: and the configured extra drives; Z: is no part of the scanned system.
    std::optional<std::filesystem::path> system_drive_folder(char letter) const;
    std::vector<std::filesystem::path> system_drive_folders() const;

    OfflineConfig config_;
    std::map<std::string, std::string> env_;  // keys upper-cased
    // The scanned system's drive folders, registered as the anchors that
    // every change there is walked from (text/Anchor.h).
    std::vector<std::shared_ptr<const void>> anchors_;
};

// Resolves `relative` (steps separated by '\' or '/', "." and ".." taken
// as Windows reads them, never above `base`) below `base`, one step at a
// time, matching each step case-insensitively when no exact entry exists.
// Links are followed only while their real location stays inside one of
// `walls` (by default `base` itself); a path through a link that leaves,
// dangles or loops is absent: the result is empty. A link in the last step
// is returned as the link, so that a removal acts on it and not its target.
std::filesystem::path resolve_contained(const std::filesystem::path& base, const std::string& relative,
                                        const std::vector<std::filesystem::path>& walls);
std::filesystem::path resolve_case_insensitive(const std::filesystem::path& base, const std::string& relative);

// "Z:\..." for a path of this machine.
std::string windows_path_of_local(const std::filesystem::path& local);

}  // namespace orvane
