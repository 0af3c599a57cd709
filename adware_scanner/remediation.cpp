// Removal of findings. The backup is written before anything changes, then
// each finding is handled on its own: a failure ends that finding only, and
// a finding counts as removed only once the change is seen on disk.
//
// A purge holds two locks from start to end, across processes: one for the
// scanned system (its hives and files are rewritten from what was read, so
// two purges would undo each other's removals) and one for the program
// folder (backup and quarantine names). A second purge waits, saying so in
// its result lines, and gives up with a clear line after kLockWait.
//
// Quarantine names carry the call's time stamp. Two calls in the same
// second, or two findings with the same base name, must never replace or
// merge into an earlier item: a name is taken only by a call that refuses
// to replace (a rename or a create that fails when the name exists), and a
// taken name gets " (2)", " (3)" ... before its extension. Names are cut to
// what the file system takes, so the search always ends. The backup file
// name follows the same rule.

#include "AdwareScanner.h"
#include "RestorePoint.h"
#include "detectors/BrowserFiles.h"
#include "detectors/BrowserInUse.h"
#include "detectors/ExtensionFolder.h"
#include "detectors/ExtensionRecords.h"
#include "detectors/NetworkHijack.h"
#include "detectors/NotificationPolicies.h"
#include "detectors/StartSettings.h"
#include "detectors/StartSettingsEdit.h"
#include "detectors/StrayLinks.h"
#include "detectors/SystemPersistence.h"
#include "detectors/common.h"
#include "detectors/scripts.h"
#include "platform/PowerShell.h"
#include "platform/RegistryData.h"
#include "text/Anchor.h"
#include "text/Files.h"
#include "text/FolderLock.h"
#include "text/Json.h"
#include "text/NativeName.h"
#include "text/Utf8.h"
#include "text/WinPath.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace orvane {
namespace {

constexpr int kMaxNumbered = 9999;  // " (9999)": far more than any purge makes in one second

std::string format_stamp(const std::tm& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d_%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_sec);
    return buf;
}

// "name.ext" -> "name (n).ext"; folders and names without an extension get
// the counter at the end. Cut to fit the file system.
std::string numbered(const std::string& name, int n, bool keep_extension) {
    return text::fit_file_name(name, n <= 1 ? std::string() : " (" + std::to_string(n) + ")", keep_extension);
}

// Gives `from` the first free name in the quarantine by a rename that
// refuses to replace; the Windows path it took, or nullopt with the
// rename's error when the rename itself is refused.
std::optional<std::string> rename_into(const AdwareScanner& scanner, const std::filesystem::path& from,
                                       const std::string& wanted, bool keep_extension, int& error) {
    for (int n = 1; n <= kMaxNumbered; ++n) {
        const std::string dest = text::win_join(scanner.quarantine_dir(), numbered(wanted, n, keep_extension));
        error = text::rename_no_replace(from, scanner.own_native(dest));
        if (!error) return dest;
        if (!text::is_name_taken(error)) return std::nullopt;
    }
    throw std::runtime_error("no free name for " + wanted + " in " + scanner.quarantine_dir());
}

// Renames into quarantine; across volumes copies (links as links), gives
// the copy its name, then deletes the source. Whatever fails, nothing is
// half-done: a failed copy leaves nothing in the quarantine, and a source
// that cannot be deleted at all takes its copy back out.
// `link`, when given, is the link at `source` itself, which native() would
// refuse because its target leaves the scanned system.
std::string move_into_quarantine(const AdwareScanner& scanner, const std::string& source,
                                 const std::string& wanted_name, bool is_folder,
                                 const std::filesystem::path& link = {}) {
    const auto from = link.empty() ? scanner.native(source) : link;
    // Found by the scan, checked a moment ago, and now off the system: a
    // folder on its way has become a link that leaves it.
    if (from.empty())
        throw std::runtime_error(std::string(text::kLinkOnTheWay) + " and leads off the scanned system: " + source);
    int error = 0;
    auto dest = rename_into(scanner, from, wanted_name, !is_folder, error);
    if (!dest) {
        if (text::is_not_found(error)) throw text::FileError("cannot move", from, error);
        // A rename cannot cross volumes (Windows reports that for folders in
        // more than one way), so any other refusal falls back to a copy.
        // The source's folder stays open from the copy to the removal, and
        // only the tree that was copied is removed.
        text::TreeMove move(from);
        const auto partial =
            text::temporary_path_in(scanner.own_native(scanner.quarantine_dir()), restore::kPartialCopy);
        move.copy_to(partial);
        dest = rename_into(scanner, partial, wanted_name, !is_folder, error);
        if (!dest) {
            text::remove_tree_no_follow(partial);
            throw text::FileError("cannot move the copy of", from, error);
        }
        const text::RemoveOutcome removed = move.remove_source();
        if (removed.error) {
            const text::FileError why("cannot remove", removed.failed_at, removed.error, removed.reason);
            if (!removed.removed_any) {
                text::remove_tree_no_follow(scanner.own_native(*dest));
                throw why;
            }
            throw std::runtime_error(std::string(why.what()) + "; what was removed is kept in " + *dest);
        }
    }
    if (text::exists_no_follow(from)) throw std::runtime_error(source + " is still there after moving it");
    if (!text::exists_no_follow(scanner.own_native(*dest)))
        throw std::runtime_error(*dest + " is missing after moving " + source + " there");
    return *dest;
}

// A link counts as there (a removal acts on the link itself). A path that
// the scan found on the system but that now leads off it through a link is
// not gone: the item is still there, hidden behind the link, and saying it
// vanished would be false.
bool exists(const AdwareScanner& scanner, const std::string& path) {
    if (path.empty()) return false;
    const auto native = scanner.native(path);
    if (native.empty() && path.size() > 1 && path[1] == ':')
        throw std::runtime_error(std::string(text::kLinkOnTheWay) + " and leads off the scanned system: " + path);
    std::string why;
    const auto presence = text::presence_no_follow(native, &why);
    if (presence == text::Presence::unreachable) throw std::runtime_error(why);
    return presence == text::Presence::present;
}

std::string text_key(const Json& raw, const char* key) {
    auto it = raw.find(key);
    if (it == raw.end() || it->is_null()) return {};
    return it->get<std::string>();  // throws for a value of the wrong kind
}

enum class NotificationEdit { removed, gone, no_longer_allowed };

// Removes one notification permission while it still allows the site. The
// file is read now, not when the scan ran: a browser closed for the purge
// writes what the user chose meanwhile, and a site the user has blocked
// since must stay blocked (without the entry it would ask again).
NotificationEdit remove_notification(const AdwareScanner& scanner, const std::string& pref_path,
                                     const std::string& domain) {
    const auto file = scanner.native(pref_path);
    const auto original = text::read_bytes(file);
    if (!original) throw detect::PreferencesError("cannot read " + pref_path);
    const auto entry = detect::notification_entry(*original, domain);
    if (!entry) return NotificationEdit::gone;
    bool allowed = false;
    try {
        allowed = detect::is_allowed_setting(text::parse_json_strict(entry->text));
    } catch (const std::exception&) {
    }
    if (!allowed) return NotificationEdit::no_longer_allowed;
    const auto edited = detect::without_notification(*original, domain);
    if (!edited) return NotificationEdit::gone;

    // The browser may have rewritten the file meanwhile; never clobber that.
    const auto current = text::read_bytes(file);
    if (!current || *current != *original)
        throw detect::PreferencesError(pref_path + " changed while it was being edited");
    try {
        text::replace_file_contents(file, *edited);
    } catch (const std::exception& e) {
        throw detect::PreferencesError(e.what());
    }
    if (text::read_bytes(file) != edited)
        throw detect::PreferencesError(pref_path + " reads differently after writing it");
    return NotificationEdit::removed;
}

// Removes an allow-all notification default while it still allows all.
// Read now, written only over what was read: a default the user turned to
// ask or block since the scan (a browser closed for the purge writes it)
// is the user's choice and stays.
NotificationEdit reset_allow_all_default(const AdwareScanner& scanner, const std::string& pref_path) {
    const auto file = scanner.native(pref_path);
    const auto original = text::read_bytes(file);
    if (!original) throw detect::PreferencesError("cannot read " + pref_path);
    const auto edited = detect::without_allow_all_default(*original);
    if (!edited)
        return detect::member_entry(*original, detect::default_setting_levels(), detect::kDefaultSettingKey)
                   ? NotificationEdit::no_longer_allowed
                   : NotificationEdit::gone;
    if (text::read_bytes(file) != original)
        throw detect::PreferencesError(pref_path + " changed while it was being edited");
    try {
        text::replace_file_contents(file, *edited);
    } catch (const std::exception& e) {
        throw detect::PreferencesError(e.what());
    }
    if (text::read_bytes(file) != edited)
        throw detect::PreferencesError(pref_path + " reads differently after writing it");
    return NotificationEdit::removed;
}

// "[Google Chrome / Profile 1] " for a finding of one profile: with several
// profiles the same site or extension may be handled more than once, and
// each line must say which one it was. Empty when the finding does not say.
std::string profile_tag(const Json& raw, const std::string& profile_path) {
    const auto browser = raw.find("browser");
    if (browser == raw.end() || !browser->is_string() || profile_path.empty()) return {};
    return "[" + browser->get<std::string>() + " / " + text::win_file_name(profile_path) + "] ";
}

// Empties a shortcut's arguments, then reads them back.
void reset_shortcut(const AdwareScanner& scanner, Platform& platform, const std::string& path) {
    const ProcessOutput out = platform.run_powershell(kPowerShellPrefix + scripts::reset_shortcut_arguments(path));
    if (!out.started) throw std::runtime_error("PowerShell could not be started: " + out.error);
    if (out.exit_code != 0)
        throw std::runtime_error("the shortcut was not saved (exit code " + std::to_string(out.exit_code) + ")" +
                                 (out.error.empty() ? std::string() : ": " + out.error));
    const auto after = scanner.run_powershell_json(scripts::query_shortcut(path));
    const auto args = after && after->is_object() ? after->find("Arguments") : Json::const_iterator();
    if (!after || !after->is_object() || args == after->end() || !args->is_string())
        throw std::runtime_error("the shortcut cannot be read back after saving it");
    if (!args->get<std::string>().empty())
        throw std::runtime_error("the shortcut still has its arguments after saving it");
}

// A browser that holds the profile keeps it in memory and writes it back, so
// an edit made under it does not last: say so instead of claiming success.
std::string browser_open_line(const std::string& name, const std::string& why) {
    return "[주의] 브라우저가 실행 중이라 정리하지 않았습니다. 브라우저를 모두 닫은 뒤 다시 정리하세요 (" + why +
           "): " + name;
}
std::string browser_started_line(const std::string& name, const std::string& why) {
    return "[주의] 정리하는 동안 브라우저가 실행되어 변경이 되돌려질 수 있습니다. 브라우저를 모두 닫은 뒤 다시 "
           "검사하세요 (" +
           why + "): " + name;
}

// The cause in a failure line: what follows its item's name or the error's
// own colon, as the system worded it.
std::string failure_reason(const std::string& line) {
    const auto at = line.find("에러: ");
    if (at != std::string::npos) return line.substr(at + std::string("에러: ").size());
    const auto close = line.find("] ");
    return close == std::string::npos ? line : line.substr(close + 2);
}

}  // namespace

bool PurgeOutcome::changed_anything() const {
    return std::any_of(items.begin(), items.end(), [](const PurgeItemResult& r) {
        return r.status == purge_status::kRemoved || r.status == purge_status::kFailed;
    });
}

std::pair<int, std::vector<std::string>> AdwareScanner::clean_threats(const ThreatList& threats) const {
    PurgeOutcome outcome = purge(threats);
    return {outcome.removed, std::move(outcome.lines)};
}

PurgeOutcome AdwareScanner::purge(const ThreatList& threats) const {
    const std::string stamp = format_stamp(platform_->local_time());
    PurgeOutcome outcome;
    std::vector<std::string>& lines = outcome.lines;
    int count = 0;

    // Backups kept where Windows may delete them are no backups: nothing is
    // changed from there, whoever asks.
    if (const auto problem = program_folder_problem()) {
        lines.push_back("[주의] " + *problem);
        for (const auto& t : threats) outcome.items.push_back({t.item_id, purge_status::kSkipped, {}, *problem});
        return outcome;
    }

    auto locks = restore::lock_for_changes(*this, lines);
    if (!locks) {
        // Nothing was tried: every finding is still there, for the reason the lines give.
        const std::string why = lines.empty() ? std::string() : lines.back();
        for (const auto& t : threats) outcome.items.push_back({t.item_id, purge_status::kSkipped, {}, why});
        return outcome;
    }

    std::string backup_path;
    std::optional<std::size_t> backup_line;
    Json backup = Json::array();
    for (const auto& t : threats) backup.push_back(t.to_dict());
    try {
        const std::string bytes = text::write_json(backup);
        std::string path;
        for (int n = 1; path.empty(); ++n) {
            if (n > kMaxNumbered) throw std::runtime_error("no free name for the backup in " + backup_dir_);
            const std::string candidate = text::win_join(backup_dir_, numbered("backup_" + stamp + ".json", n, true));
            if (text::try_write_new_file(own_native(candidate), bytes)) path = candidate;
        }
        lines.push_back("복구용 백업 데이터 저장 완료: " + path);
        backup_path = path;
        backup_line = lines.size() - 1;
    } catch (const std::exception& e) {
        lines.push_back(std::string("백업 저장 실패: ") + e.what());
    }

    // What each removal takes away, written before the first one.
    std::optional<restore::RestorePointFile> point;
    try {
        point.emplace(*this, threats, backup_path, stamp);
    } catch (const std::exception& e) {
        lines.push_back(std::string("[주의] 복원 지점 저장 실패 (이번 정리는 되돌릴 수 없습니다): ") + e.what());
    }
    bool point_error_told = false;
    const auto record = [&](std::size_t index, bool removed, bool gone, const Json& details) {
        if (!point) return;
        Json& entry = point->entry(index);
        entry["state"] = gone                               ? "already gone"
                         : !removed                         ? "kept"
                         : entry.value("restorable", false) ? "removed"
                                                            : "not restorable";
        for (auto& [k, v] : details.items()) entry[k] = v;
        // A quarantine name made from a name that is no UTF-8 is kept as bytes too.
        if (const auto q = details.find("quarantine"); q != details.end() && !text::is_valid(q->get<std::string>()))
            entry["quarantine_hex"] = restore::to_hex(q->get<std::string>());
        if (const auto error = point->save(); error && !point_error_told) {
            point_error_told = true;
            lines.push_back("[주의] 복원 지점 기록 실패: " + *error);
        }
    };

    for (std::size_t index = 0; index < threats.size(); ++index) {
        const ThreatItem& t = threats[index];
        const int before = count;
        const std::size_t lines_before = lines.size();
        // Set where a branch leaves an item alone on purpose or after a
        // change it cannot vouch for; otherwise the lines tell.
        std::optional<std::string> skipped_why;
        std::optional<std::string> failed_why;
        bool already_gone = false;
        const auto gone = [&] { already_gone = true; };
        Json details = Json::object();
        [&] {
            const Json& raw = t.raw_data;
            try {
                if (t.category == category::kScheduledTask) {
                    std::string name = text_key(raw, "full_name");
                    if (name.empty()) name = text_key(raw, "task_name");
                    if (platform_->delete_scheduled_task(name) == 0) {
                        ++count;
                        lines.push_back("[성공] 스케줄러 삭제 완료: " + t.name);
                    } else if (platform_->scheduled_task_exists(name) == false) {
                        return gone();
                    } else {
                        lines.push_back("[실패] 스케줄러 삭제 불가 (관리자 권한 필요): " + t.name);
                    }
                } else if (t.category == category::kRegistryStartup && raw.value("whole_key", false)) {
                    // An install source kept as a key of its own (an external extension).
                    const RegRoot root =
                        raw.at("root_hkey").get<std::string>() == "HKCU" ? RegRoot::CurrentUser : RegRoot::LocalMachine;
                    const std::string key = raw.at("key_path").get<std::string>();
                    const OpResult r = platform_->delete_registry_key(root, key);
                    if (!r.ok) throw std::runtime_error(r.error);
                    ++count;
                    lines.push_back("[성공] 레지스트리 키 제거 완료: " + text::win_file_name(key));
                } else if (t.category == category::kRegistryStartup && raw.contains("json_member")) {
                    // One entry of a policy held as JSON text (ExtensionSettings):
                    // the value is written again without it, the rest as it was.
                    const RegRoot root =
                        raw.at("root_hkey").get<std::string>() == "HKCU" ? RegRoot::CurrentUser : RegRoot::LocalMachine;
                    const std::string key = raw.at("key_path").get<std::string>();
                    const std::string name = raw.at("value_name").get<std::string>();
                    const std::string member = raw.at("json_member").get<std::string>();
                    const auto before = platform_->read_registry_raw(root, key, name);
                    if (!before) return gone();
                    Json doc = text::parse_json_strict(render_registry_data(before->type, before->bytes));
                    if (!doc.is_object() || !doc.contains(member)) return gone();
                    doc.erase(member);
                    const RawRegValue after{before->type, registry_string_bytes(doc.dump())};
                    const PutBack r = platform_->replace_registry_value(root, key, name, *before, after);
                    if (r.outcome != PutBack::Outcome::done) throw std::runtime_error(r.detail);
                    details["after_hex"] = restore::to_hex(after.bytes);
                    ++count;
                    lines.push_back("[성공] 레지스트리 정책 항목 제거 완료: " + member);
                } else if (t.category == category::kRegistryStartup) {
                    const std::string value_name = raw.at("value_name").get<std::string>();
                    const RegRoot root =
                        raw.at("root_hkey").get<std::string>() == "HKCU" ? RegRoot::CurrentUser : RegRoot::LocalMachine;
                    const std::string key = raw.at("key_path").get<std::string>();
                    const OpResult r = platform_->delete_registry_value(root, key, value_name);
                    // Every backend words "no such key or value" as Windows does.
                    if (!r.ok && r.error.rfind("[WinError 2]", 0) == 0) return gone();
                    if (!r.ok) throw std::runtime_error(r.error);
                    if (platform_->read_registry_value(root, key, value_name))
                        throw std::runtime_error("the value is still there after deleting it");
                    ++count;
                    lines.push_back("[성공] 레지스트리 항목 제거 완료: " + value_name);
                } else if (t.category == category::kStartupFolder || t.category == category::kDriveThreat ||
                           t.category == category::kAdwareScript) {
                    const std::string path = text_key(raw, "file_path");
                    // A link leading off the system: the link goes, never its target.
                    const auto link =
                        raw.contains("link_target") ? detect::link_itself(*this, path) : std::filesystem::path();
                    if (raw.contains("link_target") ? link.empty() : !exists(*this, path)) return gone();
                    const std::string base = text::win_file_name(path);
                    details["quarantine"] = move_into_quarantine(*this, path, stamp + "_" + base, false, link);
                    ++count;
                    lines.push_back("[성공] 악성 스크립트/파일 격리 완료: " + base);
                } else if (t.category == category::kBrowserShortcut) {
                    const std::string path = text_key(raw, "lnk_path");
                    if (!exists(*this, path)) return gone();
                    // Cleaned already (by an earlier purge or by hand): nothing to do.
                    if (const auto now = run_powershell_json(scripts::query_shortcut(path));
                        now && now->is_object() && now->contains("Arguments") && (*now)["Arguments"].is_string() &&
                        (*now)["Arguments"].get<std::string>().empty())
                        return gone();
                    reset_shortcut(*this, *platform_, path);
                    // What the purge left, so a restore can tell it from a later change.
                    if (const auto after = text::read_bytes(native(path)))
                        details["after_hex"] = restore::to_hex(*after);
                    ++count;
                    lines.push_back("[성공] 바로가기 인자 변조 복원 완료: " + t.name);
                } else if (t.category == category::kBrowserExtension || detect::is_extension_override(t)) {
                    // An extension's start page or search engine goes with the extension.
                    std::string folder = text_key(raw, "ext_root");
                    if (folder.empty()) folder = text_key(raw, "ext_path");
                    const std::string profile = text_key(raw, "profile_path");
                    const std::string id = text_key(raw, "ext_id");
                    // Unpacked extensions live outside the profile and say where it is.
                    std::string user_data = text_key(raw, "user_data_dir");
                    if (user_data.empty())
                        user_data =
                            profile.empty() ? detect::user_data_of_extension_root(folder) : text::win_parent(profile);
                    const bool folder_there = exists(*this, folder);
                    const bool records_there =
                        !profile.empty() && !id.empty() && detect::has_extension_records(*this, profile, id);
                    if (!folder_there && !records_there) return gone();
                    if (const auto why = detect::browser_using(*this, user_data)) {
                        lines.push_back(browser_open_line(t.name, *why));
                        skipped_why = *why;
                        return;
                    }
                    std::optional<std::string> kept_why;
                    if (folder_there) kept_why = detect::extension_folder_refusal(*this, folder, profile);
                    // The browser's record first: while it is there the browser
                    // lists the extension and fetches it again. Should the folder
                    // then fail to move, the record goes back, so that the finding
                    // stays whole for the next purge.
                    Json records = Json::array();
                    if (records_there) records = detect::remove_extension_records(*this, profile, id);
                    if (folder_there && !kept_why) {
                        try {
                            details["quarantine"] = move_into_quarantine(
                                *this, folder, stamp + "_ext_" + text::win_file_name(folder), true);
                        } catch (const std::exception&) {
                            if (!records.empty()) detect::put_extension_records_back(*this, records);
                            throw;
                        }
                    }
                    if (kept_why && records.empty()) {
                        lines.push_back("[주의] 확장 프로그램 폴더가 아니어서 옮기지 않았습니다 (" + *kept_why +
                                        "): " + t.name);
                        skipped_why = *kept_why;
                        return;
                    }
                    if (!records.empty()) details["records"] = records;
                    if (kept_why) details["folder_kept"] = *kept_why;
                    if (const auto why = detect::browser_using(*this, user_data)) {
                        lines.push_back(browser_started_line(t.name, *why));
                        failed_why = *why;
                        return;
                    }
                    ++count;
                    const std::string where = profile_tag(raw, profile);
                    if (kept_why)
                        lines.push_back("[성공] " + where +
                                        "악성 확장 프로그램 비활성화 완료 (확장 프로그램 폴더가 아니어서 "
                                        "폴더는 옮기지 않고 브라우저의 기록만 제거: " +
                                        *kept_why + "): " + t.name);
                    else if (!folder_there)
                        lines.push_back("[성공] " + where +
                                        "악성 확장 프로그램 기록 제거 완료 (폴더는 이미 없음): " + t.name);
                    else
                        lines.push_back("[성공] " + where + "악성 확장 프로그램 격리/비활성화 완료: " + t.name);
                } else if (t.category == category::kBrowserNotification && raw.value("too_large", false)) {
                    // Never edited: a file this size cannot be checked whole, so
                    // no edit of it could be shown to keep the rest intact.
                    if (!exists(*this, text_key(raw, "pref_path"))) return gone();
                    skipped_why = "설정 파일이 너무 커서 고치지 않았습니다. 브라우저의 설정 초기화를 사용하세요";
                    lines.push_back("[주의] " + *skipped_why + ": " + t.name);
                    return;
                } else if (t.category == category::kBrowserNotification && raw.value("default_setting", false)) {
                    const std::string pref = text_key(raw, "pref_path");
                    if (!exists(*this, pref)) return gone();
                    const std::string user_data = detect::user_data_of_preferences(pref);
                    if (const auto why = detect::browser_using(*this, user_data)) {
                        lines.push_back(browser_open_line(t.name, *why));
                        skipped_why = *why;
                        return;
                    }
                    try {
                        const NotificationEdit edit = reset_allow_all_default(*this, pref);
                        if (edit == NotificationEdit::gone) return gone();
                        if (edit == NotificationEdit::no_longer_allowed) {
                            lines.push_back(
                                "[안내] 사용자가 알림 기본 설정을 바꾸어 (모든 사이트 허용 아님) 그대로 "
                                "두었습니다: " +
                                t.name);
                            skipped_why = "the default no longer allows every site";
                            return;
                        }
                    } catch (const std::exception& e) {
                        lines.push_back(std::string("[주의] 알림 기본 설정 수정 오류: ") + e.what());
                        return;
                    }
                    if (const auto why = detect::browser_using(*this, user_data)) {
                        lines.push_back(browser_started_line(t.name, *why));
                        failed_why = *why;
                        return;
                    }
                    ++count;
                    lines.push_back("[성공] " + profile_tag(raw, text::win_parent(pref)) +
                                    "모든 사이트 알림 허용 기본 설정 초기화 완료 (사이트마다 다시 묻습니다)");
                } else if (t.category == category::kBrowserNotification) {
                    const std::string pref = text_key(raw, "pref_path");
                    const std::string domain = text_key(raw, "domain");
                    if (!exists(*this, pref) || domain.empty()) return gone();
                    const std::string user_data = detect::user_data_of_preferences(pref);
                    if (const auto why = detect::browser_using(*this, user_data)) {
                        lines.push_back(browser_open_line(t.name, *why));
                        skipped_why = *why;
                        return;
                    }
                    try {
                        const NotificationEdit edit = remove_notification(*this, pref, domain);
                        if (edit == NotificationEdit::gone) return gone();
                        if (edit == NotificationEdit::no_longer_allowed) {
                            lines.push_back("[안내] 사용자가 알림 설정을 바꾸어 (허용 아님) 그대로 두었습니다: " +
                                            t.name);
                            skipped_why = "the setting no longer allows notifications";
                            return;
                        }
                    } catch (const std::exception& e) {
                        lines.push_back(std::string("[주의] 알림 권한 수정 오류: ") + e.what());
                        return;
                    }
                    // A browser started meanwhile read the file before or after the
                    // edit; either way, what it writes at exit decides.
                    if (const auto why = detect::browser_using(*this, user_data)) {
                        lines.push_back(browser_started_line(t.name, *why));
                        failed_why = *why;
                        return;
                    }
                    ++count;
                    lines.push_back("[성공] " + profile_tag(raw, text::win_parent(pref)) +
                                    "브라우저 웹 푸시 알림 차단 완료: " + domain);
                } else if (detect::is_start_setting_category(t.category)) {
                    using P = detect::SettingPurge::Outcome;
                    const auto p = detect::purge_start_setting(*this, raw);
                    if (p.outcome == P::gone) return gone();
                    if (!p.records.empty()) details["records"] = p.records;
                    if (p.outcome == P::removed) {
                        ++count;
                        lines.push_back("[성공] " + profile_tag(raw, text_key(raw, "profile_path")) +
                                        "브라우저 설정 초기화 완료 (브라우저 기본값으로 돌아갑니다): " + t.name);
                    } else if (p.outcome == P::browser_started) {
                        lines.push_back(browser_started_line(t.name, p.why));
                        failed_why = p.why;
                    } else {
                        // A running browser, or what the user chose since the scan, which is theirs.
                        lines.push_back(p.outcome == P::browser_open
                                            ? browser_open_line(t.name, p.why)
                                            : "[안내] 검사 후 설정이 바뀌어 (다른 주소) 그대로 두었습니다: " + t.name);
                        skipped_why = p.why;
                    }
                } else if (detect::is_network_category(t.category)) {
                    const auto line = detect::purge_network_item(*this, t, details);
                    if (!line) return gone();
                    ++count;
                    lines.push_back(*line);
                } else if (persistence::is_persistence_category(t.category)) {
                    const auto removal =
                        persistence::remove(*this, t, details, [&](const std::string& path, const std::string& base) {
                            return move_into_quarantine(*this, path, stamp + "_" + base, false);
                        });
                    if (removal.skipped_why) {
                        lines.push_back("[주의] " + *removal.skipped_why + ": " + t.name);
                        skipped_why = *removal.skipped_why;
                    } else if (removal.done_line) {
                        ++count;
                        lines.push_back(*removal.done_line);
                    } else {
                        gone();
                    }
                } else if (t.category == category::kSuspiciousProcess) {
                    const Json& pid_value = raw.at("pid");
                    if (!pid_value.is_number_integer()) throw std::runtime_error("pid is not an integer");
                    const std::string pid = pid_value.dump();
                    if (platform_->end_process(pid_value.get<std::uint64_t>()) == 0) {
                        ++count;
                        lines.push_back("[성공] 악성 프로세스 종료 완료 (PID: " + pid + ")");
                    } else {
                        lines.push_back("[실패] 프로세스 종료 실패 (PID: " + pid + ")");
                    }
                }
            } catch (const std::exception& e) {
                lines.push_back("[오류] " + t.name + " 처리 중 에러: " + e.what());
            }
        }();
        record(index, count > before, already_gone && count == before && lines.size() == lines_before, details);

        PurgeItemResult result{t.item_id, purge_status::kRemoved, {}, {}};
        if (lines.size() > lines_before) result.line = lines.back();
        if (count > before) {
            result.status = purge_status::kRemoved;
        } else if (skipped_why) {
            result.status = purge_status::kSkipped;
            result.reason = *skipped_why;
        } else if (failed_why) {
            result.status = purge_status::kFailed;
            result.reason = *failed_why;
        } else if (lines.size() > lines_before) {
            result.status = purge_status::kFailed;
            result.reason = failure_reason(lines.back());
        } else if (!already_gone) {
            // A finding of a kind this purge does not know: nothing was tried.
            result.status = purge_status::kFailed;
            result.line = "[오류] " + t.name + " 처리 중 에러: 알 수 없는 종류입니다 (" + t.category + ")";
            result.reason = failure_reason(result.line);
            lines.push_back(result.line);
        } else {
            result.status = purge_status::kAlreadyGone;
            result.line = "[성공] 이미 제거되어 있습니다 (검사 후 사라짐): " + t.name;
            lines.push_back(result.line);
        }
        outcome.items.push_back(std::move(result));
    }
    outcome.removed = count;

    // A purge that changed nothing leaves no backup and no restore point:
    // there is nothing to undo, and an empty restore point would only clutter
    // the list the user picks from.
    if (!outcome.changed_anything()) {
        if (point) text::remove_tree_no_follow(own_native(point->path()));
        if (!backup_path.empty()) text::remove_tree_no_follow(own_native(backup_path));
        if (backup_line) lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*backup_line));
        point.reset();
        backup_path.clear();
    }
    outcome.backup_path = backup_path;
    if (point) outcome.restore_point_path = point->path();
    return outcome;
}

}  // namespace orvane
