// Finding system persistence: services, Image File Execution Options,
// Winlogon, AppInit_DLLs and WMI consumers. Removal and restore are in
// SystemPersistenceRemoval.cpp.

#include "detectors/SystemPersistence.h"

#include "detectors/WmiRepository.h"
#include "detectors/WmiScripts.h"
#include "detectors/common.h"
#include "text/ReadFile.h"
#include "text/Utf8.h"
#include "text/WinPath.h"

#include <algorithm>
#include <set>
#include <vector>

namespace orvane {

using detect::contains;
using detect::contains_any;
using detect::Verdict;
using detect::Words;

namespace persistence {

bool is_persistence_category(const std::string& c) {
    return c == category::kSystemService || c == category::kImageHijack || c == category::kWinlogonHijack ||
           c == category::kAppInitDll || c == category::kWmiSubscription;
}

namespace {

bool starts_with_ci(const std::string& s, std::string_view prefix) {
    return s.size() >= prefix.size() && text::iequals_ascii(std::string_view(s).substr(0, prefix.size()), prefix);
}

std::string system_root(Platform& platform) {
    const auto root = platform.get_env("SystemRoot");
    return root && !root->empty() ? *root : std::string("C:\\Windows");
}

// A registry number as the backends render it (decimal), or as a text value
// holds it ("0x200"); -1 for a value that is missing or holds no number.
long long number_of(const RegValue* v) {
    if (!v) return -1;
    try {
        std::size_t used = 0;
        const std::string t = detect::trim(v->data);
        const unsigned long n = std::stoul(t, &used, v->type == kRegDword || v->type == kRegQword ? 10 : 0);
        if (used != t.size() || n > 0xFFFFFFFFul) return -1;
        return static_cast<long long>(n);
    } catch (const std::exception&) {
        return -1;
    }
}

const RegValue* find_value(const std::vector<RegValue>& values, std::string_view name) {
    for (const auto& v : values)
        if (text::iequals_ascii(v.name, name)) return &v;
    return nullptr;
}

// The rules every command of this family is judged by, wherever it lives.
void judge_command(const std::string& lower, const Words& bad_names, Verdict& v) {
    if (contains(lower, "about:blank")) v.add("빈 창(about:blank) 강제 실행 명령", true);
    if (contains_any(lower, {"http://", "https://"})) v.add("광고 URL 자동 호출 명령", true);
    if (contains(lower, "--load-extension=")) v.add("명령줄 확장 프로그램(--load-extension) 로드", true);
    if (contains_any(lower, {"powershell", "mshta", "wscript", "cscript", "cmd.exe", "rundll32"}) &&
        contains_any(lower, {"hidden", "-enc", "http", ".vbs", ".js", "/c "}))
        v.add("간접 실행 도구(PowerShell/mshta/wscript/cmd)를 통한 숨김 명령", true);
    if (contains_any(lower, bad_names)) v.add("알려진 애드웨어 실행 파일", true);
}

struct Context {
    const AdwareScanner& scanner;
    Platform& platform;
    Words bad_names;
    Words safe_paths;
    ThreatList& found;
    std::set<std::string> seen_keys = {};

    // False for a key already judged through another path: on some systems
    // the 32-bit view of a key is the 64-bit one, and one value must make
    // one finding, not two whose second purge finds nothing.
    bool first_visit(RegRoot root, const std::string& key) {
        const auto identity = platform.registry_key_identity(root, key);
        const std::string name =
            identity ? *identity : std::string(root == RegRoot::CurrentUser ? "HKCU\\" : "HKLM\\") + key;
        return seen_keys.insert(text::to_lower(name)).second;
    }

    void add(const char* prefix, const char* cat, std::string name, std::string location, std::string command,
             const Verdict& v, Json raw) {
        found.emplace_back(make_item_id(prefix, found.size()), cat, std::move(name), std::move(location),
                           std::move(command), v.risk(), detect::join(v.reasons, ", "), std::move(raw));
    }
};

std::optional<std::vector<RegValue>> values_of(Platform& platform, RegRoot root, const std::string& key) {
    try {
        return platform.enum_registry_values(root, key);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::vector<std::string>> subkeys_of(Platform& platform, RegRoot root, const std::string& key) {
    try {
        return platform.enum_registry_subkeys(root, key);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Json value_raw(const char* root, const std::string& key, const std::string& name) {
    return Json{{"root_hkey", root}, {"key_path", key}, {"value_name", name}};
}

void scan_services(Context& cx) {
    const auto names = subkeys_of(cx.platform, RegRoot::LocalMachine, kServices);
    if (!names) {
        // A system that has control sets, but none where Select\Current
        // points (a number Windows never writes, one of a missing set): the
        // services are not judged, and that must not look like none found.
        const auto top = subkeys_of(cx.platform, RegRoot::LocalMachine, "SYSTEM");
        const bool current_set =
            subkeys_of(cx.platform, RegRoot::LocalMachine, "SYSTEM\\CurrentControlSet").has_value();
        if (!current_set && top && std::any_of(top->begin(), top->end(), [](const std::string& k) {
                return text::to_lower(k).rfind("controlset", 0) == 0;
            }))
            cx.scanner.log(
                "⚠️ 서비스 목록을 읽지 못해 서비스는 검사하지 못했습니다 "
                "(SYSTEM\\Select\\Current가 있는 제어 집합(ControlSet00N)을 가리키지 않음)");
        return;
    }
    for (const auto& service : *names) {
        const std::string key = std::string(kServices) + "\\" + service;
        const auto values = values_of(cx.platform, RegRoot::LocalMachine, key);
        if (!values) continue;
        const RegValue* type = find_value(*values, "Type");
        const RegValue* image_path = find_value(*values, "ImagePath");
        const RegValue* start = find_value(*values, "Start");
        // Drivers and file systems (types 1, 2, 4, 8) are no programs a user
        // can be bothered by; only own-process and shared-process services.
        const long long type_n = number_of(type);
        const long long start_n = number_of(start);
        if (type_n < 0 || (type_n & 0x30) == 0 || !image_path || detect::trim(image_path->data).empty()) continue;
        if (start_n < 0 || start_n == 4) continue;  // disabled: nothing starts
        // As Windows takes it: "." and ".." collapse, so "...\\Temp\\..\\System32\\x.exe"
        // is a program of the system folder, not one of Temp.
        const std::string image = text::full_path_name(service_image(image_path->data, cx.platform), "C:\\");
        const std::string image_lower = text::to_lower(image);
        const std::string command_lower = text::to_lower(image_path->data);

        Verdict v;
        const bool writable =
            in_user_writable_folder(image_lower, cx.platform) && !contains_any(image_lower, cx.safe_paths);
        if (writable) v.add("사용자 쓰기 가능 폴더(AppData/Temp/ProgramData/Public)에서 실행되는 서비스", true);
        judge_command(command_lower, cx.bad_names, v);
        if (v.reasons.empty()) continue;
        Json raw = value_raw("HKLM", key, "Start");
        raw["service"] = service;
        raw["image_path"] = image_path->data;
        raw["image"] = image;
        raw["start"] = start_n;
        raw["quarantine_image"] = writable;
        cx.add("svc", category::kSystemService, "서비스: " + service, "HKLM\\" + key, image_path->data, v,
               std::move(raw));
    }
}

void scan_ifeo(Context& cx) {
    static const Words kBrowsers = {"chrome.exe", "msedge.exe",   "whale.exe",   "firefox.exe",
                                    "brave.exe",  "iexplore.exe", "explorer.exe"};
    for (const char* base : {kNtCurrentVersion, kNtCurrentVersion32}) {
        const std::string ifeo = std::string(base) + "\\Image File Execution Options";
        const std::string spe = std::string(base) + "\\SilentProcessExit";
        const auto programs = subkeys_of(cx.platform, RegRoot::LocalMachine, ifeo);
        if (!programs) continue;
        for (const auto& program : *programs) {
            const std::string key = ifeo + "\\" + program;
            const auto values = values_of(cx.platform, RegRoot::LocalMachine, key);
            if (!values) continue;
            const std::string program_lower = text::to_lower(program);
            const bool browser = contains_any(program_lower, kBrowsers);
            if (const RegValue* debugger = find_value(*values, "Debugger");
                debugger && !detect::trim(debugger->data).empty() && cx.first_visit(RegRoot::LocalMachine, key)) {
                Verdict v;
                v.add("프로그램 실행 가로채기(Image File Execution Options Debugger)", browser);
                const std::string lower = text::to_lower(debugger->data);
                if (in_user_writable_folder(lower, cx.platform)) v.add("사용자 쓰기 가능 폴더의 실행 파일", true);
                judge_command(lower, cx.bad_names, v);
                Json raw = value_raw("HKLM", key, debugger->name);
                raw["program"] = program;
                cx.add("ifeo", category::kImageHijack, "실행 가로채기: " + program, "HKLM\\" + key, debugger->data, v,
                       std::move(raw));
            }
            // A monitor program runs whenever the program ends, but only
            // while its GlobalFlag asks for silent-exit monitoring (0x200).
            const long long flag_n = number_of(find_value(*values, "GlobalFlag"));
            if (flag_n < 0 || (flag_n & 0x200) == 0) continue;
            const std::string monitor_key = spe + "\\" + program;
            const auto monitor_values = values_of(cx.platform, RegRoot::LocalMachine, monitor_key);
            const RegValue* monitor = monitor_values ? find_value(*monitor_values, "MonitorProcess") : nullptr;
            if (!monitor || detect::trim(monitor->data).empty() || !cx.first_visit(RegRoot::LocalMachine, monitor_key))
                continue;
            Verdict v;
            v.add("프로그램 종료 시 다른 프로그램 실행(SilentProcessExit MonitorProcess)", browser);
            const std::string lower = text::to_lower(monitor->data);
            if (in_user_writable_folder(lower, cx.platform)) v.add("사용자 쓰기 가능 폴더의 실행 파일", true);
            judge_command(lower, cx.bad_names, v);
            Json raw = value_raw("HKLM", monitor_key, monitor->name);
            raw["program"] = program;
            cx.add("ifeo", category::kImageHijack, "종료 감시 실행: " + program, "HKLM\\" + monitor_key, monitor->data,
                   v, std::move(raw));
        }
    }
}

// The programs a Winlogon value lists, as Winlogon reads them: separated by
// commas, each without the blanks and quotes around it, empty ones dropped.
std::vector<std::string> winlogon_programs(const std::string& data, Platform& platform) {
    std::vector<std::string> out;
    const std::string t = text::to_lower(detect::expand_env_refs(data, platform));
    std::size_t at = 0;
    while (at <= t.size()) {
        const std::size_t comma = std::min(t.find(',', at), t.size());
        std::string entry = t.substr(at, comma - at);
        const auto blank = [](char c) { return c == ' ' || c == '\t'; };
        while (!entry.empty() && blank(entry.front())) entry.erase(0, 1);
        while (!entry.empty() && blank(entry.back())) entry.pop_back();
        if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') entry = entry.substr(1, entry.size() - 2);
        if (!entry.empty()) out.push_back(entry);
        at = comma + 1;
    }
    return out;
}

// Written as Windows ships it or in any of the ways that run the same one program.
bool is_default_shell(const std::string& data, Platform& platform) {
    const auto programs = winlogon_programs(data, platform);
    return programs.size() == 1 &&
           (programs[0] == "explorer.exe" || programs[0] == text::to_lower(system_root(platform) + "\\explorer.exe"));
}

bool is_default_userinit(const std::string& data, Platform& platform) {
    const auto programs = winlogon_programs(data, platform);
    return programs.size() == 1 && (programs[0] == "userinit.exe" ||
                                    programs[0] == text::to_lower(system_root(platform) + "\\system32\\userinit.exe"));
}

void scan_winlogon(Context& cx) {
    struct Place {
        RegRoot root;
        const char* root_name;
        const char* base;
    };
    const Place places[] = {{RegRoot::LocalMachine, "HKLM", kNtCurrentVersion},
                            {RegRoot::LocalMachine, "HKLM", kNtCurrentVersion32},
                            {RegRoot::CurrentUser, "HKCU", kNtCurrentVersion}};
    for (const auto& place : places) {
        const std::string key = std::string(place.base) + "\\Winlogon";
        const auto values = values_of(cx.platform, place.root, key);
        if (!values || !cx.first_visit(place.root, key)) continue;
        for (const char* name : {"Shell", "Userinit"}) {
            const RegValue* value = find_value(*values, name);
            if (!value || detect::trim(value->data).empty()) continue;
            const bool shell = std::string_view(name) == "Shell";
            if (shell ? is_default_shell(value->data, cx.platform) : is_default_userinit(value->data, cx.platform))
                continue;
            Verdict v;
            v.add(shell ? "로그온 셸(Winlogon Shell) 변경" : "로그온 초기화 프로그램(Winlogon Userinit) 변경", true);
            judge_command(text::to_lower(value->data), cx.bad_names, v);
            Json raw = value_raw(place.root_name, key, value->name);
            // The user's key has no value of its own by default: removing
            // it lets the machine's apply again.
            if (place.root == RegRoot::LocalMachine)
                raw["default"] =
                    shell ? std::string("explorer.exe") : system_root(cx.platform) + "\\system32\\userinit.exe,";
            const std::string where =
                std::string(place.root_name) + (place.base == kNtCurrentVersion32 ? ", 32-bit" : "");
            cx.add("winlogon", category::kWinlogonHijack, std::string("Winlogon ") + name + " (" + where + ")",
                   std::string(place.root_name) + "\\" + key + "\\" + value->name, value->data, v, std::move(raw));
        }
    }
}

void scan_appinit(Context& cx) {
    for (const char* base : {kNtCurrentVersion, kNtCurrentVersion32}) {
        const std::string key = std::string(base) + "\\Windows";
        const auto values = values_of(cx.platform, RegRoot::LocalMachine, key);
        if (!values) continue;
        const RegValue* load = find_value(*values, "LoadAppInit_DLLs");
        const RegValue* dlls = find_value(*values, "AppInit_DLLs");
        if (number_of(load) != 1 || !dlls || detect::trim(dlls->data).empty() ||
            !cx.first_visit(RegRoot::LocalMachine, key))
            continue;
        Verdict v;
        v.add("모든 프로그램에 DLL 주입(AppInit_DLLs)", true);
        const std::string lower = text::to_lower(dlls->data);
        if (in_user_writable_folder(lower, cx.platform)) v.add("사용자 쓰기 가능 폴더의 DLL", true);
        judge_command(lower, cx.bad_names, v);
        cx.add("appinit", category::kAppInitDll,
               std::string("AppInit_DLLs (") + (base == kNtCurrentVersion ? "64" : "32") + "-bit)", "HKLM\\" + key,
               dlls->data, v, value_raw("HKLM", key, dlls->name));
    }
}

// On a running Windows, WMI answers for itself. The offline backend knows
// no such script and answers nothing, and so does a PowerShell that prints
// nothing.
void scan_wmi_live(Context& cx) {
    const auto result = cx.scanner.run_powershell_json(scripts::kListWmiConsumers);
    if (!result) return;
    const std::string where = system_root(cx.platform) + "\\System32\\wbem\\Repository";
    for (const Json& c : detect::as_list(*result)) {
        if (!c.is_object()) continue;
        const std::string cls = detect::json_text(c, "Class");
        const std::string name = detect::json_text(c, "Name");
        const std::string command = detect::json_text(c, "Command");
        if (name.empty() || (cls != "CommandLineEventConsumer" && cls != "ActiveScriptEventConsumer")) continue;
        Json filters = Json::array(), queries = Json::array();
        for (const Json& f : detect::as_list(c.contains("Filters") ? c["Filters"] : Json()))
            if (f.is_string()) filters.push_back(f);
        for (const Json& q : detect::as_list(c.contains("Queries") ? c["Queries"] : Json()))
            if (q.is_string()) queries.push_back(q);
        Verdict v;
        v.add("WMI 이벤트 구독으로 실행되는 명령(" + cls + ")", !filters.empty());
        judge_command(text::to_lower(command), cx.bad_names, v);
        Json raw{{"source", "live"},
                 {"consumer_class", cls},
                 {"consumer_name", name},
                 {"filters", filters},
                 {"queries", queries}};
        cx.add("wmi", category::kWmiSubscription, "WMI 구독: " + name, where, command, v, std::move(raw));
    }
}

// Offline only: on a running Windows the repository is in use and WMI
// itself answers (scan_wmi_live). Nothing here removes anything.
void scan_wmi_repository(Context& cx) {
    const std::string path = system_root(cx.platform) + "\\System32\\wbem\\Repository\\OBJECTS.DATA";
    const auto file = cx.scanner.native(path);
    if (file.empty() || !text::is_regular_file(file)) return;
    const text::FileRead read = text::read_regular_file(file, wmi::kRepositoryLimit);
    if (read.too_large)
        cx.scanner.log("⚠️ WMI 저장소 파일이 너무 커서 건너뜁니다: " + path + " (" + read.error +
                       ")");
    if (!read.bytes) return;
    for (const auto& c : wmi::find_consumers(*read.bytes)) {
        Verdict v;
        v.add(std::string("WMI 이벤트 구독으로 실행되는 명령(") + c.class_name + ")", c.bound);
        v.add("오프라인 검사에서는 보고만 합니다 (제거는 Windows를 실행한 상태에서 가능)", false);
        judge_command(text::to_lower(c.command), cx.bad_names, v);
        Json raw{{"source", "repository"},  {"file_path", path}, {"consumer_class", c.class_name},
                 {"consumer_name", c.name}, {"bound", c.bound},  {"offset", c.offset},
                 {"offline_removal", false}};
        cx.add("wmi", category::kWmiSubscription, "WMI 구독: " + text::sanitize(c.name), path,
               text::sanitize(c.command), v, std::move(raw));
    }
}

}  // namespace

std::string service_image(const std::string& image_path, Platform& platform) {
    const std::string s = detect::trim(image_path);
    std::string exe;
    if (!s.empty() && s.front() == '"') {
        const std::size_t end = s.find('"', 1);
        exe = s.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    } else {
        const std::string lower = text::to_lower(s);
        std::size_t at = lower.find(".exe");
        while (at != std::string::npos && at + 4 < s.size() && s[at + 4] != ' ') at = lower.find(".exe", at + 1);
        exe = at != std::string::npos ? s.substr(0, at + 4) : s.substr(0, s.find(' '));
    }
    exe = detect::expand_env_refs(exe, platform);
    if (starts_with_ci(exe, "\\??\\")) exe.erase(0, 4);
    if (starts_with_ci(exe, "\\SystemRoot\\")) {
        exe = system_root(platform) + exe.substr(11);
    } else if (starts_with_ci(exe, "system32\\") || starts_with_ci(exe, "syswow64\\")) {
        exe = system_root(platform) + "\\" + exe;
    }
    return exe;
}

bool in_user_writable_folder(const std::string& lower_path, Platform& platform) {
    if (contains_any(lower_path, {"\\appdata\\", "\\temp\\", "\\users\\public\\"})) return true;
    for (const char* var : {"ProgramData", "PUBLIC"}) {
        const auto v = platform.get_env(var);
        if (v && !v->empty() && contains(lower_path, text::to_lower(*v) + "\\")) return true;
    }
    return false;
}

}  // namespace persistence

ThreatList AdwareScanner::scan_system_persistence() const {
    const SignatureDoc sigs = signatures();
    ThreatList found;
    persistence::Context cx{*this, *platform_, detect::signature_words(*sigs, "suspicious_process_names"),
                            detect::signature_words(*sigs, "service_safe_paths"), found};
    persistence::scan_services(cx);
    persistence::scan_ifeo(cx);
    persistence::scan_winlogon(cx);
    persistence::scan_appinit(cx);
    persistence::scan_wmi_live(cx);
    persistence::scan_wmi_repository(cx);
    return found;
}

}  // namespace orvane
