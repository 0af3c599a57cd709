// The check of a whole restore point before anything is put back.
//
// Each kind of item is held to what the purge writes for it: a registry
// value only under the keys its detector reads (Run keys for autostart
// values, a browser's policy key for policies, Image File Execution Options
// for an image hijack, Winlogon for a logon hijack), a task's cache entries
// only in the task cache under that task's own name, a shortcut only as a
// .lnk file with a shell link's header, a moved file only out of the
// quarantine under the name it was given there. The put-back code keeps
// its own checks; this one makes sure a forged document is refused before
// the first item changes anything, not halfway through.

#include "RestoreCheck.h"

#include "RestorePoint.h"
#include "detectors/SystemPersistence.h"
#include "text/FolderAccess.h"
#include "text/Utf8.h"
#include "text/WinPath.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

namespace orvane::restore {
namespace {

using Why = std::optional<std::string>;

bool is_text(const Json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string();
}

// A field the item must have as text (or, for names that are no UTF-8, as
// its "_hex" twin).
Why need_text(const Json& j, const char* key) {
    if (is_text(j, key)) {
        const auto hex = j.find(std::string(key) + "_hex");
        if (hex != j.end() && (!hex->is_string() || !from_hex(hex->get<std::string>())))
            return std::string("'") + key + "_hex' is not hex";
        return std::nullopt;
    }
    return std::string("'") + key + "' is missing or not text";
}

Why need_hex(const Json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string() || !from_hex(it->get<std::string>()))
        return std::string("'") + key + "' is missing or not hex";
    return std::nullopt;
}

Why need_type(const Json& j, const char* key) {
    const auto it = j.find(key);
    // The value types Windows defines run from 0 to 11.
    if (it == j.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > 11)
        return std::string("'") + key + "' is no registry value type";
    return std::nullopt;
}

std::string lower(const std::string& s) { return text::to_lower(s); }

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// `key` is `base` or lies below it (both lower case).
bool at_or_below(const std::string& key, const std::string& base) {
    return key == base || (starts_with(key, base) && key[base.size()] == '\\');
}

// `key` is exactly one key below `base`.
bool one_below(const std::string& key, const std::string& base) {
    return starts_with(key, base + "\\") && key.size() > base.size() + 1 &&
           key.find('\\', base.size() + 1) == std::string::npos;
}

const char* const kPolicyRoots[] = {"software\\policies\\google\\chrome", "software\\policies\\microsoft\\edge",
                                    "software\\policies\\naver\\whale", "software\\policies\\bravesoftware\\brave"};

bool policy_key(const std::string& key) {
    return std::any_of(std::begin(kPolicyRoots), std::end(kPolicyRoots),
                       [&](const char* root) { return at_or_below(key, root); });
}

bool run_key(const std::string& root, const std::string& key) {
    const std::string run = "software\\microsoft\\windows\\currentversion\\run";
    if (key == run || key == run + "once") return true;
    return root == "HKCU" && key == "software\\microsoft\\windows\\currentversion\\policies\\explorer\\run";
}

bool nt_key_one_below(const std::string& key, const char* leaf) {
    for (const char* base : {persistence::kNtCurrentVersion, persistence::kNtCurrentVersion32})
        if (one_below(key, lower(std::string(base) + leaf))) return true;
    return false;
}

bool nt_key(const std::string& key, const char* leaf) {
    for (const char* base : {persistence::kNtCurrentVersion, persistence::kNtCurrentVersion32})
        if (key == lower(std::string(base) + leaf)) return true;
    return false;
}

// The values a "registry" item (one that the purge deleted and the restore
// creates again) may name, by the finding's category.
Why registry_place(const std::string& category, const Json& e) {
    const std::string root = text_of(e, "root");
    if (root != "HKCU" && root != "HKLM") return "'root' is neither HKCU nor HKLM";
    const std::string key = lower(text_of(e, "key")), value = lower(text_of(e, "value"));
    bool ok = false;
    if (category == category::kRegistryStartup || category == category::kBrowserNotification)
        ok = run_key(root, key) || policy_key(key);
    else if (category == category::kImageHijack)
        ok = nt_key_one_below(key, "\\Image File Execution Options") || nt_key_one_below(key, "\\SilentProcessExit");
    else if (category == category::kWinlogonHijack)
        ok = nt_key(key, "\\Winlogon") && (value == "shell" || value == "userinit");
    if (!ok) return "it names a registry value this kind of finding never removes: " + root + "\\" + text_of(e, "key");
    return std::nullopt;
}

// A task's cache entries: the task's own key in the tree, and its entries
// by id in the lists the Task Scheduler keeps.
Why task_cache_place(const std::string& task, const Json& key) {
    if (!key.is_object()) return std::string("a cache entry is not an object");
    if (const auto why = need_text(key, "key")) return why;
    const std::string k = lower(text_of(key, "key"));
    const std::string cache = "microsoft\\windows nt\\currentversion\\schedule\\taskcache\\";
    std::string rel = lower(task);
    while (!rel.empty() && rel.front() == '\\') rel.erase(rel.begin());
    bool ok = k == cache + "tree\\" + rel;
    for (const char* list : {"tasks", "boot", "logon", "plain", "maintenance"}) ok = ok || one_below(k, cache + list);
    if (!ok) return "a cache entry lies outside the task cache's entries for the task: " + text_of(key, "key");
    const auto values = key.find("values");
    if (values == key.end() || !values->is_array()) return std::string("a cache entry has no values");
    for (const auto& v : *values) {
        if (!v.is_object()) return std::string("a cache value is not an object");
        for (const auto& why : {need_text(v, "name"), need_type(v, "type"), need_hex(v, "data_hex")})
            if (why) return why;
    }
    return std::nullopt;
}

bool has_dot_steps(const std::string& path) {
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find_first_of("\\/", i);
        if (j == std::string::npos) j = path.size();
        const std::string step = path.substr(i, j - i);
        if (step == "." || step == "..") return true;
        i = j + 1;
    }
    return false;
}

// "20261216_140312_name (2).ext" holds `original_name` when, past the
// purge's time stamp (and "ext_" for an extension's folder), it is that
// name, maybe numbered, maybe cut to fit the file system.
bool quarantine_name_fits(const std::string& entry, const std::string& original_name, bool folder) {
    std::size_t at = 0;
    const auto digits = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i, ++at)
            if (at >= entry.size() || !std::isdigit(static_cast<unsigned char>(entry[at]))) return false;
        return true;
    };
    if (!digits(8) || entry.compare(at, 1, "_") != 0) return false;
    ++at;
    if (!digits(6) || entry.compare(at, 1, "_") != 0) return false;
    ++at;
    if (folder && entry.compare(at, 4, "ext_") == 0) at += 4;
    std::string rest = entry.substr(at);
    if (rest.empty()) return false;
    if (rest == original_name) return true;
    // Without a counter " (n)" (at the end, or before the extension).
    const auto open = rest.rfind(" (");
    if (open != std::string::npos) {
        const auto close = rest.find(')', open);
        if (close != std::string::npos && close > open + 2 &&
            std::all_of(rest.begin() + static_cast<std::ptrdiff_t>(open + 2),
                        rest.begin() + static_cast<std::ptrdiff_t>(close),
                        [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
            const std::string plain = rest.substr(0, open) + rest.substr(close + 1);
            if (plain == original_name) return true;
            rest = plain;
        }
    }
    // Cut to fit: what is left is the original's beginning (and its
    // extension, for a file), and the name was long.
    if (entry.size() < 200) return false;
    const auto dot = original_name.rfind('.');
    const std::string ext = folder || dot == std::string::npos ? std::string() : original_name.substr(dot);
    std::string stem = rest;
    if (!ext.empty() && stem.size() >= ext.size() && stem.compare(stem.size() - ext.size(), ext.size(), ext) == 0)
        stem.resize(stem.size() - ext.size());
    return !stem.empty() && starts_with(original_name, stem);
}

// Something moved back: from a quarantine entry of this program, under the
// name the purge gave it, to a place on the scanned system.
Why moved_back(const AdwareScanner& scanner, const Json& e, bool folder) {
    if (const auto why = need_text(e, "original")) return why;
    if (const auto why = need_text(e, "quarantine")) return why;
    const std::string original = text_of(e, "original"), held = text_of(e, "quarantine");
    if (has_dot_steps(original)) return "its original place has '.' or '..' steps: " + original;
    if (!quarantine_entry(scanner, held)) return "it names no entry of this program's quarantine: " + held;
    if (!quarantine_name_fits(text::win_file_name(held), text::win_file_name(original), folder))
        return "its quarantine entry " + text::win_file_name(held) + " was not made from " + original;
    return std::nullopt;
}

bool shell_link_header(const std::string& bytes) {
    // HeaderSize 0x4C, then the class id 00021401-0000-0000-C000-000000000046.
    static const unsigned char head[] = {0x4C, 0, 0, 0, 0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    return bytes.size() >= sizeof head &&
           std::equal(std::begin(head), std::end(head), bytes.begin(),
                      [](unsigned char h, char b) { return h == static_cast<unsigned char>(b); });
}

const std::map<std::string, std::set<std::string>>& kinds_by_category() {
    static const std::map<std::string, std::set<std::string>> kinds = {
        {category::kScheduledTask, {"task"}},
        {category::kRegistryStartup, {"registry", "registry_key", "registry_edit"}},
        {category::kStartupFolder, {"file"}},
        {category::kDriveThreat, {"file"}},
        {category::kAdwareScript, {"file"}},
        {category::kBrowserShortcut, {"shortcut"}},
        {category::kBrowserExtension, {"extension"}},
        {category::kBrowserNotification, {"notification", "notification_default", "registry"}},
        {category::kSuspiciousProcess, {"process"}},
        {category::kBrowserSetting, {"start_setting", "extension"}},
        {category::kProxySetting, {"proxy"}},
        {category::kHostsEntry, {"hosts_line"}},
        {category::kSystemService, {"registry_set"}},
        {category::kImageHijack, {"registry"}},
        {category::kWinlogonHijack, {"registry", "registry_set"}},
        {category::kAppInitDll, {"registry_set"}},
        {category::kWmiSubscription, {"wmi"}},
    };
    return kinds;
}

// What an item that the restore would act on must hold.
Why item_problem(const AdwareScanner& scanner, const Json& e) {
    const std::string category = text_of(e, "category"), kind = text_of(e, "kind");
    const auto& kinds = kinds_by_category();
    const auto allowed = kinds.find(category);
    if (allowed == kinds.end()) return "unknown category '" + category + "'";
    if (!allowed->second.count(kind)) return "a " + category + " finding is never of kind '" + kind + "'";
    if (kind == "registry" || kind == "registry_edit") {
        for (const auto& why : {need_text(e, "root"), need_text(e, "key"), need_text(e, "value"), need_type(e, "type"),
                                need_hex(e, "data_hex")})
            if (why) return why;
        if (kind == "registry_edit") {
            for (const auto& why : {need_hex(e, "after_hex"), need_text(e, "member")})
                if (why) return why;
            if (!policy_key(lower(text_of(e, "key")))) return "it names no browser policy: " + text_of(e, "key");
            return std::nullopt;
        }
        return registry_place(category, e);
    }
    if (kind == "registry_key") {
        for (const auto& why : {need_text(e, "root"), need_text(e, "key")})
            if (why) return why;
        const auto values = e.find("values");
        if (values == e.end() || !values->is_array()) return std::string("'values' is missing");
        for (const auto& v : *values) {
            if (!v.is_object()) return std::string("a saved value is not an object");
            for (const auto& why : {need_text(v, "name"), need_type(v, "type"), need_hex(v, "data_hex")})
                if (why) return why;
        }
        return std::nullopt;  // the put-back admits an extension's own key only
    }
    if (kind == "registry_set") {
        for (const auto& why : {need_text(e, "root"), need_text(e, "key"), need_text(e, "value"), need_type(e, "type"),
                                need_hex(e, "data_hex"), need_type(e, "after_type"), need_hex(e, "after_hex")})
            if (why) return why;
        if (const auto why = persistence::set_place_problem(category, e)) return why;
        if (e.contains("quarantine")) return moved_back(scanner, e, false);
        return std::nullopt;
    }
    if (kind == "task") {
        for (const auto& why : {need_text(e, "task"), need_hex(e, "definition_hex")})
            if (why) return why;
        const std::string task = text_of(e, "task");
        if (task.empty() || has_dot_steps(task) || task.find('/') != std::string::npos) return "no task name: " + task;
        if (const auto cache = e.find("cache"); cache != e.end()) {
            if (!cache->is_array()) return std::string("'cache' is not a list");
            for (const auto& key : *cache)
                if (const auto why = task_cache_place(task, key)) return why;
        }
        return std::nullopt;
    }
    if (kind == "file") return moved_back(scanner, e, false);
    if (kind == "extension") {
        if (e.contains("quarantine"))
            if (const auto why = moved_back(scanner, e, true)) return why;
        if (const auto records = e.find("records"); records != e.end() && !records->is_array())
            return std::string("'records' is not a list");
        return std::nullopt;
    }
    if (kind == "shortcut") {
        for (const auto& why : {need_text(e, "path"), need_hex(e, "before_hex")})
            if (why) return why;
        if (e.contains("after_hex"))
            if (const auto why = need_hex(e, "after_hex")) return why;
        const std::string path = text_of(e, "path");
        const std::string name = lower(text::win_file_name(path));
        if (name.size() < 5 || name.compare(name.size() - 4, 4, ".lnk") != 0) return "it names no shortcut: " + path;
        if (!shell_link_header(*from_hex(e["before_hex"].get<std::string>())))
            return "what it would write is no shortcut: " + path;
        return std::nullopt;
    }
    if (kind == "notification" || kind == "notification_default") {
        for (const auto& why : {need_text(e, "pref_path"), need_text(e, "entry")})
            if (why) return why;
        if (kind == "notification")
            if (const auto why = need_text(e, "domain")) return why;
        if (text::win_file_name(text_of(e, "pref_path")) != "Preferences")
            return "it names no Preferences file: " + text_of(e, "pref_path");
        return std::nullopt;
    }
    if (kind == "start_setting") {
        if (const auto why = need_text(e, "profile_path")) return why;
        if (const auto records = e.find("records"); records == e.end() || !records->is_array())
            return std::string("'records' is missing");
        return std::nullopt;
    }
    if (kind == "proxy") {
        if (const auto edits = e.find("edits"); edits == e.end() || !edits->is_array())
            return std::string("'edits' is missing");
        return std::nullopt;  // the put-back admits the proxy's own values only
    }
    if (kind == "hosts_line") return need_text(e, "file_path");  // the put-back admits the hosts file only
    return "a " + kind + " item is never put back";
}

}  // namespace

std::optional<std::filesystem::path> quarantine_entry(const AdwareScanner& scanner, const std::string& path) {
    const std::string folder = scanner.quarantine_dir();
    if (path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 || path[folder.size()] != '\\')
        return std::nullopt;
    const std::string name = path.substr(folder.size() + 1);
    if (name.empty() || name == "." || name == ".." || name.find_first_of("\\/") != std::string::npos)
        return std::nullopt;
    const auto native_folder = scanner.own_native(folder);
    const auto native = scanner.own_native(path);
    // The entry must map into that very folder, not into one the mapping
    // found by another letter case.
    if (native_folder.empty() || native.empty() || native.parent_path() != native_folder) return std::nullopt;
    return native;
}

std::optional<std::string> point_problem(const AdwareScanner& scanner, const Json& doc) {
    if (!doc.is_object()) return std::string("the restore point is not a JSON object");
    const auto items = doc.find("items");
    if (items == doc.end() || !items->is_array()) return std::string("the restore point has no list of items");
    for (const Json& item : *items) {
        if (!item.is_object()) return std::string("an item is not an object");
        for (const char* key : {"item_id", "name", "category", "kind", "state"})
            if (const auto why = need_text(item, key)) return "an item: " + *why;
        const std::string name = text_of(item, "name");
        const auto restorable = item.find("restorable");
        if (restorable == item.end() || !restorable->is_boolean()) return name + ": 'restorable' is not true or false";
        if (const auto note = item.find("note"); note != item.end() && !note->is_string())
            return name + ": 'note' is not text";
        const std::string state = text_of(item, "state");
        static const std::set<std::string> states = {"pending",  "removed",      "kept",
                                                     "restored", "already gone", "not restorable"};
        if (!states.count(state)) return name + ": unknown state '" + state + "'";
        // Only what a restore would write back needs its targets checked.
        if (!restorable->get<bool>() || state == "restored" || state == "kept" || state == "already gone" ||
            state == "not restorable") {
            if (!kinds_by_category().count(text_of(item, "category")))
                return name + ": unknown category '" + text_of(item, "category") + "'";
            continue;
        }
        if (const auto why = item_problem(scanner, item)) return name + ": " + *why;
    }
    return std::nullopt;
}

std::vector<std::string> folders_others_can_write(const AdwareScanner& scanner) {
    std::vector<std::string> out;
    for (const std::string& folder : {scanner.base_dir(), scanner.backup_dir(), scanner.quarantine_dir()}) {
        const auto native = scanner.own_native(folder);
        if (!native.empty() && text::others_can_write(native)) out.push_back(folder);
    }
    return out;
}

}  // namespace orvane::restore
