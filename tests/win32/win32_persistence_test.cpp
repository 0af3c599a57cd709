// System persistence in Wine's own registry and service manager: the table
// of services, image hijacks, Winlogon and AppInit values planted through
// the registry functions, and a real service made by `sc create` that runs
// this very program. Found, purged (the service stopped by the service
// manager), found no more, and put back.

#include "AdwareScanner.h"
#include "platform/RegistryData.h"
#include "platform/win32/Win32Platform.h"
#include "support/PersistenceCases.h"
#include "text/Utf8.h"
#include "text/WinPath.h"

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

using namespace orvane;
using namespace orvane::testing;
namespace fs = std::filesystem;

namespace {

const wchar_t kServiceName[] = L"OrvaneTestSvc";
SERVICE_STATUS_HANDLE g_status = nullptr;
HANDLE g_stop = nullptr;

void report_state(DWORD state) {
    SERVICE_STATUS s{};
    s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.dwCurrentState = state;
    s.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    SetServiceStatus(g_status, &s);
}

void WINAPI on_control(DWORD control) {
    if (control != SERVICE_CONTROL_STOP) return;
    report_state(SERVICE_STOP_PENDING);
    SetEvent(g_stop);
}

void WINAPI service_main(DWORD, LPWSTR*) {
    g_status = RegisterServiceCtrlHandlerW(kServiceName, on_control);
    if (!g_status) return;
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    report_state(SERVICE_RUNNING);
    // Never longer than a test may take, whoever forgets to stop it.
    WaitForSingleObject(g_stop, 5 * 60 * 1000);
    report_state(SERVICE_STOPPED);
}

std::wstring wide(const std::string& s) {
    const auto u = text::to_utf16(s);
    return std::wstring(u.begin(), u.end());
}

std::string expand(const std::string& s) {
    wchar_t out[MAX_PATH * 2];
    const DWORD n = ExpandEnvironmentStringsW(wide(s).c_str(), out, MAX_PATH * 2);
    const std::wstring w(out, n > 0 ? n - 1 : 0);
    return text::from_utf16(std::u16string(w.begin(), w.end()));
}

HKEY root_key(RegRoot root) { return root == RegRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

bool key_exists(RegRoot root, const std::string& key) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root_key(root), wide(key).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

void write_raw(RegRoot root, const std::string& key, const std::string& name, const RawRegValue& v) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root_key(root), wide(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr),
              ERROR_SUCCESS)
        << key;
    EXPECT_EQ(RegSetValueExW(k, wide(name).c_str(), 0, v.type, reinterpret_cast<const BYTE*>(v.bytes.data()),
                             static_cast<DWORD>(v.bytes.size())),
              ERROR_SUCCESS)
        << key << "\\" << name;
    RegCloseKey(k);
}

// Runs a program of the system folder with its arguments and waits.
DWORD run_system_program(const std::wstring& program, const std::wstring& arguments) {
    wchar_t sys[MAX_PATH];
    GetSystemDirectoryW(sys, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(sys) + L"\\" + program + L"\" " + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        return 0xFFFFFFFF;
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = 0xFFFFFFFE;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return code;
}

// The service's state as the service manager reports it; 0 when it cannot say.
DWORD service_state() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return 0;
    DWORD state = 0;
    if (SC_HANDLE s = OpenServiceW(manager, kServiceName, SERVICE_QUERY_STATUS)) {
        SERVICE_STATUS status{};
        if (QueryServiceStatus(s, &status)) state = status.dwCurrentState;
        CloseServiceHandle(s);
    }
    CloseServiceHandle(manager);
    return state;
}

bool wait_for_state(DWORD want) {
    for (int i = 0; i < 120; ++i) {
        if (service_state() == want) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
}

// Everything the test plants, taken away again however it ends: values
// that were there before get their old bytes back, keys it made go.
struct Planted {
    Win32Platform& platform;
    std::map<std::tuple<RegRoot, std::string, std::string>, std::optional<RawRegValue>> before;
    std::vector<std::pair<RegRoot, std::string>> new_keys;
    std::vector<fs::path> files;

    void value(RegRoot root, const std::string& key, const std::string& name, const RawRegValue& v) {
        if (!key_exists(root, key)) new_keys.emplace_back(root, key);
        before.emplace(std::make_tuple(root, key, name), platform.read_registry_raw(root, key, name));
        write_raw(root, key, name, v);
    }

    ~Planted() {
        run_system_program(L"sc.exe", std::wstring(L"stop ") + kServiceName);
        wait_for_state(SERVICE_STOPPED);
        run_system_program(L"sc.exe", std::wstring(L"delete ") + kServiceName);
        for (const auto& [where, old] : before) {
            const auto& [root, key, name] = where;
            if (old) {
                write_raw(root, key, name, *old);
            } else if (HKEY k = nullptr;
                       RegOpenKeyExW(root_key(root), wide(key).c_str(), 0, KEY_SET_VALUE, &k) == ERROR_SUCCESS) {
                RegDeleteValueW(k, wide(name).c_str());
                RegCloseKey(k);
            }
        }
        for (auto it = new_keys.rbegin(); it != new_keys.rend(); ++it)
            RegDeleteTreeW(root_key(it->first), wide(it->second).c_str());
        std::error_code ec;
        for (const auto& f : files) fs::remove_all(f, ec);
    }
};

std::multiset<std::string> names_of(const ThreatList& found) {
    std::multiset<std::string> out;
    for (const auto& t : found) out.insert(t.name);
    return out;
}

}  // namespace

int run_as_test_service();  // started so by main()
int run_as_test_service() {
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(kServiceName), service_main}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}

TEST(Win32Persistence, FoundPurgedAndPutBackInWinesRegistryAndServiceManager) {
    auto platform = std::make_shared<Win32Platform>();
    AdwareScanner scanner([](const std::string&) {}, platform);

    // A clean prefix has none of these: Wine's own services live in its
    // system folder, its Winlogon values are the defaults.
    {
        const ThreatList clean = scanner.scan_system_persistence();
        EXPECT_TRUE(clean.empty()) << ::testing::PrintToString(names_of(clean));
    }

    Planted planted{*platform, {}, {}, {}};
    const auto cases = persistence_cases();
    for (const auto& c : cases) planted.value(c.root, c.key, c.name, {c.type, stored_bytes(c)});
    // The table's service program, wherever this prefix keeps the user's AppData.
    const fs::path helper_folder = wide(expand("%LOCALAPPDATA%\\SearchHelper"));
    fs::create_directories(helper_folder);
    planted.files.push_back(helper_folder);
    std::ofstream(helper_folder / L"svc.exe", std::ios::binary) << "MZ service";

    // A real service in AppData, registered and started by the system's own tools.
    const fs::path service_folder = wide(expand("%LOCALAPPDATA%\\OrvaneTestSvc"));
    fs::create_directories(service_folder);
    planted.files.push_back(service_folder);
    wchar_t self[MAX_PATH];
    const DWORD self_len = GetModuleFileNameW(nullptr, self, MAX_PATH);
    ASSERT_TRUE(
        fs::copy_file(std::wstring(self, self_len), service_folder / L"svc.exe", fs::copy_options::overwrite_existing));
    const std::wstring image = (service_folder / L"svc.exe").wstring();
    ASSERT_EQ(run_system_program(L"sc.exe", std::wstring(L"create ") + kServiceName + L" binPath= \"\\\"" + image +
                                                L"\\\" --as-service\" start= auto"),
              0u);
    ASSERT_EQ(run_system_program(L"sc.exe", std::wstring(L"start ") + kServiceName), 0u);
    ASSERT_TRUE(wait_for_state(SERVICE_RUNNING)) << "state " << service_state();
    const std::string service_key = kServicesKey + "OrvaneTestSvc";
    const auto service_start = platform->read_registry_raw(RegRoot::LocalMachine, service_key, "Start");
    ASSERT_TRUE(service_start);

    // Found: the table's findings once each (Wine shares the image hijack
    // key between the two views), and the running service.
    std::multiset<std::string> want;
    for (const auto& c : cases)
        if (!c.finding.empty()) want.insert(c.finding);
    want.insert("서비스: OrvaneTestSvc");
    const ThreatList found = scanner.scan_system_persistence();
    ASSERT_EQ(names_of(found), want);
    for (const auto& t : found) {
        if (t.name == "서비스: SearchHelper") {
            EXPECT_TRUE(text::iequals_ascii(t.raw_data.at("image").get<std::string>(),
                                            expand("%LOCALAPPDATA%\\SearchHelper\\svc.exe")));
        }
    }

    // Purged: each value removed or set to Windows' default, the running
    // service stopped and disabled, both AppData programs quarantined.
    const PurgeOutcome purge = scanner.purge(found);
    ASSERT_EQ(purge.items.size(), found.size());
    for (std::size_t i = 0; i < found.size(); ++i)
        EXPECT_EQ(purge.items[i].status, purge_status::kRemoved) << found[i].name << ": " << purge.items[i].line;
    EXPECT_TRUE(wait_for_state(SERVICE_STOPPED)) << "state " << service_state();
    EXPECT_EQ(platform->read_registry_value(RegRoot::LocalMachine, service_key, "Start")->data, "4");
    for (const auto& c : cases) {
        const auto now = platform->read_registry_value(c.root, c.key, c.name);
        const std::string where = c.key + "\\" + c.name;
        if (c.finding.empty()) {
            ASSERT_TRUE(now) << where;
            EXPECT_EQ(now->data, render_registry_data(c.type, stored_bytes(c))) << where;
        } else if (c.after == kDeleted) {
            EXPECT_FALSE(now) << where;
        } else {
            ASSERT_TRUE(now) << where;
            // Wine's system folder is spelt "C:\windows".
            EXPECT_TRUE(text::iequals_ascii(now->data, c.after)) << where << ": " << now->data;
        }
    }
    EXPECT_FALSE(fs::exists(helper_folder / L"svc.exe"));
    EXPECT_FALSE(fs::exists(service_folder / L"svc.exe"));
    {
        const ThreatList again = scanner.scan_system_persistence();
        EXPECT_TRUE(again.empty()) << ::testing::PrintToString(names_of(again));
    }

    // Put back: every value as it was, the programs in their places.
    const auto restored = scanner.restore_items(purge.restore_point_path);
    EXPECT_EQ(restored.left, 0) << ::testing::PrintToString(restored.lines);
    EXPECT_EQ(restored.restored, static_cast<int>(found.size()));
    for (const auto& c : cases) {
        const auto now = platform->read_registry_raw(c.root, c.key, c.name);
        ASSERT_TRUE(now) << c.key << "\\" << c.name;
        EXPECT_EQ(now->type, c.type) << c.key << "\\" << c.name;
        EXPECT_EQ(now->bytes, stored_bytes(c)) << c.key << "\\" << c.name;
    }
    const auto start_back = platform->read_registry_raw(RegRoot::LocalMachine, service_key, "Start");
    ASSERT_TRUE(start_back);
    EXPECT_EQ(start_back->bytes, service_start->bytes);
    EXPECT_TRUE(fs::exists(helper_folder / L"svc.exe"));
    EXPECT_TRUE(fs::exists(service_folder / L"svc.exe"));
    EXPECT_EQ(names_of(scanner.scan_system_persistence()), want);
}
