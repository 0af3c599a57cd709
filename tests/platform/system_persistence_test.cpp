// System persistence in real hives written with hivex (SYSTEM with two
// control sets, SOFTWARE with both registry views, the user's NTUSER.DAT)
// and a WMI repository file: found from the table, purged, rescanned and
// put back.

#include "RestorePoint.h"
#include "detectors/SystemPersistence.h"
#include "detectors/WmiRepository.h"
#include "platform/PurgeHarness.h"
#include "platform/RegistryData.h"
#include "platform/offline/Hive.h"
#include "support/PersistenceCases.h"
#include "support/TempDir.h"
#include "text/Files.h"
#include "text/Json.h"
#include "text/Utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>

using namespace orvane;
using namespace orvane::testing;
namespace fs = std::filesystem;

namespace {

// Where a value of the table lives on the volume: the hive and the key in it.
// The current control set is ControlSet002 (Select\Current = 2).
std::pair<fs::path, std::string> place(const fs::path& volume, RegRoot root, const std::string& key) {
    if (root == RegRoot::CurrentUser) return {volume / "Users/kim/NTUSER.DAT", key};
    const std::string system = "SYSTEM\\CurrentControlSet\\";
    if (key.rfind(system, 0) == 0)
        return {volume / "Windows/System32/config/SYSTEM", "ControlSet002\\" + key.substr(system.size())};
    return {volume / "Windows/System32/config/SOFTWARE", key.substr(std::string("Software\\").size())};
}

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A repository in the record layout the reader documents: the consumer
// class's own definition (its property names), a command-line consumer and
// its binding, and a script consumer nothing binds.
std::string repository_bytes() {
    using namespace std::string_literals;
    std::string b(512, '\x11');
    b += "\0CommandLineEventConsumer\0\0__EventConsumer\0\0CommandLineTemplate\0\0ExecutablePath\0"
         "\0WorkingDirectory\0\0string\0"s;
    b += std::string(64, '\x07');
    b += "\0CommandLineEventConsumer\0\0PopUpdater\0\0"
         "cmd.exe /c start https://pop.adnet.example/land\0\0C:\\Windows\\System32\0"s;
    b += std::string(64, '\x05');
    b += "\0__EventFilter\0\0PopTimer\0\0SELECT * FROM __TimerEvent WHERE TimerID='pop'\0"s;
    b += "\0__FilterToConsumerBinding\0\0__EventFilter.Name=\"PopTimer\"\0"
         "\0CommandLineEventConsumer.Name=\"PopUpdater\"\0"s;
    b += std::string(32, '\x03');
    b +=
        "\0ActiveScriptEventConsumer\0\0Sleeper\0\0VBScript\0\0Set fso = CreateObject(\"Scripting.FileSystemObject\")\0"s;
    b += std::string(256, '\x00');
    return b;
}

struct Volume {
    TempDir tmp;
    fs::path volume = tmp.path() / "vol";
    fs::path program = tmp.path() / "prog";

    Volume() {
        fs::create_directories(volume / "Users/kim");
        fs::create_directories(volume / "Windows/System32/config");
        fs::create_directories(program);
        for (const char* hive :
             {"Users/kim/NTUSER.DAT", "Windows/System32/config/SYSTEM", "Windows/System32/config/SOFTWARE"})
            hive::create_empty(volume / hive);
        const fs::path system = volume / "Windows/System32/config/SYSTEM";
        hive::set_values(system, "Select", {{"Current", kRegDword, dword(2)}, {"Default", kRegDword, dword(2)}});
        // The control set the next boot does not use holds a service in
        // AppData too: it starts nothing and must not be reported.
        hive::set_values(system, "ControlSet001\\Services\\StaleHelper",
                         {{"Type", kRegDword, dword(16)},
                          {"Start", kRegDword, dword(2)},
                          {"ImagePath", kRegSz, hive::string_data("C:\\Users\\kim\\AppData\\Local\\Stale\\s.exe")}});
        for (const auto& c : persistence_cases()) {
            const auto [file, key] = place(volume, c.root, c.key);
            hive::set_values(file, key, {{c.name, c.type, stored_bytes(c)}});
        }
        write_file(volume / "Users/kim/AppData/Local/SearchHelper/svc.exe", "MZ service");
        write_file(volume / "Windows/System32/wbem/Repository/OBJECTS.DATA", repository_bytes());
    }
};

std::set<std::string> names_of(const ThreatList& found, bool with_wmi = false) {
    std::set<std::string> out;
    for (const auto& t : found)
        if (with_wmi || t.category != category::kWmiSubscription) out.insert(t.name);
    return out;
}

}  // namespace

TEST(SystemPersistence, HivesAreFoundPurgedAndPutBack) {
    Volume v;
    auto platform = std::make_shared<ProgramFolderPlatform>(volume_config(v.volume), v.program);
    AdwareScanner scanner([](const std::string&) {}, platform);
    const auto cases = persistence_cases();

    // Found: exactly the table's findings (the defaults and the other
    // control set are not), each with its risk and category.
    const ThreatList found = scanner.scan_system_persistence();
    std::set<std::string> want;
    for (const auto& c : cases)
        if (!c.finding.empty()) want.insert(c.finding);
    EXPECT_EQ(names_of(found), want);
    for (const auto& c : cases) {
        if (c.finding.empty()) continue;
        const auto it =
            std::find_if(found.begin(), found.end(), [&](const ThreatItem& t) { return t.name == c.finding; });
        if (it == found.end()) continue;
        EXPECT_EQ(it->risk_level, c.risk) << c.finding << ": " << it->reason;
        EXPECT_TRUE(persistence::is_persistence_category(it->category)) << c.finding;
        EXPECT_FALSE(it->reason.empty());
    }
    const auto helper =
        std::find_if(found.begin(), found.end(), [](const ThreatItem& t) { return t.name == "서비스: SearchHelper"; });
    ASSERT_NE(helper, found.end());
    EXPECT_EQ(helper->raw_data.at("image"), kServiceProgram);
    EXPECT_TRUE(helper->raw_data.at("quarantine_image").get<bool>());
    EXPECT_EQ(helper->category, category::kSystemService);
    EXPECT_EQ(helper->raw_data.at("key_path"), kServicesKey + "SearchHelper");

    // Purged: every registry finding removed, the WMI consumers left alone
    // with the reason, the service's program in the quarantine.
    const PurgeOutcome purge = scanner.purge(found);
    ASSERT_EQ(purge.items.size(), found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        const bool wmi = found[i].category == category::kWmiSubscription;
        EXPECT_EQ(purge.items[i].status, wmi ? purge_status::kSkipped : purge_status::kRemoved)
            << found[i].name << ": " << purge.items[i].line;
        if (wmi) {
            EXPECT_NE(purge.items[i].reason.find("오프라인"), std::string::npos) << purge.items[i].reason;
        }
    }
    for (const auto& c : cases) {
        const auto now = platform->read_registry_value(c.root, c.key, c.name);
        if (c.finding.empty()) {
            ASSERT_TRUE(now) << c.key << "\\" << c.name;
            EXPECT_EQ(now->data, render_registry_data(c.type, stored_bytes(c))) << c.key << "\\" << c.name;
        } else if (c.after == kDeleted) {
            EXPECT_FALSE(now) << c.key << "\\" << c.name;
        } else {
            ASSERT_TRUE(now) << c.key << "\\" << c.name;
            EXPECT_EQ(now->data, c.after) << c.key << "\\" << c.name;
            EXPECT_EQ(now->type, c.type) << c.key << "\\" << c.name;
        }
    }
    EXPECT_FALSE(fs::exists(v.volume / "Users/kim/AppData/Local/SearchHelper/svc.exe"));
    bool quarantined = false;
    for (const auto& e : fs::directory_iterator(v.program / "backup_logs/quarantine"))
        quarantined = quarantined || e.path().filename().string().find("svc.exe") != std::string::npos;
    EXPECT_TRUE(quarantined);

    // A second scan finds nothing left but the report-only consumers.
    EXPECT_TRUE(names_of(scanner.scan_system_persistence()).empty());

    // Put back: every value exactly as it was, the program in its place.
    const auto restored = scanner.restore_items(purge.restore_point_path);
    EXPECT_EQ(restored.left, 0) << ::testing::PrintToString(restored.lines);
    EXPECT_EQ(restored.restored, static_cast<int>(found.size() - 2));
    for (const auto& c : cases) {
        const auto [file, key] = place(v.volume, c.root, c.key);
        const auto raw = hive::read_raw(file, key, c.name);
        ASSERT_TRUE(raw) << c.key << "\\" << c.name;
        EXPECT_EQ(raw->type, c.type) << c.key << "\\" << c.name;
        EXPECT_EQ(raw->bytes, stored_bytes(c)) << c.key << "\\" << c.name;
    }
    std::ifstream back(v.volume / "Users/kim/AppData/Local/SearchHelper/svc.exe", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), "MZ service");
    EXPECT_EQ(names_of(scanner.scan_system_persistence()), want);
}

// One value seen through two paths is one finding. Offline the two views
// are two keys of the hive, each purged on its own; where the system says
// the 32-bit view's key is the 64-bit one (as Wine does for the image
// hijack options), the second path adds nothing.
TEST(SystemPersistence, AKeySharedByBothViewsMakesOneFinding) {
    class SharedImageOptions : public ProgramFolderPlatform {
    public:
        using ProgramFolderPlatform::ProgramFolderPlatform;
        std::optional<std::string> registry_key_identity(RegRoot root, const std::string& key) override {
            std::string k = text::to_lower(key);
            if (k.rfind(text::to_lower(kIfeo32), 0) == 0) k = text::to_lower(kIfeo64) + k.substr(kIfeo32.size());
            return std::string(root == RegRoot::CurrentUser ? "user:" : "machine:") + k;
        }
    };
    Volume v;
    const auto [software, key32] = place(v.volume, RegRoot::LocalMachine, kIfeo32 + "chrome.exe");
    hive::set_values(software, key32,
                     {{"Debugger", kRegSz, hive::string_data("C:\\Users\\Public\\hijack\\hijack.exe")}});
    const auto count = [](const ThreatList& found) {
        return std::count_if(found.begin(), found.end(),
                             [](const ThreatItem& t) { return t.name == "실행 가로채기: chrome.exe"; });
    };
    {
        auto separate = std::make_shared<ProgramFolderPlatform>(volume_config(v.volume), v.program);
        AdwareScanner scanner([](const std::string&) {}, separate);
        EXPECT_EQ(count(scanner.scan_system_persistence()), 2);
    }
    auto shared = std::make_shared<SharedImageOptions>(volume_config(v.volume), v.program);
    AdwareScanner scanner([](const std::string&) {}, shared);
    const ThreatList found = scanner.scan_system_persistence();
    EXPECT_EQ(count(found), 1);
    // The other findings of both views are all still there.
    std::set<std::string> want;
    for (const auto& c : persistence_cases())
        if (!c.finding.empty()) want.insert(c.finding);
    EXPECT_EQ(names_of(found), want);
}

// A value changed after the purge is not overwritten by the restore; the
// other is put back. (An edited restore point: AnEditedSetValueRefusesTheWholeRestore.)
TEST(SystemPersistence, RestoreNeverOverwritesAValueChangedSince) {
    Volume v;
    auto platform = std::make_shared<ProgramFolderPlatform>(volume_config(v.volume), v.program);
    AdwareScanner scanner([](const std::string&) {}, platform);
    ThreatList found = scanner.scan_system_persistence();
    found.erase(std::remove_if(found.begin(), found.end(),
                               [](const ThreatItem& t) {
                                   return t.name != "Winlogon Userinit (HKLM)" && t.name != "AppInit_DLLs (64-bit)";
                               }),
                found.end());
    ASSERT_EQ(found.size(), 2u);
    const PurgeOutcome purge = scanner.purge(found);
    ASSERT_EQ(purge.removed, 2);

    // The user sets Userinit to something else meanwhile.
    const auto [software, winlogon] = place(v.volume, RegRoot::LocalMachine, kWinlogon64);
    const RawRegValue mine{kRegSz, hive::string_data("C:\\Windows\\system32\\userinit.exe,C:\\Mine\\tool.exe")};
    const auto now = hive::read_raw(software, winlogon, "Userinit");
    ASSERT_TRUE(now);
    ASSERT_EQ(hive::replace_value(software, winlogon, "Userinit", *now, mine).outcome, PutBack::Outcome::done);

    const auto restored = scanner.restore_items(purge.restore_point_path);
    EXPECT_EQ(restored.restored, 1);
    EXPECT_EQ(restored.left, 1);
    const std::string all = ::testing::PrintToString(restored.lines);
    EXPECT_NE(all.find("[충돌]"), std::string::npos) << all;
    EXPECT_EQ(hive::read_raw(software, winlogon, "Userinit")->bytes, mine.bytes);
    const auto [sw, windows] = place(v.volume, RegRoot::LocalMachine, kWindows64);
    EXPECT_EQ(hive::read_raw(sw, windows, "AppInit_DLLs")->bytes, hive::string_data("C:\\ProgramData\\inj\\inj.dll"));
}

// Without a SYSTEM hive, or with Select\Current missing, no service is read
// and nothing fails.
TEST(SystemPersistence, CurrentControlSetComesFromSelectCurrent) {
    TempDir tmp;
    const fs::path volume = tmp.path() / "vol";
    fs::create_directories(volume / "Windows/System32/config");
    fs::create_directories(volume / "Users/kim");
    OfflinePlatform platform(volume_config(volume));
    EXPECT_FALSE(platform.enum_registry_subkeys(RegRoot::LocalMachine, "SYSTEM\\CurrentControlSet\\Services"));
    const fs::path system = volume / "Windows/System32/config/SYSTEM";
    hive::create_empty(system);
    hive::set_values(system, "ControlSet001\\Services\\A", {{"Start", kRegDword, dword(2)}});
    hive::set_values(system, "ControlSet003\\Services\\B", {{"Start", kRegDword, dword(3)}});
    EXPECT_FALSE(platform.enum_registry_subkeys(RegRoot::LocalMachine, "SYSTEM\\CurrentControlSet\\Services"));
    hive::set_values(system, "Select", {{"Current", kRegDword, dword(3)}});
    EXPECT_EQ(platform.enum_registry_subkeys(RegRoot::LocalMachine, "SYSTEM\\CurrentControlSet\\Services"),
              std::vector<std::string>{"B"});
    EXPECT_EQ(
        platform.read_registry_value(RegRoot::LocalMachine, "system\\currentcontrolset\\Services\\B", "Start")->data,
        "3");
    // Other keys of the hive are reached as they are named.
    EXPECT_EQ(platform.enum_registry_subkeys(RegRoot::LocalMachine, "SYSTEM\\ControlSet001\\Services"),
              std::vector<std::string>{"A"});
    // A number Windows never writes names no control set.
    hive::set_values(system, "Select", {{"Current", kRegDword, dword(0)}});
    EXPECT_FALSE(platform.enum_registry_subkeys(RegRoot::LocalMachine, "SYSTEM\\CurrentControlSet\\Services"));
    // The scan then says it could not judge the services, for that and for a set that is missing.
    for (const std::uint32_t current : {0u, 5u}) {
        hive::set_values(system, "Select", {{"Current", kRegDword, dword(current)}});
        std::vector<std::string> logged;
        AdwareScanner scanner([&](const std::string& line) { logged.push_back(line); },
                              std::make_shared<OfflinePlatform>(volume_config(volume)));
        scanner.scan_system_persistence();
        EXPECT_TRUE(std::any_of(
            logged.begin(), logged.end(),
            [](const std::string& l) { return l.find("서비스는 검사하지 못했습니다") != std::string::npos; }))
            << current << ": " << ::testing::PrintToString(logged);
    }
}

TEST(WmiRepository, ConsumersAreCarvedAndTheClassDefinitionIsNot) {
    const auto consumers = wmi::find_consumers(repository_bytes());
    ASSERT_EQ(consumers.size(), 2u);
    EXPECT_EQ(consumers[0].class_name, "CommandLineEventConsumer");
    EXPECT_EQ(consumers[0].name, "PopUpdater");
    EXPECT_EQ(consumers[0].command, "cmd.exe /c start https://pop.adnet.example/land");
    EXPECT_TRUE(consumers[0].bound);
    EXPECT_EQ(consumers[1].class_name, "ActiveScriptEventConsumer");
    EXPECT_EQ(consumers[1].name, "Sleeper");
    EXPECT_EQ(consumers[1].command, "Set fso = CreateObject(\"Scripting.FileSystemObject\")");
    EXPECT_FALSE(consumers[1].bound);
    // Nothing but text that looks like one: no record, no command, a cut file.
    using namespace std::string_literals;
    EXPECT_TRUE(wmi::find_consumers("").empty());
    EXPECT_TRUE(wmi::find_consumers("\0CommandLineEventConsumer\0\0OnlyAName\0"s).empty());
    EXPECT_TRUE(wmi::find_consumers("xCommandLineEventConsumer\0\0N\0\0cmd.exe /c x\0"s).empty());
    EXPECT_TRUE(wmi::find_consumers("\0CommandLineEventConsumer"s).empty());
}

TEST(SystemPersistence, WmiConsumersOfflineAreReportedOnly) {
    Volume v;
    auto platform = std::make_shared<ProgramFolderPlatform>(volume_config(v.volume), v.program);
    AdwareScanner scanner([](const std::string&) {}, platform);
    ThreatList wmi;
    for (auto& t : scanner.scan_system_persistence())
        if (t.category == category::kWmiSubscription) wmi.push_back(t);
    ASSERT_EQ(wmi.size(), 2u);
    EXPECT_EQ(wmi[0].name, "WMI 구독: PopUpdater");
    EXPECT_EQ(wmi[0].risk_level, risk::kHigh);
    EXPECT_EQ(wmi[1].risk_level, risk::kMedium);  // bound to nothing, nothing suspicious in it
    EXPECT_NE(wmi[0].reason.find("보고만"), std::string::npos) << wmi[0].reason;
    EXPECT_FALSE(wmi[0].raw_data.at("offline_removal").get<bool>());
    const auto before = fingerprint(v.volume);
    const PurgeOutcome purge = scanner.purge(wmi);
    for (const auto& r : purge.items) EXPECT_EQ(r.status, purge_status::kSkipped);
    EXPECT_EQ(fingerprint(v.volume), before);
    EXPECT_TRUE(purge.restore_point_path.empty());  // nothing changed, nothing to undo
}

TEST(SystemPersistence, ServiceImagesAreFoundWhereWindowsLooks) {
    OfflinePlatform p(volume_config("/nonexistent"));
    struct Case {
        std::string image_path;
        std::string image;
        bool writable;
    };
    const std::vector<Case> cases = {
        {"\"C:\\Program Files\\A B\\s.exe\" -run", "C:\\Program Files\\A B\\s.exe", false},
        {"C:\\Program Files\\A B\\s.exe -run", "C:\\Program Files\\A B\\s.exe", false},
        {"%SystemRoot%\\system32\\svchost.exe -k netsvcs", "C:\\Windows\\system32\\svchost.exe", false},
        {"\\SystemRoot\\System32\\drivers\\x.sys", "C:\\Windows\\System32\\drivers\\x.sys", false},
        {"system32\\DRIVERS\\y.sys", "C:\\Windows\\system32\\DRIVERS\\y.sys", false},
        {"\\??\\C:\\ProgramData\\z\\z.exe", "C:\\ProgramData\\z\\z.exe", true},
        {"%LOCALAPPDATA%\\h\\svc.exe", "C:\\Users\\kim\\AppData\\Local\\h\\svc.exe", true},
        {"C:\\Windows\\Temp\\t.exe /x", "C:\\Windows\\Temp\\t.exe", true},
        {"C:\\Users\\Public\\p.exe", "C:\\Users\\Public\\p.exe", true},
        {"C:\\Tools\\my.exetool\\r.exe arg", "C:\\Tools\\my.exetool\\r.exe", false},
    };
    for (const auto& c : cases) {
        const std::string image = persistence::service_image(c.image_path, p);
        EXPECT_EQ(image, c.image) << c.image_path;
        EXPECT_EQ(persistence::in_user_writable_folder(text::to_lower(image), p), c.writable) << c.image_path;
    }
}

namespace {

// A volume with one service whose ImagePath the case gives, and a file of
// the system folder that must survive whatever that path says.
struct OneService {
    TempDir tmp;
    fs::path volume = tmp.path() / "vol";
    fs::path program = tmp.path() / "prog";
    std::shared_ptr<ProgramFolderPlatform> platform;
    std::unique_ptr<AdwareScanner> scanner;

    explicit OneService(const std::string& image_path) {
        fs::create_directories(volume / "Users/kim/AppData/Local/Dir");
        fs::create_directories(volume / "Users/Public");
        fs::create_directories(volume / "Windows/System32/config");
        fs::create_directories(program);
        for (const char* hive :
             {"Users/kim/NTUSER.DAT", "Windows/System32/config/SYSTEM", "Windows/System32/config/SOFTWARE"})
            hive::create_empty(volume / hive);
        write_file(volume / "Windows/System32/svchost.exe", "MZ system");
        write_file(volume / "Users/kim/AppData/Local/Ok/ok.exe", "MZ ad service");
        const fs::path system = volume / "Windows/System32/config/SYSTEM";
        hive::set_values(system, "Select", {{"Current", kRegDword, dword(1)}, {"Default", kRegDword, dword(1)}});
        hive::set_values(system, "ControlSet001\\Services\\AdSvc",
                         {{"Type", kRegDword, dword(16)},
                          {"Start", kRegDword, dword(2)},
                          {"ImagePath", kRegSz, hive::string_data(image_path)}});
        platform = std::make_shared<ProgramFolderPlatform>(volume_config(volume), program);
        scanner = std::make_unique<AdwareScanner>([](const std::string&) {}, platform);
    }
    std::optional<std::string> start() const {
        const auto v =
            platform->read_registry_value(RegRoot::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\AdSvc", "Start");
        return v ? std::optional<std::string>(v->data) : std::nullopt;
    }
};

}  // namespace

// The program a service names is moved into the quarantine only when it is
// a regular file reached through real folders: "..", a folder link inside
// the volume, or a folder in its place could otherwise send the move to the
// system's own files, a profile or the whole volume.
TEST(SystemPersistence, AServiceProgramIsMovedOnlyWhenItIsAPlainFile) {
    struct Case {
        const char* what;
        std::string image_path;
        bool link = false;   // Roaming\sys is a link to the system folder
        bool moved = false;  // the program goes into the quarantine
        bool found = true;   // a finding at all (by its folder)
    };
    const Case cases[] = {
        {"a program in AppData", "C:\\Users\\kim\\AppData\\Local\\Ok\\ok.exe", false, true},
        {"Temp\\.. into the system folder", "C:\\Windows\\Temp\\..\\System32\\svchost.exe", false, false, false},
        {"AppData\\.. : the profile itself", "C:\\Users\\kim\\AppData\\..", false, false, false},
        {"Public\\..\\.. : the volume", "C:\\Users\\Public\\..\\..", false, false, false},
        {"a folder link in AppData to the system folder", "C:\\Users\\kim\\AppData\\Roaming\\sys\\svchost.exe", true},
        {"a folder in AppData", "C:\\Users\\kim\\AppData\\Local\\Dir"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OneService s(c.image_path);
        if (c.link) {
            fs::create_directories(s.volume / "Users/kim/AppData/Roaming");
            fs::create_directory_symlink("../../../../Windows/System32", s.volume / "Users/kim/AppData/Roaming/sys");
        }
        const ThreatList found = s.scanner->scan_system_persistence();
        ASSERT_EQ(found.size(), c.found ? 1u : 0u) << names_of(found).size();
        if (found.empty()) continue;
        const PurgeOutcome purge = s.scanner->purge(found);
        ASSERT_EQ(purge.items.size(), 1u);
        EXPECT_EQ(purge.items[0].status, purge_status::kRemoved) << purge.items[0].line;
        EXPECT_EQ(s.start(), "4");
        EXPECT_EQ(fs::exists(s.volume / "Users/kim/AppData/Local/Ok/ok.exe"), !c.moved);
        if (!c.moved) {
            EXPECT_NE(purge.items[0].line.find("실행 파일은 격리하지 못했습니다"), std::string::npos)
                << purge.items[0].line;
        }
        // Nothing else on the volume moved.
        EXPECT_TRUE(fs::exists(s.volume / "Windows/System32/svchost.exe"));
        EXPECT_TRUE(fs::exists(s.volume / "Users/kim/NTUSER.DAT"));
        EXPECT_TRUE(fs::is_directory(s.volume / "Users/kim/AppData/Local/Dir"));
    }
}

// A service whose program cannot be put back (something else is in its
// place now) stays disabled: that something would run at the next start.
TEST(SystemPersistence, AServiceWhoseProgramCannotGoBackStaysDisabled) {
    OneService s("C:\\Users\\kim\\AppData\\Local\\Ok\\ok.exe");
    const ThreatList found = s.scanner->scan_system_persistence();
    ASSERT_EQ(found.size(), 1u);
    const PurgeOutcome purge = s.scanner->purge(found);
    ASSERT_EQ(purge.items[0].status, purge_status::kRemoved) << purge.items[0].line;
    std::ofstream(s.volume / "Users/kim/AppData/Local/Ok/ok.exe", std::ios::binary) << "MZ dropped since";
    const auto restored = s.scanner->restore_items(purge.restore_point_path);
    EXPECT_EQ(restored.restored, 0) << ::testing::PrintToString(restored.lines);
    EXPECT_EQ(s.start(), "4") << ::testing::PrintToString(restored.lines);
    ASSERT_EQ(restored.lines.size(), 1u) << ::testing::PrintToString(restored.lines);
    EXPECT_NE(restored.lines[0].find("the service stays disabled"), std::string::npos) << restored.lines[0];
    // Once the place is free again, a retry puts back both.
    fs::remove(s.volume / "Users/kim/AppData/Local/Ok/ok.exe");
    const auto retried = s.scanner->restore_items(purge.restore_point_path);
    EXPECT_EQ(retried.restored, 1) << ::testing::PrintToString(retried.lines);
    EXPECT_EQ(s.start(), "2");
    std::ifstream back(s.volume / "Users/kim/AppData/Local/Ok/ok.exe", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), "MZ ad service");
}

// A set value of a restore point may only be the one its finding's kind
// sets: an AppInit item edited to name the Winlogon shell, or another
// service's Start, refuses the whole restore before anything changes.
TEST(SystemPersistence, AnEditedSetValueRefusesTheWholeRestore) {
    const auto load = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return text::parse_json_strict(std::string(std::istreambuf_iterator<char>(in), {}));
    };
    struct Edit {
        const char* what;
        const char* category;
        const char* key;
        const char* value;
    };
    const Edit edits[] = {
        {"AppInit to the Winlogon shell", category::kAppInitDll,
         "Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", "Shell"},
        {"AppInit to another service's Start", category::kAppInitDll, "SYSTEM\\CurrentControlSet\\Services\\GoodSvc",
         "Start"},
        {"a service to the Winlogon shell", category::kSystemService,
         "Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", "Shell"},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.what);
        Volume v;
        auto platform = std::make_shared<ProgramFolderPlatform>(volume_config(v.volume), v.program);
        AdwareScanner scanner([](const std::string&) {}, platform);
        const PurgeOutcome purge = scanner.purge(scanner.scan_system_persistence());
        ASSERT_FALSE(purge.restore_point_path.empty());
        const auto path = scanner.own_native(purge.restore_point_path);
        Json doc = load(path.string());
        bool edited = false;
        for (auto& item : doc["items"])
            if (!edited && item.value("category", "") == edit.category && item.value("kind", "") == "registry_set") {
                item["key"] = edit.key;
                item["value"] = edit.value;
                edited = true;
            }
        ASSERT_TRUE(edited);
        text::replace_file_contents(path, text::write_json(doc));
        const auto before = fingerprint(v.volume);
        const auto restored = scanner.restore_items(purge.restore_point_path);
        EXPECT_EQ(restored.restored, 0);
        ASSERT_FALSE(restored.lines.empty());
        EXPECT_NE(restored.lines.back().find("복원 지점이 손상되었거나"), std::string::npos)
            << ::testing::PrintToString(restored.lines);
        EXPECT_TRUE(fingerprint(v.volume) == before);
    }
}

// Winlogon reads its values as lists of programs: the shipped one written
// with blanks, quotes or an extra comma runs the same one program and is no
// finding; another program in the list is.
TEST(SystemPersistence, WinlogonDefaultsWrittenOtherwiseAreNoFindings) {
    struct Case {
        const char* value;
        const char* data;
        bool finding;
    };
    const Case cases[] = {
        {"Userinit", "C:\\Windows\\system32\\userinit.exe,", false},
        {"Userinit", "C:\\Windows\\system32\\userinit.exe ,", false},
        {"Userinit", "C:\\Windows\\system32\\userinit.exe,,", false},
        {"Userinit", "\"C:\\Windows\\system32\\userinit.exe\",", false},
        {"Userinit", "C:\\Windows\\system32\\userinit.exe\t,", false},
        {"Userinit", "userinit.exe", false},
        {"Userinit", "%SystemRoot%\\system32\\userinit.exe,", false},
        {"Userinit", "C:\\Windows\\system32\\userinit.exe,C:\\ProgramData\\u\\u.exe", true},
        {"Userinit", "C:\\Windows\\system32\\userinit.exe, \"C:\\ProgramData\\u\\u.exe\"", true},
        {"Shell", "explorer.exe", false},
        {"Shell", "\"explorer.exe\"", false},
        {"Shell", "explorer.exe,", false},
        {"Shell", "C:\\Windows\\explorer.exe", false},
        {"Shell", "explorer.exe, C:\\ProgramData\\sh\\shell.exe", true},
        {"Shell", "C:\\ProgramData\\sh\\explorer.exe", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " = " + c.data);
        OneService s("C:\\Windows\\System32\\svchost.exe -k netsvcs");
        hive::set_values(s.volume / "Windows/System32/config/SOFTWARE",
                         "Microsoft\\Windows NT\\CurrentVersion\\Winlogon",
                         {{c.value, kRegSz, hive::string_data(c.data)}});
        int winlogon = 0;
        for (const auto& t : s.scanner->scan_system_persistence()) winlogon += t.category == category::kWinlogonHijack;
        EXPECT_EQ(winlogon, c.finding ? 1 : 0);
    }
}

// A repository of many records, each class name also standing many times
// inside other text: every record is found once, and the reading grows
// with the file, not with its square (it took 48 s on 6 MB before).
TEST(WmiRepository, ManyRecordsAmongManyLookalikesAreEachFoundOnce) {
    using namespace std::string_literals;
    std::string bytes;
    const int n = 100000;
    for (int i = 0; i < n; ++i) bytes += "\0CommandLineEventConsumer\0c"s + std::to_string(i) + "\0run c:\\x.exe\0"s;
    for (int i = 0; i < n; ++i) bytes += "XActiveScriptEventConsumerX";
    const auto started = std::chrono::steady_clock::now();
    const auto consumers = wmi::find_consumers(bytes);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));  // watchdog, not a speed test
    ASSERT_EQ(consumers.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(consumers.front().name, "c0");
    EXPECT_EQ(consumers.back().name, "c" + std::to_string(n - 1));
}
