// Construction, logging, the scan pipeline (its steps listed in scan_all) and its drive filter.

#include "AdwareScanner.h"
#include "detectors/common.h"
#include "text/Anchor.h"
#include "text/Utf8.h"
#include "text/WinPath.h"
#include "timeline/Timeline.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iostream>
#include <thread>

namespace orvane {

AdwareScanner::AdwareScanner(LogCallback log_callback, std::shared_ptr<Platform> platform)
    : log_callback_(std::move(log_callback)), platform_(platform ? std::move(platform) : make_default_platform()) {
    if (!log_callback_) {
        log_callback_ = [](const std::string& msg) { std::cout << msg << '\n' << std::flush; };
    }
    // One log line per notice line, each with its own time stamp.
    const std::string notice = platform_->startup_notice();
    for (std::size_t at = 0; at < notice.size();) {
        const std::size_t end = std::min(notice.find('\n', at), notice.size());
        log(notice.substr(at, end - at));
        at = end + 1;
    }
    base_dir_ = platform_->executable_dir();
    backup_dir_ = text::win_join(base_dir_, "backup_logs");
    std::filesystem::create_directories(own_native(backup_dir_));
    quarantine_dir_ = text::win_join(backup_dir_, "quarantine");
    std::filesystem::create_directories(own_native(quarantine_dir_));
    own_anchor_ = text::hold_anchor(own_native(backup_dir_));

    std::string sig_path = text::win_join(base_dir_, "signatures.json");
    std::error_code ec;
    if (!std::filesystem::exists(own_native(sig_path), ec)) {
        const std::string res_dir = platform_->resource_dir();
        if (!res_dir.empty()) {
            const std::string candidate = text::win_join(res_dir, "signatures.json");
            if (std::filesystem::exists(own_native(candidate), ec)) sig_path = candidate;
        }
    }
    {
        std::lock_guard<std::mutex> lock(signatures_mutex_);
        signatures_path_ = sig_path;
    }
    publish_signatures(load_signatures(), sig_path);
}

void AdwareScanner::log(const std::string& msg) const { log_callback_(msg); }

namespace {

// "Temp1_orvane-2.7.0-win64.zip": the folder Explorer opens a zip's program in.
bool is_zip_view_folder(std::string_view name) {
    if (name.size() < 10 || !text::iequals_ascii(name.substr(0, 4), "temp") ||
        !text::iequals_ascii(name.substr(name.size() - 4), ".zip"))
        return false;
    std::size_t at = 4;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9') ++at;
    return at > 4 && at < name.size() && name[at] == '_';
}

// Whether `path` is `folder` or lies below it (Windows paths, letter case ignored).
bool is_within(const std::string& path, std::string folder) {
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    if (folder.size() < 3 || path.size() < folder.size()) return false;
    if (text::to_lower(path.substr(0, folder.size())) != text::to_lower(folder)) return false;
    return path.size() == folder.size() || path[folder.size()] == '\\' || folder.back() == '\\';
}

}  // namespace

std::optional<std::string> AdwareScanner::program_folder_problem() const {
    // A folder named as Explorer names a zip's view, anywhere on the path;
    // or, below the temporary folder, a program without its resources
    // beside it: either way it was not unpacked.
    bool zip_view = false;
    for (std::string rest = base_dir_; !rest.empty(); rest = text::win_parent(rest)) {
        if (is_zip_view_folder(text::win_file_name(rest))) zip_view = true;
        if (text::win_parent(rest) == rest) break;
    }
    const auto temp = platform_->get_env("TEMP");
    const bool in_temp = temp && !temp->empty() && is_within(base_dir_, *temp);
    if (!zip_view && !in_temp) return std::nullopt;
    std::error_code ec;
    const std::string res_dir = platform_->resource_dir();
    const bool has_resources =
        std::filesystem::exists(own_native(text::win_join(base_dir_, "signatures.json")), ec) ||
        (!res_dir.empty() && std::filesystem::exists(own_native(text::win_join(res_dir, "signatures.json")), ec));
    if (!zip_view && has_resources) return std::nullopt;
    return "압축 파일 안에서 실행 중입니다. 압축을 먼저 풀고 (예: C:\\Orvane) 그 폴더에서 실행하세요. 이 임시 폴더(" +
           base_dir_ +
           ")는 Windows가 언제든 지울 수 있어 백업을 잃을 수 있으므로, 여기서는 정리와 복원을 하지 않습니다.";
}

std::filesystem::path AdwareScanner::native(const std::string& windows_path) const {
    const bool absolute =
        windows_path.size() >= 3 && windows_path[1] == ':' && (windows_path[2] == '\\' || windows_path[2] == '/');
    const bool unc = windows_path.rfind("\\\\", 0) == 0;
    if (absolute || unc) return platform_->to_native(windows_path);
    return platform_->to_native(text::full_path_name(windows_path, platform_->current_dir()));
}

std::filesystem::path AdwareScanner::own_native(const std::string& windows_path) const {
    return platform_->own_file_native(windows_path);
}

bool AdwareScanner::is_path_in_drives(const std::string& path, const DriveList& selected_drives) const {
    if (selected_drives.empty() || path.empty()) return true;
    const std::string normalised = path.find(':') != std::string::npos
                                       ? text::to_upper(text::full_path_name(path, platform_->current_dir()))
                                       : text::to_upper(path);
    for (const auto& drive : selected_drives) {
        if (normalised.rfind(text::to_upper(drive), 0) == 0) return true;
    }
    return false;
}

namespace {

// Whether a text names a file by a full path: a drive letter with its colon
// and a separator, or a UNC path, anywhere in it (a command line may quote
// its program or pass a file as an argument). Web addresses do not.
bool names_a_file(const std::string& text) {
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        const char c = text[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool starts_word = i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1]));
        if (letter && starts_word && text[i + 1] == ':' && (text[i + 2] == '\\' || text[i + 2] == '/')) return true;
        if (c == '\\' && text[i + 1] == '\\' && starts_word && std::isalnum(static_cast<unsigned char>(text[i + 2])))
            return true;
    }
    return false;
}

}  // namespace

bool AdwareScanner::is_finding_on_drives(const ThreatItem& item, const DriveList& selected_drives) const {
    if (selected_drives.empty()) return true;
    bool names_file = false;
    for (const std::string* text : {&item.location, &item.command}) {
        if (text->empty()) continue;
        const std::string expanded = detect::expand_env_refs(*text, *platform_);
        if (is_path_in_drives(expanded, selected_drives)) return true;
        names_file = names_file || names_a_file(expanded);
    }
    return !names_file;
}

ThreatList AdwareScanner::scan_all(const std::optional<DriveList>& selected_drives,
                                   const ProgressCallback& progress_callback,
                                   const std::optional<DriveList>& searched_drives) const {
    const DriveList drives = selected_drives ? *selected_drives : get_available_drives();
    const DriveList searched = searched_drives ? *searched_drives : drives;
    std::string drive_text;
    for (std::size_t i = 0; i < searched.size(); ++i) {
        if (i) drive_text += ", ";
        drive_text += searched[i];
    }

    struct Step {
        std::string label;
        std::function<ThreatList()> run;
        // The system's network settings belong to no drive the user picks.
        bool drive_filter = true;
    };
    const std::vector<Step> steps = {
        {"작업 스케줄러(Scheduled Tasks) 검사 중...", [this] { return scan_scheduled_tasks(); }},
        {"시작 프로그램 레지스트리 검사 중...", [this] { return scan_registry_run(); }},
        {"시작 폴더(Startup Directory) 검사 중...", [this] { return scan_startup_folder(); }},
        {"브라우저 바로가기(.lnk) 변조 검사 중...", [this] { return scan_browser_shortcuts(); }},
        {"웨일/크롬/엣지 확장 프로그램(Extensions) 정밀 검사 중...", [this] { return scan_browser_extensions(); }},
        {"브라우저 웹 푸시 알림(Notifications) 권한 검사 중...", [this] { return scan_browser_notifications(); }},
        {"브라우저 시작 페이지/검색 엔진 변조 검사 중...", [this] { return scan_browser_settings(); }},
        {"AppData/Temp 상주 프로세스 검사 중...", [this] { return scan_suspicious_processes(); }},
        {"선택한 드라이브 (" + drive_text + ") 정밀 수색 중...",
         [this, &searched] { return scan_drive_paths(searched); }},
        {"프록시/hosts 파일 네트워크 설정 변조 검사 중...", [this] { return scan_network_settings(); }, false},
        {"시스템 상주(서비스/실행 가로채기/Winlogon/WMI) 검사 중...", [this] { return scan_system_persistence(); }},
    };
    const int total = static_cast<int>(steps.size());

    ThreatList kept;
    for (int k = 1; k <= total; ++k) {
        const Step& step = steps[static_cast<std::size_t>(k - 1)];
        log("[" + std::to_string(k) + "/" + std::to_string(total) + "] " + step.label);
        if (progress_callback) progress_callback((k - 1) * 100 / total, step.label);
        for (auto& item : step.run()) {
            if (!step.drive_filter || is_finding_on_drives(item, drives)) kept.push_back(std::move(item));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
    // A time per finding where the system kept one: the desktop sorts and
    // groups by it, the console's JSON carries it.
    timeline::stamp(*this, kept);
    if (progress_callback) progress_callback(100, "검사 완료!");
    log("=== 정밀 진단 완료 (" + drive_text + "): 총 " + std::to_string(kept.size()) + "개 의심/위협 항목 발견 ===");
    log("\n⚒️ Orvane\nQuarled by Hanvoss\nKeep your PC clean. Keep the Quarle burning.\n");
    return kept;
}

}  // namespace orvane
