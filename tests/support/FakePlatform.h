#pragma once
// A Platform that answers from what a test sets and records what it was
// asked. Drive letters map onto real folders (usually a TempDir), so file
// system work runs for real.

#include "platform/Platform.h"
#include "text/NativeName.h"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>

namespace orvane::testing {

class FakePlatform : public Platform {
public:
    struct Call {
        std::string op;
        std::string arg;
    };

    // --- what the test sets ---
    std::function<ProcessOutput(const std::string&)> powershell = [](const std::string&) {
        return ProcessOutput{true, {}, 1, {}};
    };
    // key: "HKCU\\path" or "HKLM\\path"; values in index order
    std::map<std::string, std::vector<RegValue>> registry;
    std::optional<std::uint32_t> drive_mask;      // nullopt: drive functions unavailable
    std::map<std::string, unsigned> drive_types;  // "C:\\" -> code
    std::map<std::string, std::string> labels;    // "C:\\" -> raw label
    std::map<std::string, bool> accessible;       // "C:\\" -> accessible
    std::vector<std::string> failing_roots;       // drive_type throws for these
    std::map<std::string, std::string> env;
    std::map<char, std::filesystem::path> folders;  // drive letter -> folder
    std::string exe_dir = "C:\\App";
    std::string res_dir = "C:\\App";
    std::string cwd = "C:\\";
    std::uint64_t pid = 4242;
    int task_delete_exit = 0;
    int process_end_exit = 0;
    OpResult service_stop{true, {}};
    std::optional<std::tm> clock;            // fixed local time; the real clock when unset
    std::shared_ptr<Platform> http_backend;  // when set, requests go out for real
    std::function<HttpResponse(const std::string&)> http = [](const std::string&) {
        return HttpResponse{false, "<urlopen error no network in tests>", 0, {}};
    };
    // "HKCU\\path|name" -> the error the system gives when that value is
    // deleted (the value stays).
    std::map<std::string, std::string> reg_delete_errors;
    // "HKCU\\path" -> when the key was last written (seconds since 1970).
    std::map<std::string, std::int64_t> key_times;
    // A Windows path -> its times as the system would give them; a file's
    // creation time cannot be set on this machine's own file systems.
    // Paths not listed are examined for real.
    std::map<std::string, FileTimes> file_time_plants;
    // Called with each recorded call as it happens, e.g. to change the
    // system under a purge that is running.
    std::function<void(const std::string& op, const std::string& arg)> on_call;

    // --- what the test reads back ---
    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    std::vector<std::string> scripts() const {
        std::vector<std::string> out;
        for (const auto& c : calls())
            if (c.op == "powershell") out.push_back(c.arg);
        return out;
    }

    ProcessOutput run_powershell(const std::string& command) override {
        record("powershell", command);
        return powershell(command);
    }
    std::optional<RegValue> read_registry_value(RegRoot root, const std::string& key,
                                                const std::string& name) override {
        record("reg_read", key_name(root, key) + "|" + name);
        auto it = registry.find(key_name(root, key));
        if (it == registry.end()) return std::nullopt;
        for (const auto& v : it->second)
            if (v.name == name) return v;
        return std::nullopt;
    }
    std::optional<std::vector<RegValue>> enum_registry_values(RegRoot root, const std::string& key) override {
        record("reg_enum", key_name(root, key));
        auto it = registry.find(key_name(root, key));
        if (it == registry.end()) return std::nullopt;
        return it->second;
    }
    OpResult delete_registry_value(RegRoot root, const std::string& key, const std::string& name) override {
        record("reg_delete", key_name(root, key) + "|" + name);
        if (const auto e = reg_delete_errors.find(key_name(root, key) + "|" + name); e != reg_delete_errors.end())
            return {false, e->second};
        auto it = registry.find(key_name(root, key));
        if (it == registry.end()) return {false, "[WinError 2] The system cannot find the file specified"};
        for (auto v = it->second.begin(); v != it->second.end(); ++v) {
            if (v->name == name) {
                it->second.erase(v);
                return {true, {}};
            }
        }
        return {false, "[WinError 2] The system cannot find the file specified"};
    }
    PutBack replace_registry_value(RegRoot root, const std::string& key, const std::string& name,
                                   const RawRegValue& expected, const RawRegValue& replacement) override {
        record("reg_replace", key_name(root, key) + "|" + name);
        auto it = registry.find(key_name(root, key));
        if (it == registry.end()) return {PutBack::Outcome::conflict, "the key is gone"};
        for (auto& v : it->second) {
            if (v.name != name) continue;
            if (v.type != expected.type || v.data != expected.bytes)
                return {PutBack::Outcome::conflict, "the value holds something else now"};
            v.type = replacement.type;
            v.data = replacement.bytes;
            return {PutBack::Outcome::done, {}};
        }
        return {PutBack::Outcome::conflict, "the value is gone"};
    }
    std::optional<RawRegValue> read_registry_raw(RegRoot root, const std::string& key,
                                                 const std::string& name) override {
        const auto v = read_registry_value(root, key, name);
        if (!v) return std::nullopt;
        return RawRegValue{v->type, v->data};
    }
    // Sub-keys are the map's keys one step below; values keep their
    // rendered text as bytes, which is all the fake needs to put them back.
    std::optional<std::vector<std::string>> enum_registry_subkeys(RegRoot root, const std::string& key) override {
        record("reg_subkeys", key_name(root, key));
        const std::string prefix = key_name(root, key) + "\\";
        std::vector<std::string> out;
        bool exists = registry.count(key_name(root, key)) > 0;
        for (const auto& [name, values] : registry) {
            if (name.rfind(prefix, 0) != 0) continue;
            exists = true;
            const std::string child = name.substr(prefix.size(), name.find('\\', prefix.size()) - prefix.size());
            if (std::find(out.begin(), out.end(), child) == out.end()) out.push_back(child);
        }
        if (!exists) return std::nullopt;
        return out;
    }
    std::optional<SavedRegKey> save_registry_key(RegRoot root, const std::string& key) override {
        auto it = registry.find(key_name(root, key));
        if (it == registry.end()) return std::nullopt;
        SavedRegKey saved{key, {}};
        for (const auto& v : it->second) saved.values.push_back({v.name, RawRegValue{v.type, v.data}});
        return saved;
    }
    OpResult delete_registry_key(RegRoot root, const std::string& key) override {
        record("reg_delete_key", key_name(root, key));
        const auto below = enum_registry_subkeys(root, key);
        if (!below) return {false, "[WinError 2] The system cannot find the file specified"};
        if (!below->empty()) return {false, "the key has sub-keys"};
        registry.erase(key_name(root, key));
        return {true, {}};
    }
    PutBack create_registry_key(RegRoot root, const SavedRegKey& key) override {
        if (registry.count(key_name(root, key.key))) return {PutBack::Outcome::conflict, "the key is there now"};
        auto& values = registry[key_name(root, key.key)];
        for (const auto& [name, v] : key.values) values.push_back({name, v.type, v.bytes});
        return {PutBack::Outcome::done, {}};
    }
    std::optional<std::int64_t> registry_key_written(RegRoot root, const std::string& key) override {
        const auto it = key_times.find(key_name(root, key));
        if (it == key_times.end()) return std::nullopt;
        return it->second;
    }
    std::optional<FileTimes> file_times(const std::string& windows_path) override {
        if (const auto it = file_time_plants.find(windows_path); it != file_time_plants.end()) return it->second;
        return Platform::file_times(windows_path);
    }
    std::optional<std::uint32_t> logical_drive_mask() override { return drive_mask; }
    bool root_accessible(const std::string& root) override {
        auto it = accessible.find(root);
        return it != accessible.end() && it->second;
    }
    unsigned drive_type(const std::string& root) override {
        for (const auto& r : failing_roots)
            if (r == root) throw std::runtime_error("device not ready");
        auto it = drive_types.find(root);
        return it == drive_types.end() ? 0 : it->second;
    }
    std::string volume_label(const std::string& root) override {
        auto it = labels.find(root);
        return it == labels.end() ? std::string() : it->second;
    }
    bool throw_in_get_env = false;
    std::optional<std::string> get_env(const std::string& name) override {
        if (throw_in_get_env) throw std::runtime_error("environment unavailable");
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    }
    int delete_scheduled_task(const std::string& full_name) override {
        record("delete_task", full_name);
        return task_delete_exit;
    }
    int end_process(std::uint64_t p) override {
        record("end_process", std::to_string(p));
        return process_end_exit;
    }
    OpResult stop_service(const std::string& name) override {
        record("stop_service", name);
        return service_stop;
    }
    std::uint64_t own_pid() override { return pid; }
    std::tm local_time() override {
        if (clock) return *clock;
        const std::time_t now = std::time(nullptr);
        return *std::localtime(&now);
    }
    std::string executable_dir() override { return exe_dir; }
    std::string resource_dir() override { return res_dir; }
    std::string current_dir() override { return cwd; }
    using Platform::http_get;
    HttpResponse http_get(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                          int timeout_seconds, const HttpLimits& limits) override {
        std::string h;
        for (const auto& [k, v] : headers) h += k + ": " + v + ";";
        record("http_get", url + " " + h + " timeout=" + std::to_string(timeout_seconds));
        if (http_backend) return http_backend->http_get(url, headers, timeout_seconds, limits);
        return http(url);
    }
    bool admin = false;
    OpResult relaunch_result{false, "relaunch refused in tests"};
    bool is_admin() override { return admin; }
    void set_dpi_awareness() override { record("dpi", ""); }
    OpResult relaunch_elevated() override {
        record("relaunch", "");
        return relaunch_result;
    }
    bool open_folder(const std::string& windows_path) override {
        record("open_folder", windows_path);
        std::error_code ec;
        return std::filesystem::is_directory(to_native(windows_path), ec);
    }
    void beep() override { record("beep", ""); }
    std::filesystem::path to_native(const std::string& windows_path) override {
        if (windows_path.size() < 2 || windows_path[1] != ':') return {};
        auto it = folders.find(static_cast<char>(std::toupper(static_cast<unsigned char>(windows_path[0]))));
        if (it == folders.end()) return {};
        std::filesystem::path p = it->second;
        std::size_t i = 2;
        while (i <= windows_path.size()) {
            std::size_t j = windows_path.find_first_of("\\/", i);
            if (j == std::string::npos) j = windows_path.size();
            if (j > i) p /= text::to_native_path(windows_path.substr(i, j - i));
            i = j + 1;
        }
        return p;
    }

private:
    static std::string key_name(RegRoot root, const std::string& key) {
        return (root == RegRoot::CurrentUser ? "HKCU\\" : "HKLM\\") + key;
    }
    void record(const std::string& op, const std::string& arg) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back({op, arg});
        }
        if (on_call) on_call(op, arg);
    }
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

}  // namespace orvane::testing
