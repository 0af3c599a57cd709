// Scheduled tasks, Run-key values and Startup folders: the places pop-up
// adware uses to start itself again. Every rule is a substring test on
// lower-cased text; the signature lists are read once per call.

#include "AdwareScanner.h"
#include "detectors/ContentRules.h"
#include "detectors/StrayLinks.h"
#include "detectors/common.h"
#include "detectors/scripts.h"
#include "text/Utf8.h"
#include "text/WinPath.h"

namespace orvane {

using detect::contains;
using detect::contains_any;
using detect::Verdict;
using detect::Words;

namespace {

const Words kBrowsers = {"msedge.exe", "chrome.exe", "whale.exe", "iexplore.exe", "brave.exe", "firefox.exe"};
const Words kIndirectExecutors = {"mshta.exe", "rundll32.exe",   "wscript.exe", "cscript.exe",
                                  "cmd.exe",   "powershell.exe", "explorer.exe"};

Verdict judge_task_action(const std::string& exe, const std::string& args, const std::string& task_name_lower,
                          const Words& safe_vendors, const Words& task_keywords) {
    Verdict v;
    if (contains(args, "about:blank") || contains(exe, "about:blank"))
        v.add("빈 창(about:blank) 강제 실행 스케줄러", true);
    if (contains_any(exe, kBrowsers) && contains_any(args, {"http://", "https://", "start", "about:blank"}))
        v.add("웹 브라우저/광고 URL 자동 호출 작업", true);
    if (contains_any(exe, kIndirectExecutors)) {
        if (contains_any(args, {"http://", "https://", "sdid", "display", "ad", "popup"}))
            v.add("간접 실행 도구(mshta/wscript/cmd 등)를 통한 광고 URL 호출 스케줄러", true);
        if (contains(exe, "powershell") && contains_any(args, {"-w hidden", "-windowstyle hidden", "-enc"}))
            v.add("숨겨진 스크립트 실행 스케줄러(PowerShell Hidden)", true);
    }
    if (contains_any(exe, {"appdata", "temp", "programdata"}) && !contains_any(exe, safe_vendors) &&
        !contains_any(task_name_lower, safe_vendors))
        v.add("AppData/Temp 임시 경로 실행 스케줄러", true);
    if (contains_any(task_name_lower, task_keywords) && !contains_any(task_name_lower, safe_vendors))
        v.add("의심스러운 스케줄러 작업 이름", false);
    // An extension loaded from the command line is in no store and no
    // Extensions folder; the task brings it back at every start. Last, so
    // the reasons of a known finding read as they always did.
    if (detect::loads_extension(args)) v.add("명령줄 확장 프로그램(--load-extension) 로드 스케줄러", true);
    return v;
}

Verdict judge_run_value(const std::string& data_lower, const std::string& name_lower, const Words& safe_vendors) {
    Verdict v;
    if (contains(data_lower, "about:blank")) v.add("시작 프로그램 레지스트리 내 about:blank 포함", true);
    if (contains_any(data_lower, {"http://", "https://"})) v.add("부팅 시 광고 URL 자동 열기 레지스트리", true);
    if (contains_any(data_lower, {"cmd.exe", "powershell", "rundll32", "mshta", "wscript"}) &&
        contains_any(data_lower, {"http", "start", "hidden"}))
        v.add("숨김 명령어 또는 명령 프롬프트 자동 시작", true);
    if (contains_any(data_lower, {"appdata", "temp"}) && !contains_any(data_lower, safe_vendors) &&
        !contains_any(name_lower, safe_vendors))
        v.add("AppData/Temp 경로 실행 레지스트리", true);
    // Added after the others, so a known finding's reason stays the same.
    if (detect::loads_extension(data_lower))
        v.add("시작 프로그램 레지스트리 내 명령줄 확장 프로그램(--load-extension) 로드", true);
    return v;
}

}  // namespace

ThreatList AdwareScanner::scan_scheduled_tasks() const {
    const SignatureDoc sigs = signatures();
    const Words safe_vendors = detect::signature_words(*sigs, "safe_vendors");
    const Words task_keywords = detect::signature_words(*sigs, "suspicious_task_keywords");

    ThreatList found;
    const auto result = run_powershell_json(scripts::kListScheduledTasks);
    if (!result) return found;
    for (const Json& task : detect::as_list(*result)) {
        const std::string task_name = detect::json_text(task, "TaskName");
        const std::string task_path = detect::json_text(task, "TaskPath");
        const std::string full_name = detect::full_task_name(task_path, task_name);
        const std::string name_lower = text::to_lower(task_name);
        if (!task.is_object() || !task.contains("Actions")) continue;
        // The listing keeps only actions that run a program, so an empty
        // Actions ({}, "", []) means no action, and so does a record that
        // names no program: neither may turn a task's name alone into a
        // finding with an empty command while a task without actions
        // yields nothing.
        const Json& actions = task["Actions"];
        if (actions.empty() || (actions.is_string() && actions.get_ref<const std::string&>().empty())) continue;
        for (const Json& action : detect::as_list(actions)) {
            if (detect::json_text(action, "Execute").empty()) continue;
            const std::string exe = text::to_lower(detect::json_text(action, "Execute"));
            const std::string args = text::to_lower(detect::json_text(action, "Arguments"));
            const Verdict v = judge_task_action(exe, args, name_lower, safe_vendors, task_keywords);
            if (v.reasons.empty()) continue;
            found.emplace_back(make_item_id("task", found.size()), category::kScheduledTask,
                               "작업 스케줄러: " + task_name, full_name, detect::trim(exe + " " + args), v.risk(),
                               detect::join(v.reasons, ", "),
                               Json{{"task_name", task_name}, {"task_path", task_path}, {"full_name", full_name}});
        }
    }
    return found;
}

ThreatList AdwareScanner::scan_registry_run() const {
    struct Location {
        RegRoot root;
        const char* key_path;
        const char* prefix;
        const char* root_name;
    };
    static const Location kLocations[] = {
        {RegRoot::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "HKCU\\Run", "HKCU"},
        {RegRoot::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", "HKCU\\RunOnce", "HKCU"},
        {RegRoot::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "HKLM\\Run", "HKLM"},
        {RegRoot::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", "HKLM\\RunOnce", "HKLM"},
        {RegRoot::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\Run",
         "HKCU\\Policies\\Run", "HKCU"},
    };
    const Words safe_vendors = detect::signature_words(*signatures(), "safe_vendors");

    ThreatList found;
    for (const auto& loc : kLocations) {
        std::optional<std::vector<RegValue>> values;
        try {
            values = platform_->enum_registry_values(loc.root, loc.key_path);
        } catch (const std::exception&) {
            continue;  // the rest of this key is abandoned silently
        }
        if (!values) continue;
        for (const RegValue& value : *values) {
            const Verdict v = judge_run_value(text::to_lower(value.data), text::to_lower(value.name), safe_vendors);
            if (v.reasons.empty()) continue;
            found.emplace_back(
                make_item_id("reg", found.size()), category::kRegistryStartup, "레지스트리: " + value.name,
                std::string(loc.prefix) + "\\" + value.name, value.data, risk::kHigh, detect::join(v.reasons, ", "),
                Json{{"root_hkey", loc.root_name}, {"key_path", loc.key_path}, {"value_name", value.name}});
        }
    }
    return found;
}

ThreatList AdwareScanner::scan_startup_folder() const {
    const std::vector<std::string> folders = {
        get_shell_folder("Startup"),
        detect::expand_env_refs("%ProgramData%\\Microsoft\\Windows\\Start Menu\\Programs\\Startup", *platform_),
    };
    static const Words kScripts = {".bat", ".cmd", ".vbs", ".js", ".ps1"};

    ThreatList found;
    for (const auto& folder : folders) {
        std::error_code ec;
        if (folder.empty() || !std::filesystem::is_directory(native(folder), ec)) continue;
        detect::walk_files(*this, folder, [&](const std::string& path, const std::string& name) {
            const std::string ext = detect::extension_of(name);
            std::string command = path;
            Verdict v;
            if (std::find(kScripts.begin(), kScripts.end(), ext) != kScripts.end()) {
                v.add("시작 폴더 내 스크립트 파일 상주", true);
                // The whole script, however large: padding must not hide it.
                if (const auto found_terms =
                        detect::find_terms(*this, path, {"about:blank", "http", "-load-extension="})) {
                    if ((*found_terms)[0] || (*found_terms)[1]) v.add("광고 URL/about:blank 호출 스크립트", true);
                    // A script that starts the browser with an extension of its own.
                    if ((*found_terms)[2]) v.add("명령줄 확장 프로그램(--load-extension) 로드 스크립트", true);
                }
            } else if (ext == ".lnk") {
                const auto link = run_powershell_json(scripts::query_shortcut(path));
                if (!link) return;
                const std::string target = text::to_lower(detect::json_text(*link, "TargetPath"));
                const std::string args = text::to_lower(detect::json_text(*link, "Arguments"));
                command = detect::trim(target + " " + args);
                if (contains_any(args, {"about:blank", "http://", "https://"}))
                    v.add("시작 폴더 바로가기 내 광고 URL/about:blank 변조", true);
                // Chromium started from here loads the extension at every logon.
                if (detect::loads_extension(args))
                    v.add("시작 폴더 바로가기 내 명령줄 확장 프로그램(--load-extension) 로드 인자", true);
            }
            if (v.reasons.empty()) return;
            found.emplace_back(make_item_id("startup", found.size()), category::kStartupFolder, "시작 폴더: " + name,
                               path, command, risk::kHigh, detect::join(v.reasons, ", "), Json{{"file_path", path}});
        });
    }
    // A link that leads off the system or nowhere starts nothing a scan can
    // read, yet Windows follows it at every log-on where its target exists
    // (another volume, a share). After the findings above, so their ids stay.
    for (const auto& folder : folders) {
        for (const auto& link : detect::stray_links(*this, folder)) {
            found.emplace_back(make_item_id("startup", found.size()), category::kStartupFolder,
                               "시작 폴더: " + link.name, link.path, link.target, risk::kHigh,
                               "시작 폴더 내 검사 대상 밖 또는 존재하지 않는 대상을 가리키는 링크",
                               Json{{"file_path", link.path}, {"link_target", link.target}});
        }
    }
    return found;
}

}  // namespace orvane
