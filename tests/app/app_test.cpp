// The main window on real widgets, offscreen: texts, colours, enabled
// states, the language switch, the drive selector, expert mode and the log.

#include "AppFixture.h"
#include "QuesselApp.h"
#include "Strings.h"
#include "TraceDialog.h"
#include "support/FakePlatform.h"
#include "support/HistoryDb.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempDir.h"
#include "support/UpdateSigning.h"

#include <gtest/gtest.h>

#include <fstream>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QTabWidget>
#include <QThread>
#include <QTreeWidget>

#include <thread>

using namespace orvane;
using namespace orvane::app;
using namespace orvane::testing;
using namespace orvane::app::testing;

TEST(StringTable, BothLanguagesCarryTheSameKeysAndExactTexts) {
    const auto& t = TRANSLATIONS();
    ASSERT_EQ(t.at("ko").size(), 70u);
    ASSERT_EQ(t.at("en").size(), 70u);
    for (const auto& [key, text] : t.at("ko")) EXPECT_TRUE(t.at("en").count(key)) << key;
    EXPECT_EQ(t.at("ko").at("title"), "⚒️ Orvane  // CORE DEFENSE ENGINE v2.7.0");
    EXPECT_EQ(t.at("en").at("title"), "⚒️ Orvane // CORE DEFENSE ENGINE v2.7.0");
    EXPECT_EQ(t.at("ko").at("tab_log"), " 📜 LIVE TELEMETRY LOG (실시간 로그) ");
    EXPECT_EQ(t.at("en").at("btn_lang"), "🌐 LANG: 🇺🇸 ENGLISH");
    EXPECT_EQ(t.at("en").at("footer_status"), "🟢 CORE ENGINE v2.7.0 [20260912.01] · DEFENSE SHIELD ACTIVE");
    const std::string help = t.at("ko").at("dlg_help_body");
    EXPECT_EQ(help.substr(help.size() - 44), "Keep your PC clean. Keep the Quarle burning.");
    EXPECT_EQ(tr("xx", "btn_scan"), "🔍 정밀 수색만 수행");  // unknown language: Korean
    EXPECT_EQ(tr("en", "no_such_key"), "no_such_key");
    EXPECT_EQ(fill(tr("en", "lbl_high"), 12), "🔴 HIGH: 12");
}

TEST(MainWindow, StartsInKoreanWithItsStartUpLines) {
    AppFixture f;
    EXPECT_EQ(s(f.root.windowTitle()), "⚒️ Orvane // VIRUV IDUZEDE & ADWARE PURGER v2.7.0");
    EXPECT_EQ(f.root.minimumSize(), QSize(980, 720));
    EXPECT_EQ(s(f.app->title_label->text()), tr("ko", "title"));
    EXPECT_EQ(s(f.app->btn_scan->text()), "🔍 정밀 수색만 수행");
    EXPECT_EQ(s(f.app->btn_auto_clean->text()), "⚡ Orvane 원클릭 빠른 검사 && 자동 치료");  // shows one "&"
    EXPECT_EQ(s(f.app->btn_version->text()), "🏷️ v2.7.0");
    EXPECT_FALSE(f.app->btn_clean->isEnabled());
    EXPECT_EQ(f.app->progress_bar->value(), 0);
    EXPECT_EQ(s(f.app->hero_status_lbl->text()), tr("ko", "status_nominal"));
    EXPECT_EQ(s(f.app->lbl_high_count->text()), "🔴 HIGH: 0");
    EXPECT_EQ(s(f.app->lbl_zone_count->text()), "🟢 SECTORS: 11/11 OK");
    EXPECT_EQ(f.app->tree->columnCount(), 5);
    EXPECT_EQ(f.app->tree->columnWidth(3), 280);
    EXPECT_EQ(f.app->tree->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(s(f.app->notebook->tabText(1)), " 📜 LIVE TELEMETRY LOG (실시간 로그) ");

    const auto lines = f.log_lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(without_stamp(lines[0]), "💾 검사 대상 드라이브 목록이 최신화되었습니다.");
    EXPECT_EQ(without_stamp(lines[1]), "🚀 [Orvane Core Engine v2.7.0] Initialized · Build: 2026.09.12 (20260912.01)");
    EXPECT_EQ(without_stamp(lines[2]), "🛡️ [Defense Status] Privileges: USER MODE (Restricted) · Engine: Ystrel");
    // The silent update check ends in its result line (after the engine's
    // own offline line) and no box.
    auto has_result = [&] {
        for (const auto& l : f.log_lines())
            if (l.find("🌐 [업데이트 결과] ") != std::string::npos) return true;
        return false;
    };
    for (int i = 0; i < 200 && !has_result(); ++i) settle(1);
    ASSERT_TRUE(has_result());
    EXPECT_EQ(without_stamp(f.log_lines().back()).rfind("🌐 [업데이트 결과] 온라인 업데이트 연결 실패", 0), 0u);
    EXPECT_TRUE(f.boxes.empty());
}

TEST(MainWindow, ElevationBadge) {
    AppFixture user(false);
    EXPECT_EQ(s(user.app->btn_admin_status->text()),
              "⚠️ USER MODE (권한 제한 - 클릭하여 관리자 실행)");
    EXPECT_NE(user.app->btn_admin_status->styleSheet().indexOf("#fbbf24"), -1);
    EXPECT_EQ(user.app->btn_admin_status->cursor().shape(), Qt::PointingHandCursor);
    // The prompt is waited for on a worker; its answer is posted back.
    user.app->btn_admin_status->click();
    wait_until([&] { return !user.boxes.empty(); });
    ASSERT_EQ(user.boxes.size(), 1u);
    EXPECT_EQ(user.boxes[0].kind, BoxKind::Error);
    EXPECT_EQ(user.boxes[0].title, "오류");
    EXPECT_EQ(user.boxes[0].text, "관리자 권한 실행 중 오류 발생: relaunch refused in tests");
    EXPECT_FALSE(user.exited);
    user.fake->relaunch_result = {true, {}};
    user.app->btn_admin_status->click();
    wait_until([&] { return user.exited; });
    EXPECT_TRUE(user.exited);

    AppFixture admin(true);
    EXPECT_EQ(s(admin.app->btn_admin_status->text()), "🛡️ SYSTEM ELEVATED (최고 권한 100% 탐지)");
    EXPECT_NE(admin.app->btn_admin_status->styleSheet().indexOf("#00ff9d"), -1);
    EXPECT_EQ(admin.app->btn_admin_status->cursor().shape(), Qt::ArrowCursor);
    admin.app->btn_admin_status->click();
    EXPECT_TRUE(admin.boxes.empty());
    const auto lines = admin.log_lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[2].find("SYSTEM ELEVATED (100%)"), std::string::npos);
}

TEST(MainWindow, DriveSelectorAndLanguageSwitch) {
    AppFixture f;
    auto options = [&] {
        std::vector<std::string> out;
        for (int i = 0; i < f.app->drive_combobox->count(); ++i) out.push_back(s(f.app->drive_combobox->itemText(i)));
        return out;
    };
    EXPECT_EQ(options(), (std::vector<std::string>{"⚡ [전체] 모든 드라이브 (C:, D:, 외장 포함)", "💾 C: (로컬 디스크)",
                                                   "💾 E: (외장 드라이브) [BACKUP]"}));
    EXPECT_EQ(f.app->get_selected_drives(), (DriveList{"C:\\", "E:\\"}));
    f.app->drive_combobox->setCurrentIndex(2);
    EXPECT_EQ(f.app->get_selected_drives(), DriveList{"E:\\"});
    f.app->drive_combobox_var = "no such option";
    EXPECT_EQ(f.app->get_selected_drives(), (DriveList{"C:\\", "E:\\"}));

    f.app->drive_combobox->setCurrentIndex(1);
    f.app->btn_lang->click();
    settle();
    EXPECT_EQ(f.app->current_lang, "en");
    EXPECT_EQ(options(), (std::vector<std::string>{"⚡ [ALL] All Drives (C:, D:, External)", "💾 C: (Local Disk)",
                                                   "💾 E: (External Drive) [BACKUP]"}));
    EXPECT_EQ(f.app->drive_combobox->currentIndex(), 0);  // the all-drives option again
    EXPECT_EQ(s(f.app->btn_scan->text()), "🔍 Scan Only");
    EXPECT_EQ(s(f.app->title_label->text()), "⚒️ Orvane // CORE DEFENSE ENGINE v2.7.0");
    EXPECT_EQ(s(f.app->notebook->tabText(0)), " 🔍 DETAILED INSPECTOR ");
    EXPECT_EQ(s(f.app->tree->headerItem()->text(4)), "📂 SYSTEM PATH");
    EXPECT_EQ(without_stamp(f.log_lines().back()), "💾 Target drive list refreshed.");

    f.app->current_lang = "fr";  // a language the table lacks reads as Korean ...
    f.app->apply_language();
    EXPECT_EQ(s(f.app->btn_scan->text()), "🔍 정밀 수색만 수행");
    f.app->toggle_language();  // ... and the next press switches to Korean
    EXPECT_EQ(f.app->current_lang, "ko");
}

TEST(MainWindow, BannerCountersAndExpertMode) {
    AppFixture f;
    struct Case {
        const char* name;
        const char* colour;
    };
    for (const Case c : {Case{"green", "#00ff9d"}, Case{"magenta", "#ff0066"}, Case{"yellow", "#fbbf24"},
                         Case{"cyan", "#00f0ff"}, Case{"purple", "#00f0ff"}}) {
        f.app->set_hero_status("x", c.name);
        EXPECT_NE(f.app->hero_status_lbl->styleSheet().indexOf(c.colour), -1) << c.name;
        EXPECT_NE(f.app->hero_frame->styleSheet().indexOf(c.colour), -1) << c.name;
    }

    auto item = [](const char* risk) { return ThreatItem("x_1", "c", "n", "l", "c", risk, "r", Json::object()); };
    f.app->detected_threats = {item("High"), item("High"), item("Medium"), item("high")};
    f.app->update_counters();
    EXPECT_EQ(s(f.app->lbl_high_count->text()), "🔴 HIGH: 2");
    EXPECT_EQ(s(f.app->lbl_med_count->text()), "🟡 WARN: 2");
    f.app->set_hero_status("findings on display", "magenta");
    f.app->toggle_language();
    EXPECT_EQ(s(f.app->hero_status_lbl->text()), "findings on display");  // kept while findings show

    EXPECT_EQ(f.app->main_paned->count(), 1);
    f.app->btn_mode_toggle->click();
    EXPECT_TRUE(f.app->expert_mode);
    EXPECT_EQ(f.app->main_paned->count(), 2);
    EXPECT_EQ(s(f.app->btn_mode_toggle->text()), "🟢 Switch to Simple Mode");
    EXPECT_NE(f.app->btn_mode_toggle->styleSheet().indexOf("color: #00ff9d"), -1);
    f.app->btn_mode_toggle->click();
    EXPECT_EQ(f.app->main_paned->count(), 1);
    EXPECT_EQ(s(f.app->btn_mode_toggle->text()), "⚙️ HUD Expert Mode");
    EXPECT_NE(f.app->btn_mode_toggle->styleSheet().indexOf("color: #64748b"), -1);
}

TEST(MainWindow, LogLinesFromWorkersKeepTheirOrder) {
    AppFixture f;
    const std::size_t before = f.log_lines().size();
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) f.app->log_msg("line " + std::to_string(i));
    });
    worker.join();
    f.app->log_msg("last\nsecond line of the same message");
    settle();
    const auto lines = f.log_lines();
    std::vector<std::string> mine;
    for (std::size_t i = before; i < lines.size(); ++i)
        if (lines[i].find("line ") != std::string::npos || lines[i].find("last") != std::string::npos ||
            lines[i] == "second line of the same message")
            mine.push_back(lines[i]);
    ASSERT_EQ(mine.size(), 52u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(without_stamp(mine[static_cast<std::size_t>(i)]), "line " + std::to_string(i));
    EXPECT_EQ(without_stamp(mine[50]), "last");
    EXPECT_EQ(mine[51], "second line of the same message");  // no stamp of its own
}

TEST(MainWindow, UpdateResultsFromARealServerPickTheirBox) {
    // Documents signed with the test key, which this test's engine trusts.
    const std::string newer = R"({"version": "2.8.0", "app_version": "2.7.0"})";
    const std::string same = R"({"version": "2.7.0", "app_version": "2.7.0"})";
    LoopbackHttpServer server([&](const std::string& path) -> std::optional<std::string> {
        if (path == "/newer") return LoopbackHttpServer::response(200, newer);
        if (path == "/newer.sig") return LoopbackHttpServer::response(200, signature_file(newer));
        if (path == "/same") return LoopbackHttpServer::response(200, same);
        if (path == "/same.sig") return LoopbackHttpServer::response(200, signature_file(same));
        return LoopbackHttpServer::response(404, "");
    });
    struct Case {
        const char* path;
        BoxKind kind;
        const char* msg;
    };
    for (const Case c :
         {Case{"/newer", BoxKind::Information, "DB 탐지 패턴 최신화 완료 (v2.8.0)"},
          Case{"/same", BoxKind::Information, "현재 최신 상태입니다. (DB: v2.7.0, App: v2.7.0)"},
          Case{"/gone", BoxKind::Warning, "온라인 업데이트 연결 실패 (오프라인 모드 유지): HTTP Error 404"}}) {
        SCOPED_TRACE(c.path);
        TempDir tmp;
        auto fake = std::make_shared<FakePlatform>();
        fake->folders['C'] = tmp.path() / "C";
        fake->http_backend = make_default_platform();
        Json sig = default_signatures();
        sig["update_url"] = server.url(c.path);
        write_file(tmp.path() / "C" / "App" / "signatures.json", sig.dump());
        QMainWindow root;
        QuesselApp app(&root, fake);
        // The start-up check runs with the release key (and refuses these
        // documents); only once it is over does this engine trust the test key.
        wait_until([&] { return app.log_text->toPlainText().contains(QString::fromUtf8("[업데이트 결과]")); });
        app.scanner->use_update_policy_for_tests(test_update_policy());
        std::vector<Box> boxes;
        app.show_box = [&](BoxKind k, const std::string& t, const std::string& x) { boxes.push_back({k, t, x}); };
        app.btn_update->click();
        EXPECT_TRUE(app.btn_update->isEnabled());  // a check never disables the button
        wait_until([&] { return !boxes.empty(); });
        EXPECT_EQ(boxes[0].kind, c.kind);
        EXPECT_EQ(boxes[0].title, "⚒️ Orvane DB & 백신 업데이트");
        EXPECT_EQ(boxes[0].text, c.msg);
    }
}

TEST(MainWindow, UpdateOnDemandShowsABox) {
    AppFixture f;
    f.app->btn_update->click();
    for (int i = 0; i < 200 && f.boxes.empty(); ++i) settle(1);
    ASSERT_EQ(f.boxes.size(), 1u);
    EXPECT_EQ(f.boxes[0].kind, BoxKind::Warning);
    EXPECT_EQ(f.boxes[0].title, "⚒️ Orvane DB & 백신 업데이트");
    EXPECT_TRUE(f.app->btn_update->isEnabled());
}

TEST(Workflows, ScanWithFindingsArmsThePurgeButton) {
    AppFixture f;
    plant_findings(*f.fake);
    f.app->btn_scan->click();
    EXPECT_FALSE(f.app->btn_scan->isEnabled());
    EXPECT_FALSE(f.app->btn_auto_clean->isEnabled());
    EXPECT_TRUE(f.app->btn_trace_url->isEnabled());
    wait_until([&] { return f.app->btn_scan->isEnabled(); });
    EXPECT_EQ(f.app->detected_threats.size(), 4u);
    EXPECT_EQ(f.app->tree->topLevelItemCount(), 4);
    EXPECT_EQ(s(f.app->lbl_high_count->text()), "🔴 HIGH: 3");
    EXPECT_EQ(s(f.app->lbl_med_count->text()), "🟡 WARN: 1");
    EXPECT_EQ(s(f.app->hero_status_lbl->text()), "🚨 THREAT DETECTED // 4개의 은닉 악성 요인이 발견되었습니다!");
    EXPECT_NE(f.app->hero_frame->styleSheet().indexOf("#ff0066"), -1);
    EXPECT_TRUE(f.app->btn_clean->isEnabled());
    EXPECT_NE(f.app->btn_clean->styleSheet().indexOf("background: #ff0066"), -1);
    EXPECT_EQ(f.app->progress_bar->value(), 100);
    EXPECT_EQ(column(f.app->tree, 0)[0], "🟡 [MED] 주의");  // the task comes first (step 1)
    EXPECT_EQ(column(f.app->tree, 0)[1], "🔴 [HIGH] 위험");
    EXPECT_EQ(f.app->tree->topLevelItem(1)->foreground(0).color(), QColor("#ff2e7e"));
    EXPECT_EQ(f.app->tree->topLevelItem(0)->background(2).color(), QColor("#261e05"));
    EXPECT_TRUE(f.boxes.empty());
    int beeps = 0;
    for (const auto& c : f.fake->calls()) beeps += c.op == "beep";
    EXPECT_EQ(beeps, 1);
}

TEST(Workflows, ScanWithoutFindingsShowsTheCleanRow) {
    AppFixture f;
    f.app->btn_scan->click();
    wait_until([&] { return f.app->btn_scan->isEnabled(); });
    ASSERT_EQ(f.app->tree->topLevelItemCount(), 1);
    EXPECT_EQ(column(f.app->tree, 1), std::vector<std::string>{"System Check"});
    EXPECT_EQ(column(f.app->tree, 2), std::vector<std::string>{"시스템 상태 최상"});
    EXPECT_EQ(column(f.app->tree, 4), std::vector<std::string>{"C:\\Windows"});
    EXPECT_EQ(s(f.app->hero_status_lbl->text()), tr("ko", "status_secured"));
    EXPECT_FALSE(f.app->btn_clean->isEnabled());
    EXPECT_TRUE(f.boxes.empty());
}

TEST(Workflows, OneClickPurgesEverythingAndSaysSo) {
    AppFixture f;
    plant_findings(*f.fake);
    f.app->btn_auto_clean->click();
    wait_until([&] { return !f.boxes.empty(); });
    EXPECT_EQ(f.boxes[0].title, "⚒️ Orvane 원클릭 해결 완료");
    EXPECT_NE(f.boxes[0].text.find("총 4개"), std::string::npos);
    EXPECT_TRUE(f.fake->registry[kRun].empty());  // all three values deleted
    ASSERT_EQ(f.app->tree->topLevelItemCount(), 1);
    EXPECT_EQ(column(f.app->tree, 1), std::vector<std::string>{"Auto Purged"});
    EXPECT_EQ(column(f.app->tree, 4), std::vector<std::string>{f.app->scanner->backup_dir()});
    EXPECT_EQ(s(f.app->hero_status_lbl->text()),
              "🟢 PURGE COMPLETE // 4개 악성 광고 요소 박멸 완료! 시스템 안전.");
    EXPECT_EQ(s(f.app->lbl_high_count->text()), "🔴 HIGH: 0");
    EXPECT_FALSE(f.app->btn_clean->isEnabled());
}

// A start page on no known portal may be the user's own choice: one click
// removes the rest and leaves it listed, with its Preferences untouched.
TEST(Workflows, OneClickLeavesAnUnknownStartPageForTheUser) {
    AppFixture f;
    plant_findings(*f.fake);
    f.fake->env["LOCALAPPDATA"] = "C:\\Users\\kim\\AppData\\Local";
    const auto prefs =
        f.tmp.path() / "C" / "Users" / "kim" / "AppData" / "Local" / "Google" / "Chrome" / "User Data" / "Default";
    std::filesystem::create_directories(prefs);
    const std::string text = R"({"homepage":"https://portal.example.net/"})";
    write_file(prefs / "Preferences", text);
    f.app->btn_auto_clean->click();
    wait_until([&] { return !f.boxes.empty(); });
    EXPECT_TRUE(f.fake->registry[kRun].empty());  // the High findings went
    ASSERT_EQ(f.app->tree->topLevelItemCount(), 1);
    EXPECT_EQ(column(f.app->tree, 1), std::vector<std::string>{"Browser Setting"});
    EXPECT_EQ(s(f.app->hero_status_lbl->text()), fill(tr("ko", "status_remaining"), 1));
    std::ifstream in(prefs / "Preferences", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
}

TEST(Workflows, OneClickThatRemovesNothingDoesNotClaimACleanSystem) {
    AppFixture f;
    plant_findings(*f.fake);
    f.fake->registry.clear();      // only the task is found ...
    f.fake->task_delete_exit = 1;  // ... and it cannot be deleted
    f.app->btn_auto_clean->click();
    wait_until([&] { return !f.boxes.empty(); });
    EXPECT_EQ(f.boxes[0].kind, BoxKind::Warning);
    EXPECT_NE(s(f.app->hero_status_lbl->text()).find("THREAT REMAINING"), std::string::npos);

    AppFixture clean;
    clean.app->btn_auto_clean->click();
    wait_until([&] { return !clean.boxes.empty(); });
    EXPECT_EQ(clean.boxes[0].title, "⚒️ Orvane SYSTEM STATUS");
    EXPECT_EQ(column(clean.app->tree, 1), std::vector<std::string>{"System Check"});
}

TEST(Workflows, PurgeSelectedRowsThenTheRest) {
    AppFixture f;
    plant_findings(*f.fake);
    f.app->btn_scan->click();
    wait_until([&] { return f.app->btn_scan->isEnabled(); });
    std::vector<std::string> asked;
    f.app->ask = [&](const std::string&, const std::string& text) {
        asked.push_back(text);
        return true;
    };
    f.app->tree->topLevelItem(1)->setSelected(true);
    f.app->tree->topLevelItem(3)->setSelected(true);
    f.app->btn_clean->click();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].rfind("선택한 2개 악성 요소를", 0), 0u);
    EXPECT_EQ(f.app->tree->topLevelItemCount(), 2);
    EXPECT_EQ(f.app->detected_threats.size(), 2u);
    EXPECT_EQ(s(f.app->hero_status_lbl->text()), "⚠️ THREAT REMAINING // 2개 남은 위협 요소 존재");
    EXPECT_TRUE(f.app->btn_clean->isEnabled());
    EXPECT_EQ(f.boxes.back().title, "⚒️ Orvane 치료 완료");
    EXPECT_NE(f.boxes.back().text.find("총 2개"), std::string::npos);

    f.app->tree->clearSelection();
    f.app->ask = [](const std::string&, const std::string&) { return false; };  // declined: nothing changes
    f.app->btn_clean->click();
    EXPECT_EQ(f.app->tree->topLevelItemCount(), 2);
    f.app->ask = [](const std::string&, const std::string&) { return true; };
    f.app->btn_clean->click();  // nothing selected: every finding
    EXPECT_EQ(f.app->tree->topLevelItemCount(), 0);
    EXPECT_EQ(s(f.app->hero_status_lbl->text()), tr("ko", "status_secured"));
    EXPECT_FALSE(f.app->btn_clean->isEnabled());
}

TEST(Workflows, InspectorReportsTheTopmostSelectedFinding) {
    AppFixture f;
    plant_findings(*f.fake);
    f.app->btn_scan->click();
    wait_until([&] { return f.app->btn_scan->isEnabled(); });
    f.app->tree->topLevelItem(3)->setSelected(true);
    f.app->tree->topLevelItem(2)->setSelected(true);
    const std::string report = s(f.app->detail_text->toPlainText());
    EXPECT_EQ(report.rfind("== [ Orvane CYBER THREAT DIAGNOSTIC REPORT ] =========================\n📌 Target Name  : "
                           "레지스트리: 광고팝업\n",
                           0),
              0u)
        << report;
    EXPECT_NE(report.find("🚨 Risk Level   : High\n"), std::string::npos);
    EXPECT_NE(report.find(std::string(68, '=') + "\n🔎 Raw Payload:\n{\n  \"root_hkey\": \"HKCU\","), std::string::npos);
    EXPECT_NE(report.find("\"value_name\": \"광고팝업\"\n}"), std::string::npos);  // Hangul as itself
}

// Findings that appeared together: the log names the incident, the
// inspector shows each finding's time, and the rows can be listed by it.
TEST(Workflows, TheTimelineInTheLogTheInspectorAndTheRowOrder) {
    AppFixture f;
    plant_findings(*f.fake);
    constexpr std::int64_t T = 1740924131;  // 2025-03-02 14:02:11 UTC
    f.fake->key_times[kRun] = T;
    f.fake->file_time_plants["C:\\Windows\\System32\\Tasks\\PopHelper"] = {T + 100, T + 100};
    f.app->btn_scan->click();
    wait_until([&] { return f.app->btn_scan->isEnabled(); });
    ASSERT_EQ(f.app->detected_threats.size(), 4u);
    wait_until([&] { return f.app->log_text->toPlainText().contains(QString::fromUtf8("🧩")); });
    const std::string log = s(f.app->log_text->toPlainText());
    EXPECT_NE(log.find("🧩 [사건 1] 2025-03-02 14:02:11 UTC ~ 2025-03-02 14:03:51 UTC, 항목 4개, 처음: "
                       "레지스트리: PopA"),
              std::string::npos)
        << log;

    // Scan order first: the task (step 1), then the Run values.
    EXPECT_EQ(column(f.app->tree, 2)[0], "작업 스케줄러: PopHelper");
    f.app->tree->topLevelItem(0)->setSelected(true);
    const std::string report = s(f.app->detail_text->toPlainText());
    EXPECT_NE(report.find("🕒 Appeared     : 2025-03-02 14:03:51 UTC (파일 생성: "
                          "C:\\Windows\\System32\\Tasks\\PopHelper)\n🧩 Incident     : 1번 사건"),
              std::string::npos)
        << report;

    f.app->set_rows_by_time(true);
    EXPECT_EQ(column(f.app->tree, 2), (std::vector<std::string>{"레지스트리: PopA", "레지스트리: 광고팝업",
                                                                "레지스트리: Tmp", "작업 스케줄러: PopHelper"}));
    f.app->set_rows_by_time(false);
    EXPECT_EQ(column(f.app->tree, 2)[0], "작업 스케줄러: PopHelper");
}

TEST(Workflows, AnErrorOnTheWorkerLeavesAUsableWindow) {
    AppFixture f;
    f.fake->throw_in_get_env = true;  // escapes from the browser steps of the scan
    f.app->btn_scan->click();
    wait_until([&] { return f.app->btn_scan->isEnabled(); });
    EXPECT_TRUE(f.app->btn_auto_clean->isEnabled());
    ASSERT_EQ(f.boxes.size(), 1u);
    EXPECT_EQ(f.boxes[0].kind, BoxKind::Warning);
    EXPECT_NE(f.boxes[0].text.find("environment unavailable"), std::string::npos);
}

TEST(TraceDialogs, ClipboardPrefill) {
    struct Case {
        const char* clipboard;
        const char* expected;
    };
    const Case cases[] = {
        {"  https://ads.example/pop  ", "https://ads.example/pop"},
        {"http://x.example", "http://x.example"},
        {"HTTPS://ADS.EXAMPLE/POP", ""},  // scheme in capitals, no sdid or display
        {"campaign?sdid=42", "campaign?sdid=42"},
        {"mv=display", "mv=display"},
        {"just some text", ""},
        {"", ""},
    };
    AppFixture f;
    for (const auto& c : cases) {
        QApplication::clipboard()->setText(QString::fromUtf8(c.clipboard));
        TraceDialog* d = TraceDialog::open(*f.app);
        EXPECT_EQ(s(d->url_entry->text()), c.expected) << c.clipboard;
        d->close();
        settle();
    }
}

TEST(TraceDialogs, StateTableAndPurge) {
    AppFixture f;
    plant_findings(*f.fake);  // PopA runs https://a.example
    QApplication::clipboard()->clear();
    TraceDialog* d = TraceDialog::open(*f.app);
    EXPECT_FALSE(d->window->isModal());
    EXPECT_EQ(s(d->status_lbl->text()), tr("ko", "trace_status_ready"));
    EXPECT_NE(d->status_lbl->styleSheet().indexOf("#fbbf24"), -1);
    EXPECT_FALSE(d->btn_clean_trace->isEnabled());

    d->url_entry->setText("   ");
    d->btn_run_trace->click();
    ASSERT_EQ(f.boxes.size(), 1u);
    EXPECT_EQ(f.boxes[0].title, "Orvane");
    EXPECT_EQ(f.boxes[0].text, "진단할 광고 URL을 입력해 주세요.");
    EXPECT_EQ(s(d->status_lbl->text()), tr("ko", "trace_status_ready"));

    d->url_entry->setText("https://nothing-here.example/abc");
    d->btn_run_trace->click();
    EXPECT_FALSE(d->btn_run_trace->isEnabled());
    EXPECT_EQ(s(d->status_lbl->text()), tr("ko", "trace_status_running"));
    wait_until([&] { return d->btn_run_trace->isEnabled(); });
    EXPECT_EQ(s(d->status_lbl->text()), tr("ko", "trace_status_done_clean"));
    EXPECT_NE(d->status_lbl->styleSheet().indexOf("#00ff9d"), -1);
    EXPECT_FALSE(d->btn_clean_trace->isEnabled());

    d->url_entry->setText("https://a.example/landing");
    d->btn_run_trace->click();
    wait_until([&] { return d->btn_run_trace->isEnabled(); });
    ASSERT_EQ(d->traced_threats.size(), 1u);
    EXPECT_EQ(s(d->status_lbl->text()), "🚨 역추적 성공! 총 1개의 원인 제공 요인이 적발되었습니다.");
    EXPECT_TRUE(d->btn_clean_trace->isEnabled());
    EXPECT_EQ(d->trace_tree->topLevelItemCount(), 1);
    EXPECT_TRUE(f.app->detected_threats.empty());  // the main window's findings are untouched

    f.app->ask = [](const std::string&, const std::string&) { return true; };
    QPointer<QDialog> window = d->window;
    d->btn_clean_trace->click();  // the dialog closes and deletes itself
    EXPECT_EQ(f.boxes.back().title, "⚒️ Orvane 치료 완료");
    EXPECT_NE(f.boxes.back().text.find("총 1개"), std::string::npos);
    EXPECT_FALSE(f.app->btn_scan->isEnabled());  // the main scan has started
    settle();
    EXPECT_TRUE(window.isNull());
    wait_until([&] { return f.app->btn_scan->isEnabled(); });
    EXPECT_EQ(f.fake->registry[kRun].size(), 2u);  // PopA is gone
}

TEST(TraceDialogs, HistoryChainsWithTheFindingsTheyPointAt) {
    AppFixture f;
    plant_findings(*f.fake);  // PopA runs https://a.example
    const std::string local = "C:\\Users\\kim\\AppData\\Local";
    f.fake->env["LOCALAPPDATA"] = local;
    const std::string profile = local + "\\Google\\Chrome\\User Data\\Default";
    std::filesystem::create_directories(f.fake->to_native(profile));
    {
        HistoryDb db(f.fake->to_native(profile + "\\History"));
        // PopA's command opened the page (an automatic top-level visit), which redirected to the ad.
        const auto start = db.visit("https://a.example/", chromium_time(1797429731), 6);
        db.visit("https://pop.adnet.example/landing", chromium_time(1797429732), 0x80000000u, start);
    }
    QApplication::clipboard()->clear();
    for (const char* lang : {"ko", "en"}) {
        SCOPED_TRACE(lang);
        f.app->current_lang = lang;
        TraceDialog* d = TraceDialog::open(*f.app);
        EXPECT_TRUE(d->chains_card->isHidden());
        d->url_entry->setText("https://pop.adnet.example/landing");
        d->btn_run_trace->click();
        wait_until([&] { return d->btn_run_trace->isEnabled(); });
        // The Run value is no match for the address's terms: only its chain names it.
        ASSERT_EQ(d->traced_threats.size(), 1u);
        EXPECT_EQ(d->traced_threats[0].raw_data["value_name"], "PopA");
        ASSERT_EQ(d->traced_chains.size(), 1u);
        EXPECT_FALSE(d->chains_card->isHidden());
        ASSERT_EQ(d->chain_tree->topLevelItemCount(), 1);
        QTreeWidgetItem* row = d->chain_tree->topLevelItem(0);
        EXPECT_EQ(s(row->text(0)), "Google Chrome - Default");
        EXPECT_NE(s(row->text(1)).find("https://a.example/"), std::string::npos);
        EXPECT_NE(s(row->text(1)).find("https://pop.adnet.example/landing"), std::string::npos);
        EXPECT_EQ(s(row->text(2)), d->traced_threats[0].name);
        EXPECT_EQ(s(d->chain_tree->headerItem()->text(2)), notice(lang, "trace_chain_col_evidence"));
        ASSERT_EQ(row->childCount(), 2);
        const std::string redirect = s(row->child(1)->text(1));
        EXPECT_NE(redirect.find(std::string(lang) == "en" ? "[link/server redirect] https://pop.adnet.example/landing"
                                                          : "[링크/서버 리디렉션] https://pop.adnet.example/landing"),
                  std::string::npos)
            << redirect;
        d->close();
        settle();
    }
}

TEST(TraceDialogs, TwoDialogsKeepTheirOwnResultsAndClosingMidTraceIsHarmless) {
    AppFixture f;
    plant_findings(*f.fake);
    QApplication::clipboard()->clear();
    TraceDialog* one = TraceDialog::open(*f.app);
    TraceDialog* two = TraceDialog::open(*f.app);
    one->url_entry->setText("https://a.example/x");
    two->url_entry->setText("https://b.example/y");
    one->btn_run_trace->click();
    two->btn_run_trace->click();
    wait_until([&] { return one->btn_run_trace->isEnabled() && two->btn_run_trace->isEnabled(); });
    ASSERT_EQ(one->traced_threats.size(), 1u);
    ASSERT_EQ(two->traced_threats.size(), 1u);
    EXPECT_EQ(one->traced_threats[0].raw_data["value_name"], "PopA");
    EXPECT_EQ(two->traced_threats[0].raw_data["value_name"], "광고팝업");

    one->btn_run_trace->click();
    one->close();  // while its trace runs
    for (int i = 0; i < 100; ++i) settle(1);
    EXPECT_TRUE(two->window->isVisible());
    two->close();
}

TEST(HelpAndReleaseNotes, TextsAndDialogs) {
    AppFixture f;
    f.app->btn_help->click();
    ASSERT_EQ(f.boxes.size(), 1u);
    EXPECT_EQ(f.boxes[0].title, "⚒️ Orvane v2.7.0 HELP MANUAL");
    EXPECT_EQ(f.boxes[0].text, tr("ko", "dlg_help_body"));

    const std::string notes = release_notes();
    const QStringList lines = QString::fromStdString(notes).split('\n');
    ASSERT_EQ(lines.size(), 26);  // 25 lines, each ending in a break
    EXPECT_EQ(lines[0], QString(68, '='));
    EXPECT_EQ(s(lines[1]), " ⚒️ Orvane SYSTEM RELEASE TELEMETRY & CHANGELOG");
    EXPECT_EQ(s(lines[4]), "[ CURRENT VERSION : v2.7.0 (Build 2026.09.12) ]");
    EXPECT_EQ(s(lines[6]), "  ⚡ 상단 헤더 바이올렛 릴리즈 뱃지 [ 🏷️ v2.7.0 ] 및 팝업 연동");
    EXPECT_EQ(s(lines[22]), " Quarled by Hanvoss");
    EXPECT_EQ(lines[24], QString(68, '='));

    f.app->btn_version->click();
    ASSERT_NE(f.app->version_dialog, nullptr);
    EXPECT_EQ(f.app->version_dialog->windowModality(), Qt::ApplicationModal);
    auto* text = f.app->version_dialog->findChild<QPlainTextEdit*>("release_notes");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_EQ(s(text->toPlainText()), notes);
    f.app->version_dialog->close();
    settle();
    EXPECT_EQ(f.app->version_dialog, nullptr);
}

TEST(Archive, OpensTheBackupFolderOnlyWhenItExists) {
    AppFixture f;
    f.app->btn_backup->click();
    std::vector<std::string> opened;
    for (const auto& c : f.fake->calls())
        if (c.op == "open_folder") opened.push_back(c.arg);
    EXPECT_EQ(opened, std::vector<std::string>{"C:\\App\\backup_logs"});
    std::filesystem::remove_all(f.tmp.path() / "C" / "App" / "backup_logs");
    f.app->btn_backup->click();
    int count = 0;
    for (const auto& c : f.fake->calls()) count += c.op == "open_folder";
    EXPECT_EQ(count, 1);
}

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
