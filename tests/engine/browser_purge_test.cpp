// Browser purges that last: nothing is changed under a running browser, and
// a line says done only when the change is on disk.

#include "detectors/BrowserInUse.h"
#include "support/EngineFixture.h"
#include "support/FakeBrowser.h"
#include "support/RunningBrowser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace orvane;
using namespace orvane::testing;

namespace {

const std::string kUserData = "C:\\Users\\kim\\AppData\\Local\\Google\\Chrome\\User Data";
const std::string kPrefs = kUserData + "\\Default\\Preferences";
const std::string kExtRoot = kUserData + "\\Default\\Extensions\\abcdefgh";

struct PurgeFixture : EngineFixture {
    PurgeFixture() {
        Json n = Json::object();
        n["https://push.example:443,*"] = Json{{"setting", 1}};
        n["https://kept.example:443,*"] = Json{{"setting", 1}};
        write_file(on_c(kPrefs),
                   Json{{"profile", {{"content_settings", {{"exceptions", {{"notifications", n}}}}}}}}.dump());
        write_file(on_c(kExtRoot + "\\1.0\\bg.js"), "about:blank");
        write_file(on_c(kExtRoot + "\\manifest.json"), R"({"name": "A", "manifest_version": 3})");
    }
    ThreatList findings() const {
        return {
            ThreatItem("notify_1", "Browser Notification", "[Google Chrome] 의심 웹 푸시 알림 허용: p", kPrefs, "c",
                       "Medium", "r",
                       Json{{"pref_path", kPrefs}, {"domain", "https://push.example:443,*"}, {"browser", "Chrome"}}),
            ThreatItem("ext_1", "Browser Extension", "[Google Chrome] 확장 프로그램: A", kExtRoot + "\\1.0", "c",
                       "High", "r", Json{{"ext_path", kExtRoot + "\\1.0"}, {"ext_root", kExtRoot}})};
    }
};

}  // namespace

TEST(BrowserInUse, TheUserDataFolderOfEachFinding) {
    EXPECT_EQ(detect::user_data_of_preferences(kPrefs), kUserData);
    EXPECT_EQ(detect::user_data_of_extension_root(kExtRoot), kUserData);
}

// On Windows whatever holds a profile's lockfile is asked to close only when
// it runs a browser's program.
TEST(BrowserInUse, OnlyBrowserProgramsAreAskedToClose) {
    const struct {
        const char* program;
        bool browser;
    } cases[] = {{"chrome.exe", true},   {"CHROME.EXE", true},
                 {"msedge.exe", true},   {"whale.exe", true},
                 {"brave.exe", true},    {"chrome.exe.bak", false},
                 {"xchrome.exe", false}, {"chrome", false},
                 {"notepad.exe", false}, {"", false}};
    for (const auto& c : cases) EXPECT_EQ(detect::is_browser_program(c.program), c.browser) << c.program;
}

TEST(BrowserPurge, NothingChangesUnderARunningBrowserAndNothingIsClaimed) {
    PurgeFixture f;
    const std::string before = read_file(f.on_c(kPrefs));
    {
        RunningBrowser browser(f.on_c(kUserData));
        ASSERT_TRUE(detect::browser_using(f.scanner(), kUserData).has_value());
        const PurgeOutcome outcome = f.scanner().purge(f.findings());
        const auto& lines = outcome.lines;
        EXPECT_EQ(outcome.removed, 0);
        // Both items were left alone on purpose, so nothing changed and no
        // backup or restore point is kept for this purge.
        ASSERT_EQ(lines.size(), 2u);
        ASSERT_EQ(outcome.items.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(lines[i].rfind("[주의] 브라우저가 실행 중이라 정리하지 않았습니다. 브라우저를 모두 닫은 뒤 다시 "
                                     "정리하세요 (",
                                     0),
                      0u)
                << lines[i];
            EXPECT_EQ(outcome.items[i].status, purge_status::kSkipped);
            EXPECT_EQ(outcome.items[i].line, lines[i]);
            EXPECT_FALSE(outcome.items[i].reason.empty());
            EXPECT_NE(lines[i].find(outcome.items[i].reason), std::string::npos) << lines[i];
        }
        EXPECT_NE(lines[0].find("): [Google Chrome] 의심 웹 푸시 알림 허용: p"), std::string::npos) << lines[0];
        EXPECT_FALSE(outcome.changed_anything());
        EXPECT_TRUE(outcome.backup_path.empty());
        EXPECT_TRUE(outcome.restore_point_path.empty());
        EXPECT_TRUE(std::filesystem::is_empty(f.on_c(f.scanner().backup_dir()) / "quarantine"));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.on_c(f.scanner().backup_dir())),
                                std::filesystem::directory_iterator()),
                  1)
            << "only the quarantine folder";
        EXPECT_EQ(read_file(f.on_c(kPrefs)), before);
        EXPECT_TRUE(std::filesystem::exists(f.on_c(kExtRoot + "\\1.0\\bg.js")));
    }
    // Closed, the same purge goes through and is seen on disk.
    EXPECT_FALSE(detect::browser_using(f.scanner(), kUserData).has_value());
    const auto [count, lines] = f.scanner().clean_threats(f.findings());
    EXPECT_EQ(count, 2);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "[성공] [Chrome / Default] 브라우저 웹 푸시 알림 차단 완료: https://push.example:443,*");
    EXPECT_EQ(lines[2], "[성공] 악성 확장 프로그램 격리/비활성화 완료: [Google Chrome] 확장 프로그램: A");
    const Json after = Json::parse(read_file(f.on_c(kPrefs)));
    const Json& left = after["profile"]["content_settings"]["exceptions"]["notifications"];
    EXPECT_FALSE(left.contains("https://push.example:443,*"));
    EXPECT_TRUE(left.contains("https://kept.example:443,*"));
    EXPECT_FALSE(std::filesystem::exists(f.on_c(kExtRoot)));
}

#ifndef _WIN32
// Offline, only a live browser of this machine started on the very folder
// holds it; a lock of any other shape is left over and must not block a
// purge for ever.
TEST(BrowserInUse, SingletonLockShapes) {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);   // now a process id that no process has
    const pid_t zombie = fork();  // ended, and not collected until the end of the test
    if (zombie == 0) _exit(0);
    ASSERT_GT(zombie, 0);
    for (int i = 0; i < 200; ++i) {
        std::ifstream in("/proc/" + std::to_string(zombie) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        if (stat.find(") Z") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    struct Reap {
        pid_t pid;
        ~Reap() { waitpid(pid, nullptr, 0); }
    } reap{zombie};
    EngineFixture base;
    const auto user_data = base.on_c(kUserData);
    std::filesystem::create_directories(user_data);
    std::filesystem::create_directories(base.on_c("C:\\Other"));
    FakeBrowserProcess on_folder(user_data.string());
    FakeBrowserProcess elsewhere(base.on_c("C:\\Other").string());
    const std::string host = this_host();
    struct Case {
        const char* name;
        std::string target;  // empty: a regular file
        bool in_use;
    };
    const Case cases[] = {
        {"this machine, a browser started on the folder", host + "-" + std::to_string(on_folder.pid()), true},
        {"this machine, a browser started on another folder", host + "-" + std::to_string(elsewhere.pid()), false},
        {"this machine, a process started without the folder", host + "-" + std::to_string(getpid()), false},
        {"this machine, a gone process", host + "-" + std::to_string(child), false},
        {"this machine, an ended process not yet collected", host + "-" + std::to_string(zombie), false},
        {"another machine", "other-host-" + std::to_string(on_folder.pid()), false},
        {"no process id", host + "-", false},
        {"not a number", host + "-12x", false},
        {"a regular file", "", false},
    };
    const auto lock = user_data / "SingletonLock";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(lock);
        if (c.target.empty())
            write_file(lock, "");
        else
            std::filesystem::create_symlink(c.target, lock);
        EXPECT_EQ(detect::browser_using(base.scanner(), kUserData).has_value(), c.in_use);
    }
    // Named by a relative folder, counted from the browser's own working folder.
    std::filesystem::remove(lock);
    const pid_t relative = fork();
    if (relative == 0) {
        // Its own group and none of the test's output, as FakeBrowserProcess.
        setpgid(0, 0);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0)
            for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
        if (chdir(user_data.parent_path().c_str()) == 0)
            execl("/bin/sh", "sh", "-c", "sleep 60", "browser", "--user-data-dir=User Data",
                  static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(relative, 0);
    setpgid(relative, relative);
    struct End {
        pid_t pid;
        ~End() {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } end{relative};
    for (int i = 0; i < 100; ++i) {
        std::ifstream in("/proc/" + std::to_string(relative) + "/cmdline");
        std::string cmd((std::istreambuf_iterator<char>(in)), {});
        if (cmd.find("--user-data-dir=") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::filesystem::create_symlink(host + "-" + std::to_string(relative), lock);
    EXPECT_TRUE(detect::browser_using(base.scanner(), kUserData).has_value());
}

// Closing asks only the process that was started on this very folder: the
// lock comes from the scanned volume and may name any process. One started
// elsewhere does not hold the folder: nothing to close, and it is left alone.
TEST(BrowserInUse, CloseAsksOnlyTheBrowserOfThatFolder) {
    for (const bool started_here : {true, false}) {
        SCOPED_TRACE(started_here ? "started on this folder" : "started on another folder");
        EngineFixture f;
        std::filesystem::create_directories(f.on_c(kUserData));
        std::filesystem::create_directories(f.on_c("C:\\Other"));
        FakeBrowserProcess browser((started_here ? f.on_c(kUserData) : f.on_c("C:\\Other")).string());
        std::filesystem::create_symlink(this_host() + "-" + std::to_string(browser.pid()),
                                        f.on_c(kUserData) / "SingletonLock");
        const auto why = detect::close_browser(f.scanner(), kUserData, std::chrono::seconds(10));
        EXPECT_FALSE(why.has_value()) << why.value_or("");
        if (started_here)
            EXPECT_EQ(browser.ended_by(), SIGTERM);
        else
            EXPECT_TRUE(browser.alive());
    }
    // A lock naming a process of this machine that has nothing to do with a
    // browser (here the test itself) is never signalled.
    EngineFixture f;
    std::filesystem::create_directories(f.on_c(kUserData));
    std::filesystem::create_symlink(this_host() + "-" + std::to_string(getpid()), f.on_c(kUserData) / "SingletonLock");
    EXPECT_FALSE(detect::close_browser(f.scanner(), kUserData, std::chrono::milliseconds(100)).has_value());
    // Nothing holding the folder: nothing to do.
    EngineFixture empty;
    std::filesystem::create_directories(empty.on_c(kUserData));
    EXPECT_FALSE(detect::close_browser(empty.scanner(), kUserData, std::chrono::milliseconds(100)).has_value());
}
#endif

// A forcelist policy naming a flagged extension installs it again; it is
// reported beside the extension and removed with it. An extension known to
// be good stays; one nobody knows is shown for review on its own.
TEST(BrowserPurge, ForcelistPoliciesOfAFlaggedExtensionGoWithIt) {
    PurgeFixture f;
    f.fake->env = {{"LOCALAPPDATA", "C:\\Users\\kim\\AppData\\Local"}};
    const std::string chrome = "Software\\Policies\\Google\\Chrome\\ExtensionInstallForcelist";
    const std::string edge = "Software\\Policies\\Microsoft\\Edge\\ExtensionInstallForcelist";
    f.fake->registry["HKLM\\" + chrome] = {
        {"1", kRegSz, "abcdefgh;https://clients2.google.com/service/update2/crx"},
        {"2", kRegSz, "ghbmnnjooekpmoecnnnilnnbdlolhkhi;https://clients2.google.com/service/update2/crx"},
        {"3", kRegSz, "abcdefghx"}};
    f.fake->registry["HKCU\\" + edge] = {{"7", kRegSz, " ABCDEFGH "}};
    const auto found = f.scanner().scan_browser_extensions();
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].category, "Browser Extension");
    EXPECT_EQ(found[1].name, "[Google Chrome] 확장 프로그램 강제 설치 정책: abcdefgh");
    EXPECT_EQ(found[1].item_id, "ext_2");
    EXPECT_EQ(found[1].risk_level, "High");
    EXPECT_EQ(found[1].raw_data["key_path"], chrome);
    EXPECT_EQ(found[1].raw_data["root_hkey"], "HKLM");
    EXPECT_EQ(found[1].raw_data["value_data"], "abcdefgh;https://clients2.google.com/service/update2/crx");
    EXPECT_EQ(found[2].name, "[Google Chrome] 정책으로 강제 설치되는 확장 프로그램: abcdefghx");
    EXPECT_EQ(found[2].risk_level, "Medium");
    EXPECT_EQ(found[3].raw_data["root_hkey"], "HKCU");
    EXPECT_EQ(found[3].raw_data["value_name"], "7");

    const ThreatList flagged = {found[0], found[1], found[3]};
    const auto [count, lines] = f.scanner().clean_threats(flagged);
    EXPECT_EQ(count, 3);
    EXPECT_FALSE(f.fake->read_registry_value(RegRoot::LocalMachine, chrome, "1").has_value());
    EXPECT_TRUE(f.fake->read_registry_value(RegRoot::LocalMachine, chrome, "2").has_value());
    EXPECT_TRUE(f.fake->read_registry_value(RegRoot::LocalMachine, chrome, "3").has_value());
    EXPECT_FALSE(f.fake->read_registry_value(RegRoot::CurrentUser, edge, "7").has_value());
}

// Chromium installs what "External Extensions\<id>.json" names into every
// profile of that user-data folder and keeps it while the file is there: the
// file of a flagged extension is reported and quarantined with it, judged by
// its name (an unreadable one too); other files stay.
TEST(BrowserPurge, ExternalExtensionFilesOfAFlaggedExtensionGoWithIt) {
    PurgeFixture f;
    f.fake->env = {{"LOCALAPPDATA", "C:\\Users\\kim\\AppData\\Local"}};
    const std::string chrome = kUserData + "\\External Extensions\\";
    const std::string edge_data = "C:\\Users\\kim\\AppData\\Local\\Microsoft\\Edge\\User Data";
    const std::string edge = edge_data + "\\External Extensions\\";
    write_file(f.on_c(chrome + "abcdefgh.json"),
               R"({"external_crx": "C:\\Users\\kim\\AppData\\Local\\Deal\\deal.crx", "external_version": "1.0"})");
    write_file(f.on_c(chrome + "ghbmnnjooekpmoecnnnilnnbdlolhkhi.json"),
               R"({"external_update_url": "https://clients2.google.com/service/update2/crx"})");
    write_file(f.on_c(chrome + "abcdefgh.txt"), "{}");
    std::filesystem::create_directories(f.on_c(edge_data + "\\Default"));
    write_file(f.on_c(edge + "ABCDEFGH.JSON"), "\xff\xfe not json");

    const auto found = f.scanner().scan_browser_extensions();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].category, "Browser Extension");
    const struct {
        std::string name, location, command;
    } expected[] = {
        {"[Google Chrome] 확장 프로그램 외부 설치 파일: abcdefgh", chrome + "abcdefgh.json",
         "C:\\Users\\kim\\AppData\\Local\\Deal\\deal.crx"},
        {"[Microsoft Edge] 확장 프로그램 외부 설치 파일: abcdefgh", edge + "ABCDEFGH.JSON", ""},
    };
    for (std::size_t i = 0; i < 2; ++i) {
        const ThreatItem& item = found[i + 1];
        EXPECT_EQ(item.name, expected[i].name);
        EXPECT_EQ(item.location, expected[i].location);
        EXPECT_EQ(item.command, expected[i].command);
        EXPECT_EQ(item.risk_level, "High");
        EXPECT_EQ(item.raw_data["file_path"], expected[i].location);
    }

    const auto [count, lines] = f.scanner().clean_threats(found);
    EXPECT_EQ(count, 3) << ::testing::PrintToString(lines);
    EXPECT_FALSE(std::filesystem::exists(f.on_c(chrome + "abcdefgh.json")));
    EXPECT_FALSE(std::filesystem::exists(f.on_c(edge + "ABCDEFGH.JSON")));
    EXPECT_TRUE(std::filesystem::exists(f.on_c(chrome + "ghbmnnjooekpmoecnnnilnnbdlolhkhi.json")));
    EXPECT_TRUE(std::filesystem::exists(f.on_c(chrome + "abcdefgh.txt")));
}
