// The Win32 backend against the real system (run under Wine in CI): the
// registry, drives, task and process tools, the process bridge, and our
// pure Windows rules checked against the system's own implementation.

#include "AdwareScanner.h"
#include "console/System.h"
#include "platform/RegistryData.h"
#include "platform/win32/Win32Platform.h"
#include "support/NetworkCases.h"
#include "support/PolicyCases.h"
#include "support/TempDir.h"
#include "text/NativeName.h"
#include "text/Utf8.h"
#include "text/WinPath.h"
#include "timeline/Timeline.h"

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>
#include <tlhelp32.h>
#include <wininet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

using namespace orvane;
using namespace orvane::testing;

namespace {

std::wstring wide(const std::string& s) {
    const auto u = text::to_utf16(s);
    return std::wstring(u.begin(), u.end());
}
std::string narrow(const std::wstring& s) { return text::from_utf16(std::u16string(s.begin(), s.end())); }

std::wstring self_path() {
    wchar_t buf[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    return std::wstring(buf, n);
}

const std::string kTestKey = "Software\\OrvaneBackendTest";

struct RegCleanup {
    ~RegCleanup() { RegDeleteTreeW(HKEY_CURRENT_USER, wide(kTestKey).c_str()); }
};

void set_value(const std::string& key, const std::string& name, DWORD type, const void* data, DWORD size) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, wide(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k, wide(name).c_str(), 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(k);
}

void set_string(const std::string& key, const std::string& name, DWORD type, const std::string& value) {
    const std::wstring w = wide(value);
    set_value(key, name, type, w.c_str(), static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
}

// Every unit of a literal, embedded NULs included, less its terminator.
template <std::size_t N>
std::wstring units(const wchar_t (&s)[N]) {
    return std::wstring(s, N - 1);
}

}  // namespace

int run_as_test_service();  // the persistence test's service, in its own file

namespace {

// Wine starts a console host for each program the tests start without a
// window, and one such host, its program gone, can stay on (seen on a busy
// machine), holding the standard output this program was started with:
// the test runner then waits on it until its limit. When the tests are
// over, every host of this prefix that serves this program or whose
// program has ended goes too.
void end_stray_console_hosts() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return;
    std::vector<PROCESSENTRY32W> all;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e)) all.push_back(e);
    CloseHandle(snap);
    const auto alive = [&](DWORD pid) {
        return std::any_of(all.begin(), all.end(), [&](const PROCESSENTRY32W& p) { return p.th32ProcessID == pid; });
    };
    for (const auto& p : all) {
        if (_wcsicmp(p.szExeFile, L"conhost.exe") != 0) continue;
        if (p.th32ParentProcessID != GetCurrentProcessId() && alive(p.th32ParentProcessID)) continue;
        if (HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, p.th32ProcessID)) {
            if (WaitForSingleObject(h, 2000) != WAIT_OBJECT_0) TerminateProcess(h, 0);
            CloseHandle(h);
        }
    }
}

}  // namespace

TEST(Win32Rules, CommandLineQuotingMatchesCommandLineToArgvW) {
    const std::vector<std::vector<std::string>> cases = {
        {"plain"},
        {"two words"},
        {""},
        {"a", "", "b"},
        {"quote\"inside"},
        {"\"quoted\""},
        {"trailing\\"},
        {"trailing space\\"},
        {"C:\\Program Files\\x\\"},
        {"back\\\\\"slash"},
        {"tab\there"},
        {"한국어 경로", "it's", "\u2018typo\u2019"},
        {"-Command", "$OutputEncoding = [Text.Encoding]::UTF8; Get-Item 'C:\\a b\\c''s.lnk' | ConvertTo-Json"},
    };
    for (const auto& args : cases) {
        const std::string line = "prog.exe " + text::join_command_line(args);
        int argc = 0;
        LPWSTR* argv = CommandLineToArgvW(wide(line).c_str(), &argc);
        ASSERT_NE(argv, nullptr);
        std::vector<std::string> parsed;
        for (int i = 1; i < argc; ++i) parsed.push_back(narrow(argv[i]));
        LocalFree(argv);
        EXPECT_EQ(parsed, args) << line;
    }
}

TEST(Win32Rules, FullPathRuleMatchesGetFullPathNameW) {
    TempDir t;
    ASSERT_TRUE(SetCurrentDirectoryW(t.path().wstring().c_str()));
    Win32Platform platform;
    const std::string cwd = platform.current_dir();
    const std::vector<std::string> inputs = {
        "C:\\a\\b",
        "c:/a//b/./c/../d",
        "rel\\p",
        "..\\..\\up",
        "\\rooted\\x",
        "C:\\a\\b.",
        "C:\\a\\",
        "C:\\..",
        "\"D:\\Tools\\app.exe\" --silent",
        "https://ads.example.com/pop?x=1",
        "%APPDATA%\\x:y",
        "\\\\server\\share\\a\\..\\b",
        "//server/share/x",
        "C:\\a\\.\\b\\..\\..\\c",
        "folder\\",
        "a//b",
        "C:\\x\\y\\..\\..\\..\\z",
        "mshta.exe https://x.example/a",
        "C:\\Users\\김\\AppData\\Local\\Temp\\광고.exe",
    };
    for (const auto& in : inputs) {
        wchar_t buf[4096];
        const DWORD n = GetFullPathNameW(wide(in).c_str(), 4096, buf, nullptr);
        ASSERT_GT(n, 0u) << in;
        EXPECT_EQ(text::full_path_name(in, cwd), narrow(std::wstring(buf, n))) << in;
    }
}

TEST(Win32Registry, EnumeratesReadsAndDeletesRealValues) {
    RegCleanup cleanup;
    const std::string key = kTestKey + "\\Run";
    set_string(key, "", REG_SZ, "C:\\default.exe");
    set_string(key, "Expand", REG_EXPAND_SZ, "%TEMP%\\광고.exe");
    const DWORD dword = 42;
    set_value(key, "Dword", REG_DWORD, &dword, sizeof dword);
    const unsigned long long qword = 1ull << 40;
    set_value(key, "Qword", REG_QWORD, &qword, sizeof qword);
    const wchar_t multi[] = L"one\0two\0";
    set_value(key, "Multi", REG_MULTI_SZ, multi, sizeof multi);
    const unsigned char bin[] = {0x01, 0xab, 0xff};
    set_value(key, "Bin", REG_BINARY, bin, sizeof bin);

    Win32Platform p;
    const auto values = p.enum_registry_values(RegRoot::CurrentUser, key);
    ASSERT_TRUE(values.has_value());
    // Index order is the system's own (Windows keeps insertion order, Wine sorts).
    std::vector<std::string> seen;
    for (const auto& v : *values) seen.push_back(v.name + "=" + v.data);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"=C:\\default.exe", "Bin=01abff", "Dword=42", "Expand=%TEMP%\\광고.exe",
                                              "Multi=one two", "Qword=1099511627776"}));
    EXPECT_EQ(p.read_registry_value(RegRoot::CurrentUser, key, "expand")->data, "%TEMP%\\광고.exe");
    EXPECT_FALSE(p.enum_registry_values(RegRoot::CurrentUser, kTestKey + "\\Missing").has_value());

    EXPECT_TRUE(p.delete_registry_value(RegRoot::CurrentUser, key, "Expand").ok);
    const OpResult again = p.delete_registry_value(RegRoot::CurrentUser, key, "Expand");
    EXPECT_FALSE(again.ok);
    EXPECT_FALSE(again.error.empty());
    EXPECT_FALSE(p.delete_registry_value(RegRoot::CurrentUser, kTestKey + "\\Missing", "x").ok);
    EXPECT_EQ(p.enum_registry_values(RegRoot::CurrentUser, key)->size(), 5u);
}

TEST(Win32Registry, TextValuesEndAtTheFirstNulAsInTheOfflineBackend) {
    RegCleanup cleanup;
    const std::string key = kTestKey + "\\Text";
    struct Case {
        const char* name;
        DWORD type;
        std::wstring stored;  // every unit as written, NULs included
        const char* shown;
    };
    const std::vector<Case> cases = {
        {"Hidden", REG_SZ, units(L"C:\\ok.exe\0cmd /c start https://pop.example\0"), "C:\\ok.exe"},
        {"HiddenExpand", REG_EXPAND_SZ, units(L"%TEMP%\\a.exe\0--ad\0"), "%TEMP%\\a.exe"},
        {"Trailing", REG_SZ, units(L"abc\0\0\0"), "abc"},
        {"Unterminated", REG_SZ, L"abc", "abc"},
        {"LeadingNul", REG_SZ, units(L"\0after"), ""},
        {"Empty", REG_SZ, L"", ""},
    };
    for (const auto& c : cases)
        set_value(key, c.name, c.type, c.stored.data(), static_cast<DWORD>(c.stored.size() * sizeof(wchar_t)));

    Win32Platform p;
    const auto values = p.enum_registry_values(RegRoot::CurrentUser, key);
    ASSERT_TRUE(values.has_value());
    for (const auto& c : cases) {
        const auto read = p.read_registry_value(RegRoot::CurrentUser, key, c.name);
        ASSERT_TRUE(read.has_value()) << c.name;
        EXPECT_EQ(read->data, c.shown) << c.name;
        const auto listed =
            std::find_if(values->begin(), values->end(), [&](const RegValue& v) { return v.name == c.name; });
        ASSERT_NE(listed, values->end()) << c.name;
        EXPECT_EQ(listed->data, c.shown) << c.name;
        // The offline backend renders the same bytes the same way.
        const std::string bytes(reinterpret_cast<const char*>(c.stored.data()), c.stored.size() * sizeof(wchar_t));
        EXPECT_EQ(render_registry_data(c.type, bytes), c.shown) << c.name;
    }
}

TEST(Win32Registry, ShellFoldersAndEnvironment) {
    auto platform = std::make_shared<Win32Platform>();
    AdwareScanner scanner([](const std::string&) {}, platform);
    const std::string startup = scanner.get_shell_folder("Startup");
    EXPECT_EQ(startup.find('%'), std::string::npos) << startup;
    EXPECT_EQ(text::to_lower(text::win_file_name(startup)), "startup");
    EXPECT_FALSE(scanner.get_shell_folder("Desktop").empty());
    EXPECT_TRUE(platform->get_env("TEMP").has_value());
    EXPECT_FALSE(platform->get_env("ORVANE_SURELY_UNSET_VARIABLE").has_value());
}

TEST(Win32Drives, ListsTheSystemDrive) {
    auto platform = std::make_shared<Win32Platform>();
    const auto mask = platform->logical_drive_mask();
    ASSERT_TRUE(mask.has_value());
    EXPECT_TRUE(*mask & (1u << 2));
    EXPECT_TRUE(platform->root_accessible("C:\\"));
    EXPECT_EQ(platform->drive_type("C:\\"), 3u);
    AdwareScanner scanner([](const std::string&) {}, platform);
    const auto drives = scanner.get_detailed_drives();
    ASSERT_FALSE(drives.empty());
    EXPECT_EQ(drives[0].path.size(), 3u);
}

TEST(Win32Tools, TasksAreDeletedBySchtasks) {
    wchar_t sys[MAX_PATH];
    GetSystemDirectoryW(sys, MAX_PATH);
    // Wine keeps its task folder as "tasks"; on a case-sensitive host file
    // system the spelling matters before the folder exists.
    const std::filesystem::path folder = std::filesystem::path(sys) / L"tasks" / L"OrvaneBackendTest";
    std::filesystem::create_directories(folder);
    {
        std::ofstream xml(folder / L"PopTask", std::ios::binary);
        xml << "<?xml version=\"1.0\"?><Task version=\"1.2\" "
               "xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\"><Actions><Exec>"
               "<Command>cmd.exe</Command></Exec></Actions></Task>";
    }
    Win32Platform p;
    EXPECT_EQ(p.delete_scheduled_task("\\OrvaneBackendTest\\PopTask"), 0);
    EXPECT_NE(p.delete_scheduled_task("\\OrvaneBackendTest\\PopTask"), 0);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

TEST(Win32Tools, ProcessesAreEndedByTaskkill) {
    const std::wstring cmd = L"\"" + self_path() + L"\" --child-sleep";
    std::wstring line = cmd;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
    Win32Platform p;
    EXPECT_EQ(p.end_process(pi.dwProcessId), 0);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    EXPECT_NE(p.end_process(0x7FFFFFF0u), 0);  // no such process
}

TEST(Win32Bridge, BothPipesDrainWithoutDeadlock) {
    const ProcessOutput out = run_program(self_path(), {"--child-spam"});
    ASSERT_TRUE(out.started) << out.error;
    EXPECT_EQ(out.exit_code, 7);
    EXPECT_EQ(out.stdout_bytes.size(), 4u << 20);
}

TEST(Win32Bridge, EndsWithTheChildThoughAGrandchildHoldsItsOutput) {
    // Wine starts its desktop process on demand with the standard handles of
    // the program that needed it; the process bridge must not wait for such
    // a process to close our pipe.
    const auto start = std::chrono::steady_clock::now();
    const ProcessOutput out = run_program(self_path(), {"--child-orphan"});
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(out.started) << out.error;
    const std::string prefix = "grandchild ";
    ASSERT_EQ(out.stdout_bytes.rfind(prefix, 0), 0u) << out.stdout_bytes;
    const DWORD grandchild = std::stoul(out.stdout_bytes.substr(prefix.size()));
    if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, grandchild)) {
        TerminateProcess(h, 0);
        CloseHandle(h);
    }
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.stdout_bytes, prefix + std::to_string(grandchild) + "\n");
    EXPECT_LT(waited, std::chrono::seconds(30));  // the grandchild sleeps for 60 s
}

TEST(Win32Bridge, ChildrenInheritOnlyTheirOwnHandles) {
    // An inheritable handle made by another thread at the same moment, such
    // as that thread's own pipe to its child.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE foreign = CreateSemaphoreW(&sa, 41, 1000, nullptr);
    ASSERT_NE(foreign, nullptr);
    const ProcessOutput out =
        run_program(self_path(), {"--child-probe", std::to_string(reinterpret_cast<std::uintptr_t>(foreign))});
    CloseHandle(foreign);
    ASSERT_TRUE(out.started) << out.error;
    EXPECT_EQ(out.exit_code, 0) << "1: the child holds the foreign handle";
}

TEST(Win32Bridge, ConcurrentChildrenKeepTheirOwnOutput) {
    constexpr int kThreads = 3, kRuns = 4;
    std::vector<std::vector<ProcessOutput>> outputs(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &outputs] {
            for (int i = 0; i < kRuns; ++i)
                outputs[t].push_back(
                    run_program(self_path(), {"--child-echo", "t" + std::to_string(t) + "-" + std::to_string(i)}));
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kRuns; ++i) {
            const ProcessOutput& out = outputs[t][i];
            const std::string tag = "t" + std::to_string(t) + "-" + std::to_string(i);
            ASSERT_TRUE(out.started) << out.error;
            EXPECT_EQ(out.exit_code, 3) << tag;
            EXPECT_EQ(out.stdout_bytes, std::string(100000, 'x') + tag) << tag;
        }
}

TEST(Win32Bridge, OverlongCommandLinesFailToStart) {
    const ProcessOutput out = run_program(self_path(), {std::string(40000, 'x')});
    EXPECT_FALSE(out.started);
    EXPECT_FALSE(out.error.empty());
}

TEST(Win32Bridge, ProgramsAreNeverTakenFromTheCurrentDirectory) {
    TempDir t;
    std::filesystem::copy_file(self_path(), t.path() / L"orvane-planted-tool.exe");
    wchar_t old[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, old);
    SetCurrentDirectoryW(t.path().wstring().c_str());
    const std::wstring found = find_system_program(L"orvane-planted-tool");
    SetCurrentDirectoryW(old);
    EXPECT_TRUE(found.empty()) << narrow(found);
    EXPECT_FALSE(find_system_program(L"schtasks").empty());
}

TEST(Win32Engine, RunValueFoundAndRemovedForReal) {
    const std::string run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    set_string(run, "OrvaneTestPopup", REG_SZ, "cmd.exe /c start https://pop.adnet.example/");
    TempDir t;
    const std::filesystem::path dropped = t.path() / L"adware_popup.vbs";
    { std::ofstream(dropped) << "x"; }

    auto platform = std::make_shared<Win32Platform>();
    AdwareScanner scanner([](const std::string&) {}, platform);
    ThreatList targets;
    for (auto& item : scanner.scan_registry_run())
        if (item.raw_data["value_name"] == "OrvaneTestPopup") targets.push_back(item);
    ASSERT_EQ(targets.size(), 1u);
    targets.emplace_back("drive_script_1", category::kDriveThreat, "x", "", "", risk::kMedium, "r",
                         Json{{"file_path", text::from_utf16(std::u16string(dropped.u16string()))}});
    const auto [count, lines] = scanner.clean_threats(targets);
    EXPECT_EQ(count, 2) << lines.back();
    EXPECT_FALSE(platform->read_registry_value(RegRoot::CurrentUser, run, "OrvaneTestPopup").has_value());
    EXPECT_FALSE(std::filesystem::exists(dropped));
    bool quarantined = false;
    for (const auto& e : std::filesystem::directory_iterator(platform->to_native(scanner.quarantine_dir())))
        quarantined = quarantined || e.path().filename().wstring().find(L"adware_popup.vbs") != std::wstring::npos;
    EXPECT_TRUE(quarantined);
}

// The Windows backend without PowerShell (Wine has none): shortcuts are
// "reset" by writing the bytes a reset would leave, so the purge and the
// restore of everything else run against the real registry, task tools
// and file system.
class NoPowerShellPlatform : public Win32Platform {
public:
    explicit NoPowerShellPlatform(std::string after) : after_(std::move(after)) {}
    ProcessOutput run_powershell(const std::string& command) override {
        const std::string head = "CreateShortcut('";
        const auto at = command.find(head);
        if (at == std::string::npos) return {true, {}, 0, {}};
        const auto from = at + head.size();
        const std::filesystem::path file(wide(command.substr(from, command.find('\'', from) - from)));
        if (command.find("$s.Save()") != std::string::npos) {
            std::ofstream(file, std::ios::binary) << after_;
            return {true, {}, 0, {}};
        }
        // A query: the arguments are gone once the file is what a save wrote.
        std::ifstream in(file, std::ios::binary);
        const bool saved = std::string(std::istreambuf_iterator<char>(in), {}) == after_;
        return {true,
                {},
                0,
                std::string("{\"TargetPath\": \"C:\\\\chrome.exe\", \"Arguments\": \"") +
                    (saved ? "" : "https://ads.example") + "\"}"};
    }

private:
    std::string after_;
};

std::string file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Win32Engine, PurgeThenRestoreGivesBackValueTaskScriptAndShortcut) {
    const std::string run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    const std::string value_name = "OrvaneRestoreTest";
    set_string(run, value_name, REG_EXPAND_SZ, "%LOCALAPPDATA%\\pop\\pop.exe https://pop.adnet.example/");
    struct Cleanup {
        std::string run, name;
        ~Cleanup() {
            HKEY k = nullptr;
            if (RegOpenKeyExW(HKEY_CURRENT_USER, wide(run).c_str(), 0, KEY_SET_VALUE, &k) == ERROR_SUCCESS) {
                RegDeleteValueW(k, wide(name).c_str());
                RegCloseKey(k);
            }
            run_program(find_system_program(L"schtasks"), {"/delete", "/tn", "\\OrvaneRestoreTest\\PopTask", "/f"});
        }
    } cleanup{run, value_name};

    Win32Platform plain;
    const auto value_before = plain.read_registry_raw(RegRoot::CurrentUser, run, value_name);
    ASSERT_TRUE(value_before.has_value());
    ASSERT_EQ(value_before->type, static_cast<std::uint32_t>(REG_EXPAND_SZ));

    // A task registered by the system's own tool.
    TempDir t;
    const std::filesystem::path xml = t.path() / L"task.xml";
    std::ofstream(xml, std::ios::binary)
        << "<?xml version=\"1.0\"?><Task version=\"1.2\" "
           "xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\"><Actions><Exec>"
           "<Command>mshta.exe</Command><Arguments>https://ads.adnet.example/pop.hta</Arguments>"
           "</Exec></Actions></Task>";
    const std::string task = "\\OrvaneRestoreTest\\PopTask";
    ASSERT_EQ(run_program(find_system_program(L"schtasks"), {"/create", "/tn", task, "/xml", narrow(xml.wstring())})
                  .exit_code,
              0);
    const auto definition_before = plain.save_scheduled_task(task);
    ASSERT_TRUE(definition_before.has_value());
    // The actions as the system stores them (Wine's schtasks keeps an empty
    // <Exec/>; Windows keeps the command), to compare after the restore.
    const auto actions = [](const std::string& xml) {
        std::string text = xml;
        if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF)
            text = narrow(std::wstring(reinterpret_cast<const wchar_t*>(text.data() + 2), (text.size() - 2) / 2));
        const auto from = text.find("<Actions"), to = text.find("</Actions>");
        return from == std::string::npos || to == std::string::npos ? std::string() : text.substr(from, to - from);
    };
    ASSERT_FALSE(actions(definition_before->definition).empty()) << definition_before->definition;

    const std::filesystem::path startup = t.path() / L"Startup";
    std::filesystem::create_directories(startup);
    const std::filesystem::path script = startup / L"팝업.vbs";
    const std::string script_body = "CreateObject(\"WScript.Shell\").Run \"https://pop.adnet.example/\"";
    std::ofstream(script, std::ios::binary) << script_body;
    const std::filesystem::path link = t.path() / L"Chrome.lnk";
    // A shell link's header (its size, then its class id), then stand-in content.
    static const char kLinkHeader[] = "L\0\0\0\x01\x14\x02\0\0\0\0\0\xC0\0\0\0\0\0\0F";
    const std::string link_before =
        std::string(kLinkHeader, sizeof kLinkHeader - 1) + " before: chrome.exe https://ads.example";
    std::ofstream(link, std::ios::binary) << link_before;

    const auto win = [](const std::filesystem::path& p) { return narrow(p.wstring()); };
    ThreatList findings = {
        ThreatItem("reg_1", category::kRegistryStartup, "레지스트리: " + value_name, "", "", risk::kHigh, "r",
                   Json{{"root_hkey", "HKCU"}, {"key_path", run}, {"value_name", value_name}}),
        ThreatItem("task_1", category::kScheduledTask, "작업 스케줄러: PopTask", "", "", risk::kHigh, "r",
                   Json{{"task_name", "PopTask"}, {"task_path", "\\OrvaneRestoreTest\\"}, {"full_name", task}}),
        ThreatItem("startup_1", category::kStartupFolder, "시작 폴더: 팝업.vbs", "", "", risk::kHigh, "r",
                   Json{{"file_path", win(script)}}),
        ThreatItem("shortcut_1", category::kBrowserShortcut, "Chrome.lnk", "", "", risk::kHigh, "r",
                   Json{{"lnk_path", win(link)}, {"arguments", "https://ads.example"}}),
    };
    auto platform = std::make_shared<NoPowerShellPlatform>("L after: chrome.exe");
    AdwareScanner scanner([](const std::string&) {}, platform);
    const auto [count, lines] = scanner.clean_threats(findings);
    ASSERT_EQ(count, 4) << ::testing::PrintToString(lines);
    ASSERT_FALSE(plain.read_registry_value(RegRoot::CurrentUser, run, value_name).has_value());
    ASSERT_FALSE(plain.save_scheduled_task(task).has_value());
    ASSERT_FALSE(std::filesystem::exists(script));
    ASSERT_EQ(file_bytes(link), "L after: chrome.exe");

    const std::string prefix = "복구용 백업 데이터 저장 완료: ";
    const auto backup =
        std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.rfind(prefix, 0) == 0; });
    ASSERT_NE(backup, lines.end());
    const auto outcome = scanner.restore_items(backup->substr(prefix.size()));
    EXPECT_EQ(outcome.restored, 4) << ::testing::PrintToString(outcome.lines);
    EXPECT_EQ(outcome.left, 0);

    const auto value_after = plain.read_registry_raw(RegRoot::CurrentUser, run, value_name);
    ASSERT_TRUE(value_after.has_value());
    EXPECT_EQ(value_after->type, value_before->type);
    EXPECT_EQ(value_after->bytes, value_before->bytes);
    const auto definition_after = plain.save_scheduled_task(task);
    ASSERT_TRUE(definition_after.has_value());
    EXPECT_EQ(actions(definition_after->definition), actions(definition_before->definition));
    EXPECT_EQ(file_bytes(script), script_body);
    EXPECT_EQ(file_bytes(link), link_before);

    // Again: nothing is done twice, and a task re-created meanwhile under
    // the name would be a conflict, never replaced.
    const auto again = scanner.restore_items(backup->substr(prefix.size()));
    EXPECT_EQ(again.restored, 0);
    EXPECT_EQ(again.left, 0);
    EXPECT_EQ(plain.restore_scheduled_task(task, *definition_before).outcome, PutBack::Outcome::conflict);
    EXPECT_EQ(plain.create_registry_value(RegRoot::CurrentUser, run, value_name, *value_before).outcome,
              PutBack::Outcome::conflict);
}

// A console of our own (a pseudo console, which needs no display, so it
// works under Wine too) and children started on it; exit codes carry the
// answers.
class OwnConsole {
public:
    OwnConsole() {
        HANDLE in_read = nullptr, out_write = nullptr;
        if (!CreatePipe(&in_read, &in_write_, nullptr, 0)) return;
        if (!CreatePipe(&out_read_, &out_write, nullptr, 0)) return;
        ok_ = SUCCEEDED(CreatePseudoConsole({80, 25}, in_read, out_write, 0, &console_));
        CloseHandle(in_read);
        CloseHandle(out_write);
        // The console's own output must flow, or it stops its programs; it
        // is kept, as the screen's text and the escapes that draw it.
        drain_ = std::thread([this] {
            char buf[4096];
            DWORD got = 0;
            while (ReadFile(out_read_, buf, sizeof buf, &got, nullptr) && got > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                shown_.append(buf, got);
            }
        });
    }
    // Keys typed on the console, ahead of the program that reads them.
    void type(const std::string& keys) {
        DWORD written = 0;
        WriteFile(in_write_, keys.data(), static_cast<DWORD>(keys.size()), &written, nullptr);
    }
    // What the console has drawn so far, once `wanted` is in it or after
    // `wait` (the console draws a moment after the program writes).
    std::string shown(const std::string& wanted, std::chrono::milliseconds wait) {
        const auto until = std::chrono::steady_clock::now() + wait;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (shown_.find(wanted) != std::string::npos || std::chrono::steady_clock::now() > until) return shown_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    OwnConsole(const OwnConsole&) = delete;
    OwnConsole& operator=(const OwnConsole&) = delete;
    ~OwnConsole() {
        if (ok_) ClosePseudoConsole(console_);
        CloseHandle(in_write_);
        end_console_hosts();
        if (drain_.joinable()) drain_.join();
        CloseHandle(out_read_);
    }
    bool ok() const { return ok_; }

    // Runs this program with the arguments on the console; its exit code.
    DWORD run(const std::wstring& args, DWORD flags = 0) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        std::vector<char> storage(size);
        auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
        InitializeProcThreadAttributeList(attributes, 1, 0, &size);
        UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console_, sizeof console_,
                                  nullptr, nullptr);
        STARTUPINFOEXW si{};
        si.StartupInfo.cb = sizeof si;
        si.lpAttributeList = attributes;
        std::wstring line = L"\"" + self_path() + L"\" " + args;
        PROCESS_INFORMATION pi{};
        const BOOL started =
            CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, EXTENDED_STARTUPINFO_PRESENT | flags, nullptr,
                           nullptr, &si.StartupInfo, &pi);
        DeleteProcThreadAttributeList(attributes);
        if (!started) return 0xFFFFFFFFu;
        DWORD code = 0xFFFFFFFEu;
        if (WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        return code;
    }

private:
    // Wine's console host for a pseudo console outlives ClosePseudoConsole,
    // holding the standard output this program was started with: the test
    // runner would wait on it until its limit. Only our own children go.
    static void end_console_hosts() {
        HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snap == INVALID_HANDLE_VALUE) return;
        PROCESSENTRY32W e{};
        e.dwSize = sizeof e;
        for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e)) {
            if (e.th32ParentProcessID != GetCurrentProcessId() || _wcsicmp(e.szExeFile, L"conhost.exe") != 0) continue;
            if (HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, e.th32ProcessID)) {
                if (WaitForSingleObject(h, 2000) != WAIT_OBJECT_0) TerminateProcess(h, 0);
                CloseHandle(h);
            }
        }
        CloseHandle(snap);
    }

    HPCON console_{};
    HANDLE in_write_ = nullptr, out_read_ = nullptr;
    std::mutex mutex_;
    std::string shown_;
    std::thread drain_;
    bool ok_ = false;
};

TEST(Win32Console, OutputCodePageIsPutBackHoweverTheProgramEnds) {
    // The console and its code page belong to the shell that started us.
    OwnConsole console;
    ASSERT_TRUE(console.ok());
    for (const wchar_t* how : {L"return", L"exit", L"ctrl-c"}) {
        ASSERT_EQ(console.run(L"--child-set-cp 437"), 437u);
        const DWORD code = console.run(std::wstring(L"--child-utf8 ") + how);
        // 2: UTF-8 was never set; 4: Ctrl+C did not end the child.
        if (std::wstring(how) == L"ctrl-c")
            EXPECT_TRUE(code != 2 && code != 4 && code < 0xFFFFFFFEu) << code;  // Windows and Wine differ
        else
            EXPECT_EQ(code, 0u) << narrow(how);
        EXPECT_EQ(console.run(L"--child-set-cp 0"), 437u) << narrow(how);
    }
}

// The console program's lines on a console of their own: Hangul arrives
// whole (the C runtime would write an unbuffered console byte by byte, each
// byte then shown as U+FFFD), and a program alone on its console, as a
// double click starts it, asks for Enter before its window closes.
TEST(Win32Console, LinesArriveWholeAndALoneProgramWaitsForEnter) {
    OwnConsole console;
    ASSERT_TRUE(console.ok());
    console.type("\r");  // the Enter it will ask for
    EXPECT_EQ(console.run(L"--child-console-lines"), 0u);
    const std::string line = "검사 완료: 광고 프로그램 3개";
    const std::string shown = console.shown("Press Enter", std::chrono::seconds(10));
    EXPECT_NE(shown.find(line), std::string::npos) << shown;
    EXPECT_EQ(shown.find("\xEF\xBF\xBD"), std::string::npos) << "U+FFFD in: " << shown;
    EXPECT_NE(shown.find("Press Enter"), std::string::npos) << shown;
}

// The policy and external-key table in the real registry: only keys this
// test made are taken away afterwards, deepest first, so that a machine's
// own policies stay whatever the outcome.
TEST(Win32Engine, PoliciesAndExternalKeysAreFoundRemovedAndPutBack) {
    struct MadeKeys {
        std::vector<std::pair<HKEY, std::wstring>> keys;
        void create(HKEY r, const std::string& key) {
            for (std::size_t end = 0; end != std::string::npos;) {
                end = key.find('\\', end + 1);
                const std::string path = key.substr(0, end);
                HKEY k = nullptr;
                if (RegOpenKeyExW(r, wide(path).c_str(), 0, KEY_READ, &k) == ERROR_SUCCESS) {
                    RegCloseKey(k);
                    continue;
                }
                keys.push_back({r, wide(path)});
            }
        }
        ~MadeKeys() {
            for (auto it = keys.rbegin(); it != keys.rend(); ++it) RegDeleteTreeW(it->first, it->second.c_str());
        }
    } made;
    auto root_of = [](RegRoot r) { return r == RegRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; };
    auto write_bytes = [&](RegRoot r, const std::string& key, const std::string& name, DWORD type,
                           const std::string& bytes) {
        made.create(root_of(r), key);
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(root_of(r), wide(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(k, wide(name).c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                                 static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
        RegCloseKey(k);
    };
    auto write = [&](RegRoot r, const std::string& key, const std::string& name, const std::string& data) {
        write_bytes(r, key, name, REG_SZ, registry_string_bytes(data));
    };
    for (const auto& c : policy_value_cases()) write_bytes(c.root, c.key, c.name, c.type, policy_value_bytes(c));
    for (const auto& c : external_key_cases())
        for (const auto& [name, data] : c.values) write(c.root, c.key, name, data);
    const SettingsTextCase settings;
    write(settings.root, settings.key, "ExtensionSettings", settings.text);

    auto platform = std::make_shared<Win32Platform>();
    AdwareScanner scanner([](const std::string&) {}, platform);
    check_policy_round_trip(scanner, *platform);

    // A key with sub-keys is refused and stays.
    const std::string nested = "Software\\OrvaneBackendTest\\Extensions\\" + kFlaggedId;
    write(RegRoot::CurrentUser, nested + "\\inner", "x", "y");
    const OpResult r = platform->delete_registry_key(RegRoot::CurrentUser, nested);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(platform->enum_registry_subkeys(RegRoot::CurrentUser, nested).has_value());
}

namespace {

HKEY hkey_of(RegRoot r) { return r == RegRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

// Plants registry values and the hosts file for a test and puts back what
// was there before, whatever the test does in between.
struct Planting {
    struct Saved {
        RegSetting setting;
        std::optional<RawRegValue> before;
    };
    Win32Platform platform;
    std::vector<Saved> saved;
    std::optional<std::pair<std::filesystem::path, std::optional<std::string>>> hosts;

    void set(const RegSetting& s) {
        if (std::none_of(saved.begin(), saved.end(), [&](const Saved& x) {
                return x.setting.root == s.root && x.setting.key == s.key && x.setting.name == s.name;
            }))
            saved.push_back({s, platform.read_registry_raw(s.root, s.key, s.name)});
        HKEY k = nullptr;
        ASSERT_EQ(
            RegCreateKeyExW(hkey_of(s.root), wide(s.key).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr),
            ERROR_SUCCESS);
        if (s.value)
            ASSERT_EQ(RegSetValueExW(k, wide(s.name).c_str(), 0, s.value->type,
                                     reinterpret_cast<const BYTE*>(s.value->bytes.data()),
                                     static_cast<DWORD>(s.value->bytes.size())),
                      ERROR_SUCCESS);
        else
            RegDeleteValueW(k, wide(s.name).c_str());
        RegCloseKey(k);
    }
    void write_hosts(const std::string& bytes) {
        wchar_t dir[MAX_PATH];
        const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
        const std::filesystem::path file = std::filesystem::path(std::wstring(dir, n)) / L"drivers" / L"etc" / L"hosts";
        if (!hosts) {
            std::optional<std::string> before;
            std::ifstream in(file, std::ios::binary);
            if (in) before = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            hosts.emplace(file, before);
        }
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    }
    ~Planting() {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            HKEY k = nullptr;
            if (RegOpenKeyExW(hkey_of(it->setting.root), wide(it->setting.key).c_str(), 0, KEY_SET_VALUE, &k) !=
                ERROR_SUCCESS)
                continue;
            if (it->before)
                RegSetValueExW(k, wide(it->setting.name).c_str(), 0, it->before->type,
                               reinterpret_cast<const BYTE*>(it->before->bytes.data()),
                               static_cast<DWORD>(it->before->bytes.size()));
            else
                RegDeleteValueW(k, wide(it->setting.name).c_str());
            RegCloseKey(k);
        }
        if (hosts) {
            if (hosts->second)
                std::ofstream(hosts->first, std::ios::binary | std::ios::trunc) << *hosts->second;
            else
                std::filesystem::remove(hosts->first);
        }
    }
};

// What WinINet itself makes of the user's LAN settings: its flags and the
// auto-config address.
// What WinINet itself reports for the LAN: its flags, PAC address and proxy server.
struct WinInetView {
    DWORD flags = 0;
    std::string pac;
    std::string server;
};

WinInetView wininet_settings() {
    InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
    InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
    INTERNET_PER_CONN_OPTIONW options[3] = {};
    options[0].dwOption = INTERNET_PER_CONN_FLAGS;
    options[1].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
    options[2].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    INTERNET_PER_CONN_OPTION_LISTW list = {};
    list.dwSize = sizeof list;
    list.pszConnection = nullptr;  // the LAN
    list.dwOptionCount = 3;
    list.pOptions = options;
    DWORD size = sizeof list;
    if (!InternetQueryOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &size)) {
        ADD_FAILURE() << "InternetQueryOption failed: " << GetLastError();
        return {};
    }
    WinInetView out;
    out.flags = options[0].Value.dwValue;
    for (auto [i, into] : {std::pair{1, &out.pac}, std::pair{2, &out.server}}) {
        if (!options[i].Value.pszValue) continue;
        *into = narrow(options[i].Value.pszValue);
        GlobalFree(options[i].Value.pszValue);
    }
    return out;
}

}  // namespace

// The shared proxy table on the real registry: found, turned off, put back.
TEST(Win32Engine, ProxySettingsAreFoundTurnedOffAndPutBack) {
    for (const auto& c : proxy_cases()) {
        Planting planting;
        // Whatever this system has in these places would be part of the case.
        for (const auto& other : proxy_cases())
            for (const auto& s : other.planted) planting.set(RegSetting{s.root, s.key, s.name, std::nullopt});
        planting.write_hosts("127.0.0.1 localhost\r\n");
        for (const auto& s : c.planted) planting.set(s);
        auto platform = std::make_shared<Win32Platform>();
        AdwareScanner scanner([](const std::string&) {}, platform);
        check_proxy_case(scanner, *platform, c);
    }
}

// WinINet, which the browsers ask, uses no PAC script after the purge and
// the hijacker's one again after the restore.
TEST(Win32Engine, WinInetSeesThePurgedAndTheRestoredProxy) {
    struct Case {
        std::size_t index;  // in proxy_cases()
        DWORD flag;         // what WinINet shows while the setting holds
        std::string shown;  // and the address it shows then
        bool pac;           // the address is the PAC one, else the proxy server
    };
    const Case cases[] = {
        {0, PROXY_TYPE_AUTO_PROXY_URL, "http://127.0.0.1:8877/proxy.pac", true},
        {3, PROXY_TYPE_PROXY, "popup-proxy.example:3128", false},
    };
    int compared = 0;
    for (const Case& k : cases) {
        const ProxyCase c = proxy_cases().at(k.index);
        SCOPED_TRACE(c.what);
        Planting planting;
        for (const auto& other : proxy_cases())
            for (const auto& s : other.planted) planting.set(RegSetting{s.root, s.key, s.name, std::nullopt});
        for (const auto& s : c.planted) planting.set(s);
        const auto address = [&](const WinInetView& v) { return k.pac ? v.pac : v.server; };
        const auto before = wininet_settings();
        // Wine's WinINet (8.0) answers the PAC query from its own defaults
        // and never reports a planted PAC address; there is then nothing
        // to compare the purge against. Windows' WinINet reads it.
        if (!(before.flags & k.flag) && address(before).empty()) continue;
        ++compared;
        EXPECT_TRUE(before.flags & k.flag);
        EXPECT_NE(address(before).find(k.shown), std::string::npos) << address(before);

        auto platform = std::make_shared<Win32Platform>();
        AdwareScanner scanner([](const std::string&) {}, platform);
        const PurgeOutcome outcome = scanner.purge(scanner.scan_network_settings());
        ASSERT_EQ(outcome.removed, 1);
        const auto purged = wininet_settings();
        EXPECT_FALSE(purged.flags & PROXY_TYPE_AUTO_PROXY_URL);
        EXPECT_FALSE(purged.flags & PROXY_TYPE_PROXY);
        if (k.pac) {
            EXPECT_EQ(purged.pac, "");
        }

        EXPECT_EQ(scanner.restore_items(outcome.restore_point_path).restored, 1);
        const auto restored = wininet_settings();
        EXPECT_TRUE(restored.flags & k.flag);
        EXPECT_NE(address(restored).find(k.shown), std::string::npos) << address(restored);
    }
    if (compared == 0) GTEST_SKIP() << "this WinINet reports neither the planted PAC address nor the proxy server";
}

// The hosts file in the system folder: its redirections go, every other
// byte stays, and the restore gives the file back as it was.
TEST(Win32Engine, HostsFileLinesAreRemovedAndPutBack) {
    Planting planting;
    planting.write_hosts(hosts_case_bytes(false));
    const std::filesystem::path file = planting.hosts->first;
    auto platform = std::make_shared<Win32Platform>();
    AdwareScanner scanner([](const std::string&) {}, platform);
    ThreatList found = scanner.scan_network_settings();
    found.erase(std::remove_if(found.begin(), found.end(),
                               [](const ThreatItem& t) { return t.category != category::kHostsEntry; }),
                found.end());
    const auto table = hosts_case();
    const auto wanted = std::count_if(table.begin(), table.end(), [](const auto& l) { return l.finding; });
    ASSERT_EQ(static_cast<long>(found.size()), static_cast<long>(wanted));
    const PurgeOutcome outcome = scanner.purge(found);
    EXPECT_EQ(outcome.removed, static_cast<int>(wanted));
    const auto read = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(read(), hosts_case_bytes(true));
    EXPECT_EQ(scanner.restore_items(outcome.restore_point_path).restored, static_cast<int>(wanted));
    EXPECT_EQ(read(), hosts_case_bytes(false));
}

TEST(Win32Desktop, FacilitiesAnswer) {
    Win32Platform p;
    EXPECT_TRUE(p.is_admin());  // a Wine prefix runs as administrator
    p.set_dpi_awareness();
    p.beep();
    EXPECT_FALSE(p.open_folder("C:\\surely\\missing\\folder"));
}

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--child-sleep") {
        Sleep(60000);
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "--child-spam") {
        // Far more than a pipe holds, to both streams at once.
        const std::string block(64 * 1024, 'o');
        const std::string err(64 * 1024, 'e');
        for (int i = 0; i < 64; ++i) {
            std::fwrite(err.data(), 1, err.size(), stderr);
            std::fwrite(block.data(), 1, block.size(), stdout);
        }
        std::fflush(stdout);
        return 7;
    }
    if (argc > 1 && std::string(argv[1]) == "--child-orphan") {
        // Leaves a process behind that holds our standard output, then ends.
        std::wstring line = L"\"" + self_path() + L"\" --child-sleep";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
            return 2;
        const std::string said = "grandchild " + std::to_string(pi.dwProcessId) + "\n";
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), said.data(), static_cast<DWORD>(said.size()), &written, nullptr);
        return 0;
    }
    if (argc > 2 && std::string(argv[1]) == "--child-probe") {
        // 1 when the handle value names the parent's semaphore here.
        const auto h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(argv[2])));
        LONG previous = 0;
        return ReleaseSemaphore(h, 1, &previous) && previous == 41 ? 1 : 0;
    }
    if (argc > 2 && std::string(argv[1]) == "--child-echo") {
        const std::string body = std::string(100000, 'x') + argv[2];
        std::fwrite(body.data(), 1, body.size(), stdout);
        std::fflush(stdout);
        return 3;
    }
    if (argc > 2 && std::string(argv[1]) == "--child-set-cp") {
        // Sets the console's output code page (0: leaves it); gives the one it has then.
        if (const UINT cp = static_cast<UINT>(std::stoul(argv[2])); cp != 0) SetConsoleOutputCP(cp);
        return static_cast<int>(GetConsoleOutputCP());
    }
    if (argc > 1 && std::string(argv[1]) == "--child-console-lines") {
        // The console's own handles as the standard ones, as a double click
        // hands them over (Wine passes on the parent's otherwise).
        const auto open_console = [](const wchar_t* name) {
            return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        };
        SetStdHandle(STD_OUTPUT_HANDLE, open_console(L"CONOUT$"));
        SetStdHandle(STD_ERROR_HANDLE, open_console(L"CONOUT$"));
        SetStdHandle(STD_INPUT_HANDLE, open_console(L"CONIN$"));
        if (!std::freopen("CONOUT$", "w", stdout) || !std::freopen("CONOUT$", "w", stderr) ||
            !std::freopen("CONIN$", "r", stdin))
            return 2;
        // As orvane-scan's main() sets up its output and ends.
        orvane::enable_utf8_stdout();
        orvane::console::write_whole_lines();
        std::cout << "검사 완료: 광고 프로그램 3개" << std::endl;
        orvane::console::wait_if_alone_on_console();
        return 0;
    }
    if (argc > 2 && std::string(argv[1]) == "--child-utf8") {
        orvane::enable_utf8_stdout();
        if (GetConsoleOutputCP() != CP_UTF8) return 2;
        const std::string how = argv[2];
        if (how == "exit") std::exit(0);
        if (how == "ctrl-c") {
            // To every program on this console, which is only this one.
            GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
            Sleep(10000);
            return 4;
        }
        return 0;
    }
    // Started by the service manager for the persistence test.
    if (argc > 1 && std::string(argv[1]) == "--as-service") return run_as_test_service();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    end_stray_console_hosts();
    return result;
}

// The times a finding's appearance is read from, as Windows keeps them: a
// file's creation time (which differs from its last write here, as it does
// for a file an installer unpacks) and a key's last-write time.
TEST(Win32Timeline, FileCreationAndKeyTimesAreTheSystems) {
    TempDir t;
    const auto file = t.path() / "helper.exe";
    std::ofstream(file) << "MZ";
    // 2020-01-02 03:04:05 UTC created, 2019-06-07 08:09:10 UTC last written.
    const auto filetime = [](std::int64_t unix_seconds) {
        const auto ticks = static_cast<std::uint64_t>((unix_seconds + 11644473600LL) * 10000000LL);
        return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
    };
    constexpr std::int64_t kCreated = 1577934245, kWritten = 1559894950;
    {
        HANDLE h = CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        const FILETIME created = filetime(kCreated), written = filetime(kWritten);
        EXPECT_TRUE(SetFileTime(h, &created, nullptr, &written));
        CloseHandle(h);
    }
    // What the system itself reports: Wine on a Linux file system may keep
    // no creation time of its own and answer with another.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data));
    const auto seconds = [](const FILETIME& t) -> std::optional<std::int64_t> {
        const auto ticks =
            static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
        if (ticks <= 0) return std::nullopt;  // none kept
        return ticks / 10000000 - 11644473600LL;
    };
    const std::optional<std::int64_t> system_created = seconds(data.ftCreationTime);
    EXPECT_EQ(seconds(data.ftLastWriteTime), kWritten);

    auto platform = std::make_shared<Win32Platform>();
    const std::string path = text::from_native_name(file);
    const auto times = platform->file_times(path);
    ASSERT_TRUE(times.has_value());
    EXPECT_EQ(times->created, system_created);
    EXPECT_EQ(times->changed, kWritten);
    EXPECT_FALSE(platform->file_times(path + ".missing").has_value());
    std::cout << "[ INFO     ] creation time set " << kCreated << ", reported "
              << (system_created ? std::to_string(*system_created) : std::string("none")) << "\n";

    // The creation time where the system keeps one (Windows keeps what was
    // set), else the last write.
    AdwareScanner scanner([](const std::string&) {}, platform);
    const ThreatItem dropped("drive_1", category::kDriveThreat, "helper.exe", path, "", risk::kHigh, "x",
                             Json{{"file_path", path}});
    const auto appeared = timeline::appearance_of(scanner, dropped);
    ASSERT_TRUE(appeared.has_value());
    if (system_created && *system_created > 631152000) {  // after 1990
        EXPECT_EQ(appeared->source, timeline::kFileCreated);
        EXPECT_EQ(appeared->when, *system_created);
    } else {
        EXPECT_EQ(appeared->source, timeline::kFileChanged);
        EXPECT_EQ(appeared->when, kWritten);
    }

    RegCleanup cleanup;
    const std::string key = kTestKey + "\\Run";
    const auto before = std::time(nullptr);
    set_string(key, "PopA", REG_SZ, "cmd.exe /c start https://a.example");
    const auto written = platform->registry_key_written(RegRoot::CurrentUser, key);
    ASSERT_TRUE(written.has_value());
    EXPECT_GE(*written, before - 2);
    EXPECT_LE(*written, std::time(nullptr) + 2);
    EXPECT_FALSE(platform->registry_key_written(RegRoot::CurrentUser, kTestKey + "\\Missing").has_value());
}
