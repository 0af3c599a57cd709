// Backup, quarantine and removal by category.

#include "detectors/BrowserFiles.h"
#include "detectors/scripts.h"
#include "support/EngineFixture.h"
#include "text/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <thread>

using namespace orvane;
using namespace orvane::testing;

namespace {

const char* kStamp = "20261215_090705";
const std::string kBackup = std::string("C:\\App\\backup_logs\\backup_") + kStamp + ".json";
const std::string kQuarantine = "C:\\App\\backup_logs\\quarantine";

struct CleanFixture : EngineFixture {
    CleanFixture() {
        std::tm t{};
        t.tm_year = 2026 - 1900;
        t.tm_mon = 11;
        t.tm_mday = 15;
        t.tm_hour = 9;
        t.tm_min = 7;
        t.tm_sec = 5;
        fake->clock = t;
    }
    std::vector<std::string> quarantined() {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(on_c(kQuarantine)))
            names.push_back(text::from_native_name(e.path().filename()));
        std::sort(names.begin(), names.end());
        return names;
    }
};

ThreatItem finding(const std::string& category, const std::string& name, Json raw) {
    return ThreatItem("x_1", category, name, "loc", "cmd", "High", "reason", std::move(raw));
}

}  // namespace

TEST(Clean, APurgeThatChangesNothingKeepsNoBackup) {
    CleanFixture f;
    const auto [count, lines] = f.scanner().clean_threats({});
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
    EXPECT_FALSE(std::filesystem::exists(f.on_c(kBackup)));
    EXPECT_TRUE(f.quarantined().empty());
}

// Each finding ends in exactly one state, and the state, its line and its
// reason agree with what happened on disk.
TEST(Clean, EveryFindingEndsRemovedGoneOrFailedWithItsReason) {
    struct Case {
        const char* name;
        std::function<ThreatItem(CleanFixture&)> make;
        const char* status;
        const char* line_starts;
        const char* reason_holds;  // "" when there is no reason
    };
    const std::string run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    const Case cases[] = {
        {"file moved",
         [](CleanFixture& c) {
             write_file(c.on_c("C:\\Startup\\a.bat"), "x");
             return finding("Startup Folder", "a.bat", Json{{"file_path", "C:\\Startup\\a.bat"}});
         },
         purge_status::kRemoved, "[성공] 악성 스크립트/파일 격리 완료: a.bat", ""},
        {"file gone since the scan",
         [](CleanFixture&) {
             return finding("Drive Threat", "autorun.inf", Json{{"file_path", "C:\\autorun.inf"}});
         },
         purge_status::kAlreadyGone, "[성공] 이미 제거되어 있습니다 (검사 후 사라짐): autorun.inf", ""},
        {"extension gone since the scan",
         [](CleanFixture&) {
             return finding("Browser Extension", "[Chrome] 확장 프로그램: A",
                            Json{{"ext_root", "C:\\P\\Extensions\\abc"}});
         },
         purge_status::kAlreadyGone, "[성공] 이미 제거되어 있습니다 (검사 후 사라짐): [Chrome] 확장 프로그램: A", ""},
        {"registry value deleted",
         [&run](CleanFixture& c) {
             c.fake->registry["HKCU\\" + run] = {{"A", kRegSz, "y"}};
             return finding("Registry Startup", "레지스트리: A",
                            Json{{"root_hkey", "HKCU"}, {"key_path", run}, {"value_name", "A"}});
         },
         purge_status::kRemoved, "[성공] 레지스트리 항목 제거 완료: A", ""},
        {"task refused",
         [](CleanFixture& c) {
             c.fake->task_delete_exit = 1;
             return finding("Scheduled Task", "작업 스케줄러: T", Json{{"full_name", "\\T"}});
         },
         purge_status::kFailed, "[실패] 스케줄러 삭제 불가", "스케줄러 삭제 불가"},
        {"malformed record",
         [](CleanFixture&) {
             return finding("Drive Threat", "d", Json{{"file_path", 5}});
         },
         purge_status::kFailed, "[오류] d 처리 중 에러: ", "type"},
        {"unknown kind", [](CleanFixture&) { return finding("Unknown Kind", "u", Json::object()); },
         purge_status::kFailed, "[오류] u 처리 중 에러: ", "Unknown Kind"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CleanFixture f;
        const ThreatItem item = c.make(f);
        const PurgeOutcome outcome = f.scanner().purge({item});
        ASSERT_EQ(outcome.items.size(), 1u);
        const PurgeItemResult& r = outcome.items[0];
        EXPECT_EQ(r.item_id, item.item_id);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.line.rfind(c.line_starts, 0), 0u) << r.line;
        EXPECT_EQ(r.line, outcome.lines.back());
        if (*c.reason_holds) {
            EXPECT_NE(r.reason.find(c.reason_holds), std::string::npos) << r.reason;
        } else {
            EXPECT_TRUE(r.reason.empty()) << r.reason;
        }
        EXPECT_EQ(outcome.removed, r.status == std::string(purge_status::kRemoved) ? 1 : 0);
        // Only a purge that changed or tried to change something keeps its
        // backup and restore point.
        const bool kept =
            r.status == std::string(purge_status::kRemoved) || r.status == std::string(purge_status::kFailed);
        EXPECT_EQ(std::filesystem::exists(f.on_c(kBackup)), kept);
        EXPECT_EQ(outcome.backup_path, kept ? kBackup : "");
        EXPECT_EQ(outcome.restore_point_path.empty(), !kept);
        if (kept) {
            EXPECT_TRUE(std::filesystem::exists(f.on_c(outcome.restore_point_path)));
        }
        EXPECT_EQ(outcome.lines.front().rfind("복구용 백업 데이터 저장 완료: ", 0) == 0, kept);
    }
}

// A mix: one item removed and one already gone keep the backup, which still
// lists both findings.
TEST(Clean, APartlyChangingPurgeKeepsTheWholeBackup) {
    CleanFixture f;
    write_file(f.on_c("C:\\Startup\\a.bat"), "x");
    const PurgeOutcome outcome = f.scanner().purge({
        finding("Startup Folder", "a.bat", Json{{"file_path", "C:\\Startup\\a.bat"}}),
        finding("Startup Folder", "b.bat", Json{{"file_path", "C:\\Startup\\b.bat"}}),
    });
    ASSERT_EQ(outcome.items.size(), 2u);
    EXPECT_EQ(outcome.items[0].status, purge_status::kRemoved);
    EXPECT_EQ(outcome.items[1].status, purge_status::kAlreadyGone);
    EXPECT_EQ(outcome.removed, 1);
    EXPECT_EQ(Json::parse(read_file(f.on_c(kBackup))).size(), 2u);
    // The restore point tells the two apart: only the removed one comes back.
    const Json point = Json::parse(read_file(f.on_c(outcome.restore_point_path)));
    EXPECT_EQ(point["items"][0]["state"], "removed");
    EXPECT_EQ(point["items"][1]["state"], "already gone");
    const auto restored = f.scanner().restore_items(outcome.restore_point_path);
    EXPECT_EQ(restored.restored, 1);
    EXPECT_EQ(restored.left, 0);
    EXPECT_EQ(read_file(f.on_c("C:\\Startup\\a.bat")), "x");
    EXPECT_NE(std::find(restored.lines.begin(), restored.lines.end(),
                        "[안내] 이 정리 때 이미 없던 항목이라 복원할 것이 없습니다: b.bat"),
              restored.lines.end())
        << ::testing::PrintToString(restored.lines);
}

TEST(Clean, BackupHoldsEveryFindingInTheFileLayout) {
    CleanFixture f;
    ThreatItem a("proc_1", "Suspicious Process", "실행 프로세스: a.exe (PID: 77)", "c:\\a.exe", "a \"b\"\tc", "High",
                 "이유", Json{{"pid", 77}, {"name", "a.exe"}, {"exe", nullptr}});
    ThreatItem b("zzz_1", "Unknown Kind", "n", "l", "c", "Medium", "r", Json::object());
    f.fake->process_end_exit = 128;
    f.scanner().clean_threats({a, b});
    const std::string expected =
        "[\r\n"
        "  {\r\n"
        "    \"item_id\": \"proc_1\",\r\n"
        "    \"category\": \"Suspicious Process\",\r\n"
        "    \"name\": \"실행 프로세스: a.exe (PID: 77)\",\r\n"
        "    \"location\": \"c:\\\\a.exe\",\r\n"
        "    \"command\": \"a \\\"b\\\"\\tc\",\r\n"
        "    \"risk_level\": \"High\",\r\n"
        "    \"reason\": \"이유\",\r\n"
        "    \"raw_data\": {\r\n"
        "      \"pid\": 77,\r\n"
        "      \"name\": \"a.exe\",\r\n"
        "      \"exe\": null\r\n"
        "    }\r\n"
        "  },\r\n"
        "  {\r\n"
        "    \"item_id\": \"zzz_1\",\r\n"
        "    \"category\": \"Unknown Kind\",\r\n"
        "    \"name\": \"n\",\r\n"
        "    \"location\": \"l\",\r\n"
        "    \"command\": \"c\",\r\n"
        "    \"risk_level\": \"Medium\",\r\n"
        "    \"reason\": \"r\",\r\n"
        "    \"raw_data\": {}\r\n"
        "  }\r\n"
        "]";
    EXPECT_EQ(read_file(f.on_c(kBackup)), expected);
}

TEST(Clean, UnwritableBackupIsReportedAndRemovalGoesOn) {
    CleanFixture f;
    f.scanner();
    std::filesystem::remove_all(f.on_c("C:\\App\\backup_logs"));
    const auto [count, lines] = f.scanner().clean_threats({finding(
        "Scheduled Task", "작업 스케줄러: T", Json{{"task_name", "T"}, {"task_path", "\\"}, {"full_name", "\\T"}})});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("백업 저장 실패: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("[주의] 복원 지점 저장 실패", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "[성공] 스케줄러 삭제 완료: 작업 스케줄러: T");
    EXPECT_EQ(count, 1);
}

TEST(Clean, TasksAndProcessesByExitCode) {
    CleanFixture f;
    const auto task = [](const char* full, const char* name) {
        return finding("Scheduled Task", std::string("작업 스케줄러: ") + name,
                       Json{{"task_name", name}, {"task_path", "\\"}, {"full_name", full}});
    };
    f.fake->task_delete_exit = 0;
    auto r = f.scanner().clean_threats({task("\\Folder\\T", "T"), task("", "Bare")});
    EXPECT_EQ(r.first, 2);
    std::vector<std::string> deleted;
    for (const auto& c : f.fake->calls())
        if (c.op == "delete_task") deleted.push_back(c.arg);
    EXPECT_EQ(deleted, (std::vector<std::string>{"\\Folder\\T", "Bare"}));

    f.fake->task_delete_exit = 1;
    f.fake->process_end_exit = 128;
    r = f.scanner().clean_threats(
        {task("\\T", "T"), finding("Suspicious Process", "p", Json{{"pid", 4321}, {"name", "a"}, {"exe", ""}})});
    EXPECT_EQ(r.first, 0);
    EXPECT_EQ(r.second[1], "[실패] 스케줄러 삭제 불가 (관리자 권한 필요): 작업 스케줄러: T");
    EXPECT_EQ(r.second[2], "[실패] 프로세스 종료 실패 (PID: 4321)");

    f.fake->process_end_exit = 0;
    r = f.scanner().clean_threats({finding("Suspicious Process", "p", Json{{"pid", 4321}})});
    EXPECT_EQ(r.second[1], "[성공] 악성 프로세스 종료 완료 (PID: 4321)");
    r = f.scanner().clean_threats({finding("Suspicious Process", "p", Json{{"pid", "4321"}})});
    EXPECT_EQ(r.second[1].rfind("[오류] p 처리 중 에러: ", 0), 0u);
}

TEST(Clean, RegistryValuesUnderTheirRoot) {
    CleanFixture f;
    const std::string run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    f.fake->registry["HKCU\\" + run] = {{"", kRegSz, "x"}, {"A", kRegSz, "y"}};
    f.fake->registry["HKLM\\" + run] = {{"B", kRegSz, "z"}};
    const auto reg = [&](const char* root, const char* value) {
        return finding("Registry Startup", std::string("레지스트리: ") + value,
                       Json{{"root_hkey", root}, {"key_path", run}, {"value_name", value}});
    };
    const auto [count, lines] =
        f.scanner().clean_threats({reg("HKCU", ""), reg("HKCU", "A"), reg("hklm-ish", "B"), reg("HKCU", "A")});
    EXPECT_EQ(count, 3);
    EXPECT_EQ(lines[1], "[성공] 레지스트리 항목 제거 완료: ");
    EXPECT_EQ(lines[2], "[성공] 레지스트리 항목 제거 완료: A");
    EXPECT_EQ(lines[3], "[성공] 레지스트리 항목 제거 완료: B");
    // Asked twice, the value is gone the second time: done, and said so.
    EXPECT_EQ(lines[4], "[성공] 이미 제거되어 있습니다 (검사 후 사라짐): 레지스트리: A");
    EXPECT_TRUE(f.fake->registry["HKLM\\" + run].empty());
}

TEST(Clean, FilesMoveIntoQuarantineAndSameNamesAllSurvive) {
    CleanFixture f;
    write_file(f.on_c("C:\\Startup\\run.bat"), "one");
    write_file(f.on_c("C:\\Temp\\run.bat"), "two");
    write_file(f.on_c("C:\\Drive\\adware.exe"), "three");
    const auto file = [](const char* cat, const std::string& path) {
        return finding(cat, "n", Json{{"file_path", path}});
    };
    const auto [count, lines] = f.scanner().clean_threats({
        file("Startup Folder", "C:\\Startup\\run.bat"),
        file("Adware Script", "C:\\Temp\\run.bat"),
        file("Adware Script", "C:\\Temp\\run.bat"),  // already moved: nothing
        file("Drive Threat", "C:\\Drive\\adware.exe"),
        file("Drive Threat", ""),
    });
    EXPECT_EQ(count, 3);
    EXPECT_EQ(
        lines,
        (std::vector<std::string>{
            "복구용 백업 데이터 저장 완료: " + kBackup, "[성공] 악성 스크립트/파일 격리 완료: run.bat",
            "[성공] 악성 스크립트/파일 격리 완료: run.bat", "[성공] 이미 제거되어 있습니다 (검사 후 사라짐): n",
            "[성공] 악성 스크립트/파일 격리 완료: adware.exe", "[성공] 이미 제거되어 있습니다 (검사 후 사라짐): n"}));
    const std::string s = kStamp;
    EXPECT_EQ(f.quarantined(), (std::vector<std::string>{s + "_adware.exe", s + "_run (2).bat", s + "_run.bat"}));
    EXPECT_EQ(read_file(f.on_c(kQuarantine + "\\" + s + "_run.bat")), "one");
    EXPECT_EQ(read_file(f.on_c(kQuarantine + "\\" + s + "_run (2).bat")), "two");
    EXPECT_FALSE(std::filesystem::exists(f.on_c("C:\\Startup\\run.bat")));
}

TEST(Clean, TwoCallsInOneSecondKeepEverything) {
    CleanFixture f;
    write_file(f.on_c("C:\\A\\x.js"), "1");
    write_file(f.on_c("C:\\B\\x.js"), "2");
    const auto r1 = f.scanner().clean_threats({finding("Drive Threat", "n", Json{{"file_path", "C:\\A\\x.js"}})});
    const auto r2 = f.scanner().clean_threats({finding("Drive Threat", "n", Json{{"file_path", "C:\\B\\x.js"}})});
    EXPECT_EQ(r1.second[0], "복구용 백업 데이터 저장 완료: " + kBackup);
    EXPECT_EQ(r2.second[0],
              "복구용 백업 데이터 저장 완료: C:\\App\\backup_logs\\backup_" + std::string(kStamp) + " (2).json");
    EXPECT_EQ(f.quarantined().size(), 2u);
}

TEST(Clean, ConcurrentCallsWithSameNamedFilesLoseNothing) {
    CleanFixture f;
    constexpr int kPerCall = 25;
    ThreatList first, second;
    for (int i = 0; i < kPerCall; ++i) {
        for (const char* side : {"A", "B"}) {
            const std::string path = std::string("C:\\") + side + std::to_string(i) + "\\popup.vbs";
            write_file(f.on_c(path), std::string(side) + std::to_string(i));
            (side[0] == 'A' ? first : second).push_back(finding("Adware Script", "n", Json{{"file_path", path}}));
        }
    }
    auto& scanner = f.scanner();
    std::pair<int, std::vector<std::string>> r1, r2;
    std::thread t1([&] { r1 = scanner.clean_threats(first); });
    std::thread t2([&] { r2 = scanner.clean_threats(second); });
    t1.join();
    t2.join();
    EXPECT_EQ(r1.first + r2.first, 2 * kPerCall);
    const auto names = f.quarantined();
    EXPECT_EQ(names.size(), static_cast<std::size_t>(2 * kPerCall));
    std::set<std::string> contents;
    for (const auto& n : names) contents.insert(read_file(f.on_c(kQuarantine + "\\" + n)));
    EXPECT_EQ(contents.size(), static_cast<std::size_t>(2 * kPerCall));
    EXPECT_NE(r1.second[0], r2.second[0]);  // two backup files
}

TEST(Clean, ShortcutsCountOnlyWhenTheArgumentsReadBackEmpty) {
    struct Case {
        const char* name;
        int save_exit;               // what the reset script exits with
        const char* args_after;      // what the read-back query reports
        const char* line_or_prefix;  // the result line (a prefix for errors)
    };
    const Case cases[] = {
        {"saved and read back empty", 0, "", "[성공] 바로가기 인자 변조 복원 완료: 브라우저 바로가기 변조: x.lnk"},
        {"save failed", 1, "--app=https://ads.example",
         "[오류] 브라우저 바로가기 변조: x.lnk 처리 중 에러: the shortcut was not saved (exit code 1)"},
        {"saved, yet the arguments remain", 0, "--app=https://ads.example",
         "[오류] 브라우저 바로가기 변조: x.lnk 처리 중 에러: the shortcut still has its arguments after saving it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CleanFixture f;
        const std::string lnk = "C:\\Users\\kim\\Desktop\\it\u2019s Chrome.lnk";
        write_file(f.on_c(lnk), "L");
        bool saved = false;  // the arguments are there until the reset script ran
        f.fake->powershell = [&](const std::string& script) {
            if (script.find("$s.Save()") != std::string::npos) {
                saved = true;
                return ProcessOutput{true, {}, c.save_exit, ""};
            }
            const std::string args = saved ? c.args_after : "--app=https://ads.example";
            return ProcessOutput{true, {}, 0, Json{{"TargetPath", "C:\\c.exe"}, {"Arguments", args}}.dump()};
        };
        const auto s = finding("Browser Shortcut", "브라우저 바로가기 변조: x.lnk", Json{{"lnk_path", lnk}});
        const auto gone = finding("Browser Shortcut", "gone", Json{{"lnk_path", "C:\\nope.lnk"}});
        const auto [count, lines] = f.scanner().clean_threats({s, gone});
        EXPECT_EQ(count, c.save_exit == 0 && std::string(c.args_after).empty() ? 1 : 0);
        // The shortcut's line, then the one that was gone since the scan.
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[1].rfind(c.line_or_prefix, 0), 0u) << lines[1];
        EXPECT_EQ(lines[2], "[성공] 이미 제거되어 있습니다 (검사 후 사라짐): gone");
        const auto sent = f.fake->scripts();
        const auto reset = std::find_if(sent.begin(), sent.end(),
                                        [](const std::string& x) { return x.find("$s.Save()") != std::string::npos; });
        ASSERT_NE(reset, sent.end());
        EXPECT_NE(reset->find("CreateShortcut('C:\\Users\\kim\\Desktop\\it\u2019\u2019s Chrome.lnk'); "
                              "$s.Arguments = ''; $s.Save()"),
                  std::string::npos)
            << *reset;
    }
}

// A shortcut whose arguments are already empty (an earlier purge, or the
// user) is not saved again and not counted as this purge's work.
TEST(Clean, AShortcutAlreadyCleanIsAlreadyGone) {
    CleanFixture f;
    const std::string lnk = "C:\\Users\\kim\\Desktop\\Chrome.lnk";
    write_file(f.on_c(lnk), "L");
    f.fake->powershell = [&](const std::string& script) {
        if (script.find("$s.Save()") != std::string::npos) return ProcessOutput{true, {}, 0, ""};
        return ProcessOutput{true, {}, 0, Json{{"TargetPath", "C:\\c.exe"}, {"Arguments", ""}}.dump()};
    };
    const auto s = finding("Browser Shortcut", "브라우저 바로가기 변조: Chrome.lnk", Json{{"lnk_path", lnk}});
    const PurgeOutcome outcome = f.scanner().purge({s});
    ASSERT_EQ(outcome.items.size(), 1u);
    EXPECT_EQ(outcome.items[0].status, purge_status::kAlreadyGone) << outcome.items[0].line;
    for (const auto& script : f.fake->scripts()) EXPECT_EQ(script.find("$s.Save()"), std::string::npos);
}

TEST(Clean, ExtensionFoldersMoveWholeAndNestedRootsOnce) {
    CleanFixture f;
    const std::string ext = "C:\\P\\Extensions\\abcdef";
    write_file(f.on_c(ext + "\\1.0\\bg.js"), "about:blank");
    write_file(f.on_c(ext + "\\1.0\\lib\\x.js"), "x");
    // Its own manifest at the top: only a folder that is an extension is moved.
    write_file(f.on_c(ext + "\\manifest.json"), R"({"name": "A", "manifest_version": 3})");
    const auto [count, lines] = f.scanner().clean_threats({
        finding("Browser Extension", "[Chrome] 확장 프로그램: A", Json{{"ext_path", ext + "\\1.0"}, {"ext_root", ext}}),
        finding("Browser Extension", "inner", Json{{"ext_path", ext + "\\1.0\\lib"}, {"ext_root", ""}}),
    });
    EXPECT_EQ(count, 1);
    EXPECT_EQ(lines[1], "[성공] 악성 확장 프로그램 격리/비활성화 완료: [Chrome] 확장 프로그램: A");
    EXPECT_EQ(f.quarantined(), std::vector<std::string>{std::string(kStamp) + "_ext_abcdef"});
    EXPECT_EQ(read_file(f.on_c(kQuarantine + "\\" + kStamp + "_ext_abcdef\\1.0\\bg.js")), "about:blank");
}

namespace {

const std::string kPrefs = "C:\\P\\Preferences";

std::string real_shaped_preferences(int extra_sites) {
    Json notifications = Json::object();
    for (int i = 0; i < extra_sites; ++i)
        notifications["https://site" + std::to_string(i) + ".example:443,*"] =
            Json{{"expiration", "0"}, {"last_modified", "13350000000000000"}, {"model", 0}, {"setting", 2}};
    notifications["https://push.example:443,*"] =
        Json{{"expiration", "0"}, {"last_modified", "13350000000000001"}, {"model", 0}, {"setting", 1}};
    Json doc = Json::object();
    doc["account_info"] = Json::array();
    doc["browser"] = {{"window_placement", {{"bottom", 1040}, {"maximized", true}, {"zoom", 1.25}}}};
    doc["profile"] = {
        {"name", "사람 1"},
        {"content_settings", {{"exceptions", {{"cookies", Json::object()}, {"notifications", notifications}}}}},
        {"exit_type", "Normal"}};
    doc["extensions"] = {{"settings", {{"abc", {{"path", "C:\\x\\y"}, {"state", 1}}}}}};
    return doc.dump();  // compact, as browsers write it
}

}  // namespace

TEST(Clean, NotificationRewriteKeepsEverythingElse) {
    CleanFixture f;
    const std::string original = real_shaped_preferences(20000);  // a few megabytes
    write_file(f.on_c(kPrefs), original);
    const auto n =
        finding("Browser Notification", "n",
                Json{{"pref_path", kPrefs}, {"domain", "https://push.example:443,*"}, {"browser", "Chrome"}});
    const auto [count, lines] = f.scanner().clean_threats({n, n});
    EXPECT_EQ(count, 1);
    EXPECT_EQ(lines, (std::vector<std::string>{"복구용 백업 데이터 저장 완료: " + kBackup,
                                               "[성공] [Chrome / P] 브라우저 웹 푸시 알림 차단 완료: "
                                               "https://push.example:443,*",
                                               "[성공] 이미 제거되어 있습니다 (검사 후 사라짐): n"}));
    const std::string written = read_file(f.on_c(kPrefs));
    Json expected = Json::parse(original);
    expected["profile"]["content_settings"]["exceptions"]["notifications"].erase("https://push.example:443,*");
    EXPECT_EQ(Json::parse(written), expected);
    EXPECT_EQ(written, expected.dump());  // the browser's compact layout, member order kept
    EXPECT_NE(written.find("\"name\":\"사람 1\""), std::string::npos);
    for (const auto& e : std::filesystem::directory_iterator(f.on_c("C:\\P")))
        EXPECT_EQ(e.path().filename(), "Preferences") << "left behind: " << e.path();
}

// The rewrite cuts the one entry out of the browser's own text: every other
// byte stays, numbers that a JSON round trip would change included.
TEST(PreferencesRewrite, CutsOnlyTheEntryAndKeepsEveryOtherByte) {
    const std::string head = R"({"big":123456789012345678901234567890,"neg":-0,"f":1.0,"e":1E2,"u":"\u00e9",)";
    auto prefs = [](const std::string& notifications) {
        return R"({"profile":{"content_settings":{"exceptions":{"notifications":)" + notifications + "}}}}";
    };
    struct Case {
        const char* name;
        std::string before;
        std::string domain;
        std::string after;
    };
    const Case cases[] = {
        {"first of two, numbers kept", head + prefs(R"({"x":{"setting":1},"y":{"setting":1,"n":-0.0}})").substr(1), "x",
         head + prefs(R"({"y":{"setting":1,"n":-0.0}})").substr(1)},
        {"last of two", prefs(R"({"x":{"setting":1},"y":{"n":-0,"big":1e300}})"), "y", prefs(R"({"x":{"setting":1}})")},
        {"middle of three", prefs(R"({"a":1,"x":[{"}":"]"}],"b":2})"), "x", prefs(R"({"a":1,"b":2})")},
        {"the only one", prefs(R"({ "x" : {"setting":1} })"), "x", prefs("{}")},
        {"odd blanks", prefs("{ \"x\" :\t1 ,\n \"w\" : 2 }"), "x", prefs("{ \"w\" : 2 }")},
        {"escaped key and levels",
         R"({"\u0070rofile":{"content_settings":{"exceptions":{"notifications":{"\u0078":1,"w":2}}}}})", "x",
         R"({"\u0070rofile":{"content_settings":{"exceptions":{"notifications":{"w":2}}}}})"},
        {"an entry named twice goes whole", prefs(R"({"x":1,"w":2,"x":3})"), "x", prefs(R"({"w":2})")},
        // The parser keeps the last of two equal keys, so the cut is made there.
        {"a level named twice",
         R"({"profile":{"a":1},"profile":{"content_settings":{"exceptions":{"notifications":{"x":1,"w":2}}}}})", "x",
         R"({"profile":{"a":1},"profile":{"content_settings":{"exceptions":{"notifications":{"w":2}}}}})"},
        {"a look-alike member elsewhere stays", R"({"x":1,)" + prefs(R"({"w":2,"x":1})").substr(1), "x",
         R"({"x":1,)" + prefs(R"({"w":2})").substr(1)},
        {"blanks around the document", " \r\n" + prefs(R"({"x":1})") + "\r\n", "x", " \r\n" + prefs("{}") + "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto edited = detect::without_notification(c.before, c.domain);
        ASSERT_TRUE(edited.has_value());
        EXPECT_EQ(*edited, c.after);
        EXPECT_FALSE(detect::without_notification(*edited, c.domain).has_value());
    }
}

// A file in the program's own layout (one it rewrote before) stays in it.
TEST(PreferencesRewrite, AFileInTheWrittenLayoutStaysInIt) {
    Json doc = Json::parse(R"({"a":[1,{"b":null}],"profile":{"content_settings":{"exceptions":{"notifications":
                   {"p":{"setting":1},"x":{"setting":1,"k":"한"},"q":{}}}}},"z":true})");
    for (const char* domain : {"p", "x", "q"}) {
        SCOPED_TRACE(domain);
        Json expected = doc;
        expected["profile"]["content_settings"]["exceptions"]["notifications"].erase(domain);
        EXPECT_EQ(detect::without_notification(text::write_json(doc), domain), text::write_json(expected));
    }
    Json single = Json::parse(R"({"profile":{"content_settings":{"exceptions":{"notifications":{"x":1}}}}})");
    Json none = single;
    none["profile"]["content_settings"]["exceptions"]["notifications"].erase("x");
    EXPECT_EQ(detect::without_notification(text::write_json(single), "x"), text::write_json(none));
}

TEST(Clean, NotificationProblemsGetTheirOwnWarning) {
    struct Case {
        const char* name;
        std::string prefs;
        bool warned;
    };
    const Case cases[] = {
        {"not json", "{broken", true},
        {"byte-order mark", "\xEF\xBB\xBF{}", true},
        {"invalid utf-8", "{\"a\": \"\xff\"}", true},
        {"level not an object", R"({"profile": {"content_settings": []}})", true},
        {"entry absent", R"({"profile": {"content_settings": {"exceptions": {"notifications": {}}}}})", false},
        {"level missing", R"({"profile": {}})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CleanFixture f;
        write_file(f.on_c(kPrefs), c.prefs);
        const auto [count, lines] = f.scanner().clean_threats(
            {finding("Browser Notification", "n", Json{{"pref_path", kPrefs}, {"domain", "https://x,*"}})});
        EXPECT_EQ(count, 0);
        if (c.warned) {
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[1].rfind("[주의] 알림 권한 수정 오류: ", 0), 0u) << lines[1];
        } else {
            EXPECT_EQ(lines.size(), 1u);
        }
        EXPECT_EQ(read_file(f.on_c(kPrefs)), c.prefs);  // never rewritten
    }
}

TEST(Clean, MissingOrWrongDetailKeysGiveTheErrorLine) {
    CleanFixture f;
    const auto [count, lines] = f.scanner().clean_threats({
        finding("Registry Startup", "레지스트리: X", Json{{"root_hkey", "HKCU"}}),
        finding("Drive Threat", "d", Json{{"file_path", 5}}),
    });
    EXPECT_EQ(count, 0);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].rfind("[오류] 레지스트리: X 처리 중 에러: ", 0), 0u);
    EXPECT_EQ(lines[2].rfind("[오류] d 처리 중 에러: ", 0), 0u);
}

TEST(Clean, NothingIsLoggedAndTheListIsUntouched) {
    CleanFixture f;
    ThreatList list = {finding("Suspicious Process", "p", Json{{"pid", 1}})};
    const Json before = list[0].to_dict();
    f.scanner().clean_threats(list);
    EXPECT_EQ(list[0].to_dict(), before);
    EXPECT_TRUE(f.logs().empty());
}

TEST(Clean, MovesAcrossVolumesByCopyThenDelete) {
    // /dev/shm is a separate file system on Linux; elsewhere there is no
    // second volume to try.
    const std::filesystem::path other = "/dev/shm";
    std::error_code ec;
    if (!std::filesystem::is_directory(other, ec)) GTEST_SKIP() << "no second volume here";
    CleanFixture f;
    const auto d_root = other / ("orvane-test-" + std::to_string(std::rand()));
    f.fake->folders['D'] = d_root;
    write_file(d_root / "Ext" / "id" / "1.0" / "bg.js", "x");
    write_file(d_root / "Ext" / "id" / "manifest.json", R"({"name": "A", "manifest_version": 3})");
    write_file(d_root / "adware.exe", "payload");
    const auto [count, lines] = f.scanner().clean_threats({
        finding("Drive Threat", "n", Json{{"file_path", "D:\\adware.exe"}}),
        finding("Browser Extension", "e", Json{{"ext_root", "D:\\Ext\\id"}}),
    });
    const bool sources_left =
        std::filesystem::exists(d_root / "adware.exe") || std::filesystem::exists(d_root / "Ext" / "id");
    std::filesystem::remove_all(d_root, ec);
    EXPECT_FALSE(sources_left);
    EXPECT_EQ(count, 2) << lines.back();
    EXPECT_EQ(read_file(f.on_c(kQuarantine + "\\" + kStamp + "_adware.exe")), "payload");
    EXPECT_EQ(read_file(f.on_c(kQuarantine + "\\" + kStamp + "_ext_id\\1.0\\bg.js")), "x");
}
