// The PowerShell bridge, shell folders, drives and browser profiles.

#include "platform/PowerShell.h"
#include "support/EngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace orvane;
using namespace orvane::testing;

namespace {

std::function<ProcessOutput(const std::string&)> answer(int exit_code, std::string out) {
    return [=](const std::string&) { return ProcessOutput{true, {}, exit_code, out}; };
}

}  // namespace

TEST(PowerShellBridge, PrefixesTheScriptWithTheUtf8Settings) {
    EngineFixture f;
    f.fake->powershell = answer(0, "1");
    f.scanner().run_powershell_json("Get-Thing | ConvertTo-Json");
    ASSERT_EQ(f.fake->scripts().size(), 1u);
    EXPECT_EQ(f.fake->scripts()[0],
              "$OutputEncoding = [System.Text.Encoding]::UTF8; [Console]::OutputEncoding = "
              "[System.Text.Encoding]::UTF8; Get-Thing | ConvertTo-Json");
    EXPECT_EQ(powershell_arguments("X"), (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy",
                                                                   "Bypass", "-Command", "X"}));
}

TEST(PowerShellBridge, TurnsOutputIntoJsonOrAbsent) {
    struct Case {
        const char* name;
        ProcessOutput out;
        std::optional<Json> expected;
        const char* log_prefix;  // nullptr: nothing logged
    };
    const Case cases[] = {
        {"one object stays an object", {true, {}, 0, "{\"TaskName\": \"a\"}\r\n"}, Json{{"TaskName", "a"}}, nullptr},
        {"an array", {true, {}, 0, "[1,2]"}, Json::array({1, 2}), nullptr},
        {"nothing printed", {true, {}, 0, ""}, std::nullopt, nullptr},
        {"only blanks and line breaks", {true, {}, 0, " \r\n\n "}, std::nullopt, nullptr},
        {"script error", {true, {}, 1, "{\"a\": 1}"}, std::nullopt, nullptr},
        {"cannot start",
         {false, "[WinError 2] not found", -1, ""},
         std::nullopt,
         "PowerShell 실행 중 오류 발생: [WinError 2] not found"},
        {"not json", {true, {}, 0, "Access denied"}, std::nullopt, "PowerShell 실행 중 오류 발생: "},
        {"korean survives", {true, {}, 0, "{\"Name\": \"바탕화면.lnk\"}"}, Json{{"Name", "바탕화면.lnk"}}, nullptr},
        {"bad bytes become U+FFFD", {true, {}, 0, "\"a\xff\""}, Json("a\uFFFD"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineFixture f;
        f.fake->powershell = [&](const std::string&) { return c.out; };
        const auto got = f.scanner().run_powershell_json("x");
        EXPECT_EQ(got, c.expected);
        const auto logs = f.logs();
        if (c.log_prefix) {
            ASSERT_EQ(logs.size(), 1u);
            EXPECT_EQ(logs[0].rfind(c.log_prefix, 0), 0u) << logs[0];
        } else {
            EXPECT_TRUE(logs.empty());
        }
    }
}

TEST(ShellFolder, ExpandsSetVariablesAndKeepsTheRest) {
    const std::string key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    EngineFixture f;
    f.fake->env = {{"APPDATA", "C:\\Users\\kim\\AppData\\Roaming"}, {"USERPROFILE", "C:\\Users\\kim"}};
    f.fake->registry[key] = {
        {"Startup", kRegExpandSz, "%APPDATA%\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
        {"Desktop", kRegExpandSz, "%USERPROFILE%\\Desktop"},
        {"Odd", kRegSz, "%NOPE%\\x\\%USERPROFILE%\\%"},
        {"Number", kRegDword, "1"},
    };
    auto& s = f.scanner();
    EXPECT_EQ(s.get_shell_folder("Startup"),
              "C:\\Users\\kim\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup");
    EXPECT_EQ(s.get_shell_folder("Desktop"), "C:\\Users\\kim\\Desktop");
    EXPECT_EQ(s.get_shell_folder("Odd"), "%NOPE%\\x\\C:\\Users\\kim\\%");
    EXPECT_EQ(s.get_shell_folder("Number"), "");
    EXPECT_EQ(s.get_shell_folder("Missing"), "");
    f.fake->registry.clear();
    EXPECT_EQ(s.get_shell_folder("Startup"), "");
    EXPECT_TRUE(f.logs().empty());
}

TEST(Drives, SkipsDrivesWithoutMediumAndTrimsLabels) {
    EngineFixture f;
    f.fake->drive_mask = (1u << 2) | (1u << 3) | (1u << 4);
    f.fake->accessible = {{"C:\\", true}, {"D:\\", false}, {"E:\\", true}};
    f.fake->drive_types = {{"C:\\", 3}, {"D:\\", 5}, {"E:\\", 2}};
    f.fake->labels = {{"E:\\", "  BACKUP  "}};
    const auto drives = f.scanner().get_detailed_drives();
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].path, "C:\\");
    EXPECT_EQ(drives[0].letter, "C:");
    EXPECT_EQ(drives[0].type, "local");
    EXPECT_EQ(drives[0].type_ko, "로컬 디스크");
    EXPECT_EQ(drives[1].path, "E:\\");
    EXPECT_EQ(drives[1].type, "external");
    EXPECT_EQ(drives[1].type_en, "External Drive");
    EXPECT_EQ(drives[1].label, "BACKUP");
    EXPECT_EQ(f.scanner().get_available_drives(), (DriveList{"C:\\", "E:\\"}));
}

TEST(Drives, MapsEveryKindCode) {
    struct Case {
        unsigned code;
        const char *type, *ko, *en;
    };
    const Case cases[] = {{2, "external", "외장 드라이브", "External Drive"},
                          {3, "local", "로컬 디스크", "Local Disk"},
                          {4, "network", "네트워크 드라이브", "Network Drive"},
                          {5, "other", "드라이브", "Drive"},
                          {6, "other", "드라이브", "Drive"},
                          {0, "other", "드라이브", "Drive"}};
    for (const auto& c : cases) {
        EngineFixture f;
        f.fake->drive_mask = 1u << 25;
        f.fake->accessible = {{"Z:\\", true}};
        f.fake->drive_types = {{"Z:\\", c.code}};
        const auto d = f.scanner().get_detailed_drives();
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].type, c.type) << c.code;
        EXPECT_EQ(d[0].type_ko, c.ko);
        EXPECT_EQ(d[0].type_en, c.en);
    }
}

TEST(Drives, FallsBackWhenTheDriveFunctionsAreMissing) {
    EngineFixture f;
    f.fake->drive_mask.reset();
    f.fake->accessible = {{"C:\\", true}, {"F:\\", true}};
    const auto d = f.scanner().get_detailed_drives();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].path, "C:\\");
    EXPECT_EQ(d[0].type, "local");
    EXPECT_EQ(d[1].path, "F:\\");
    EXPECT_EQ(d[1].type, "external");
    EXPECT_EQ(d[1].label, "");
}

TEST(Drives, NeverReturnsAnEmptyList) {
    EngineFixture f;
    f.fake->drive_mask = 0;
    const auto d = f.scanner().get_detailed_drives();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].path, "C:\\");
    EXPECT_EQ(d[0].letter, "C:");
    EXPECT_EQ(d[0].type, "local");
    EXPECT_EQ(d[0].type_en, "Local Disk");
}

TEST(Drives, AFailureMidWalkLogsAndKeepsWhatWasMade) {
    EngineFixture f;
    f.fake->drive_mask = (1u << 2) | (1u << 3) | (1u << 4);
    f.fake->accessible = {{"C:\\", true}, {"D:\\", true}, {"E:\\", true}};
    f.fake->drive_types = {{"C:\\", 3}, {"E:\\", 3}};
    f.fake->failing_roots = {"D:\\"};
    const auto d = f.scanner().get_detailed_drives();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].path, "C:\\");
    EXPECT_EQ(f.logs(), std::vector<std::string>{"⚠️ 드라이브 상세 스캔 중 오류: device not ready"});
}

TEST(BrowserProfiles, OnlyDefaultAndNumberedProfilesInBrowserOrder) {
    EngineFixture f;
    f.fake->env = {{"LOCALAPPDATA", "C:\\Users\\kim\\AppData\\Local"}};
    const std::string local = "C:\\Users\\kim\\AppData\\Local\\";
    for (const char* dir :
         {"Default", "Profile 2", "System Profile", "Guest Profile", "Crashpad", "profile 3", "Profile1"})
        std::filesystem::create_directories(f.on_c(local + "Google\\Chrome\\User Data\\" + dir));
    write_file(f.on_c(local + "Google\\Chrome\\User Data\\Profile 9"), "a file, not a folder");
    std::filesystem::create_directories(f.on_c(local + "Naver\\Naver Whale\\User Data\\Default"));
    std::filesystem::create_directories(f.on_c(local + "BraveSoftware\\Brave-Browser\\User Data\\Profile 1"));

    const auto profiles = f.scanner().get_browser_profiles();
    std::vector<std::string> seen;
    for (const auto& p : profiles) seen.push_back(p.type + ":" + p.profile_name);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], "Whale:Default");
    std::vector<std::string> chrome(seen.begin() + 1, seen.begin() + 3);
    std::sort(chrome.begin(), chrome.end());
    EXPECT_EQ(chrome, (std::vector<std::string>{"Chrome:Default", "Chrome:Profile 2"}));
    EXPECT_EQ(seen[3], "Brave:Profile 1");

    const auto& whale = profiles[0];
    EXPECT_EQ(whale.browser, "Naver Whale");
    EXPECT_EQ(whale.profile_path, local + "Naver\\Naver Whale\\User Data\\Default");
    EXPECT_EQ(whale.extensions_path, whale.profile_path + "\\Extensions");
    EXPECT_EQ(whale.preferences_path, whale.profile_path + "\\Preferences");
    EXPECT_EQ(profiles[3].browser, "Brave Browser");
}

TEST(BrowserProfiles, NoLocalAppDataFindsNothingUsually) {
    EngineFixture f;
    EXPECT_TRUE(f.scanner().get_browser_profiles().empty());
    EXPECT_TRUE(f.logs().empty());
}
