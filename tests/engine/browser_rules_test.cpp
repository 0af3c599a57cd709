// What else brings ads back through a browser: launchers that load an
// extension from the command line, a known id on a flagged extension, a
// site the user blocked after the scan, and settings that allow every site
// to send notifications (the profile's default and the browser policies).

#include "support/EngineFixture.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace orvane;
using namespace orvane::testing;

namespace {

const std::string kUserData = "C:\\Users\\kim\\AppData\\Local\\Google\\Chrome\\User Data";
const std::string kPrefs = kUserData + "\\Default\\Preferences";
const std::string kStartup = "C:\\Users\\kim\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// A Startup-folder shortcut that starts the browser with an extension to
// load; the reason comes after the ones that were there before it.
TEST(Launchers, StartupShortcutsThatLoadAnExtension) {
    const struct {
        const char* args;
        std::vector<std::string> reasons;
    } cases[] = {
        {"--load-extension=C:\\Deal", {"시작 폴더 바로가기 내 명령줄 확장 프로그램(--load-extension) 로드 인자"}},
        {"-load-extension=C:\\Deal", {"시작 폴더 바로가기 내 명령줄 확장 프로그램(--load-extension) 로드 인자"}},
        {"https://ads.example -load-extension=C:\\Deal",
         {"시작 폴더 바로가기 내 광고 URL/about:blank 변조",
          "시작 폴더 바로가기 내 명령줄 확장 프로그램(--load-extension) 로드 인자"}},
        {"--profile-directory=Default", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EngineFixture f;
        f.fake->env = {{"APPDATA", "C:\\Users\\kim\\AppData\\Roaming"}, {"ProgramData", "C:\\ProgramData"}};
        f.fake->registry["HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"] = {
            {"Startup", kRegExpandSz, "%APPDATA%\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"}};
        write_file(f.on_c(kStartup + "\\Chrome.lnk"), "L");
        const Json link = {{"TargetPath", "C:\\Chrome\\chrome.exe"}, {"Arguments", c.args}};
        f.fake->powershell = [link](const std::string&) { return ProcessOutput{true, {}, 0, link.dump()}; };
        const auto found = f.scanner().scan_startup_folder();
        ASSERT_EQ(found.size(), c.reasons.empty() ? 0u : 1u);
        if (c.reasons.empty()) continue;
        std::string joined;
        for (const auto& r : c.reasons) joined += (joined.empty() ? "" : ", ") + r;
        EXPECT_EQ(found[0].reason, joined);
    }
}

// A known id proves nothing once the extension's content is flagged: the
// policy that force-installs it is reported and removed with it.
TEST(KnownGoodIds, FlaggedContentOutweighsAKnownId) {
    EngineFixture f;
    f.use_user_env();
    const std::string known = "ghbmnnjooekpmoecnnnilnnbdlolhkhi";
    write_file(f.on_c(kUserData + "\\Default\\Extensions\\" + known + "\\1.0_0\\bg.js"), "eval(atob('x'))");
    const std::string chrome = "Software\\Policies\\Google\\Chrome";
    f.fake->registry["HKLM\\" + chrome + "\\ExtensionInstallForcelist"] = {
        {"1", kRegSz, known + ";https://clients2.google.com/service/update2/crx"}};
    f.fake->registry["HKLM\\" + chrome] = {
        {"ExtensionSettings", kRegSz, R"({")" + known + R"(": {"installation_mode": "force_installed"}})"}};
    const auto found = f.scanner().scan_browser_extensions();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[1].name, "[Google Chrome] 확장 프로그램 강제 설치 정책: " + known);
    EXPECT_EQ(found[1].risk_level, "High");
    EXPECT_EQ(found[2].raw_data["json_member"], known);
    EXPECT_EQ(found[2].risk_level, "High");
    // The folder and the forcelist value; an ExtensionSettings member is
    // written back as UTF-16 registry text, which only the real hives of the
    // offline tests hold.
    const PurgeOutcome out = f.scanner().purge({found[0], found[1]});
    for (const auto& r : out.items) EXPECT_EQ(r.status, purge_status::kRemoved) << r.line;
    EXPECT_FALSE(f.fake->read_registry_value(RegRoot::LocalMachine, chrome + "\\ExtensionInstallForcelist", "1"));

    // Unflagged, the same known id is left alone.
    EngineFixture clean;
    clean.use_user_env();
    write_file(clean.on_c(kUserData + "\\Default\\Extensions\\" + known + "\\1.0_0\\bg.js"), "var x;");
    clean.fake->registry = f.fake->registry;
    clean.fake->registry["HKLM\\" + chrome + "\\ExtensionInstallForcelist"] = {
        {"1", kRegSz, known + ";https://clients2.google.com/service/update2/crx"}};
    EXPECT_TRUE(clean.scanner().scan_browser_extensions().empty());
}

// The purge reads the profile again when it comes to the item: an entry the
// user changed to blocked after the scan stays (without it the site would
// ask again), and the item is reported as left alone, not removed.
TEST(NotificationPurge, AUsersBlockMadeAfterTheScanStays) {
    EngineFixture f;
    f.use_user_env();
    Json n = Json::object();
    n["https://push.example:443,*"] = {{"setting", 1}};
    n["https://other.example:443,*"] = {{"setting", 1}};
    write_file(f.on_c(kPrefs),
               Json{{"profile", {{"content_settings", {{"exceptions", {{"notifications", n}}}}}}}}.dump());
    const auto found = f.scanner().scan_browser_notifications();
    ASSERT_EQ(found.size(), 2u);
    n["https://push.example:443,*"]["setting"] = 2;  // what the browser writes when the user blocks it
    const std::string blocked =
        Json{{"profile", {{"content_settings", {{"exceptions", {{"notifications", n}}}}}}}}.dump();
    write_file(f.on_c(kPrefs), blocked);
    const PurgeOutcome out = f.scanner().purge(found);
    ASSERT_EQ(out.items.size(), 2u);
    EXPECT_EQ(out.items[0].status, purge_status::kSkipped) << out.items[0].line;
    EXPECT_EQ(out.items[1].status, purge_status::kRemoved) << out.items[1].line;
    EXPECT_EQ(out.items[1].line,
              "[성공] [Google Chrome / Default] 브라우저 웹 푸시 알림 차단 완료: https://other.example:443,*");
    const Json after = text::parse_json_strict(read_all(f.on_c(kPrefs)));
    EXPECT_EQ(after["profile"]["content_settings"]["exceptions"]["notifications"],
              Json({{"https://push.example:443,*", {{"setting", 2}}}}));
}

// Allow-all in the profile: reported, reset (the browser asks again) and put
// back byte for byte by the restore; a default that asks or blocks is no finding.
TEST(NotificationPurge, TheAllowAllDefaultIsResetAndRestored) {
    for (const int setting : {1, 2, 3}) {
        SCOPED_TRACE(setting);
        EngineFixture f;
        f.use_user_env();
        const std::string text = R"({"profile":{"default_content_setting_values":{"cookies":1,"notifications":)" +
                                 std::to_string(setting) + R"(,"popups":2},"name":"Kim"}})";
        write_file(f.on_c(kPrefs), text);
        const auto found = f.scanner().scan_browser_notifications();
        ASSERT_EQ(found.size(), setting == 1 ? 1u : 0u);
        if (setting != 1) continue;
        EXPECT_EQ(found[0].raw_data["default_setting"], true);
        const PurgeOutcome out = f.scanner().purge(found);
        EXPECT_EQ(out.items[0].status, purge_status::kRemoved) << out.items[0].line;
        EXPECT_EQ(read_all(f.on_c(kPrefs)),
                  R"({"profile":{"default_content_setting_values":{"cookies":1,"popups":2},"name":"Kim"}})");
        EXPECT_TRUE(f.scanner().scan_browser_notifications().empty());
        const auto back = f.scanner().restore_items(out.restore_point_path);
        EXPECT_EQ(back.restored, 1) << ::testing::PrintToString(back.lines);
        EXPECT_EQ(read_all(f.on_c(kPrefs)), text);
    }
}

// The default is read again when the purge comes to it: one the user turned
// to block or ask after the scan (the browser closed for the purge writes
// it) stays and is reported as left alone; one gone since is already gone.
TEST(NotificationPurge, AnAllowAllDefaultTheUserChangedAfterTheScanStays) {
    const struct {
        const char* now;
        const char* status;
        const char* line;
    } cases[] = {
        {R"({"profile":{"default_content_setting_values":{"notifications":2}}})", purge_status::kSkipped,
         "[안내] 사용자가 알림 기본 설정을 바꾸어 (모든 사이트 허용 아님) 그대로 두었습니다: "},
        {R"({"profile":{"default_content_setting_values":{"notifications":3}}})", purge_status::kSkipped,
         "[안내] 사용자가 알림 기본 설정을 바꾸어 (모든 사이트 허용 아님) 그대로 두었습니다: "},
        {R"({"profile":{"default_content_setting_values":{}}})", purge_status::kAlreadyGone,
         "[성공] 이미 제거되어 있습니다 (검사 후 사라짐): "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now);
        EngineFixture f;
        f.use_user_env();
        write_file(f.on_c(kPrefs), R"({"profile":{"default_content_setting_values":{"notifications":1}}})");
        const auto found = f.scanner().scan_browser_notifications();
        ASSERT_EQ(found.size(), 1u);
        write_file(f.on_c(kPrefs), c.now);
        const PurgeOutcome out = f.scanner().purge(found);
        ASSERT_EQ(out.items.size(), 1u);
        EXPECT_EQ(out.removed, 0);
        EXPECT_EQ(out.items[0].status, c.status);
        EXPECT_EQ(out.items[0].line, std::string(c.line) + found[0].name);
        EXPECT_EQ(read_all(f.on_c(kPrefs)), c.now);
    }
}

// The policies that allow notifications for every site or for listed ones,
// under each browser's policy key: each value is reported, removed and
// kept in the restore point; a known site in the list and a blocking default stay.
TEST(NotificationPolicies, AllowAllAndAllowedSitesAreRemovedRestorably) {
    EngineFixture f;
    f.use_user_env();
    const std::string chrome = "Software\\Policies\\Google\\Chrome";
    const std::string edge = "Software\\Policies\\Microsoft\\Edge";
    f.fake->registry["HKLM\\" + chrome] = {{"DefaultNotificationsSetting", kRegDword, "1"}};
    f.fake->registry["HKCU\\" + edge] = {{"DefaultNotificationsSetting", kRegDword, "2"}};
    f.fake->registry["HKCU\\" + edge + "\\NotificationsAllowedForUrls"] = {
        {"1", kRegSz, "https://push-alerts.example"}, {"2", kRegSz, "https://www.naver.com"}, {"3", kRegSz, "*"}};
    const auto found = f.scanner().scan_browser_notifications();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].name, "[Google Chrome] 정책으로 모든 사이트의 알림 허용");
    EXPECT_EQ(found[0].category, "Registry Startup");
    EXPECT_EQ(found[1].raw_data["value_name"], "1");
    EXPECT_EQ(found[2].raw_data["value_name"], "3");
    const PurgeOutcome out = f.scanner().purge(found);
    for (const auto& r : out.items) EXPECT_EQ(r.status, purge_status::kRemoved) << r.line;
    EXPECT_FALSE(f.fake->read_registry_value(RegRoot::LocalMachine, chrome, "DefaultNotificationsSetting"));
    EXPECT_TRUE(f.fake->read_registry_value(RegRoot::CurrentUser, edge, "DefaultNotificationsSetting"));
    EXPECT_TRUE(f.fake->read_registry_value(RegRoot::CurrentUser, edge + "\\NotificationsAllowedForUrls", "2"));
    EXPECT_TRUE(f.scanner().scan_browser_notifications().empty());
    // What the restore writes back (registry values go back through the
    // platform's own restore, tested with real hives): each value's type
    // and bytes, and each item marked removed.
    const auto points = f.scanner().list_restore_points();
    ASSERT_EQ(points.size(), 1u);
    for (const auto& item : points[0].items) EXPECT_EQ(item.state, "removed") << item.name;
    const Json point = text::parse_json_strict(read_all(f.scanner().own_native(out.restore_point_path)));
    EXPECT_EQ(point["items"][0]["kind"], "registry");
    EXPECT_EQ(point["items"][0]["value"], "DefaultNotificationsSetting");
    EXPECT_EQ(point["items"][0]["type"], kRegDword);
}
