// Running processes and files on the selected drives. The drive search is
// deliberately shallow: one autorun.inf and at most sixteen folders listed
// one level deep per drive, file names tested and contents never read, so
// a drive root with a huge listing stays cheap.

#include "AdwareScanner.h"
#include "detectors/ContentRules.h"
#include "detectors/common.h"
#include "detectors/scripts.h"
#include "text/NativeName.h"
#include "text/ReadFile.h"
#include "text/Utf8.h"
#include "text/WinPath.h"

#include <algorithm>

namespace orvane {

using detect::contains;
using detect::contains_any;
using detect::Verdict;
using detect::Words;

namespace {

const Words kBrowserNames = {"msedge.exe", "chrome.exe", "whale.exe"};
constexpr std::size_t kSubFoldersSearched = 15;
constexpr std::size_t kAutorunCommandLength = 150;
constexpr std::uint64_t kAutorunPreviewBytes = 4096;  // enough for the shown beginning

std::optional<std::uint64_t> process_id(const Json& record) {
    if (!record.is_object()) return std::nullopt;
    auto it = record.find("ProcessId");
    if (it == record.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    const auto v = it->get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

ThreatList AdwareScanner::scan_suspicious_processes() const {
    ThreatList found;
    const auto result = run_powershell_json(scripts::kListProcesses);
    if (!result) return found;
    const std::uint64_t self = platform_->own_pid();
    for (const Json& record : detect::as_list(*result)) {
        const auto pid = process_id(record);
        if (!pid || *pid == 0 || *pid == self) continue;
        const std::string name = detect::json_text(record, "Name");
        const std::string exe = text::to_lower(detect::json_text(record, "ExecutablePath"));
        const std::string cmdline = text::to_lower(detect::json_text(record, "CommandLine"));
        const std::string name_lower = text::to_lower(name);

        Verdict v;
        if (contains(cmdline, "about:blank") && contains_any(name_lower, kBrowserNames))
            v.add("about:blank 백그라운드 반복 팝업 프로세스", true);
        if (contains_any(exe, {"appdata\\local\\temp", "appdata\\roaming"}) &&
            contains_any(name_lower, {"cmd.exe", "powershell", "rundll32"}) &&
            contains_any(cmdline, {"http", "start", "hidden"}))
            v.add("Temp/AppData 디렉토리 실행 광고 호출 스크립트 프로세스", true);
        if (v.reasons.empty()) continue;

        const std::string pid_text = std::to_string(*pid);
        found.emplace_back(make_item_id("proc", found.size()), category::kSuspiciousProcess,
                           "실행 프로세스: " + name + " (PID: " + pid_text + ")", exe.empty() ? name : exe, cmdline,
                           risk::kHigh, detect::join(v.reasons, ", "),
                           Json{{"pid", *pid}, {"name", name}, {"exe", exe}});
    }
    return found;
}

ThreatList AdwareScanner::scan_drive_paths(const DriveList& selected_drives) const {
    ThreatList found;
    if (selected_drives.empty()) return found;
    const Words names = detect::signature_words(*signatures(), "suspicious_process_names");

    for (const std::string& drive : selected_drives) {
        std::error_code ec;
        const auto drive_native = native(drive);
        if (drive_native.empty() || !std::filesystem::exists(drive_native, ec)) continue;
        log("💾 [" + drive + "] 드라이브 수색 중...");
        try {
            const std::string autorun = drive + "autorun.inf";
            // Searched whole in chunks: padding the file must not hide it.
            const auto terms = detect::find_terms(*this, autorun, {"open=", "shellexecute=", "http", "about:blank"});
            if (terms && std::find(terms->begin(), terms->end(), true) != terms->end()) {
                const auto head = text::read_regular_file_head(native(autorun), kAutorunPreviewBytes);
                const std::string preview =
                    head.bytes
                        ? text::to_lower(text::normalize_newlines(text::sanitize(*head.bytes, text::Invalid::Drop)))
                        : std::string();
                found.emplace_back(make_item_id("drive_autorun", found.size()), category::kDriveThreat,
                                   "드라이브 자동 실행 파일: " + autorun, autorun,
                                   text::take_code_points(preview, kAutorunCommandLength), risk::kHigh,
                                   "[" + drive + "] 드라이브 루트 내 의심스러운 autorun.inf 발견",
                                   Json{{"file_path", autorun}});
            }

            std::vector<std::pair<std::string, std::filesystem::path>> roots{{drive, drive_native}};
            if (const auto entries = detect::list_folder(*this, drive, drive_native)) {
                std::size_t subs = 0;
                for (const auto& e : *entries) {
                    if (!e.folder) continue;
                    if (subs++ == kSubFoldersSearched) break;
                    roots.emplace_back(e.path, e.native);
                }
            }

            for (const auto& [root, root_native] : roots) {
                const auto entries = detect::list_folder(*this, root, root_native);
                if (!entries) continue;
                for (const auto& e : *entries) {
                    if (e.folder) continue;
                    const std::string& file_name = e.name;
                    const std::string lower = text::to_lower(file_name);
                    const std::string& path = e.path;
                    if (contains_any(lower, names)) {
                        found.emplace_back(make_item_id("drive_file", found.size()), category::kDriveThreat,
                                           "의심 바이너리: " + file_name, path, path, risk::kHigh,
                                           "[" + drive + "] 드라이브 내 백신 탐지 패턴 악성 파일 감지",
                                           Json{{"file_path", path}});
                    } else if ((ends_with(lower, ".vbs") || ends_with(lower, ".bat") || ends_with(lower, ".cmd") ||
                                ends_with(lower, ".ps1")) &&
                               (contains(lower, "adware") || contains(lower, "pop"))) {
                        found.emplace_back(make_item_id("drive_script", found.size()), category::kDriveThreat,
                                           "의심 스크립트: " + file_name, path, path, risk::kMedium,
                                           "[" + drive + "] 드라이브 내 상주 광고 스크립트 감지",
                                           Json{{"file_path", path}});
                    }
                }
            }
        } catch (const std::exception& e) {
            log("⚠️ [" + drive + "] 수색 중 읽기 오류: " + e.what());
        }
    }
    return found;
}

}  // namespace orvane
