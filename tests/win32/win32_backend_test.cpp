// The Win32 backend against the real system (run under Wine in CI): the
// registry, drives, task and process tools, the process bridge, and our
// pure Windows rules checked against the system's own implementation.

#include "AdwareScanner.h"
#include "platform/win32/Win32Platform.h"
#include "support/TempDir.h"
#include "text/Utf8.h"
#include "text/WinPath.h"

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>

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
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
