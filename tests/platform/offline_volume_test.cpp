// The engine on a Windows volume written by the volume builder: detectors
// read real hives, task files and links through the offline backend, and
// removals change those files for real.

#include "AdwareScanner.h"
#include "detectors/scripts.h"
#include "platform/PowerShell.h"
#include "platform/offline/Hive.h"
#include "platform/offline/OfflinePlatform.h"
#include "platform/offline/OfflinePowerShell.h"
#include "platform/offline/ShellLink.h"
#include "support/TempDir.h"
#include "text/Files.h"
#include "volume/VolumeBuilder.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::testing;

namespace {

const std::string kStartup = "C:\\Users\\kim\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
const std::string kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

struct VolumeFixture {
    explicit VolumeFixture(const Json& description) {
        volume::build(description, tmp.path());
        OfflineConfig c;
        c.volume = tmp.path();
        c.user = "kim";
        platform = std::make_shared<OfflinePlatform>(c);
        scanner = std::make_unique<AdwareScanner>([this](const std::string& m) { logs.push_back(m); }, platform);
    }
    ProcessOutput ps(const std::string& script) { return platform->run_powershell(kPowerShellPrefix + script); }
    std::filesystem::path path(const std::string& windows) { return platform->to_native(windows); }

    TempDir tmp;
    std::shared_ptr<OfflinePlatform> platform;
    std::unique_ptr<AdwareScanner> scanner;
    std::vector<std::string> logs;
};

Json link(const std::string& path, const std::string& target, const std::string& args) {
    return Json{{"path", path}, {"target", target}, {"arguments", args}};
}

}  // namespace

TEST(OfflineVolume, RunKeysAndTasksComeFromTheVolume) {
    VolumeFixture f(
        Json{{"registry",
              {{"HKCU\\" + kRun, {{"Pop", "cmd.exe /c start https://x"}, {"Clean", "C:\\Program Files\\a.exe"}}},
               {"HKLM\\" + kRun, {{"Machine", {{"type", "REG_EXPAND_SZ"}, {"data", "%TEMP%\\m.exe"}}}}}}},
             {"tasks",
              Json::array(
                  {Json{{"name", "AdPop"}, {"path", "\\Ads\\"}, {"command", "mshta.exe"}, {"arguments", "https://y"}},
                   Json{{"name", "Com"}, {"com_handler", true}}})}});
    const auto reg = f.scanner->scan_registry_run();
    ASSERT_EQ(reg.size(), 2u);
    EXPECT_EQ(reg[0].location, "HKCU\\Run\\Pop");
    EXPECT_EQ(reg[1].location, "HKLM\\Run\\Machine");
    EXPECT_EQ(reg[1].command, "%TEMP%\\m.exe");

    const auto tasks = f.scanner->scan_scheduled_tasks();
    ASSERT_EQ(tasks.size(), 1u);  // one object alone, COM handler without an action
    EXPECT_EQ(tasks[0].location, "\\Ads\\AdPop");
    EXPECT_EQ(tasks[0].command, "mshta.exe https://y");
}

TEST(OfflineVolume, HostileShortcutNamesReachTheirOwnFileOnly) {
    const std::vector<std::string> names = {"it's.lnk",      "\u2018typo\u2019 quote.lnk", "$(calc).lnk", "a;b.lnk",
                                            "new\nline.lnk", "한글 '따옴표'.lnk",          "a''b.lnk",    "[x].lnk"};
    Json links = Json::array();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string marker = "https://m" + std::to_string(i) + ".example";
        links.push_back(link(kStartup + "\\" + names[i], "C:\\x\\chrome.exe", marker));
        links.push_back(link("C:\\Users\\kim\\Desktop\\" + names[i], "C:\\x\\chrome.exe", marker));
    }
    links.push_back(link(kStartup + "\\it.lnk", "C:\\x\\tool.exe", ""));  // a decoy with a similar name
    VolumeFixture f(Json{{"links", links}});

    for (const auto& found : {f.scanner->scan_startup_folder(), f.scanner->scan_browser_shortcuts()}) {
        ASSERT_EQ(found.size(), names.size());
        for (const auto& t : found) {
            const std::string file = t.location.substr(t.location.rfind('\\') + 1);
            const auto i = std::find(names.begin(), names.end(), file) - names.begin();
            ASSERT_LT(static_cast<std::size_t>(i), names.size()) << t.location;
            EXPECT_NE(t.command.find("https://m" + std::to_string(i) + ".example"), std::string::npos) << t.command;
        }
    }
    EXPECT_TRUE(f.logs.empty());
}

TEST(OfflineVolume, ScriptsAreRecognisedWholeOrNotAtAll) {
    VolumeFixture f(Json{{"links", Json::array({link(kStartup + "\\a.lnk", "C:\\a.exe", "-x")})}});
    const std::string victim = kStartup + "\\a.lnk";
    EXPECT_EQ(f.ps(scripts::query_shortcut(victim)).exit_code, 0);
    const std::string head = scripts::kQueryShortcutHead;
    const std::string tail = scripts::kQueryShortcutTail;
    const std::string injected = head + victim + "'); Remove-Item -Recurse C:\\; ('" + tail;
    EXPECT_EQ(f.ps(injected).exit_code, 1);
    EXPECT_EQ(f.ps("Get-ChildItem C:\\ | ConvertTo-Json").exit_code, 1);
    EXPECT_EQ(f.ps(head + victim).exit_code, 1);                                          // unterminated literal
    EXPECT_EQ(f.platform->run_powershell(scripts::query_shortcut(victim)).exit_code, 1);  // no UTF-8 prefix
    EXPECT_TRUE(std::filesystem::exists(f.path(victim)));

    const auto missing = f.ps(scripts::query_shortcut(kStartup + "\\none.lnk"));  // CreateShortcut makes an empty one
    EXPECT_EQ(text::parse_json_strict(missing.stdout_bytes), (Json{{"TargetPath", ""}, {"Arguments", ""}}));
    EXPECT_EQ(f.ps(scripts::kListProcesses).stdout_bytes, "");
}

TEST(OfflinePowerShellLiteral, ReadsPowerShellQuoting) {
    struct Case {
        std::string text;  // after the opening quote
        std::optional<std::string> value;
        std::size_t end;
    };
    const Case cases[] = {
        {"abc' rest", "abc", 4},           {"it''s'", "it's", 6}, {"\u2018\u2018x\u2019\u2019'", "\u2018x\u2019", 14},
        {"a'\u2019b'", "a'b", 7},  // any two quote characters in a row stand for one
        {"unterminated", std::nullopt, 0}, {"'", "", 1},
    };
    for (const auto& c : cases) {
        const auto got = offline_ps::read_single_quoted(c.text, 0);
        ASSERT_EQ(got.has_value(), c.value.has_value()) << c.text;
        if (!got) continue;
        EXPECT_EQ(got->first, *c.value) << c.text;
        EXPECT_EQ(got->second, c.end) << c.text;
    }
}

TEST(OfflineVolume, RemovalsChangeTheRealFiles) {
    VolumeFixture f(Json{
        {"registry", {{"HKCU\\" + kRun, {{"Pop", "cmd.exe /c start https://x"}, {"Keep", "C:\\k.exe"}}}}},
        {"tasks", Json::array({Json{
                      {"name", "AdPop"}, {"path", "\\Ads\\"}, {"command", "mshta.exe"}, {"arguments", "https://y"}}})},
        {"links", Json::array({Json{{"path", "C:\\Users\\kim\\Desktop\\Chrome.lnk"},
                                    {"target", "C:\\Chrome\\chrome.exe"},
                                    {"arguments", "https://ads.example"},
                                    {"working_dir", "C:\\Chrome"}}})}});
    ThreatList all;
    for (auto& list :
         {f.scanner->scan_registry_run(), f.scanner->scan_scheduled_tasks(), f.scanner->scan_browser_shortcuts()})
        all.insert(all.end(), list.begin(), list.end());
    ASSERT_EQ(all.size(), 3u);
    const auto [count, lines] = f.scanner->clean_threats(all);
    EXPECT_EQ(count, 3) << lines.back();

    const auto values = hive::enum_values(f.tmp.path() / "Users/kim/NTUSER.DAT", kRun);
    ASSERT_TRUE(values.has_value());
    ASSERT_EQ(values->size(), 1u);
    EXPECT_EQ((*values)[0].name, "Keep");

    EXPECT_FALSE(std::filesystem::exists(f.path("C:\\Windows\\System32\\Tasks\\Ads\\AdPop")));
    const auto software = f.tmp.path() / "Windows/System32/config/SOFTWARE";
    const std::string cache = "Microsoft\\Windows NT\\CurrentVersion\\Schedule\\TaskCache\\";
    EXPECT_FALSE(hive::sub_keys(software, cache + "Tree\\Ads\\AdPop").has_value());
    EXPECT_EQ(hive::sub_keys(software, cache + "Tasks"), std::vector<std::string>{});
    EXPECT_EQ(hive::sub_keys(software, cache + "Plain"), std::vector<std::string>{});
    EXPECT_EQ(f.platform->delete_scheduled_task("\\Ads\\AdPop"), 1);

    const auto bytes = text::read_bytes(f.path("C:\\Users\\kim\\Desktop\\Chrome.lnk"));
    const auto lnk_after = lnk::parse(*bytes);
    ASSERT_TRUE(lnk_after.has_value());
    EXPECT_EQ(lnk_after->arguments, "");
    EXPECT_EQ(lnk_after->link_info_path, "C:\\Chrome\\chrome.exe");
    EXPECT_EQ(lnk_after->working_dir, "C:\\Chrome");
    EXPECT_TRUE(f.scanner->scan_browser_shortcuts().empty());
}
