// Restore points and putting things back.
//
// A purge records, before it removes anything, what each removal takes away
// in a form that can be written back exactly: a registry value's type and
// bytes, a task's definition (and, offline, its task-cache keys), a
// shortcut's bytes before and after its arguments were emptied, a
// notification entry's JSON text, and for a moved file its original place
// and its place in the quarantine. The restore writes these back and never
// overwrites: whatever is now in an item's place stays, and the item is
// reported as a conflict.
//
// The restore point is the program's own file, but a user may have edited
// it, so nothing in it is trusted further than the scanned data it came
// from: its system paths go through the same containment as every scanned
// path, and a quarantine path must lie in the program's quarantine folder.

#include "AdwareScanner.h"
#include "RestoreCheck.h"
#include "RestorePoint.h"
#include "detectors/BrowserFiles.h"
#include "detectors/BrowserInUse.h"
#include "detectors/ExtensionRecords.h"
#include "detectors/NetworkHijack.h"
#include "detectors/NotificationPolicies.h"
#include "detectors/StartSettings.h"
#include "detectors/StartSettingsEdit.h"
#include "detectors/SystemPersistence.h"
#include "detectors/common.h"
#include "platform/RegistryData.h"
#include "text/Anchor.h"
#include "text/Files.h"
#include "text/Json.h"
#include "text/NativeName.h"
#include "text/ReadFile.h"
#include "text/Utf8.h"
#include "text/WinPath.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace orvane {
namespace restore {
namespace {

constexpr auto kLockWait = std::chrono::minutes(5);
constexpr const char* kFormat = "orvane-restore-point";
constexpr int kVersion = 1;

// Names from the scanned system need not be valid UTF-8, which the JSON
// file cannot hold; such a text is kept as bytes too, under "<key>_hex".
void set_text(Json& j, const std::string& key, const std::string& value) {
    j[key] = value;
    if (!text::is_valid(value)) j[key + "_hex"] = to_hex(value);
}

std::string iso_time(const std::tm& t) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

RegRoot root_of(const std::string& name) { return name == "HKCU" ? RegRoot::CurrentUser : RegRoot::LocalMachine; }

void not_restorable(Json& e, const std::string& why) {
    e["restorable"] = false;
    e["note"] = why;
}

// A saved key's values, each with its type and bytes.
Json values_json(const std::vector<std::pair<std::string, RawRegValue>>& values) {
    Json out = Json::array();
    for (const auto& [n, v] : values) {
        Json value = Json::object();
        set_text(value, "name", n);
        value["type"] = v.type;
        value["data_hex"] = to_hex(v.bytes);
        out.push_back(std::move(value));
    }
    return out;
}

// The saved values of `from` ("values") as the key `key`.
SavedRegKey saved_key(const std::string& key, const Json& from) {
    SavedRegKey out{key, {}};
    if (const auto values = from.find("values"); values != from.end() && values->is_array())
        for (const auto& v : *values) {
            const auto vt = v.find("type");
            if (!v.is_object() || vt == v.end() || !vt->is_number_unsigned())
                throw std::runtime_error("the restore point's saved registry values are damaged");
            out.values.push_back({text_of(v, "name"), RawRegValue{vt->get<std::uint32_t>(), bytes_of(v, "data_hex")}});
        }
    return out;
}

Json capture(const AdwareScanner& scanner, const ThreatItem& t) {
    const Json& raw = t.raw_data;
    Json e = {{"item_id", t.item_id}, {"category", t.category}, {"name", t.name}, {"state", "pending"}};
    e["restorable"] = true;
    try {
        if (t.category == category::kScheduledTask) {
            std::string name = text_of(raw, "full_name");
            if (name.empty()) name = text_of(raw, "task_name");
            e["kind"] = "task";
            set_text(e, "task", name);
            const auto saved = scanner.platform().save_scheduled_task(name);
            if (!saved) {
                not_restorable(e, "the task's definition could not be read");
                return e;
            }
            e["definition_hex"] = to_hex(saved->definition);
            Json cache = Json::array();
            for (const auto& k : saved->cache) {
                Json key = Json::object();
                set_text(key, "key", k.key);
                key["values"] = values_json(k.values);
                cache.push_back(std::move(key));
            }
            e["cache"] = std::move(cache);
        } else if (t.category == category::kRegistryStartup && raw.value("whole_key", false)) {
            e["kind"] = "registry_key";
            set_text(e, "root", text_of(raw, "root_hkey"));
            set_text(e, "key", text_of(raw, "key_path"));
            const auto saved = scanner.platform().save_registry_key(root_of(e["root"]), text_of(e, "key"));
            if (!saved) {
                not_restorable(e, "the key could not be read");
                return e;
            }
            e["values"] = values_json(saved->values);
        } else if (t.category == category::kRegistryStartup && raw.contains("json_member")) {
            e["kind"] = "registry_edit";
            set_text(e, "root", text_of(raw, "root_hkey"));
            set_text(e, "key", text_of(raw, "key_path"));
            set_text(e, "value", text_of(raw, "value_name"));
            const auto v =
                scanner.platform().read_registry_raw(root_of(e["root"]), text_of(e, "key"), text_of(e, "value"));
            if (!v) {
                not_restorable(e, "the value could not be read");
                return e;
            }
            e["type"] = v->type;
            e["data_hex"] = to_hex(v->bytes);
            // The member alone too: when another purge item edited the same
            // value afterwards, it goes back into what is there then.
            set_text(e, "member", text_of(raw, "json_member"));
            const Json doc = text::parse_json_strict(render_registry_data(v->type, v->bytes));
            if (doc.is_object() && doc.contains(text_of(raw, "json_member")))
                e["entry"] = doc.at(text_of(raw, "json_member")).dump();
        } else if (t.category == category::kRegistryStartup) {
            e["kind"] = "registry";
            set_text(e, "root", text_of(raw, "root_hkey"));
            set_text(e, "key", text_of(raw, "key_path"));
            set_text(e, "value", text_of(raw, "value_name"));
            const auto v = scanner.platform().read_registry_raw(root_of(e["root"]), e["key"].get<std::string>(),
                                                                e["value"].get<std::string>());
            if (!v) {
                not_restorable(e, "the value could not be read");
                return e;
            }
            e["type"] = v->type;
            e["data_hex"] = to_hex(v->bytes);
        } else if (t.category == category::kBrowserExtension || detect::is_extension_override(t)) {
            // The folder's place now; what the purge takes from the profile
            // files ("records") and where the folder went are added by the
            // purge as it removes them.
            std::string original = text_of(raw, "ext_root");
            if (original.empty()) original = text_of(raw, "ext_path");
            e["kind"] = "extension";
            set_text(e, "original", original);
            set_text(e, "user_data_dir",
                     text_of(raw, "profile_path").empty() ? text_of(raw, "user_data_dir")
                                                          : text::win_parent(text_of(raw, "profile_path")));
        } else if (t.category == category::kStartupFolder || t.category == category::kDriveThreat ||
                   t.category == category::kAdwareScript) {
            e["kind"] = "file";
            set_text(e, "original", text_of(raw, "file_path"));
        } else if (t.category == category::kBrowserShortcut) {
            e["kind"] = "shortcut";
            set_text(e, "path", text_of(raw, "lnk_path"));
            set_text(e, "arguments", text_of(raw, "arguments"));
            const auto bytes = text::read_bytes(scanner.native(text_of(e, "path")));
            if (!bytes) {
                not_restorable(e, "the shortcut could not be read");
                return e;
            }
            e["before_hex"] = to_hex(*bytes);
        } else if (t.category == category::kBrowserNotification && raw.value("default_setting", false)) {
            e["kind"] = "notification_default";
            set_text(e, "pref_path", text_of(raw, "pref_path"));
            const auto bytes = text::read_bytes(scanner.native(text_of(e, "pref_path")));
            const auto entry =
                bytes ? detect::member_entry(*bytes, detect::default_setting_levels(), detect::kDefaultSettingKey)
                      : std::nullopt;
            if (!entry) {
                not_restorable(e, "the default could not be read");
                return e;
            }
            e["entry"] = entry->text;
            e["after"] = entry->after ? Json(*entry->after) : Json();
        } else if (t.category == category::kBrowserNotification) {
            e["kind"] = "notification";
            set_text(e, "pref_path", text_of(raw, "pref_path"));
            set_text(e, "domain", text_of(raw, "domain"));
            const auto bytes = text::read_bytes(scanner.native(text_of(e, "pref_path")));
            const auto entry = bytes ? detect::notification_entry(*bytes, text_of(e, "domain")) : std::nullopt;
            if (!entry) {
                not_restorable(e, "the entry could not be read");
                return e;
            }
            e["entry"] = entry->text;
            e["after"] = entry->after ? Json(*entry->after) : Json();
        } else if (detect::is_start_setting_category(t.category)) {
            // What the purge cuts from the profile's files ("records") is
            // added by the purge as it removes it.
            e["kind"] = "start_setting";
            set_text(e, "profile_path", text_of(raw, "profile_path"));
            e["setting"] = text_of(raw, "setting");
        } else if (detect::is_network_category(t.category)) {
            detect::capture_network_item(scanner, t, e);
        } else if (persistence::is_persistence_category(t.category)) {
            persistence::capture(scanner, t, e);
        } else {
            e["kind"] = "process";
            not_restorable(e, "an ended process cannot be started again as it was");
        }
    } catch (const std::exception& ex) {
        not_restorable(e, ex.what());
    }
    return e;
}

}  // namespace

std::optional<std::string> from_hex(std::string_view hex) {
    if (hex.size() % 2) return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

std::string to_hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string text_of(const Json& j, const std::string& key) {
    if (const auto hex = j.find(key + "_hex"); hex != j.end() && hex->is_string())
        if (auto bytes = from_hex(hex->get<std::string>())) return *bytes;
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string bytes_of(const Json& j, const char* key) {
    // Only hex text: a number or null in its place is damage, not "no bytes".
    const auto it = j.find(key);
    const auto bytes = it != j.end() && it->is_string() ? from_hex(it->get<std::string>()) : std::nullopt;
    if (!bytes) throw std::runtime_error(std::string("the restore point's '") + key + "' is damaged");
    return *bytes;
}

std::string point_path_for_backup(const std::string& backup_path) {
    const std::string ending = ".json";
    std::string stem = backup_path;
    if (stem.size() >= ending.size() && text::iequals_ascii(stem.substr(stem.size() - ending.size()), ending))
        stem.resize(stem.size() - ending.size());
    return stem + ".restore.json";
}

std::optional<std::vector<text::FolderLock>> lock_for_changes(const AdwareScanner& scanner,
                                                              std::vector<std::string>& lines) {
    std::string system_root = "C:\\";
    try {
        if (const auto drive = scanner.platform().get_env("SystemDrive");
            drive && drive->size() == 2 && (*drive)[1] == ':')
            system_root = *drive + "\\";
    } catch (const std::exception&) {
        // The system drive it is, then.
    }
    std::vector<std::pair<std::string, std::filesystem::path>> to_lock = {
        {system_root, scanner.native(system_root)}, {scanner.base_dir(), scanner.own_native(scanner.base_dir())}};
    if (text::FolderLock::same_folder(to_lock[0].second, to_lock[1].second)) to_lock.pop_back();
    std::vector<text::FolderLock> locks;
    for (const auto& [shown, folder] : to_lock) {
        try {
            // Shown as it happens, through the log; it is no result of the change.
            auto lock = text::FolderLock::acquire(folder, kLockWait, [&, shown = shown] {
                scanner.log("⏳ 다른 정리 작업이 끝나기를 기다리는 중입니다: " + shown);
            });
            if (!lock) {
                lines.push_back("[오류] 다른 정리 작업이 끝나지 않아 정리를 중단했습니다 (" +
                                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kLockWait).count()) +
                                "초 대기): " + shown);
                return std::nullopt;
            }
            locks.push_back(std::move(*lock));
        } catch (const std::exception& e) {
            lines.push_back(std::string("[오류] 정리 작업 잠금 실패: ") + e.what());
            return std::nullopt;
        }
    }
    // What a change stopped halfway left is dealt with before the next
    // one starts, under the same locks, so no two runs do it at once.
    try {
        for (const std::string& line : scanner.platform().finish_interrupted_changes()) lines.push_back(line);
    } catch (const std::exception& e) {
        lines.push_back(std::string("[주의] 중단되었던 변경을 확인하지 못했습니다: ") + e.what());
    }
    // A copy into the quarantine that a stopped run never named: its source
    // is removed only once the copy has its name, so the copy is a spare.
    const auto sweep = text::remove_leftover_temporaries(scanner.own_native(scanner.quarantine_dir()), kPartialCopy);
    for (const auto& name : sweep.removed)
        lines.push_back("[정리] 중단된 작업이 격리 폴더에 남긴 미완성 복사본을 지웠습니다: " + name);
    for (const auto& why : sweep.failed)
        lines.push_back("[주의] 중단된 작업이 격리 폴더에 남긴 미완성 복사본을 지우지 못했습니다: " + why);
    // A backup or restore point that a stopped run wrote but never named.
    const auto unnamed = text::remove_leftover_temporaries(scanner.own_native(scanner.backup_dir()), "new");
    for (const auto& name : unnamed.removed)
        lines.push_back("[정리] 중단된 작업이 백업 폴더에 남긴 임시 파일을 지웠습니다: " + name);
    for (const auto& why : unnamed.failed)
        lines.push_back("[주의] 중단된 작업이 백업 폴더에 남긴 임시 파일을 지우지 못했습니다: " + why);
    return locks;
}

RestorePointFile::RestorePointFile(const AdwareScanner& scanner, const ThreatList& findings,
                                   const std::string& backup_path, const std::string& stamp)
    : scanner_(scanner) {
    doc_ = {{"format", kFormat},
            {"version", kVersion},
            {"created", iso_time(scanner.platform().local_time())},
            {"backup", backup_path}};
    Json items = Json::array();
    for (const auto& t : findings) items.push_back(capture(scanner, t));
    doc_["items"] = std::move(items);
    const std::string bytes = text::write_json(doc_);
    if (!backup_path.empty() &&
        text::try_write_new_file(scanner.own_native(point_path_for_backup(backup_path)), bytes)) {
        path_ = point_path_for_backup(backup_path);
        return;
    }
    for (int n = 1; n <= 9999; ++n) {
        const std::string name =
            "backup_" + stamp + (n == 1 ? std::string() : " (" + std::to_string(n) + ")") + ".restore.json";
        const std::string candidate = text::win_join(scanner.backup_dir(), name);
        if (text::try_write_new_file(scanner.own_native(candidate), bytes)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no free name for the restore point in " + scanner.backup_dir());
}

std::optional<std::string> RestorePointFile::save() {
    try {
        text::replace_file_contents(scanner_.own_native(path_), text::write_json(doc_));
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

namespace {

struct Loaded {
    std::string path;
    Json doc;
};

std::optional<Json> read_point(const AdwareScanner& scanner, const std::string& path) {
    const auto bytes = text::read_bytes(scanner.own_native(path));
    if (!bytes) return std::nullopt;
    try {
        Json doc = text::parse_json_strict(*bytes);
        if (!doc.is_object() || text_of(doc, "format") != kFormat) return std::nullopt;
        const auto items = doc.find("items");
        if (items == doc.end() || !items->is_array()) return std::nullopt;
        for (const auto& item : *items)
            if (!item.is_object()) return std::nullopt;
        return doc;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A restore point given by its own path or by its purge's backup file.
std::optional<Loaded> find_point(const AdwareScanner& scanner, const std::string& given) {
    if (auto doc = read_point(scanner, given)) return Loaded{given, std::move(*doc)};
    const std::string derived = point_path_for_backup(given);
    if (auto doc = read_point(scanner, derived)) return Loaded{derived, std::move(*doc)};
    for (const auto& info : scanner.list_restore_points())
        if (!info.backup.empty() && text::iequals_ascii(info.backup, given))
            if (auto doc = read_point(scanner, info.path)) return Loaded{info.path, std::move(*doc)};
    return std::nullopt;
}

using O = PutBack::Outcome;

PutBack put_file_back(const AdwareScanner& scanner, const Json& e) {
    const std::string original = text_of(e, "original");
    const std::string held = text_of(e, "quarantine");
    const auto from = quarantine_entry(scanner, held);
    if (!from) return {O::failed, "the restore point does not say where in the quarantine it is"};
    const auto to = original.empty() ? std::filesystem::path() : scanner.native(original);
    if (to.empty()) return {O::failed, "its original place is not on the scanned system: " + original};
    if (text::exists_no_follow(to)) return {O::conflict, "something is at " + original + " now"};
    if (!text::exists_no_follow(*from)) return {O::failed, held + " is not in the quarantine"};
    try {
        text::create_folders(to.parent_path());
    } catch (const text::FileError& ex) {
        return {O::failed, ex.what()};
    }
    int error = text::rename_no_replace(*from, to);
    if (error && text::is_name_taken(error)) return {O::conflict, "something is at " + original + " now"};
    if (error && !text::is_not_found(error)) {
        // Another volume: a copy beside the original place, named by a
        // rename that refuses to replace, then the quarantine item goes.
        const auto partial = text::temporary_path_in(to.parent_path(), "partial");
        std::optional<text::TreeMove> move;
        try {
            move.emplace(*from);
            move->copy_to(partial);
        } catch (const std::exception& ex) {
            return {O::failed, ex.what()};
        }
        error = text::rename_no_replace(partial, to);
        if (error) {
            text::remove_tree_no_follow(partial);
            if (text::is_name_taken(error)) return {O::conflict, "something is at " + original + " now"};
            return {O::failed, text::FileError("cannot move back", to, error).what()};
        }
        const text::RemoveOutcome removed = move->remove_source();
        if (removed.error)
            return {O::done,
                    "the copy in the quarantine could not be removed: " + text::system_error_text(removed.error)};
    } else if (error) {
        return {O::failed, text::FileError("cannot move back", *from, error).what()};
    }
    // Unreachable now (a folder on the way swapped for a link) is not missing:
    // the move itself was made relative to the folder it checked.
    if (text::presence_no_follow(to) == text::Presence::absent)
        return {O::failed, original + " is missing after moving it back"};
    return {O::done, {}};
}

PutBack put_shortcut_back(const AdwareScanner& scanner, const Json& e) {
    const std::string path = text_of(e, "path");
    const auto file = scanner.native(path);
    if (file.empty()) return {O::failed, "the shortcut is not on the scanned system: " + path};
    const std::string before = bytes_of(e, "before_hex");
    const auto now = text::read_bytes(file);
    if (!now) {
        if (text::exists_no_follow(file)) return {O::failed, "cannot read " + path};
        text::write_new_file(file, before);
    } else if (*now == before) {
        return {O::done, {}};  // as it was already
    } else if (e.contains("after_hex") && *now == bytes_of(e, "after_hex")) {
        text::replace_file_contents(file, before);
    } else {
        return {O::conflict, "the shortcut was changed after the purge"};
    }
    if (text::read_bytes(file) != before) return {O::failed, path + " reads differently after writing it"};
    return {O::done, {}};
}

PutBack put_notification_back(const AdwareScanner& scanner, const Json& e) {
    const bool is_default = text_of(e, "kind") == "notification_default";
    const std::string pref = text_of(e, "pref_path");
    const std::string domain = is_default ? std::string(detect::kDefaultSettingKey) : text_of(e, "domain");
    const auto file = scanner.native(pref);
    if (file.empty() || domain.empty()) return {O::failed, "the restore point names no Preferences file"};
    if (const auto why = detect::browser_using(scanner, detect::user_data_of_preferences(pref)))
        return {O::failed, "the browser is running; close it and restore again (" + *why + ")"};
    const auto original = text::read_bytes(file);
    if (!original) return {O::failed, "cannot read " + pref};
    const auto after = e.find("after");
    const auto after_key =
        after != e.end() && after->is_string() ? std::optional<std::string>(after->get<std::string>()) : std::nullopt;
    const auto edited = is_default ? detect::with_member(*original, detect::default_setting_levels(), domain,
                                                         text_of(e, "entry"), after_key)
                                   : detect::with_notification(*original, domain, text_of(e, "entry"), after_key);
    if (!edited) return {O::conflict, "the browser has a setting for " + domain + " now"};
    if (text::read_bytes(file) != original) return {O::failed, pref + " changed while it was being edited"};
    text::replace_file_contents(file, *edited);
    if (text::read_bytes(file) != edited) return {O::failed, pref + " reads differently after writing it"};
    if (const auto why = detect::browser_using(scanner, detect::user_data_of_preferences(pref)))
        return {O::failed, "a browser started meanwhile and may undo it (" + *why + ")"};
    return {O::done, {}};
}

// The folder first (the browser would list an extension without one as
// broken), then the browser's record of it with its MACs, as they were.
PutBack put_extension_back(const AdwareScanner& scanner, const Json& e) {
    const bool moved = e.contains("quarantine");
    const auto records = e.find("records");
    const bool recorded = records != e.end() && records->is_array() && !records->empty();
    if (!moved && !recorded) return {O::failed, "the restore point does not say what the purge removed"};
    if (recorded) {
        std::string user_data = text_of(e, "user_data_dir");
        if (user_data.empty()) user_data = detect::user_data_of_extension_root(text_of(e, "original"));
        if (const auto why = detect::browser_using(scanner, user_data))
            return {O::failed, "the browser is running; close it and restore again (" + *why + ")"};
    }
    if (moved) {
        const PutBack folder = put_file_back(scanner, e);
        if (folder.outcome != O::done || !recorded) return folder;
    }
    const auto back = detect::put_extension_records_back(scanner, *records);
    if (back.done) return {O::done, {}};
    const std::string folder_note = moved ? "; the folder is back in its place" : "";
    return {back.conflict ? O::conflict : O::failed, back.detail + folder_note};
}

PutBack put_back(const AdwareScanner& scanner, const Json& e) {
    const std::string kind = text_of(e, "kind");
    Platform& platform = scanner.platform();
    if (kind == "registry") {
        const auto type = e.find("type");
        if (type == e.end() || !type->is_number_unsigned()) throw std::runtime_error("the restore point has no type");
        return platform.create_registry_value(root_of(text_of(e, "root")), text_of(e, "key"), text_of(e, "value"),
                                              RawRegValue{type->get<std::uint32_t>(), bytes_of(e, "data_hex")});
    }
    if (kind == "task") {
        SavedTask task{bytes_of(e, "definition_hex"), {}};
        if (const auto cache = e.find("cache"); cache != e.end() && cache->is_array()) {
            for (const auto& k : *cache) task.cache.push_back(saved_key(text_of(k, "key"), k));
        }
        return platform.restore_scheduled_task(text_of(e, "task"), task);
    }
    if (kind == "registry_edit") {
        // Only while the value still holds what the purge wrote.
        const auto type = e.find("type");
        if (type == e.end() || !type->is_number_unsigned() || !e.contains("after_hex"))
            return {O::failed, "the restore point does not say what the purge wrote"};
        const std::uint32_t t = type->get<std::uint32_t>();
        const RegRoot root = root_of(text_of(e, "root"));
        const std::string key = text_of(e, "key"), value = text_of(e, "value");
        const auto now = platform.read_registry_raw(root, key, value);
        if (!now) return {O::conflict, "the value is gone"};
        if (now->type == t && now->bytes == bytes_of(e, "after_hex"))
            return platform.replace_registry_value(root, key, value, *now, RawRegValue{t, bytes_of(e, "data_hex")});
        // Changed since (another item of the same value was put back first,
        // or the policy was edited): the member goes back into what is
        // there now, unless one of that name is there.
        const std::string member = text_of(e, "member");
        if (member.empty() || !e.contains("entry") || !e["entry"].is_string())
            return {O::conflict, "the value holds something else now"};
        Json doc = text::parse_json_strict(render_registry_data(now->type, now->bytes));
        if (!doc.is_object() || doc.contains(member)) return {O::conflict, "the value holds something else now"};
        doc[member] = text::parse_json_strict(e["entry"].get<std::string>());
        const RawRegValue merged{now->type, registry_string_bytes(doc.dump())};
        return platform.replace_registry_value(root, key, value, *now, merged);
    }
    if (kind == "registry_key") {
        // Only an extension's own key (an external install or its policy
        // entry) is ever removed whole; an edited restore point cannot make
        // this create keys anywhere else.
        const std::string key = text_of(e, "key");
        const std::string lower = text::to_lower(key);
        const std::string parent = text::win_parent(lower);
        if (parent.empty() || lower.size() <= parent.size() + 1 ||
            !(text::win_file_name(parent) == "extensions" || text::win_file_name(parent) == "extensionsettings"))
            return {O::failed, "the restore point names no extension's key"};
        return platform.create_registry_key(root_of(text_of(e, "root")), saved_key(key, e));
    }
    if (persistence::puts_back(kind)) {
        // The value first, so that a retry after a failed move finds it
        // done; but a service this restore enabled again whose own program
        // could not be put back is disabled again: whatever is in that place
        // now would run at the next start. One the user enabled meanwhile
        // is left as the user set it.
        const bool enables = persistence::holds_purged_value(scanner, e);
        const PutBack value = persistence::put_back(scanner, e);
        if (value.outcome != O::done || !e.contains("quarantine")) return value;
        PutBack file = put_file_back(scanner, e);
        if (file.outcome == O::done || !enables) return file;
        const PutBack undone = persistence::take_back(scanner, e);
        file.detail += undone.outcome == O::done ? "; the service stays disabled"
                                                 : "; and the service could not be disabled again: " + undone.detail;
        return file;
    }
    if (kind == "file") return put_file_back(scanner, e);
    if (kind == "shortcut") return put_shortcut_back(scanner, e);
    if (kind == "notification" || kind == "notification_default") return put_notification_back(scanner, e);
    if (kind == "extension") return put_extension_back(scanner, e);
    if (kind == "start_setting") return detect::put_start_setting_entry_back(scanner, e);
    if (detect::is_network_entry(kind)) return detect::put_network_item_back(scanner, e);
    return {O::failed, "this kind of item cannot be put back"};
}

}  // namespace
}  // namespace restore

std::vector<RestorePointInfo> AdwareScanner::list_restore_points() const {
    std::vector<RestorePointInfo> out;
    const auto folder = own_native(backup_dir_);
    std::error_code ec;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = text::from_native_name(it->path().filename());
        const std::string ending = ".restore.json";
        if (name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
            names.push_back(name);
    }
    std::sort(names.rbegin(), names.rend());  // the time stamp leads the name: newest first
    for (const auto& name : names) {
        const std::string path = text::win_join(backup_dir_, name);
        const auto doc = restore::read_point(*this, path);
        if (!doc) continue;
        RestorePointInfo info{path, restore::text_of(*doc, "backup"), restore::text_of(*doc, "created"), {}};
        for (const auto& item : (*doc)["items"])
            info.items.push_back({restore::text_of(item, "item_id"), restore::text_of(item, "category"),
                                  restore::text_of(item, "name"), restore::text_of(item, "state")});
        out.push_back(std::move(info));
    }
    return out;
}

AdwareScanner::RestoreOutcome AdwareScanner::restore_items(const std::string& point,
                                                           const std::vector<std::string>& only) const {
    if (const auto problem = program_folder_problem()) {
        RestoreOutcome refused;
        refused.left = 1;
        refused.lines.push_back("[주의] " + *problem);
        return refused;
    }
    RestoreOutcome out;
    auto& lines = out.lines;
    auto loaded = restore::find_point(*this, point);
    if (!loaded) {
        lines.push_back("[오류] 복원 지점을 읽을 수 없습니다: " + point);
        out.point_found = false;
        out.left = 1;
        return out;
    }
    auto locks = restore::lock_for_changes(*this, lines);
    if (!locks) {
        out.left = 1;
        return out;
    }
    // Read again under the locks: a purge or restore that just ended may
    // have changed it.
    if (auto doc = restore::read_point(*this, loaded->path)) loaded->doc = std::move(*doc);
    for (const std::string& folder : restore::folders_others_can_write(*this))
        lines.push_back(
            "[주의] 다른 사용자도 쓸 수 있는 폴더라 복원 지점이 위조되었을 수 있습니다. 내용을 확인하고 "
            "폴더 권한을 고치세요: " +
            folder);
    // The whole document first: a forged or damaged item must stop the
    // restore before anything is put back, not after half of it.
    if (const auto problem = restore::point_problem(*this, loaded->doc)) {
        lines.push_back("[오류] 복원 지점이 손상되었거나 허용되지 않은 곳을 가리켜 아무것도 복원하지 않았습니다 (" +
                        *problem + "): " + loaded->path);
        out.left = 1;
        return out;
    }
    Json& items = loaded->doc["items"];

    for (const auto& id : only) {
        const bool known = std::any_of(items.begin(), items.end(),
                                       [&](const Json& item) { return restore::text_of(item, "item_id") == id; });
        if (!known) {
            lines.push_back("[실패] 복원 지점에 없는 항목입니다: " + id);
            ++out.left;
        }
    }
    for (Json& item : items) {
        const std::string id = restore::text_of(item, "item_id");
        if (!only.empty() && std::find(only.begin(), only.end(), id) == only.end()) continue;
        const std::string name = restore::text_of(item, "name");
        const std::string state = restore::text_of(item, "state");
        if (state == "restored") {
            lines.push_back("[안내] 이미 복원된 항목입니다: " + name);
            continue;
        }
        if (state == "kept") {
            lines.push_back("[안내] 이 정리에서 제거되지 않은 항목이라 복원할 것이 없습니다: " + name);
            continue;
        }
        if (state == "already gone") {
            lines.push_back("[안내] 이 정리 때 이미 없던 항목이라 복원할 것이 없습니다: " + name);
            continue;
        }
        if (!item["restorable"].get<bool>() || state == "not restorable") {
            lines.push_back("[실패] 복원할 수 없는 항목입니다 (" + restore::text_of(item, "note") + "): " + name);
            ++out.left;
            continue;
        }
        PutBack result;
        try {
            result = restore::put_back(*this, item);
        } catch (const std::exception& e) {
            result = {PutBack::Outcome::failed, e.what()};
        }
        switch (result.outcome) {
            case PutBack::Outcome::done:
                item["state"] = "restored";
                ++out.restored;
                lines.push_back("[성공] 복원 완료: " + name +
                                (result.detail.empty() ? std::string() : " (" + result.detail + ")"));
                break;
            case PutBack::Outcome::conflict:
                ++out.left;
                lines.push_back("[충돌] 원래 자리에 다른 항목이 있어 복원하지 않았습니다 (" + result.detail +
                                "): " + name);
                break;
            case PutBack::Outcome::failed:
                ++out.left;
                lines.push_back("[실패] 복원 실패 (" + result.detail + "): " + name);
                break;
        }
        if (result.outcome == PutBack::Outcome::done) {
            try {
                text::replace_file_contents(own_native(loaded->path), text::write_json(loaded->doc));
            } catch (const std::exception& e) {
                lines.push_back(std::string("[주의] 복원 지점에 복원 상태를 기록하지 못했습니다: ") + e.what());
            }
        }
    }
    return out;
}

}  // namespace orvane
