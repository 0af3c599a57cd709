#include "platform/offline/OfflinePlatform.h"

#include "detectors/common.h"
#include "platform/offline/Hive.h"
#include "platform/offline/OfflinePowerShell.h"
#include "text/Files.h"
#include "text/NativeName.h"
#include "text/Utf8.h"
#include "text/WinPath.h"

#include <iconv.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace orvane {
namespace {

std::filesystem::path self_exe_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path(ec);
    return exe.parent_path();
}

std::optional<std::string> host_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

std::string upper_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

}  // namespace

std::vector<std::string> list_user_profiles(const std::filesystem::path& volume) {
    static const char* kNotPeople[] = {"public", "default", "default user", "all users"};
    std::vector<std::string> users;
    std::error_code ec;
    const auto users_dir = resolve_case_insensitive(volume, "Users");
    for (std::filesystem::directory_iterator it(users_dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
        const std::string name = text::from_native_name(it->path().filename());
        const std::string lower = text::to_lower(name);
        if (std::find(std::begin(kNotPeople), std::end(kNotPeople), lower) != std::end(kNotPeople)) continue;
        users.push_back(name);
    }
    std::sort(users.begin(), users.end());
    return users;
}

OfflineConfig offline_config_from_environment() {
    OfflineConfig cfg;
    if (auto v = host_env("ORVANE_VOLUME"))
        cfg.volume = text::to_native_path(*v);
    else
        cfg.volume = self_exe_dir() / "sample-volume";
    if (auto u = host_env("ORVANE_USER")) {
        cfg.user = *u;
    } else {
        const auto users = list_user_profiles(cfg.volume);
        if (!users.empty()) cfg.user = users.front();
        cfg.profiles_found = users.size();
    }
    for (char letter = 'D'; letter <= 'Y'; ++letter) {
        const std::string var = std::string("ORVANE_DRIVE_") + letter;
        if (auto v = host_env(var.c_str())) cfg.extra_drives[letter] = text::to_native_path(*v);
    }
    cfg.volume_label = host_env("ORVANE_VOLUME_LABEL").value_or("");
    if (auto cp = host_env("ORVANE_ANSI_CODEPAGE")) cfg.ansi_codepage = *cp;
    return cfg;
}

std::filesystem::path resolve_case_insensitive(const std::filesystem::path& base, const std::string& relative) {
    std::filesystem::path cur = base;
    std::size_t i = 0;
    bool exact_only = false;  // once a component is missing, nothing below can be listed
    while (i <= relative.size()) {
        std::size_t j = relative.find_first_of("\\/", i);
        if (j == std::string::npos) j = relative.size();
        const std::string part = relative.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (cur != base) cur = cur.parent_path();
            continue;
        }
        std::error_code ec;
        const auto exact = cur / text::to_native_path(part);
        if (exact_only || std::filesystem::symlink_status(exact, ec).type() != std::filesystem::file_type::not_found) {
            cur = exact;
            continue;
        }
        const std::string want = text::to_lower(part);
        std::filesystem::path found;
        for (std::filesystem::directory_iterator it(cur, ec), end; !ec && it != end; it.increment(ec)) {
            if (text::to_lower(text::from_native_name(it->path().filename())) == want) {
                found = it->path();
                break;
            }
        }
        if (found.empty()) {
            exact_only = true;
            cur = exact;
        } else {
            cur = found;
        }
    }
    return cur;
}

std::string windows_path_of_local(const std::filesystem::path& local) {
    std::string s = text::from_native_name(local.lexically_normal());
    std::replace(s.begin(), s.end(), '/', '\\');
    if (s.empty() || s[0] != '\\') s.insert(s.begin(), '\\');
    if (s.size() > 1 && s.back() == '\\') s.pop_back();
    return "Z:" + s;
}

OfflinePlatform::OfflinePlatform(OfflineConfig config) : config_(std::move(config)) {
    const std::string profile = config_.user.empty() ? std::string() : "C:\\Users\\" + config_.user;
    auto set = [this](const std::string& k, const std::string& v) { env_[upper_ascii(k)] = v; };
    set("SystemDrive", "C:");
    set("SystemRoot", "C:\\Windows");
    set("windir", "C:\\Windows");
    set("ProgramData", "C:\\ProgramData");
    set("ALLUSERSPROFILE", "C:\\ProgramData");
    set("PUBLIC", "C:\\Users\\Public");
    set("ProgramFiles", "C:\\Program Files");
    set("ProgramFiles(x86)", "C:\\Program Files (x86)");
    set("ComSpec", "C:\\Windows\\system32\\cmd.exe");
    if (!profile.empty()) {
        set("USERNAME", config_.user);
        set("USERPROFILE", profile);
        set("HOMEDRIVE", "C:");
        set("HOMEPATH", "\\Users\\" + config_.user);
        set("APPDATA", profile + "\\AppData\\Roaming");
        set("LOCALAPPDATA", profile + "\\AppData\\Local");
        set("TEMP", profile + "\\AppData\\Local\\Temp");
        set("TMP", profile + "\\AppData\\Local\\Temp");
    }
}

ProcessOutput OfflinePlatform::run_powershell(const std::string& command) {
    offline_ps::Volume v;
    v.to_native = [this](const std::string& p) { return to_native(p); };
    v.expand_env = [this](const std::string& s) { return detect::expand_env_refs(s, *this); };
    v.decode_ansi = [this](std::string_view b) { return decode_ansi(b); };
    v.tasks_root = resolve_case_insensitive(config_.volume, "Windows\\System32\\Tasks");
    return offline_ps::run(v, command);
}

std::string OfflinePlatform::decode_ansi(std::string_view bytes) const {
    iconv_t cd = iconv_open("UTF-8", config_.ansi_codepage.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return text::sanitize(bytes);
    std::string out(bytes.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char* dst = out.data();
    std::size_t out_left = out.size();
    while (in_left > 0) {
        if (iconv(cd, &in, &in_left, &dst, &out_left) == static_cast<std::size_t>(-1)) {
            if (errno != EILSEQ && errno != EINVAL) break;
            // An unmappable byte: keep going after it, as U+FFFD.
            const char repl[] = "\xEF\xBF\xBD";
            if (out_left < 3) break;
            std::copy(repl, repl + 3, dst);
            dst += 3;
            out_left -= 3;
            ++in;
            --in_left;
        }
    }
    iconv_close(cd);
    out.resize(out.size() - out_left);
    return out;
}

std::optional<std::pair<std::filesystem::path, std::string>> OfflinePlatform::hive_for(RegRoot root,
                                                                                       const std::string& key) {
    if (root == RegRoot::CurrentUser) {
        if (config_.user.empty()) return std::nullopt;
        return std::make_pair(resolve_case_insensitive(config_.volume, "Users\\" + config_.user + "\\NTUSER.DAT"), key);
    }
    const std::string lower = text::to_lower(key);
    const std::string software = "software";
    if (lower.compare(0, software.size(), software) != 0) return std::nullopt;
    if (lower.size() > software.size() && lower[software.size()] != '\\') return std::nullopt;
    const std::string rest = key.size() > software.size() ? key.substr(software.size() + 1) : std::string();
    return std::make_pair(resolve_case_insensitive(config_.volume, "Windows\\System32\\config\\SOFTWARE"), rest);
}

std::optional<RegValue> OfflinePlatform::read_registry_value(RegRoot root, const std::string& key,
                                                             const std::string& name) {
    const auto hive = hive_for(root, key);
    if (!hive) return std::nullopt;
    return hive::read_value(hive->first, hive->second, name);
}

std::optional<std::vector<RegValue>> OfflinePlatform::enum_registry_values(RegRoot root, const std::string& key) {
    const auto hive = hive_for(root, key);
    if (!hive) return std::nullopt;
    return hive::enum_values(hive->first, hive->second);
}

OpResult OfflinePlatform::delete_registry_value(RegRoot root, const std::string& key, const std::string& name) {
    const auto hive = hive_for(root, key);
    if (!hive) return {false, "[WinError 2] 지정된 파일을 찾을 수 없습니다"};
    return hive::delete_value(hive->first, hive->second, name);
}

std::optional<std::filesystem::path> OfflinePlatform::drive_folder(char letter) const {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    if (letter == 'C') return config_.volume;
    if (letter == 'Z') return std::filesystem::path("/");
    auto it = config_.extra_drives.find(letter);
    if (it == config_.extra_drives.end()) return std::nullopt;
    return it->second;
}

std::optional<std::uint32_t> OfflinePlatform::logical_drive_mask() {
    std::uint32_t mask = 1u << 2;
    for (const auto& [letter, folder] : config_.extra_drives) mask |= 1u << (letter - 'A');
    return mask;
}

bool OfflinePlatform::root_accessible(const std::string& root) {
    if (root.size() < 2 || root[1] != ':') return false;
    // Z: reaches this machine for the program's own folder; it is no drive
    // of the scanned system and is never offered for a scan.
    if (std::toupper(static_cast<unsigned char>(root[0])) == 'Z') return false;
    const auto folder = drive_folder(root[0]);
    std::error_code ec;
    return folder && std::filesystem::is_directory(*folder, ec);
}

unsigned OfflinePlatform::drive_type(const std::string& root) {
    if (root.empty() || !drive_folder(root[0])) return 1;  // DRIVE_NO_ROOT_DIR
    return 3;                                              // DRIVE_FIXED
}

std::string OfflinePlatform::volume_label(const std::string& root) {
    if (!root.empty() && std::toupper(static_cast<unsigned char>(root[0])) == 'C') return config_.volume_label;
    return {};
}

std::optional<std::string> OfflinePlatform::get_env(const std::string& name) {
    auto it = env_.find(upper_ascii(name));
    if (it == env_.end()) return std::nullopt;
    return it->second;
}

int OfflinePlatform::delete_scheduled_task(const std::string& full_name) {
    // As schtasks does: the task file goes, and its entries in the task
    // cache with it. Both or neither: the file is first renamed aside
    // (which writes no data, so it works on a full disk), the cache keys go
    // in one hive commit, and only then is the file deleted; a cache that
    // cannot be written puts the file back. A task that does not exist
    // gives 1, as schtasks does; a change that fails throws its cause.
    std::string rel = full_name;
    while (!rel.empty() && (rel.front() == '\\' || rel.front() == '/')) rel.erase(rel.begin());
    if (rel.empty()) return 1;
    const auto tasks_root = resolve_case_insensitive(config_.volume, "Windows\\System32\\Tasks");
    const auto file = resolve_case_insensitive(tasks_root, rel);
    // A link in the task's place is removed as the link, never its target.
    std::error_code ec;
    const auto type =
        file.empty() ? std::filesystem::file_type::not_found : std::filesystem::symlink_status(file, ec).type();
    if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::symlink) return 1;

    const auto software = resolve_case_insensitive(config_.volume, "Windows\\System32\\config\\SOFTWARE");
    const std::string cache = "Microsoft\\Windows NT\\CurrentVersion\\Schedule\\TaskCache\\";
    std::vector<std::string> keys = {cache + "Tree\\" + rel};
    if (const auto id = hive::read_value(software, keys.front(), "Id"); id && !id->data.empty()) {
        for (const char* kind : {"Tasks", "Boot", "Logon", "Plain", "Maintenance"})
            keys.push_back(cache + kind + "\\" + id->data);
    }

    const auto aside = text::temporary_path_in(file.parent_path(), "task");
    if (const int e = text::rename_no_replace(file, aside)) throw text::FileError("cannot remove", file, e);
    try {
        hive::delete_keys(software, keys);
    } catch (const std::exception& e) {
        if (const int back = text::rename_no_replace(aside, file))
            throw std::runtime_error(std::string(e.what()) + "; the task file stays as " + aside.string() + ": " +
                                     text::system_error_text(back));
        throw;
    }
    const text::RemoveOutcome removed = text::remove_tree_no_follow(aside);
    if (removed.error) throw text::FileError("cannot remove", file, removed.error);
    if (text::exists_no_follow(file)) throw std::runtime_error("the task file is still there: " + file.string());
    return 0;
}

int OfflinePlatform::end_process(std::uint64_t /*pid*/) {
    return 128;  // what taskkill gives for a process that does not exist
}

std::uint64_t OfflinePlatform::own_pid() { return static_cast<std::uint64_t>(::getpid()); }

std::tm OfflinePlatform::local_time() {
    const std::time_t now = std::time(nullptr);
    std::tm out{};
    localtime_r(&now, &out);
    return out;
}

std::string OfflinePlatform::executable_dir() { return windows_path_of_local(self_exe_dir()); }

std::string OfflinePlatform::resource_dir() {
    std::error_code ec;
    const auto dir = self_exe_dir() / "resources";
    if (std::filesystem::is_directory(dir, ec)) return windows_path_of_local(dir);
    return executable_dir();
}

std::string OfflinePlatform::current_dir() { return "C:\\"; }

std::string OfflinePlatform::startup_notice() {
    std::error_code ec;
    if (!std::filesystem::is_directory(config_.volume, ec))
        return "⚠️ 오프라인 Windows 볼륨 폴더를 찾을 수 없습니다 (ORVANE_VOLUME): " +
               config_.volume.string();
    if (config_.profiles_found < 2) return {};
    return "👤 오프라인 볼륨의 사용자 프로필 " + std::to_string(config_.profiles_found) + "개 중 '" + config_.user +
           "' 프로필을 검사합니다 (ORVANE_USER로 다른 프로필 선택)";
}

std::filesystem::path OfflinePlatform::to_native(const std::string& windows_path) {
    if (windows_path.size() < 2 || windows_path[1] != ':') return {};
    const auto folder = drive_folder(windows_path[0]);
    if (!folder) return {};
    return resolve_case_insensitive(*folder, windows_path.substr(2));
}

std::shared_ptr<Platform> make_default_platform() {
    return std::make_shared<OfflinePlatform>(offline_config_from_environment());
}

void enable_utf8_stdout() {}

}  // namespace orvane
