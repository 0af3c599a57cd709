// Removal of findings. The backup is written before anything changes, then
// each finding is handled on its own: a failure ends that finding only.
//
// Quarantine names carry the call's time stamp. Two calls in the same
// second, or two findings with the same base name, must never replace or
// merge into an earlier item, so a name is chosen and taken while a
// process-wide lock is held: a taken name gets " (2)", " (3)" ... before its
// extension. The backup file name follows the same rule.

#include "AdwareScanner.h"
#include "detectors/BrowserFiles.h"
#include "detectors/common.h"
#include "detectors/scripts.h"
#include "text/Files.h"
#include "text/NativeName.h"
#include "text/Utf8.h"
#include "text/WinPath.h"

#include <cstdio>
#include <mutex>

namespace orvane {
namespace {

std::mutex& naming_mutex() {
    static std::mutex m;
    return m;
}

std::string format_stamp(const std::tm& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d_%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_sec);
    return buf;
}

// "name.ext" -> "name (n).ext"; folders and names without an extension get
// the counter at the end.
std::string numbered(const std::string& name, int n, bool keep_extension) {
    if (n <= 1) return name;
    const std::string suffix = " (" + std::to_string(n) + ")";
    const auto dot = name.rfind('.');
    if (!keep_extension || dot == std::string::npos || dot == 0) return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

// Picks the first free name in `folder` (caller holds the naming lock).
std::string free_name(const AdwareScanner& scanner, const std::string& folder, const std::string& wanted,
                      bool keep_extension) {
    for (int n = 1;; ++n) {
        const std::string candidate = text::win_join(folder, numbered(wanted, n, keep_extension));
        std::error_code ec;
        const auto st = std::filesystem::symlink_status(scanner.native(candidate), ec);
        if (st.type() == std::filesystem::file_type::not_found) return candidate;
    }
}

// Renames into quarantine; across volumes copies, then deletes the source.
// A failed delete leaves the copy and reports the error.
void move_into_quarantine(const AdwareScanner& scanner, const std::string& source, const std::string& wanted_name,
                          bool is_folder) {
    std::lock_guard<std::mutex> lock(naming_mutex());
    const std::string dest = free_name(scanner, scanner.quarantine_dir(), wanted_name, !is_folder);
    const auto from = scanner.native(source);
    const auto to = scanner.native(dest);
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (!ec) return;
    // A rename cannot cross volumes (Windows reports that for folders in more
    // than one way), so any refusal falls back to copy-then-delete; a copy
    // that fails reports the real cause.
    if (is_folder)
        std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
    else
        std::filesystem::copy_file(from, to);
    std::filesystem::remove_all(from);
}

bool exists(const AdwareScanner& scanner, const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(scanner.native(path), ec);
}

std::string text_key(const Json& raw, const char* key) {
    auto it = raw.find(key);
    if (it == raw.end() || it->is_null()) return {};
    return it->get<std::string>();  // throws for a value of the wrong kind
}

// Removes one notification permission; true when the entry was there.
bool remove_notification(const AdwareScanner& scanner, const std::string& pref_path, const std::string& domain) {
    const auto file = scanner.native(pref_path);
    const auto original = text::read_bytes(file);
    if (!original) throw detect::PreferencesError("cannot read " + pref_path);
    const auto edited = detect::without_notification(*original, domain);
    if (!edited) return false;

    // The browser may have rewritten the file meanwhile; never clobber that.
    const auto current = text::read_bytes(file);
    if (!current || *current != *original)
        throw detect::PreferencesError(pref_path + " changed while it was being edited");
    try {
        text::replace_file_contents(file, *edited);
    } catch (const std::exception& e) {
        throw detect::PreferencesError(e.what());
    }
    return true;
}

}  // namespace

std::pair<int, std::vector<std::string>> AdwareScanner::clean_threats(const ThreatList& threats) const {
    const std::string stamp = format_stamp(platform_->local_time());
    std::vector<std::string> lines;
    int count = 0;

    Json backup = Json::array();
    for (const auto& t : threats) backup.push_back(t.to_dict());
    try {
        std::lock_guard<std::mutex> lock(naming_mutex());
        const std::string path = free_name(*this, backup_dir_, "backup_" + stamp + ".json", true);
        text::write_new_file(native(path), text::write_json(backup));
        lines.push_back("복구용 백업 데이터 저장 완료: " + path);
    } catch (const std::exception& e) {
        lines.push_back(std::string("백업 저장 실패: ") + e.what());
    }

    for (const ThreatItem& t : threats) {
        const Json& raw = t.raw_data;
        try {
            if (t.category == category::kScheduledTask) {
                std::string name = text_key(raw, "full_name");
                if (name.empty()) name = text_key(raw, "task_name");
                if (platform_->delete_scheduled_task(name) == 0) {
                    ++count;
                    lines.push_back("[성공] 스케줄러 삭제 완료: " + t.name);
                } else {
                    lines.push_back("[실패] 스케줄러 삭제 불가 (관리자 권한 필요): " + t.name);
                }
            } else if (t.category == category::kRegistryStartup) {
                const std::string value_name = raw.at("value_name").get<std::string>();
                const RegRoot root =
                    raw.at("root_hkey").get<std::string>() == "HKCU" ? RegRoot::CurrentUser : RegRoot::LocalMachine;
                const OpResult r =
                    platform_->delete_registry_value(root, raw.at("key_path").get<std::string>(), value_name);
                if (!r.ok) throw std::runtime_error(r.error);
                ++count;
                lines.push_back("[성공] 레지스트리 항목 제거 완료: " + value_name);
            } else if (t.category == category::kStartupFolder || t.category == category::kDriveThreat ||
                       t.category == category::kAdwareScript) {
                const std::string path = text_key(raw, "file_path");
                if (!exists(*this, path)) continue;
                const std::string base = text::win_file_name(path);
                move_into_quarantine(*this, path, stamp + "_" + base, false);
                ++count;
                lines.push_back("[성공] 악성 스크립트/파일 격리 완료: " + base);
            } else if (t.category == category::kBrowserShortcut) {
                const std::string path = text_key(raw, "lnk_path");
                if (!exists(*this, path)) continue;
                run_powershell_json(scripts::reset_shortcut_arguments(path));
                ++count;
                lines.push_back("[성공] 바로가기 인자 변조 복원 완료: " + t.name);
            } else if (t.category == category::kBrowserExtension) {
                std::string folder = text_key(raw, "ext_root");
                if (folder.empty()) folder = text_key(raw, "ext_path");
                if (!exists(*this, folder)) continue;
                move_into_quarantine(*this, folder, stamp + "_ext_" + text::win_file_name(folder), true);
                ++count;
                lines.push_back("[성공] 악성 확장 프로그램 격리/비활성화 완료: " + t.name);
            } else if (t.category == category::kBrowserNotification) {
                const std::string pref = text_key(raw, "pref_path");
                const std::string domain = text_key(raw, "domain");
                if (!exists(*this, pref) || domain.empty()) continue;
                try {
                    if (!remove_notification(*this, pref, domain)) continue;
                } catch (const std::exception& e) {
                    lines.push_back(std::string("[주의] 알림 권한 수정 오류: ") + e.what());
                    continue;
                }
                ++count;
                lines.push_back("[성공] 브라우저 웹 푸시 알림 차단 완료: " + domain);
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
    }
    return {count, lines};
}

}  // namespace orvane
