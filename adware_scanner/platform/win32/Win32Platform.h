#pragma once
// The real Windows backend: Win32 calls behind the Platform interface,
// UTF-8 at the interface and UTF-16 inside.

#include "platform/Platform.h"

namespace orvane {

class Win32Platform : public Platform {
public:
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
    std::optional<std::string> registry_key_identity(RegRoot root, const std::string& key) override;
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
    std::optional<bool> scheduled_task_exists(const std::string& full_name) override;
    PutBack restore_scheduled_task(const std::string& full_name, const SavedTask& task) override;
    int end_process(std::uint64_t pid) override;
    OpResult stop_service(const std::string& name) override;  // Services.cpp
    std::uint64_t own_pid() override;
    std::tm local_time() override;
    std::string executable_dir() override;
    std::string resource_dir() override;
    std::string current_dir() override;
    std::filesystem::path to_native(const std::string& windows_path) override;
    bool is_admin() override;
    void set_dpi_awareness() override;
    OpResult relaunch_elevated() override;
    bool open_folder(const std::string& windows_path) override;
    void beep() override;
    using Platform::http_get;
    HttpResponse http_get(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                          int timeout_seconds, const HttpLimits& limits) override;
};

// Runs a program found by find_system_program with the arguments joined by
// the Windows quoting rule, without a console window; both output pipes are
// drained while it runs.
ProcessOutput run_program(const std::wstring& program, const std::vector<std::string>& args);

// Full path of a system tool ("powershell", "schtasks", ...), searched in
// the system folder, the PowerShell folder and the absolute entries of PATH;
// never the current directory. Empty when not found.
std::wstring find_system_program(const std::wstring& name);

// The system's message text for an error code, in UTF-8.
std::string system_error_text(unsigned long code);

}  // namespace orvane
