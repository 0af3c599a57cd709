// Browser extensions, notification permissions and tampered shortcuts.

#include "AdwareScanner.h"
#include "detectors/BrowserFiles.h"
#include "detectors/ContentRules.h"
#include "detectors/ExtensionPolicies.h"
#include "detectors/NotificationPolicies.h"
#include "detectors/OriginPattern.h"
#include "detectors/UnpackedExtensions.h"
#include "detectors/common.h"
#include "detectors/scripts.h"
#include "text/Files.h"
#include "text/NativeName.h"
#include "text/ReadFile.h"
#include "text/Utf8.h"
#include "text/WinPath.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace orvane {

using detect::contains;
using detect::contains_any;
using detect::Verdict;
using detect::Words;

namespace scripts {

std::string resolve_shortcuts(const std::vector<std::string>& lnk_paths) {
    std::string list = "[";
    for (std::size_t i = 0; i < lnk_paths.size(); ++i) {
        if (i) list += ", ";
        list += Json(lnk_paths[i]).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    }
    list += "]";
    return kResolveShortcutsHead + text::escape_ps_single_quoted(list) + kResolveShortcutsTail;
}

}  // namespace scripts

namespace {

constexpr std::size_t kScriptFilesExamined = 20;

// Compared with the pattern's host (equal, or a sub-domain), never as a
// substring: "google.com-push-alerts.example" is an ad site.
const Words kNotificationAllowList = {"google.com", "naver.com",     "daum.net",    "youtube.com",
                                      "github.com", "microsoft.com", "tistory.com", "kakao.com"};
const Words kBrowserWords = {"chrome", "msedge", "whale", "brave", "firefox", "iexplore"};

// Sub-folders of a folder in listing order; throws when it cannot be listed.
std::vector<detect::FolderEntry> list_folders(const AdwareScanner& scanner, const std::string& folder,
                                              const std::filesystem::path& native) {
    auto entries = detect::list_folder(scanner, folder, native);
    if (!entries)
        throw std::filesystem::filesystem_error("cannot list folder", native,
                                                std::make_error_code(std::errc::no_such_file_or_directory));
    std::vector<detect::FolderEntry> out;
    for (auto& e : *entries)
        if (e.folder) out.push_back(std::move(e));
    return out;
}

std::string manifest_name(const AdwareScanner& scanner, const std::string& version_path, const std::string& fallback) {
    const auto bytes = detect::read_file_bytes(scanner, text::win_join(version_path, "manifest.json"));
    return bytes ? detect::manifest_name(*bytes, fallback) : fallback;
}

void examine_script(const std::string& content, std::vector<std::string>& reasons) {
    auto add = [&reasons](const char* reason) {
        if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) reasons.emplace_back(reason);
    };
    if (contains(content, "about:blank")) add("about:blank 강제 탭 생성 코드 감지");
    if (contains_any(content, {"chrome.tabs.create", "window.open"}) &&
        contains_any(content, {"http://", "https://", "affiliate", "sdid", "display"}))
        add("백그라운드 광고 창/URL 강제 호출 스크립트");
    if (contains_any(content, {"eval(unescape(", "eval(atob("})) add("난독화된 외부 광고 실행 코드(eval)");
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The content rules over scripts, each searched whole, in chunks: a script
// padded past any size a whole read allows is judged like a small one.
std::vector<std::string> examine_scripts(const AdwareScanner& scanner, const std::vector<std::string>& scripts) {
    static const std::vector<std::string> kTerms = {"about:blank",    "chrome.tabs.create", "window.open", "http://",
                                                    "https://",       "affiliate",          "sdid",        "display",
                                                    "eval(unescape(", "eval(atob("};
    std::vector<std::string> reasons;
    for (const auto& script : scripts) {
        const auto found = detect::find_terms(scanner, script, kTerms);
        if (!found) continue;
        // examine_script's rules over the words that occur, in its order.
        std::string words;
        for (std::size_t i = 0; i < kTerms.size(); ++i)
            if ((*found)[i]) words += kTerms[i] + "\n";
        examine_script(words, reasons);
    }
    return reasons;
}

// The content rules over the first scripts of one extension folder, in walk order.
std::vector<std::string> examine_folder(const AdwareScanner& scanner, const std::string& folder) {
    std::vector<std::string> scripts;
    detect::walk_files(scanner, folder, [&](const std::string& path, const std::string& name) {
        const std::string lower = text::to_lower(name);
        if (ends_with(lower, ".js") || ends_with(lower, ".html")) scripts.push_back(path);
    });
    if (scripts.size() > kScriptFilesExamined) scripts.resize(kScriptFilesExamined);
    return examine_scripts(scanner, scripts);
}

// The same rules over the scripts directly in a folder, not below it.
std::vector<std::string> examine_top(const AdwareScanner& scanner, const std::string& folder) {
    std::vector<std::string> scripts;
    const auto entries = detect::list_folder(scanner, folder, scanner.native(folder));
    if (!entries) return {};
    for (const auto& e : *entries) {
        const std::string lower = text::to_lower(e.name);
        if (e.folder || !(ends_with(lower, ".js") || ends_with(lower, ".html"))) continue;
        if (scripts.size() == kScriptFilesExamined) break;
        scripts.push_back(e.path);
    }
    return examine_scripts(scanner, scripts);
}

// Lower-case, backslashes only, no final separator: for comparing folders.
std::string folder_key(const std::string& path) {
    std::string key = text::to_lower(path);
    while (!key.empty() && key.back() == '\\') key.pop_back();
    return key;
}

}  // namespace

namespace {

// Unpacked and command-line extensions: Chromium loads them from the folder
// its Preferences name, anywhere on the disk, so the Extensions folder never
// shows them. Same rules as for installed ones; the finding quarantines that
// folder, so it must be an extension folder (a manifest at its top) and one
// that can go without taking the profile or a system folder with it.
void scan_outside_extensions(const AdwareScanner& scanner, const BrowserProfile& profile, ThreatList& found) {
    if (profile.profile_path.empty()) return;
    const std::string installed = folder_key(profile.extensions_path) + "\\";
    std::vector<std::string> seen;
    for (const char* file : {"Preferences", "Secure Preferences"}) {
        Json doc;
        try {
            const auto bytes = detect::read_file_bytes(scanner, text::win_join(profile.profile_path, file));
            if (!bytes) continue;
            doc = text::parse_json_strict(*bytes);
        } catch (const std::exception&) {
            continue;  // unreadable or not JSON: nothing to learn from it
        }
        for (const auto& ext : detect::outside_extensions(doc)) {
            const std::string key = folder_key(ext.path);
            if ((key + "\\").rfind(installed, 0) == 0) continue;  // the folder scan sees it
            if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
            seen.push_back(key);
            std::error_code ec;
            const auto folder_native = scanner.native(ext.path);
            if (folder_native.empty() || !std::filesystem::is_directory(folder_native, ec)) continue;
            const auto manifest = detect::read_file_bytes(scanner, text::win_join(ext.path, "manifest.json"));
            if (!manifest) continue;
            // A folder that may be a user's own (Documents, a drive root) is
            // judged by the scripts at its top only: walking all of it could
            // take long, and the purge moves no such folder anyway, only the
            // browser's record of the extension.
            const bool own_folder = detect::may_quarantine_outside_folder(ext.path, profile.profile_path);
            const auto reasons = own_folder ? examine_folder(scanner, ext.path) : examine_top(scanner, ext.path);
            if (reasons.empty()) continue;
            const std::string ext_name = detect::manifest_name(*manifest, ext.id);
            found.emplace_back(make_item_id("ext", found.size()), category::kBrowserExtension,
                               "[" + profile.browser + "] 확장 프로그램: " + ext_name, ext.path,
                               "ID: " + ext.id + " (" + profile.browser + " - " + profile.profile_name + ")",
                               risk::kHigh, detect::join(reasons, " / "),
                               Json{{"ext_path", ext.path},
                                    {"ext_root", ext.path},
                                    {"browser", profile.browser},
                                    {"ext_name", ext_name},
                                    {"user_data_dir", text::win_parent(profile.profile_path)},
                                    {"profile_path", profile.profile_path},
                                    {"ext_id", ext.id}});
        }
    }
}

}  // namespace

ThreatList AdwareScanner::scan_browser_extensions() const {
    ThreatList found;
    const std::vector<BrowserProfile> profiles = get_browser_profiles();
    for (const BrowserProfile& profile : profiles) {
        std::error_code ec;
        const auto ext_native = native(profile.extensions_path);
        if (ext_native.empty() || !std::filesystem::exists(ext_native, ec)) continue;
        try {
            for (const auto& ext : list_folders(*this, profile.extensions_path, ext_native)) {
                const std::string ext_root = ext.path;
                for (const auto& version : list_folders(*this, ext_root, ext.native)) {
                    const std::string version_path = text::win_join(ext_root, version.name);
                    const std::string ext_name = manifest_name(*this, version_path, ext.name);

                    const auto reasons = examine_folder(*this, version_path);
                    if (reasons.empty()) continue;
                    found.emplace_back(make_item_id("ext", found.size()), category::kBrowserExtension,
                                       "[" + profile.browser + "] 확장 프로그램: " + ext_name, version_path,
                                       "ID: " + ext.name + " (" + profile.browser + " - " + profile.profile_name + ")",
                                       risk::kHigh, detect::join(reasons, " / "),
                                       Json{{"ext_path", version_path},
                                            {"ext_root", ext_root},
                                            {"browser", profile.browser},
                                            {"ext_name", ext_name},
                                            {"profile_path", profile.profile_path},
                                            {"ext_id", ext.name}});
                }
            }
        } catch (const std::filesystem::filesystem_error& e) {
            log("⚠️ [" + profile.browser + "] 확장 프로그램 스캔 중 오류: " + e.code().message());
        } catch (const std::exception& e) {
            log("⚠️ [" + profile.browser + "] 확장 프로그램 스캔 중 오류: " + e.what());
        }
    }
    // Unpacked and command-line extensions after every installed one, so the
    // installed extensions keep the ids they always had.
    for (const BrowserProfile& profile : profiles) scan_outside_extensions(*this, profile, found);
    // A policy that forces a flagged extension in would install it again.
    detect::add_forcelist_findings(*this, found);
    return found;
}

ThreatList AdwareScanner::scan_browser_notifications() const {
    ThreatList found;
    for (const BrowserProfile& profile : get_browser_profiles()) {
        // A settings file grown past any real one cannot be judged, and
        // growing it is all it would take to hide what it holds: it is a
        // finding of its own, for the user to reset in the browser.
        std::optional<std::string> preferences;
        for (const char* file : {"Preferences", "Secure Preferences"}) {
            const std::string path = text::win_join(profile.profile_path, file);
            const auto file_native = native(path);
            if (profile.profile_path.empty() || file_native.empty()) continue;
            text::FileRead read = text::read_regular_file(file_native);
            if (read.too_large) {
                found.emplace_back(make_item_id("notify", found.size()), category::kBrowserNotification,
                                   "[" + profile.browser + "] 검사할 수 없을 만큼 큰 브라우저 설정 파일 (" +
                                       profile.profile_name + "): " + file,
                                   path, read.error, risk::kMedium,
                                   "실제 설정 파일보다 훨씬 커서 검사하지 못했습니다 (숨기려고 키웠을 수 있음). "
                                   "브라우저의 설정 초기화를 사용하세요",
                                   Json{{"pref_path", path}, {"too_large", true}, {"browser", profile.browser}});
            } else if (std::string(file) == "Preferences" && path == profile.preferences_path) {
                preferences = std::move(read.bytes);
            }
        }
        if (!preferences) continue;
        Json doc;
        try {
            doc = text::parse_json_strict(*preferences);
        } catch (const std::exception&) {
            continue;  // not JSON: this profile ends silently
        }
        if (detect::allows_all_notifications(doc))
            found.emplace_back(
                make_item_id("notify", found.size()), category::kBrowserNotification,
                "[" + profile.browser + "] 모든 사이트의 웹 푸시 알림 허용 (" + profile.profile_name + ")",
                profile.preferences_path, "profile.default_content_setting_values.notifications = 1", risk::kMedium,
                "어떤 사이트든 묻지 않고 알림을 보낼 수 있게 하는 기본 설정(모든 사이트 허용)",
                Json{{"pref_path", profile.preferences_path}, {"default_setting", true}, {"browser", profile.browser}});
        const Json* exceptions = detect::notification_exceptions(doc);
        if (!exceptions) continue;
        for (const auto& [pattern, entry] : exceptions->items()) {
            if (!detect::is_allowed_setting(entry)) continue;
            if (detect::host_in_domains(pattern, kNotificationAllowList) || detect::is_https_localhost(pattern))
                continue;
            found.emplace_back(make_item_id("notify", found.size()), category::kBrowserNotification,
                               "[" + profile.browser + "] 의심 웹 푸시 알림 허용: " + pattern, profile.preferences_path,
                               "허용된 도메인 패턴: " + pattern, risk::kMedium,
                               "사용자 의도와 무관하게 브라우저 백그라운드 팝업/광고를 트리거할 수 있는 알림 권한 허용",
                               // The entry itself goes into the backup with the finding, so
                               // that a wrongly removed permission can be put back as it was.
                               Json{{"pref_path", profile.preferences_path},
                                    {"domain", pattern},
                                    {"browser", profile.browser},
                                    {"permission", entry}});
        }
    }
    detect::add_notification_policy_findings(*this, found);
    return found;
}

ThreatList AdwareScanner::scan_browser_shortcuts() const {
    const std::vector<std::string> folders = {
        get_shell_folder("Desktop"),
        detect::expand_env_refs("%PUBLIC%\\Desktop", *platform_),
        detect::expand_env_refs("%APPDATA%\\Microsoft\\Internet Explorer\\Quick Launch", *platform_),
    };
    std::vector<std::string> links;
    for (const auto& folder : folders) {
        std::error_code ec;
        if (folder.empty() || !std::filesystem::is_directory(native(folder), ec)) continue;
        detect::walk_files(*this, folder, [&](const std::string& path, const std::string& name) {
            if (ends_with(text::to_lower(name), ".lnk")) links.push_back(path);
        });
    }
    ThreatList found;
    if (links.empty()) return found;

    const auto result = run_powershell_json(scripts::resolve_shortcuts(links));
    if (!result) return found;
    for (const Json& record : detect::as_list(*result)) {
        const std::string path = detect::json_text(record, "Path");
        const std::string target = text::to_lower(detect::json_text(record, "TargetPath"));
        const std::string args = text::to_lower(detect::json_text(record, "Arguments"));
        const std::string file_name = text::win_file_name(path);
        if (!contains_any(target, kBrowserWords) && !contains_any(text::to_lower(file_name), kBrowserWords)) continue;

        const char* reason = nullptr;
        if (contains(args, "about:blank"))
            reason = "브라우저 바로가기 인자 내 about:blank 강제 주입";
        else if (contains_any(args, {"http://", "https://"}))
            reason = "브라우저 바로가기 실행 시 특정 광고 사이트 자동 접속 변조";
        else if (detect::loads_extension(args))
            // An extension loaded this way is in no store and not in the
            // Extensions folder; the shortcut brings it back at every start.
            reason = "브라우저 바로가기에 명령줄 확장 프로그램(--load-extension) 로드 인자 주입";
        if (!reason) continue;

        auto raw = [&record](const char* key) {
            auto it = record.find(key);
            return it == record.end() ? Json(nullptr) : *it;
        };
        found.emplace_back(
            make_item_id("shortcut", found.size()), category::kBrowserShortcut, "브라우저 바로가기 변조: " + file_name,
            path, detect::trim(target + " " + args), risk::kHigh, reason,
            Json{{"lnk_path", path}, {"target_path", raw("TargetPath")}, {"arguments", raw("Arguments")}});
    }
    return found;
}

}  // namespace orvane
