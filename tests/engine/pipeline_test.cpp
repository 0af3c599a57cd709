// The finding record, the eleven-step pipeline and its drive filter.

#include "support/EngineFixture.h"

#include <gtest/gtest.h>

#include <set>

using namespace orvane;
using namespace orvane::testing;

namespace {

const std::vector<std::string> kStepLabels = {
    "작업 스케줄러(Scheduled Tasks) 검사 중...",
    "시작 프로그램 레지스트리 검사 중...",
    "시작 폴더(Startup Directory) 검사 중...",
    "브라우저 바로가기(.lnk) 변조 검사 중...",
    "웨일/크롬/엣지 확장 프로그램(Extensions) 정밀 검사 중...",
    "브라우저 웹 푸시 알림(Notifications) 권한 검사 중...",
    "브라우저 시작 페이지/검색 엔진 변조 검사 중...",
    "AppData/Temp 상주 프로세스 검사 중...",
};
const std::string kNetworkStep = "프록시/hosts 파일 네트워크 설정 변조 검사 중...";
const char* kPersistenceLabel = "시스템 상주(서비스/실행 가로채기/Winlogon/WMI) 검사 중...";
const char* kBanner = "\n⚒️ Orvane\nQuarled by Hanvoss\nKeep your PC clean. Keep the Quarle burning.\n";

// `searched` lists the drives that exist, each logged by the drive step.
std::vector<std::string> expected_logs(const std::string& drive_text, const std::vector<std::string>& searched) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < kStepLabels.size(); ++i)
        out.push_back("[" + std::to_string(i + 1) + "/11] " + kStepLabels[i]);
    out.push_back("[9/11] 선택한 드라이브 (" + drive_text + ") 정밀 수색 중...");
    for (const auto& d : searched) out.push_back("💾 [" + d + "] 드라이브 수색 중...");
    out.push_back("[10/11] " + kNetworkStep);
    out.push_back("[11/11] " + std::string(kPersistenceLabel));
    out.push_back("=== 정밀 진단 완료 (" + drive_text + "): 총 0개 의심/위협 항목 발견 ===");
    out.push_back(kBanner);
    return out;
}

}  // namespace

TEST(ThreatItem, ToDictHasExactlyTheEightKeysInOrder) {
    ThreatItem item("reg_3", category::kRegistryStartup, "[레지스트리] x", "HKCU\\Run\\x", "cmd", risk::kHigh, "이유",
                    Json{{"root_hkey", "HKCU"}, {"key_path", "k"}, {"value_name", "x"}});
    EXPECT_TRUE(item.selected);
    const Json d = item.to_dict();
    std::vector<std::string> keys;
    for (const auto& [k, v] : d.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"item_id", "category", "name", "location", "command", "risk_level",
                                              "reason", "raw_data"}));
    EXPECT_EQ(d["raw_data"]["value_name"], "x");
    EXPECT_EQ(d["category"], "Registry Startup");
    EXPECT_EQ(make_item_id("drive_autorun", 0), "drive_autorun_1");
    EXPECT_EQ(make_item_id("task", 4), "task_5");
}

TEST(ScanAll, ReportsProgressAtEveryStepThenCompletion) {
    EngineFixture f;
    std::vector<std::pair<int, std::string>> progress;
    const auto found = f.scanner().scan_all(
        DriveList{"C:\\", "D:\\"}, [&](int pct, const std::string& label) { progress.emplace_back(pct, label); });
    EXPECT_TRUE(found.empty());
    const std::vector<int> want = {0, 9, 18, 27, 36, 45, 54, 63, 72, 81, 90, 100};
    ASSERT_EQ(progress.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(progress[i].first, want[i]) << i;
    for (std::size_t i = 0; i < kStepLabels.size(); ++i) EXPECT_EQ(progress[i].second, kStepLabels[i]);
    EXPECT_EQ(progress[8].second, "선택한 드라이브 (C:\\, D:\\) 정밀 수색 중...");
    EXPECT_EQ(progress[9].second, kNetworkStep);
    EXPECT_EQ(progress[10].second, kPersistenceLabel);
    EXPECT_EQ(progress[11].second, "검사 완료!");
    EXPECT_EQ(f.logs(), expected_logs("C:\\, D:\\", {"C:\\"}));
}

TEST(ScanAll, LogsTheSameWithoutAProgressCallback) {
    EngineFixture f;
    f.scanner().scan_all(DriveList{"C:\\"});
    EXPECT_EQ(f.logs(), expected_logs("C:\\", {"C:\\"}));
}

TEST(ScanAll, EmptyDriveListShowsEmptyParentheses) {
    EngineFixture f;
    f.scanner().scan_all(DriveList{});
    EXPECT_EQ(f.logs(), expected_logs("", {}));
}

TEST(ScanAll, AbsentDrivesMeansEveryAvailableDrive) {
    EngineFixture f;
    f.fake->drive_mask = (1u << 2) | (1u << 4);
    f.fake->accessible = {{"C:\\", true}, {"E:\\", true}};
    f.fake->drive_types = {{"C:\\", 3}, {"E:\\", 2}};
    f.scanner().scan_all();
    EXPECT_EQ(f.logs(), expected_logs("C:\\, E:\\", {"C:\\"}));
}

TEST(DriveFilter, FollowsTheFullPathRuleWithCAsCurrentDrive) {
    struct Case {
        const char* path;
        DriveList drives;
        bool expected;
    };
    const DriveList only_c{"C:\\"};
    const DriveList only_d{"D:\\"};
    const Case cases[] = {
        {"C:\\anything", {}, true},
        {"", only_d, true},
        {"C:\\Users\\u\\AppData\\Local\\Temp\\x.exe", only_d, false},
        {"D:\\Tools\\app.exe", only_d, true},
        {"d:\\tools\\app.exe", only_d, true},
        {"D:/Tools/app.exe", only_d, true},
        {"\"D:\\Tools\\app.exe\" --silent", only_c, true},  // quoted: resolves to the current folder
        {"\"D:\\Tools\\app.exe\" --silent", only_d, false},
        {"%APPDATA%\\evil.exe", only_c, false},  // no colon, no drive
        {"HKCU\\Run\\Updater", only_c, false},
        {"\\Microsoft\\Windows\\Task", only_c, false},
        {"https://ad.example.com/pop", only_c, true},
        {"%windir%\\system32\\cmd.exe /c start http://x", only_c, true},
        {"c:\\windows\\x.exe", only_c, true},
        {"C:\\x.exe", DriveList{"D:\\", "c:\\"}, true},
        {"\\\\server\\share\\x.exe", only_c, false},
    };
    EngineFixture f;
    for (const auto& c : cases) EXPECT_EQ(f.scanner().is_path_in_drives(c.path, c.drives), c.expected) << c.path;
}

TEST(DriveFilter, UsesTheCurrentDirectoryOfThePlatform) {
    EngineFixture f;
    f.fake->cwd = "D:\\work";
    EXPECT_TRUE(f.scanner().is_path_in_drives("\"C:\\x.exe\"", {"D:\\"}));
    EXPECT_FALSE(f.scanner().is_path_in_drives("\"C:\\x.exe\"", {"C:\\"}));
}

TEST(ScanAll, KeepsFindingsOnTheSelectedDrivesInStepOrder) {
    auto setup = [](EngineFixture& f) {
        f.fake->registry["HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"] = {
            {"TempC", kRegSz, "C:\\Users\\kim\\AppData\\Local\\Temp\\x.exe"},
            {"ToolD", kRegSz, "d:\\Tools\\app.exe https://x"},
            {"Quoted", kRegSz, "\"D:\\Tools\\app.exe\" https://y"},
            {"EnvOnly", kRegSz, "%APPDATA%\\x\\run.exe"},
        };
        f.fake->powershell = [](const std::string& command) {
            if (command.find("Get-ScheduledTask") == std::string::npos) return ProcessOutput{true, {}, 1, {}};
            return ProcessOutput{
                true,
                {},
                0,
                R"({"TaskName": "T", "TaskPath": "\\", "Actions": {"Execute": "mshta.exe", "Arguments": "https://z"}})"};
        };
    };
    struct Case {
        DriveList drives;
        std::vector<std::string> names;
    };
    // EnvOnly names the user's drive only through %APPDATA%: it is judged
    // by the scanned system's own value of it, on C:. The task names no file
    // (mshta.exe and an address), so no drive choice drops it.
    const Case cases[] = {
        {{"D:\\"}, {"작업 스케줄러: T", "레지스트리: ToolD"}},
        {{"C:\\"}, {"작업 스케줄러: T", "레지스트리: TempC", "레지스트리: Quoted", "레지스트리: EnvOnly"}},
        {{},
         {"작업 스케줄러: T", "레지스트리: TempC", "레지스트리: ToolD", "레지스트리: Quoted", "레지스트리: EnvOnly"}},
    };
    for (const auto& c : cases) {
        EngineFixture f;
        setup(f);
        f.fake->env["APPDATA"] = "C:\\Users\\kim\\AppData\\Roaming";
        const auto found = f.scanner().scan_all(c.drives);
        std::vector<std::string> names;
        std::set<std::string> ids;
        for (const auto& t : found) {
            names.push_back(t.name);
            ids.insert(t.item_id);
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(ids.size(), found.size());
        const auto logs = f.logs();
        ASSERT_GE(logs.size(), 2u);
        EXPECT_NE(logs[logs.size() - 2].find("총 " + std::to_string(found.size()) + "개"), std::string::npos);
    }
}

// Explorer runs a program from inside a zip in a folder of the temporary
// folder, without the files beside it; backups kept there may vanish.
TEST(ProgramFolder, AZipViewOrABareCopyInTempIsNoPlaceForBackups) {
    const std::string temp = "C:\\Users\\kim\\AppData\\Local\\Temp";
    const struct {
        const char* name;
        std::string exe_dir;
        bool with_resources;
        bool problem;
    } cases[] = {
        {"unpacked folder", "C:\\Orvane\\orvane-2.7.0-win64", true, false},
        {"unpacked folder without resources", "C:\\Orvane", false, false},
        {"Explorer's zip view", temp + "\\Temp1_orvane-2.7.0-win64.zip\\orvane-2.7.0-win64", false, true},
        {"zip view even with resources", temp + "\\Temp2_orvane.ZIP\\orvane", true, true},
        {"zip view in another temporary folder", "C:\\Windows\\Temp\\Temp1_o.zip\\o", true, true},
        {"bare copy in Temp", temp + "\\download", false, true},
        {"unpacked into Temp with resources", temp + "\\orvane-2.7.0-win64", true, false},
        {"Temp's name as a prefix only", temp + "Other\\orvane", false, false},
        {"a folder merely named like it", "C:\\Tools\\Temp1_notes\\orvane", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        orvane::testing::EngineFixture f;
        f.use_user_env();
        f.fake->exe_dir = c.exe_dir;
        f.fake->res_dir = c.exe_dir + "\\resources";
        if (c.with_resources) orvane::testing::write_file(f.on_c(f.fake->res_dir + "\\signatures.json"), "{}");
        const auto problem = f.scanner().program_folder_problem();
        EXPECT_EQ(problem.has_value(), c.problem) << problem.value_or("");
        if (problem) {
            EXPECT_NE(problem->find("압축을 먼저 풀고"), std::string::npos);
            EXPECT_NE(problem->find(c.exe_dir), std::string::npos);
        }
    }
}

namespace orvane {
namespace {

// The filter is for files: a finding is judged by the drive of the file it
// names (after %NAME% references are expanded with the scanned system's
// values), and kept when it names no file at all.
TEST(DriveFilter, JudgesFindingsByTheFilesTheyName) {
    struct Case {
        const char* location;
        const char* command;
        DriveList drives;
        bool kept;
    };
    const DriveList only_c{"C:\\"};
    const DriveList only_d{"D:\\"};
    const Case cases[] = {
        // A Run value of type REG_EXPAND_SZ under the user's profile.
        {"HKCU\\Run\\adhelper", "%APPDATA%\\adhelper\\adhelper.exe --tray", only_c, true},
        {"HKCU\\Run\\adhelper", "%APPDATA%\\adhelper\\adhelper.exe --tray", only_d, false},
        {"HKCU\\Run\\tmp", "\"%TEMP%\\x.exe\" /s", only_c, true},
        {"HKLM\\Run\\sys", "%SystemRoot%\\system32\\wscript.exe D:\\x.vbs", only_c, true},
        // A forcelist value holding only an extension id, a start-page policy
        // without a scheme: no file, so no drive to judge.
        {"HKLM\\Software\\Policies\\Google\\Chrome\\ExtensionInstallForcelist\\1", "abcdefghijklmnopabcdefghijklmnop",
         only_c, true},
        {"HKLM\\Software\\Policies\\Google\\Chrome\\HomepageLocation", "start.adnet.example", only_d, true},
        // An unknown variable names no drive this system knows of.
        {"HKCU\\Run\\odd", "%ADWARE_HOME%\\x.exe", only_c, true},
        {"HKCU\\Run\\bare", "adhelper.exe --tray", only_d, true},
        // Files are judged as before.
        {"C:\\Users\\kim\\Desktop\\Chrome.lnk", "C:\\Program Files\\chrome.exe https://ad", only_d, false},
        {"D:\\autorun.inf", "", only_d, true},
        {"\\\\server\\share\\x.exe", "", only_c, false},
        {"HKCU\\Run\\any", "%APPDATA%\\x.exe", {}, true},
    };
    EngineFixture f;
    f.fake->env["APPDATA"] = "C:\\Users\\kim\\AppData\\Roaming";
    f.fake->env["TEMP"] = "C:\\Users\\kim\\AppData\\Local\\Temp";
    f.fake->env["SystemRoot"] = "C:\\Windows";
    for (const auto& c : cases) {
        const ThreatItem item("reg_1", category::kRegistryStartup, "n", c.location, c.command, risk::kHigh, "r",
                              Json::object());
        EXPECT_EQ(f.scanner().is_finding_on_drives(item, c.drives), c.kept) << c.location << " | " << c.command;
    }
}

TEST(ScanAll, SearchedDrivesNarrowTheDriveStepOnly) {
    EngineFixture f;
    f.fake->env["APPDATA"] = "C:\\Users\\kim\\AppData\\Roaming";
    f.fake->registry["HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"] = {
        {"TempC", kRegSz, "C:\\Users\\kim\\AppData\\Local\\Temp\\x.exe"},
        {"EnvOnly", kRegExpandSz, "%APPDATA%\\x\\run.exe"},
    };
    struct Case {
        std::optional<DriveList> searched;
        const char* step_text;
    };
    const Case cases[] = {{DriveList{"D:\\"}, "(D:\\)"}, {DriveList{}, "()"}, {std::nullopt, "(C:\\"}};
    for (const auto& c : cases) {
        const auto found = f.scanner().scan_all(DriveList{"C:\\"}, {}, c.searched);
        std::vector<std::string> names;
        for (const auto& t : found) names.push_back(t.name);
        EXPECT_EQ(names, (std::vector<std::string>{"레지스트리: TempC", "레지스트리: EnvOnly"})) << c.step_text;
        const auto logs = f.logs();
        const bool told = std::any_of(logs.begin(), logs.end(), [&](const std::string& l) {
            return l.find("[9/11]") != std::string::npos && l.find(c.step_text) != std::string::npos;
        });
        EXPECT_TRUE(told) << c.step_text;
    }
}

}  // namespace
}  // namespace orvane
