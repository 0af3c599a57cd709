#include "platform/offline/OfflinePlatform.h"

#include "detectors/common.h"
#include "platform/offline/Hive.h"
#include "platform/offline/OfflinePowerShell.h"
#include "platform/offline/TaskXml.h"
#include "text/Anchor.h"
#include "text/Files.h"
#include "text/Json.h"
#include "text/NativeName.h"
#include "text/ReadFile.h"
#include "text/Utf8.h"
#include "text/WinPath.h"

#include <iconv.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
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
    // defaultuser0 is the set-up account Windows leaves behind, no person.
    static const char* kNotPeople[] = {"public", "default", "default user", "all users", "defaultuser0"};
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
        cfg.user_given = true;
    } else {
        const auto users = list_user_profiles(cfg.volume);
        // A profile folder without its hive (a set-up account, a profile
        // copied in part) is nobody's registry: the first that has one.
        const auto with_hive = std::find_if(users.begin(), users.end(), [&](const std::string& user) {
            const auto hive = resolve_case_insensitive(cfg.volume, "Users\\" + user + "\\NTUSER.DAT");
            return !hive.empty() && text::is_regular_file(hive);
        });
        if (with_hive != users.end())
            cfg.user = *with_hive;
        else if (!users.empty())
            cfg.user = users.front();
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

namespace {

// Whether the real (link-free) path `real` lies in the folder `wall`.
bool lies_in(const std::filesystem::path& real, const std::filesystem::path& wall) {
    const std::string& r = real.native();
    const std::string& w = wall.native();
    if (r.compare(0, w.size(), w) != 0) return false;
    return r.size() == w.size() || r[w.size()] == '/' || (!w.empty() && w.back() == '/');
}

// The path's steps, split at either separator, with "." dropped and ".."
// taking back the step before it, never climbing above the start: the way
// Windows itself reads a path before it reaches the file system.
std::vector<std::string> lexical_steps(const std::string& relative) {
    std::vector<std::string> steps;
    std::size_t i = 0;
    while (i <= relative.size()) {
        std::size_t j = relative.find_first_of("\\/", i);
        if (j == std::string::npos) j = relative.size();
        std::string part = relative.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!steps.empty()) steps.pop_back();
            continue;
        }
        steps.push_back(std::move(part));
    }
    return steps;
}

// The entry of `folder` named `part`: the exact name, else the first whose
// name matches ignoring case; empty when there is none.
std::filesystem::path find_entry(const std::filesystem::path& folder, const std::string& part) {
    std::error_code ec;
    const auto exact = folder / text::to_native_path(part);
    if (std::filesystem::symlink_status(exact, ec).type() != std::filesystem::file_type::not_found) return exact;
    const std::string want = text::to_lower(part);
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = text::from_native_name(it->path().filename());
        // A name holding a backslash cannot exist on Windows; it never
        // stands for a path of several steps.
        if (name.find('\\') != std::string::npos) continue;
        if (text::to_lower(name) == want) return it->path();
    }
    return {};
}

}  // namespace

std::filesystem::path resolve_contained(const std::filesystem::path& base, const std::string& relative,
                                        const std::vector<std::filesystem::path>& walls) {
    if (base.empty()) return {};  // the base itself was out of bounds
    std::error_code ec;
    std::filesystem::path cur = std::filesystem::canonical(base, ec);
    const std::vector<std::string> steps = lexical_steps(relative);
    if (ec) {
        // Nothing below a missing base exists; the path only names it.
        cur = base;
        for (const auto& part : steps) cur /= text::to_native_path(part);
        return cur;
    }
    std::vector<std::filesystem::path> real_walls;
    for (const auto& w : walls) {
        auto real = std::filesystem::canonical(w, ec);
        if (!ec) real_walls.push_back(std::move(real));
    }
    if (walls.empty()) real_walls.push_back(cur);
    const auto inside = [&](const std::filesystem::path& real) {
        return std::any_of(real_walls.begin(), real_walls.end(),
                           [&](const std::filesystem::path& w) { return lies_in(real, w); });
    };

    for (std::size_t k = 0; k < steps.size(); ++k) {
        const auto entry = find_entry(cur, steps[k]);
        if (entry.empty()) {
            // Missing from here on: a path that does not exist, still inside.
            for (std::size_t r = k; r < steps.size(); ++r) cur /= text::to_native_path(steps[r]);
            return cur;
        }
        if (!std::filesystem::is_symlink(entry, ec)) {
            cur = entry;
            continue;
        }
        // A link counts only while its real location stays on the scanned
        // system; one that leaves it, dangles or loops is as good as absent.
        auto real = std::filesystem::canonical(entry, ec);
        if (ec || !inside(real)) return {};
        if (k + 1 == steps.size()) return entry;  // the link itself, so a removal takes the link
        cur = std::move(real);
    }
    return cur;
}

std::filesystem::path resolve_case_insensitive(const std::filesystem::path& base, const std::string& relative) {
    return resolve_contained(base, relative, {base});
}

std::string windows_path_of_local(const std::filesystem::path& local) {
    std::string s = text::from_native_name(local.lexically_normal());
    std::replace(s.begin(), s.end(), '/', '\\');
    if (s.empty() || s[0] != '\\') s.insert(s.begin(), '\\');
    if (s.size() > 1 && s.back() == '\\') s.pop_back();
    return "Z:" + s;
}

OfflinePlatform::OfflinePlatform(OfflineConfig config) : config_(std::move(config)) {
    for (const auto& folder : system_drive_folders()) anchors_.push_back(text::hold_anchor(folder));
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

namespace {

// A stopped system has no CurrentControlSet: that link is made at boot from
// Select\Current, which names the ControlSet00N the next boot uses. A
// missing or unreadable number leaves the path as given (so it names no key).
std::string current_control_set(const std::filesystem::path& system_hive, const std::string& inner) {
    const std::string step = "currentcontrolset";
    const std::string lower = text::to_lower(inner);
    if (lower.compare(0, step.size(), step) != 0 || (lower.size() > step.size() && lower[step.size()] != '\\'))
        return inner;
    const auto current = hive::read_raw(system_hive, "Select", "Current");
    if (!current || current->type != kRegDword || current->bytes.size() != 4) return inner;
    std::uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(current->bytes[static_cast<std::size_t>(i)]);
    if (n == 0 || n > 999) return inner;
    char name[16];
    std::snprintf(name, sizeof name, "ControlSet%03u", static_cast<unsigned>(n));
    return name + inner.substr(step.size());
}

}  // namespace

std::optional<std::pair<std::filesystem::path, std::string>> OfflinePlatform::hive_for(RegRoot root,
                                                                                       const std::string& key) {
    std::filesystem::path file;
    std::string inner = key;
    if (root == RegRoot::CurrentUser) {
        if (config_.user.empty()) return std::nullopt;
        file = to_native("C:\\Users\\" + config_.user + "\\NTUSER.DAT");
    } else {
        // HKLM\Software and HKLM\SYSTEM are hives of their own; the first
        // step of the key names the hive, the rest is the path inside it.
        const std::string lower = text::to_lower(key);
        const auto below = [&](const std::string& step) {
            return lower.compare(0, step.size(), step) == 0 &&
                   (lower.size() == step.size() || lower[step.size()] == '\\');
        };
        const std::string hive_name = below("software") ? "SOFTWARE" : below("system") ? "SYSTEM" : "";
        if (hive_name.empty()) return std::nullopt;
        inner = key.size() > hive_name.size() ? key.substr(hive_name.size() + 1) : std::string();
        file = to_native("C:\\Windows\\System32\\config\\" + hive_name);
        if (hive_name == "SYSTEM" && !file.empty()) {
            std::error_code ec;
            if (std::filesystem::exists(file, ec) && !text::is_regular_file(file)) return std::nullopt;
            inner = current_control_set(file, inner);
        }
    }
    // A hive that is a link leaving the volume, a pipe or a device is no
    // hive of this system (opening a pipe would wait for ever).
    if (file.empty()) return std::nullopt;
    std::error_code ec;
    if (std::filesystem::exists(file, ec) && !text::is_regular_file(file)) return std::nullopt;
    return std::make_pair(file, inner);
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

std::optional<RawRegValue> OfflinePlatform::read_registry_raw(RegRoot root, const std::string& key,
                                                              const std::string& name) {
    const auto hive = hive_for(root, key);
    if (!hive) return std::nullopt;
    return hive::read_raw(hive->first, hive->second, name);
}

PutBack OfflinePlatform::create_registry_value(RegRoot root, const std::string& key, const std::string& name,
                                               const RawRegValue& value) {
    const auto hive = hive_for(root, key);
    if (!hive) return {PutBack::Outcome::failed, "no hive of this volume holds " + key};
    return hive::create_value(hive->first, hive->second, name, value);
}

PutBack OfflinePlatform::replace_registry_value(RegRoot root, const std::string& key, const std::string& name,
                                                const RawRegValue& expected, const RawRegValue& replacement) {
    const auto hive = hive_for(root, key);
    if (!hive) return {PutBack::Outcome::failed, "no hive of this volume holds " + key};
    return hive::replace_value(hive->first, hive->second, name, expected, replacement);
}

std::optional<std::vector<std::string>> OfflinePlatform::enum_registry_subkeys(RegRoot root, const std::string& key) {
    const auto hive = hive_for(root, key);
    if (!hive) return std::nullopt;
    return hive::sub_keys(hive->first, hive->second);
}

std::optional<std::int64_t> OfflinePlatform::registry_key_written(RegRoot root, const std::string& key) {
    const auto hive = hive_for(root, key);
    if (!hive) return std::nullopt;
    const auto stamp = hive::key_written(hive->first, hive->second);
    if (!stamp) return std::nullopt;
    return unix_seconds_from_filetime(*stamp);
}

std::optional<SavedRegKey> OfflinePlatform::save_registry_key(RegRoot root, const std::string& key) {
    const auto hive = hive_for(root, key);
    if (!hive) return std::nullopt;
    auto saved = hive::save_key(hive->first, hive->second);
    if (saved) saved->key = key;
    return saved;
}

OpResult OfflinePlatform::delete_registry_key(RegRoot root, const std::string& key) {
    const auto hive = hive_for(root, key);
    if (!hive || hive->second.empty()) return {false, "no hive of this volume holds " + key};
    const auto below = hive::sub_keys(hive->first, hive->second);
    if (!below) return {false, "[WinError 2] 지정된 파일을 찾을 수 없습니다"};
    if (!below->empty()) return {false, "the key has sub-keys, which are left as they are: " + key};
    try {
        if (!hive::delete_key(hive->first, hive->second)) return {false, "[WinError 2] 지정된 파일을 찾을 수 없습니다"};
    } catch (const std::exception& e) {
        return {false, e.what()};
    }
    if (hive::sub_keys(hive->first, hive->second)) return {false, "the key is still there after deleting it"};
    return {true, {}};
}

PutBack OfflinePlatform::create_registry_key(RegRoot root, const SavedRegKey& key) {
    const auto hive = hive_for(root, key.key);
    if (!hive || hive->second.empty()) return {PutBack::Outcome::failed, "no hive of this volume holds " + key.key};
    return hive::create_keys(hive->first, {SavedRegKey{hive->second, key.values}});
}

std::optional<std::filesystem::path> OfflinePlatform::system_drive_folder(char letter) const {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    if (letter == 'C') return config_.volume;
    auto it = config_.extra_drives.find(letter);
    if (it == config_.extra_drives.end()) return std::nullopt;
    return it->second;
}

std::vector<std::filesystem::path> OfflinePlatform::system_drive_folders() const {
    std::vector<std::filesystem::path> out{config_.volume};
    for (const auto& [letter, folder] : config_.extra_drives) out.push_back(folder);
    return out;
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
    const auto folder = system_drive_folder(root[0]);
    std::error_code ec;
    return folder && std::filesystem::is_directory(*folder, ec);
}

unsigned OfflinePlatform::drive_type(const std::string& root) {
    if (root.empty() || !system_drive_folder(root[0])) return 1;  // DRIVE_NO_ROOT_DIR
    return 3;                                                     // DRIVE_FIXED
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

std::optional<OfflinePlatform::TaskPlace> OfflinePlatform::task_place(const std::string& full_name) {
    std::string rel = full_name;
    while (!rel.empty() && (rel.front() == '\\' || rel.front() == '/')) rel.erase(rel.begin());
    if (rel.empty()) return std::nullopt;
    TaskPlace place;
    const auto tasks_root = resolve_case_insensitive(config_.volume, "Windows\\System32\\Tasks");
    if (tasks_root.empty()) return std::nullopt;
    place.file = resolve_case_insensitive(tasks_root, rel);
    if (place.file.empty()) return std::nullopt;  // a link out of the volume
    place.software = resolve_case_insensitive(config_.volume, "Windows\\System32\\config\\SOFTWARE");
    const std::string cache = std::string(kTaskCache) + "\\";
    place.cache_keys = {cache + "Tree\\" + rel};
    if (const auto id = hive::read_value(place.software, place.cache_keys.front(), "Id"); id && !id->data.empty()) {
        for (const char* kind : {"Tasks", "Boot", "Logon", "Plain", "Maintenance"})
            place.cache_keys.push_back(cache + kind + "\\" + id->data);
    }
    return place;
}

std::optional<SavedTask> OfflinePlatform::save_scheduled_task(const std::string& full_name) {
    const auto place = task_place(full_name);
    if (!place) return std::nullopt;
    const auto bytes = text::read_bytes(place->file);
    if (!bytes) return std::nullopt;
    SavedTask saved{*bytes, {}};
    for (const auto& key : place->cache_keys)
        if (auto k = hive::save_key(place->software, key)) saved.cache.push_back(std::move(*k));
    return saved;
}

PutBack OfflinePlatform::restore_scheduled_task(const std::string& full_name, const SavedTask& task) {
    using O = PutBack::Outcome;
    // The name is followed as Windows would (never above the task folder).
    const auto place = task_place(full_name);
    if (!place) return {O::failed, "the volume has no task folder"};
    if (text::exists_no_follow(place->file)) return {O::conflict, "a task file is there now: " + place->file.string()};
    for (const auto& k : task.cache)
        if (hive::sub_keys(place->software, k.key)) return {O::conflict, "the task cache holds " + k.key + " now"};
    try {
        text::create_folders(place->file.parent_path());
    } catch (const text::FileError& e) {
        return {O::failed, e.what()};
    }
    try {
        if (!text::try_write_new_file(place->file, task.definition))
            return {O::conflict, "a task file is there now: " + place->file.string()};
    } catch (const std::exception& e) {
        return {O::failed, e.what()};
    }
    // Both or neither, as for a deletion: the file goes again when the
    // cache cannot take its entries.
    PutBack cache{O::done, {}};
    if (!task.cache.empty()) cache = hive::create_keys(place->software, task.cache);
    if (cache.outcome != O::done) {
        const text::RemoveOutcome removed = text::remove_tree_no_follow(place->file);
        if (removed.error) cache.detail += "; the task file stays without its cache entries: " + place->file.string();
    }
    return cache;
}

int OfflinePlatform::delete_scheduled_task(const std::string& full_name) {
    // As schtasks does: the task file goes, and its entries in the task
    // cache with it. Both or neither: the file is first renamed aside
    // (which writes no data, so it works on a full disk), the cache keys go
    // in one hive commit, and only then is the file deleted; a cache that
    // cannot be written puts the file back. A note beside the file names
    // the task while it is set aside, so that a run stopped halfway is
    // finished or undone by the next one (finish_interrupted_changes). A
    // task that does not exist gives 1, as schtasks does; a change that
    // fails throws its cause.
    const auto place = task_place(full_name);
    if (!place) return 1;
    const auto& file = place->file;
    const auto& software = place->software;
    const auto& keys = place->cache_keys;
    // A link in the task's place is removed as the link, never its target.
    std::error_code ec;
    const auto type = std::filesystem::symlink_status(file, ec).type();
    if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::symlink) return 1;
    // Without its cache the task would only look deleted: Windows runs it
    // from the cache's entries.
    if (software.empty() || !hive::sub_keys(software, ""))
        throw std::runtime_error("the task cache (SOFTWARE hive) cannot be read, so the task was left as it is: " +
                                 (software.empty() ? std::string("no SOFTWARE hive") : software.string()));

    const auto aside = text::temporary_path_in(file.parent_path(), "task");
    auto journal = aside;
    journal += tasks::kJournalSuffix;
    // Names as bytes: on the volume they need not be UTF-8.
    const auto hex = [](const std::string& bytes) {
        static const char* digits = "0123456789abcdef";
        std::string out;
        for (unsigned char c : bytes) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    };
    text::write_new_file(journal, text::write_json(Json{{"task_hex", hex(full_name)},
                                                        {"name_hex", hex(text::from_native_name(file.filename()))}}));
    const auto drop_journal = [&] { text::remove_tree_no_follow(journal); };
    if (const int e = text::rename_no_replace(file, aside)) {
        drop_journal();
        throw text::FileError("cannot remove", file, e);
    }
    const auto put_file_back = [&](const std::string& why) {
        if (const int back = text::rename_no_replace(aside, file))
            throw std::runtime_error(why + "; the task file stays as " + aside.string() + ": " +
                                     text::system_error_text(back));
        drop_journal();
    };
    try {
        hive::delete_keys(software, keys);
    } catch (const std::exception& e) {
        put_file_back(e.what());
        throw;
    }
    for (const auto& key : keys)
        if (hive::sub_keys(software, key)) {
            const std::string why = "the task cache still holds " + key + " after deleting it";
            put_file_back(why);
            throw std::runtime_error(why);
        }
    const text::RemoveOutcome removed = text::remove_tree_no_follow(aside);
    if (removed.error) throw text::FileError("cannot remove", file, removed.error);
    drop_journal();
    if (text::exists_no_follow(file)) throw std::runtime_error("the task file is still there: " + file.string());
    return 0;
}

std::optional<bool> OfflinePlatform::scheduled_task_exists(const std::string& full_name) {
    const auto place = task_place(full_name);
    return place && text::exists_no_follow(place->file);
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
    // A scan that cannot see the system must never look like a clean one:
    // every part that cannot be read is named before the scan starts.
    std::vector<std::string> lines;
    const auto windows = to_native("C:\\Windows");
    if (windows.empty() || !std::filesystem::is_directory(windows, ec))
        lines.push_back(
            "⚠️ 볼륨에 Windows 폴더가 없습니다. "
            "마운트가 실패했거나 시스템 볼륨이 아닐 수 있습니다: " +
            config_.volume.string());
    const auto readable_hive = [this](RegRoot root, const std::string& key) {
        const auto hive = hive_for(root, key);
        return hive && hive::sub_keys(hive->first, hive->second).has_value();
    };
    if (config_.user.empty()) {
        lines.push_back(
            "⚠️ 볼륨에서 사용자 프로필을 찾지 못해 "
            "사용자 항목(HKCU, 시작 폴더, 브라우저)을 검사할 수 없습니다");
    } else {
        const auto profile = to_native("C:\\Users\\" + config_.user);
        if (profile.empty() || !std::filesystem::is_directory(profile, ec))
            lines.push_back("⚠️ 사용자 프로필 폴더가 없습니다 (ORVANE_USER 확인): C:\\Users\\" +
                            config_.user);
        else if (!readable_hive(RegRoot::CurrentUser, ""))
            lines.push_back(
                "⚠️ 사용자 레지스트리(NTUSER.DAT)를 읽을 수 없어 "
                "HKCU 항목을 검사할 수 없습니다: C:\\Users\\" +
                config_.user + "\\NTUSER.DAT");
    }
    if (!readable_hive(RegRoot::LocalMachine, "Software"))
        lines.push_back(
            "⚠️ 시스템 레지스트리(SOFTWARE)를 읽을 수 없어 "
            "HKLM 항목을 검사할 수 없습니다: C:\\Windows\\System32\\config\\SOFTWARE");
    if (config_.profiles_found >= 2)
        lines.push_back("👤 오프라인 볼륨의 사용자 프로필 " + std::to_string(config_.profiles_found) + "개 중 '" +
                        config_.user + "' 프로필을 검사합니다 (ORVANE_USER로 다른 프로필 선택)");
    std::string out;
    for (const auto& line : lines) out += (out.empty() ? "" : "\n") + line;
    return out;
}

std::string OfflinePlatform::setup_error() {
    std::error_code ec;
    const std::string volume = text::from_native_name(config_.volume);
    if (!std::filesystem::is_directory(config_.volume, ec))
        return "no Windows volume at " + volume + " (set ORVANE_VOLUME to the mounted system volume)";
    const auto hive_readable = [this](RegRoot root, const std::string& key) {
        const auto hive = hive_for(root, key);
        return hive && hive::sub_keys(hive->first, hive->second).has_value();
    };
    if (!hive_readable(RegRoot::LocalMachine, "Software"))
        return "the system hive C:\\Windows\\System32\\config\\SOFTWARE of " + volume +
               " cannot be read (is this a Windows system volume?)";
    if (config_.user.empty()) return "no user profile under " + volume + "/Users (set ORVANE_USER)";
    const auto profile = to_native("C:\\Users\\" + config_.user);
    if (profile.empty() || !std::filesystem::is_directory(profile, ec))
        return "no user profile " + config_.user + " under " + volume + "/Users" +
               (config_.user_given ? " (ORVANE_USER)" : "");
    if (!hive_readable(RegRoot::CurrentUser, ""))
        return "the user hive C:\\Users\\" + config_.user + "\\NTUSER.DAT of " + volume + " cannot be read";
    return {};
}

std::string OfflinePlatform::computer_name() {
    const auto system = to_native("C:\\Windows\\System32\\config\\SYSTEM");
    if (system.empty() || !text::is_regular_file(system)) return {};
    // The control set the system boots with, as Select\Current names it;
    // the first one when that cannot be read.
    std::string set = "001";
    if (const auto current = hive::read_value(system, "Select", "Current")) {
        const std::string& n = current->data;
        if (!n.empty() && n.size() <= 3 && std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }))
            set = std::string(3 - n.size(), '0') + n;
    }
    const auto name =
        hive::read_value(system, "ControlSet" + set + "\\Control\\ComputerName\\ComputerName", "ComputerName");
    return name ? name->data : std::string();
}

std::filesystem::path OfflinePlatform::to_native(const std::string& windows_path) {
    if (windows_path.size() < 2 || windows_path[1] != ':') return {};
    // Z: is this machine, not the scanned system: a path there that came
    // from the volume's data is never read or changed.
    const auto folder = system_drive_folder(windows_path[0]);
    if (!folder) return {};
    return resolve_contained(*folder, windows_path.substr(2), system_drive_folders());
}

std::filesystem::path OfflinePlatform::own_file_native(const std::string& windows_path) {
    if (windows_path.size() < 2 || windows_path[1] != ':') return {};
    if (std::toupper(static_cast<unsigned char>(windows_path[0])) != 'Z') return to_native(windows_path);
    // The program's own folder: paths the program made from its own
    // location, mapped as they are.
    std::filesystem::path out("/");
    for (const auto& part : lexical_steps(windows_path.substr(2))) out /= text::to_native_path(part);
    return out;
}

std::shared_ptr<Platform> make_default_platform() {
    return std::make_shared<OfflinePlatform>(offline_config_from_environment());
}

void enable_utf8_stdout() {}

}  // namespace orvane
