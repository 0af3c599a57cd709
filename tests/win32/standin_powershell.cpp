// A stand-in for powershell.exe, put into the Wine test prefix by the tests
// and never shipped: Wine's own prints nothing, so without it the Windows
// build's PowerShell steps never run in a test. It answers the program's
// own scripts, each recognised whole (the fixed text around each literal
// must match exactly, the literal read by PowerShell's quoting rules), from
// the running system through Win32, and prints what Windows PowerShell
// prints for them (ConvertTo-Json: one object alone, a list for several,
// nothing for none). Any other script text is refused with exit code 1.
//
// Tasks come from the Task Scheduler, shortcuts through IShellLinkW,
// processes from a Toolhelp snapshot. WMI subscriptions come from a JSON
// file named by ORVANE_STANDIN_WMI (a list of the listing's objects),
// which the removal script edits: Wine has no event subscriptions.

#include "detectors/WmiScripts.h"
#include "detectors/scripts.h"
#include "platform/PowerShell.h"
#include "text/Json.h"
#include "text/Utf8.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// after windows.h, which they need
#include <objbase.h>
#include <oleauto.h>
#include <shellapi.h>
#include <shlobj.h>
#include <taskschd.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using orvane::Json;
namespace scripts = orvane::scripts;

namespace {

std::wstring wide(const std::string& s) {
    const auto u = orvane::text::to_utf16(s);
    return std::wstring(u.begin(), u.end());
}
std::string narrow(const wchar_t* s, std::size_t n) { return orvane::text::from_utf16(std::u16string(s, s + n)); }
std::string narrow(const std::wstring& s) { return narrow(s.c_str(), s.size()); }

template <typename T>
struct Released {
    T* p = nullptr;
    Released() = default;
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;
    ~Released() {
        if (p) p->Release();
    }
};

struct Bstr {
    BSTR b = nullptr;
    Bstr() = default;
    explicit Bstr(const std::wstring& s) : b(SysAllocString(s.c_str())) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(b); }
    std::string text() const { return b ? narrow(b, SysStringLen(b)) : std::string(); }
};

void print(const std::string& bytes) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

int refuse(const std::string& why) {
    DWORD written = 0;
    const std::string line = "stand-in powershell: " + why + "\r\n";
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    return 1;
}

void print_json(const Json& j) { print(j.dump(4, ' ', false, nlohmann::json::error_handler_t::replace) + "\r\n"); }

// ConvertTo-Json of a pipeline.
void print_pipeline(const std::vector<Json>& objects) {
    if (objects.empty()) return;
    if (objects.size() == 1) return print_json(objects.front());
    print_json(Json(objects));
}

// The apostrophe, or one of the quotes PowerShell takes for it (U+2018..U+201B).
bool is_quote(wchar_t c) { return c == L'\'' || (c >= 0x2018 && c <= 0x201B); }

// The literal that starts at `at` (just after its opening quote) and the
// position after its closing quote; a doubled quote stands for one.
std::optional<std::pair<std::wstring, std::size_t>> read_literal(const std::wstring& s, std::size_t at) {
    std::wstring value;
    while (at < s.size()) {
        if (!is_quote(s[at])) {
            value.push_back(s[at++]);
            continue;
        }
        if (at + 1 < s.size() && is_quote(s[at + 1])) {
            value.push_back(s[at]);
            at += 2;
            continue;
        }
        return std::make_pair(value, at + 1);
    }
    return std::nullopt;
}

// The literals of `script` when it is `parts` with one literal between
// each two of them, and nothing else.
std::optional<std::vector<std::wstring>> literals(const std::wstring& script, const std::vector<const char*>& parts) {
    std::vector<std::wstring> out;
    std::size_t at = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::wstring part = wide(parts[i]);
        if (i > 0) {
            // Each part after the first begins with the closing quote the
            // literal consumed.
            if (part.empty() || part.front() != L'\'') return std::nullopt;
            part.erase(0, 1);
        }
        if (script.compare(at, part.size(), part) != 0) return std::nullopt;
        at += part.size();
        if (i + 1 == parts.size()) break;
        const auto lit = read_literal(script, at);
        if (!lit) return std::nullopt;
        out.push_back(lit->first);
        at = lit->second;
    }
    if (at != script.size()) return std::nullopt;
    return out;
}

// --- Tasks --------------------------------------------------------------

const char* state_name(TASK_STATE s) {
    switch (s) {
        case TASK_STATE_DISABLED: return "Disabled";
        case TASK_STATE_QUEUED: return "Queued";
        case TASK_STATE_READY: return "Ready";
        case TASK_STATE_RUNNING: return "Running";
        default: return "Unknown";
    }
}

// The text between `open` and `close` from `at` on, its entities decoded;
// nullopt when there is none before `limit`.
std::optional<std::string> element(const std::string& xml, const char* open, const char* close, std::size_t at,
                                   std::size_t limit) {
    const std::size_t from = xml.find(open, at);
    if (from == std::string::npos || from >= limit) return std::nullopt;
    const std::size_t begin = from + std::strlen(open);
    const std::size_t to = xml.find(close, begin);
    if (to == std::string::npos || to > limit) return std::nullopt;
    std::string text = xml.substr(begin, to - begin), out;
    static const std::pair<const char*, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [entity, c] : kEntities) {
            if (text.compare(i, std::strlen(entity), entity) == 0) {
                out.push_back(c);
                i += std::strlen(entity);
                replaced = true;
                break;
            }
        }
        if (!replaced) out.push_back(text[i++]);
    }
    return out;
}

// The actions of a definition file as the scheduler keeps it (UTF-16 with
// its mark, or UTF-8): Wine's scheduler reads a definition but gives none
// of its actions back. Only what the listing needs: each Exec's Command
// and Arguments, and a COM handler as an action without a program.
std::vector<Json> kept_actions(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes(1 << 20, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    std::string xml = bytes;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::u16string units((bytes.size() - 2) / 2, u'\0');
        std::memcpy(units.data(), bytes.data() + 2, units.size() * 2);
        xml = orvane::text::from_utf16(units);
    }
    std::vector<Json> out;
    for (std::size_t at = xml.find("<Actions"); at != std::string::npos && out.size() < 32;) {
        const std::size_t exec = xml.find("<Exec>", at), com = xml.find("<ComHandler>", at);
        const std::size_t next = std::min(exec, com);
        if (next == std::string::npos) break;
        const bool is_exec = next == exec;
        const std::size_t end = xml.find(is_exec ? "</Exec>" : "</ComHandler>", next);
        if (end == std::string::npos) break;
        Json entry{{"Execute", nullptr}, {"Arguments", nullptr}};
        if (is_exec) {
            if (auto command = element(xml, "<Command>", "</Command>", next, end)) entry["Execute"] = *command;
            if (auto arguments = element(xml, "<Arguments>", "</Arguments>", next, end))
                entry["Arguments"] = *arguments;
        }
        out.push_back(entry);
        at = end;
    }
    return out;
}

Json one_task(IRegisteredTask* task, const std::string& folder_path, bool every_action,
              const std::filesystem::path& kept_file = {}) {
    Bstr name;
    task->get_Name(&name.b);
    TASK_STATE state = TASK_STATE_UNKNOWN;
    task->get_State(&state);
    std::vector<Json> all;
    Released<ITaskDefinition> definition;
    Released<IActionCollection> collection;
    LONG count = 0;
    if (SUCCEEDED(task->get_Definition(&definition.p)) && SUCCEEDED(definition.p->get_Actions(&collection.p)) &&
        SUCCEEDED(collection.p->get_Count(&count))) {
        for (LONG i = 1; i <= count && i <= 32; ++i) {
            Released<IAction> action;
            if (FAILED(collection.p->get_Item(i, &action.p))) continue;
            Released<IExecAction> exec;
            Json entry{{"Execute", nullptr}, {"Arguments", nullptr}};
            if (SUCCEEDED(action.p->QueryInterface(IID_IExecAction, reinterpret_cast<void**>(&exec.p)))) {
                Bstr path, arguments;
                exec.p->get_Path(&path.b);
                exec.p->get_Arguments(&arguments.b);
                if (!path.text().empty()) entry["Execute"] = path.text();
                if (arguments.b) entry["Arguments"] = arguments.text();
            }
            all.push_back(entry);
        }
    } else if (!kept_file.empty()) {
        all = kept_actions(kept_file);
    }
    std::vector<Json> actions;
    for (auto& a : all)
        if (every_action || !a["Execute"].is_null()) actions.push_back(a);
    Json actions_json = actions.empty() ? Json(nullptr) : actions.size() == 1 ? actions.front() : Json(actions);
    return Json{
        {"TaskName", name.text()}, {"TaskPath", folder_path}, {"State", state_name(state)}, {"Actions", actions_json}};
}

void list_folder(ITaskFolder* folder, const std::string& path, bool every_action, int depth, std::vector<Json>& out) {
    Released<IRegisteredTaskCollection> tasks;
    LONG count = 0;
    if (SUCCEEDED(folder->GetTasks(TASK_ENUM_HIDDEN, &tasks.p)) && SUCCEEDED(tasks.p->get_Count(&count))) {
        for (LONG i = 1; i <= count; ++i) {
            VARIANT index;
            VariantInit(&index);
            index.vt = VT_I4;
            index.lVal = i;
            Released<IRegisteredTask> task;
            if (SUCCEEDED(tasks.p->get_Item(index, &task.p))) out.push_back(one_task(task.p, path, every_action));
        }
    }
    if (depth >= 32) return;
    Released<ITaskFolderCollection> folders;
    if (FAILED(folder->GetFolders(0, &folders.p)) || FAILED(folders.p->get_Count(&count))) return;
    for (LONG i = 1; i <= count; ++i) {
        VARIANT index;
        VariantInit(&index);
        index.vt = VT_I4;
        index.lVal = i;
        Released<ITaskFolder> sub;
        Bstr name;
        if (FAILED(folders.p->get_Item(index, &sub.p)) || FAILED(sub.p->get_Name(&name.b))) continue;
        list_folder(sub.p, path + name.text() + "\\", every_action, depth + 1, out);
    }
}

// Wine's scheduler opens a task by its name but does not count a folder's
// tasks, so the names come from the folder it keeps the
// definitions in, and each task from the scheduler itself.
void list_kept_definitions(ITaskFolder* root, const std::filesystem::path& dir, const std::string& path,
                           bool every_action, int depth, std::vector<Json>& out) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = narrow(it->path().filename().wstring());
        if (it->is_directory(ec)) {
            if (depth < 32) list_kept_definitions(root, it->path(), path + name + "\\", every_action, depth + 1, out);
            continue;
        }
        Released<IRegisteredTask> task;
        const Bstr full(wide(path + name));
        if (SUCCEEDED(root->GetTask(full.b, &task.p))) out.push_back(one_task(task.p, path, every_action, it->path()));
    }
}

int list_tasks(bool every_action) {
    Released<ITaskService> service;
    if (FAILED(CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                reinterpret_cast<void**>(&service.p))))
        return refuse("the Task Scheduler cannot be reached");
    VARIANT none;
    VariantInit(&none);
    Released<ITaskFolder> root;
    const Bstr root_path(L"\\");
    if (FAILED(service.p->Connect(none, none, none, none)) || FAILED(service.p->GetFolder(root_path.b, &root.p)))
        return refuse("the Task Scheduler cannot be reached");
    std::vector<Json> out;
    Released<IRegisteredTaskCollection> probe;
    LONG count = 0;
    if (SUCCEEDED(root.p->GetTasks(TASK_ENUM_HIDDEN, &probe.p)) && SUCCEEDED(probe.p->get_Count(&count))) {
        list_folder(root.p, "\\", every_action, 0, out);
    } else {
        wchar_t sys[MAX_PATH];
        const UINT n = GetSystemDirectoryW(sys, MAX_PATH);
        list_kept_definitions(root.p, std::filesystem::path(std::wstring(sys, n)) / L"tasks", "\\", every_action, 0,
                              out);
    }
    print_pipeline(out);
    return 0;
}

// --- Shortcuts ----------------------------------------------------------

// Room for a shortcut's arguments, in UTF-16 units (Windows keeps fewer).
constexpr int kArgumentUnits = 4096;

bool is_lnk(const std::wstring& path) {
    return path.size() >= 4 && _wcsicmp(path.c_str() + path.size() - 4, L".lnk") == 0;
}

struct Link {
    Released<IShellLinkW> link;
    Released<IPersistFile> file;
};

// The link at `path`, loaded; nullopt-like (no link) when it cannot be.
bool load_link(Link& l, const std::wstring& path, DWORD mode) {
    return SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                      reinterpret_cast<void**>(&l.link.p))) &&
           SUCCEEDED(l.link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&l.file.p))) &&
           SUCCEEDED(l.file.p->Load(path.c_str(), mode));
}

Json link_fields(IShellLinkW* link) {
    wchar_t target[MAX_PATH * 2] = {};
    wchar_t arguments[kArgumentUnits] = {};
    link->GetPath(target, MAX_PATH * 2, nullptr, 0);
    link->GetArguments(arguments, kArgumentUnits);
    return Json{{"TargetPath", narrow(target, wcslen(target))}, {"Arguments", narrow(arguments, wcslen(arguments))}};
}

// WScript.Shell's CreateShortcut: an empty shortcut for a file that is
// not there, an error for a name that is no .lnk or a file it cannot read.
int query_shortcut(const std::wstring& path) {
    if (!is_lnk(path)) return refuse("not a shortcut name");
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        print_json(Json{{"TargetPath", ""}, {"Arguments", ""}});
        return 0;
    }
    Link l;
    if (!load_link(l, path, STGM_READ)) return refuse("the shortcut cannot be read");
    print_json(link_fields(l.link.p));
    return 0;
}

int reset_shortcut(const std::wstring& path) {
    if (!is_lnk(path)) return refuse("not a shortcut name");
    Link l;
    if (!load_link(l, path, STGM_READWRITE) || FAILED(l.link.p->SetArguments(L"")) ||
        FAILED(l.file.p->Save(nullptr, TRUE)))
        return refuse("the shortcut cannot be saved");
    return 0;
}

int resolve_shortcuts(const std::wstring& list) {
    const Json paths = Json::parse(narrow(list), nullptr, false);
    if (!paths.is_array()) return refuse("the path list is no JSON list");
    std::vector<Json> out;
    for (const Json& p : paths) {
        if (!p.is_string()) continue;
        const std::wstring path = wide(p.get<std::string>());
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
        Link l;
        if (!is_lnk(path) || !load_link(l, path, STGM_READ)) continue;
        Json record = link_fields(l.link.p);
        record["Path"] = p;
        out.push_back(record);
    }
    print_pipeline(out);
    return 0;
}

// --- Processes ----------------------------------------------------------

// The command line of another process, read from its parameters block.
Json command_line_of(HANDLE process) {
    struct Basic {
        LONG exit_status;
        void* peb;
        ULONG_PTR affinity;
        LONG priority;
        ULONG_PTR pid;
        ULONG_PTR parent;
    } basic{};
    using Query = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    if (!query || query(process, 0, &basic, sizeof basic, nullptr) != 0 || !basic.peb) return nullptr;
    void* parameters = nullptr;  // PEB.ProcessParameters, 64-bit layout
    SIZE_T got = 0;
    if (!ReadProcessMemory(process, static_cast<char*>(basic.peb) + 0x20, &parameters, sizeof parameters, &got) ||
        !parameters)
        return nullptr;
    struct {
        USHORT length;
        USHORT maximum;
        ULONG pad;
        wchar_t* buffer;
    } line{};  // RTL_USER_PROCESS_PARAMETERS.CommandLine
    if (!ReadProcessMemory(process, static_cast<char*>(parameters) + 0x70, &line, sizeof line, &got) || !line.buffer)
        return nullptr;
    std::wstring text(line.length / sizeof(wchar_t), L'\0');
    if (!ReadProcessMemory(process, line.buffer, text.data(), line.length, &got)) return nullptr;
    return narrow(text);
}

int list_processes() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return refuse("no process snapshot");
    std::vector<Json> out;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e)) {
        Json record{{"ProcessId", e.th32ProcessID},
                    {"Name", narrow(e.szExeFile, wcslen(e.szExeFile))},
                    {"ExecutablePath", nullptr},
                    {"CommandLine", nullptr}};
        if (HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, e.th32ProcessID)) {
            wchar_t image[MAX_PATH * 2];
            DWORD size = MAX_PATH * 2;
            if (QueryFullProcessImageNameW(h, 0, image, &size)) record["ExecutablePath"] = narrow(image, size);
            record["CommandLine"] = command_line_of(h);
            CloseHandle(h);
        }
        out.push_back(record);
    }
    CloseHandle(snap);
    print_pipeline(out);
    return 0;
}

// --- WMI subscriptions, from the fixture --------------------------------

std::optional<std::wstring> wmi_fixture() {
    wchar_t path[MAX_PATH * 2];
    const DWORD n = GetEnvironmentVariableW(L"ORVANE_STANDIN_WMI", path, MAX_PATH * 2);
    if (n == 0 || n >= MAX_PATH * 2) return std::nullopt;
    return std::wstring(path, n);
}

Json read_fixture(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    const Json j = Json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
    return j.is_array() ? j : Json::array();
}

int list_wmi() {
    const auto path = wmi_fixture();
    if (!path) return 0;
    const Json consumers = read_fixture(*path);
    print_pipeline(std::vector<Json>(consumers.begin(), consumers.end()));
    return 0;
}

int remove_wmi(const std::wstring& cls, const std::wstring& name) {
    const auto path = wmi_fixture();
    Json consumers = path ? read_fixture(*path) : Json::array();
    Json kept = Json::array();
    for (const Json& c : consumers)
        if (!(c.value("Class", "") == narrow(cls) && c.value("Name", "") == narrow(name))) kept.push_back(c);
    if (kept.size() == consumers.size()) {
        print("gone\r\n");
        return 0;
    }
    std::ofstream(std::filesystem::path(*path), std::ios::binary | std::ios::trunc) << kept.dump();
    print("removed\r\n");
    return 0;
}

int answer(const std::wstring& command) {
    const std::wstring prefix = wide(orvane::kPowerShellPrefix);
    if (command.compare(0, prefix.size(), prefix) != 0) return refuse("not one of the program's scripts");
    const std::wstring script = command.substr(prefix.size());
    if (script == wide(scripts::kListScheduledTasks)) return list_tasks(false);
    if (script == wide(scripts::kTraceScheduledTasks)) return list_tasks(true);
    if (script == wide(scripts::kListProcesses)) return list_processes();
    if (script == wide(scripts::kListWmiConsumers)) return list_wmi();
    if (const auto l = literals(script, {scripts::kQueryShortcutHead, scripts::kQueryShortcutTail}))
        return query_shortcut(l->at(0));
    if (const auto l = literals(script, {scripts::kResetShortcutHead, scripts::kResetShortcutTail}))
        return reset_shortcut(l->at(0));
    if (const auto l = literals(script, {scripts::kResolveShortcutsHead, scripts::kResolveShortcutsTail}))
        return resolve_shortcuts(l->at(0));
    if (const auto l = literals(script, {scripts::kRemoveWmiConsumerHead, scripts::kRemoveWmiConsumerMiddle,
                                         scripts::kRemoveWmiConsumerTail}))
        return remove_wmi(l->at(0), l->at(1));
    return refuse("not one of the program's scripts");
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return refuse("no command line");
    const std::vector<std::string> expected = orvane::powershell_arguments("");
    if (argc != static_cast<int>(expected.size()) + 1) return refuse("not the program's arguments");
    for (std::size_t i = 0; i + 1 < expected.size(); ++i)
        if (narrow(argv[i + 1]) != expected[i]) return refuse("not the program's arguments");
    const std::wstring command = argv[argc - 1];
    LocalFree(argv);
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const int code = answer(command);
    if (SUCCEEDED(init)) CoUninitialize();
    return code;
}
