// What the window tells the user after a run: expert mode each time it is
// turned on, purge outcomes that match what was removed, purge lines in the
// live log, one row per traced file, whole texts in tool tips, a language
// switch that reaches the banner and the rows, and a progress bar that
// moves within a long step.

#include "AppFixture.h"
#include "Strings.h"
#include "TraceDialog.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <algorithm>

#include <chrono>
#include <fstream>
#include <thread>

using namespace orvane;
using namespace orvane::app;
using namespace orvane::app::testing;

namespace {

// Presses the window's buttons on a fake platform and reads the widgets, the log and the recorded
// boxes back. A scan runs while the window keeps handling events, so each test waits for the scan
// button to be enabled again, or for a box, before it reads results. Tests that look at a scan
// midway slow its first step down and must do their reading within that delay. The trace and
// restore tests also put files in the temp folder standing for the C drive, to check on disk what
// the window reports.
void scan(AppFixture& f) {
    f.app->btn_scan->click();
    wait_until([&] { return f.app->btn_scan->isEnabled(); });
}

// A scan whose first step (the scheduled tasks) takes `delay`.
void slow_first_step(FakePlatform& fake, std::chrono::milliseconds delay) {
    // The delay is captured by value because the fake keeps this function after slow_first_step
    // has returned. Only the task query sleeps; every command gets the same empty answer, so a
    // scan with nothing planted ends clean.
    fake.powershell = [delay](const std::string& cmd) {
        if (cmd.find("Get-ScheduledTask") != std::string::npos) std::this_thread::sleep_for(delay);
        return ProcessOutput{true, {}, 1, {}};
    };
}

}  // namespace

TEST(ExpertMode, ThePaneComesBackEveryTimeItIsTurnedOn) {
    AppFixture f;
    // Children of a window that was never shown do not count as visible, so the isVisible checks
    // below need this.
    f.root.show();
    settle();
    int first = -1;
    // The first round sets the height to compare with; the later two show whether the pane comes
    // back with the same one.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        f.app->btn_mode_toggle->click();
        settle();
        EXPECT_EQ(f.app->main_paned->count(), 2);
        EXPECT_TRUE(f.app->tab_frame->isVisible());
        // Only the tab in front is visible, and either may be.
        EXPECT_TRUE(f.app->log_text->isVisible() || f.app->detail_text->isVisible());
        // 220 pixels, less where the results table needs the height for its
        // minimum rows (fonts differ between systems); the same every time.
        const int pane = f.app->main_paned->sizes().at(1);
        const int room =
            f.app->main_paned->height() - f.app->main_paned->handleWidth() - f.app->tree_frame->minimumHeight();
        // With a pane minimum of 100, a room of 400 gives 220, a room of 180 gives 180 and a room
        // of 60 gives 100. The 8 pixels allow for small layout differences.
        EXPECT_NEAR(pane, std::clamp(room, f.app->tab_frame->minimumHeight(), 220), 8);
        if (first < 0) first = pane;
        EXPECT_EQ(pane, first);
        EXPECT_EQ(s(f.app->btn_mode_toggle->text()), tr("ko", "btn_expert_on"));
        f.app->btn_mode_toggle->click();
        settle();
        EXPECT_EQ(f.app->main_paned->count(), 1);
        EXPECT_FALSE(f.app->tab_frame->isVisible());
        EXPECT_EQ(s(f.app->btn_mode_toggle->text()), tr("ko", "btn_expert_off"));
    }
}

TEST(PurgeResults, TheBoxMatchesWhatWasRemovedAndTheLogSaysWhy) {
    struct Case {
        const char* name;
        bool with_run_values;  // three Run values beside the task
        int task_exit;         // 0: the task is deleted
        BoxKind kind;
        // Together these are the number of findings the scan must list.
        int removed, failed;
    };
    // The task and three Run values make 4. If the task cannot be deleted 3 go and 1 stays; with
    // the registry emptied only the task is found, so 0 go and 1 stays.
    const Case cases[] = {
        {"everything removed", true, 0, BoxKind::Information, 4, 0},
        {"the task stays", true, 1, BoxKind::Warning, 3, 1},
        {"nothing removed", false, 1, BoxKind::Warning, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppFixture f;
        plant_findings(*f.fake);
        if (!c.with_run_values) f.fake->registry.clear();
        // Affects the deletion only: the scan still finds the task.
        f.fake->task_delete_exit = c.task_exit;
        scan(f);
        const int found = c.removed + c.failed;
        ASSERT_EQ(f.app->tree->topLevelItemCount(), found);
        f.app->ask = [](const std::string&, const std::string&) { return true; };
        f.app->btn_clean->click();
        settle();

        ASSERT_EQ(f.boxes.size(), 1u);
        EXPECT_EQ(f.boxes[0].kind, c.kind);
        EXPECT_EQ(f.boxes[0].title, tr("ko", "dlg_purge_done_title"));
        const std::string& text = f.boxes[0].text;
        if (c.failed == 0) {
            // The whole text is compared, so a full success may not carry any extra note.
            EXPECT_EQ(text, fill(tr("ko", "dlg_purge_done_msg"), c.removed));
        } else {
            // No celebration: how many are left, of how many, and why.
            EXPECT_EQ(text.find("🎉"), std::string::npos);
            EXPECT_NE(text.find(fill(fill(notice("ko", "purge_left_head"), found), c.failed)), std::string::npos);
            EXPECT_NE(text.find(fill(notice("ko", "purge_count_removed"), c.removed)), std::string::npos);
            EXPECT_NE(text.find(fill(notice("ko", "purge_count_failed"), c.failed)), std::string::npos);
        }
        // The backup's path and one result line per finding reach the log.
        EXPECT_TRUE(f.logged("복구용 백업 데이터 저장 완료: C:\\App\\backup_logs\\backup_"));
        int ok = 0, failed = 0;
        for (const auto& l : f.log_lines()) {
            // The bracket in front belongs to the tag before it on the line, so a result word
            // quoted elsewhere in a message is not counted. Each match adds 1.
            ok += l.find("] [성공] ") != std::string::npos;
            failed += l.find("] [실패] ") != std::string::npos;
        }
        EXPECT_EQ(ok, c.removed);
        EXPECT_EQ(failed, c.failed);
        // What failed stays in the table, ready for another try; the banner
        // counts what is still on the system.
        EXPECT_EQ(f.app->tree->topLevelItemCount(), c.failed);
        // The three cases end with 0, 1 and 1 left; with 0 the banner turns to the secured text.
        EXPECT_EQ(s(f.app->hero_status_lbl->text()),
                  c.failed ? fill(tr("ko", "status_remaining"), c.failed) : tr("ko", "status_secured"));
        EXPECT_EQ(f.app->btn_clean->isEnabled(), c.failed > 0);
    }
}

TEST(PurgeResults, OneClickLogsItsPurgeLines) {
    AppFixture f;
    plant_findings(*f.fake);
    f.app->btn_auto_clean->click();
    // Scan and purge follow one another here, and the box comes at the end of both.
    wait_until([&] { return !f.boxes.empty(); });
    settle();
    EXPECT_TRUE(f.logged("복구용 백업 데이터 저장 완료: "));
    EXPECT_TRUE(f.logged("[성공] 레지스트리 항목 제거 완료: PopA"));
    EXPECT_TRUE(f.logged("[성공] 스케줄러 삭제 완료: "));
}

TEST(TraceResults, AFileReachedByTwoFolderNamesIsOneRowAndTheCountsAgree) {
    AppFixture f;
    // TEMP is the local application data's Temp folder, as on most systems:
    // the trace walks it twice and reports the script twice.
    const auto temp = f.tmp.path() / "C" / "Users" / "kim" / "AppData" / "Local" / "Temp";
    std::filesystem::create_directories(temp);
    // The address in the script has a query that the traced address lacks; it is still expected to
    // match.
    write_file(temp / "pop.vbs", "CreateObject(\"WScript.Shell\").Run \"https://ads.example/landing?sdid=7\"");
    f.fake->env = {{"TEMP", "C:\\Users\\kim\\AppData\\Local\\Temp"},
                   {"LOCALAPPDATA", "C:\\Users\\kim\\AppData\\Local"}};
    // Asks the engine directly first. Unless it reports two hits, a single row in the dialog would
    // prove nothing about merging them.
    ASSERT_EQ(f.app->scanner->trace_and_diagnose_url("https://ads.example/landing").size(), 2u);

    TraceDialog* d = TraceDialog::open(*f.app);
    d->url_entry->setText("https://ads.example/landing");
    d->btn_run_trace->click();
    wait_until([&] { return d->btn_run_trace->isEnabled(); });
    ASSERT_EQ(d->traced_threats.size(), 1u);
    ASSERT_EQ(d->trace_tree->topLevelItemCount(), 1);
    // The status counts rows shown, so it says 1 although the engine had 2 hits.
    EXPECT_EQ(s(d->status_lbl->text()), fill(tr("ko", "trace_status_done_found"), 1));
    EXPECT_EQ(s(d->trace_tree->topLevelItem(0)->toolTip(2)), s(d->trace_tree->topLevelItem(0)->text(2)));

    f.app->ask = [](const std::string&, const std::string&) { return true; };
    d->btn_clean_trace->click();
    ASSERT_FALSE(f.boxes.empty());
    EXPECT_EQ(f.boxes.back().kind, BoxKind::Information);
    // The purge, too, counts the script once.
    EXPECT_EQ(f.boxes.back().text, fill(tr("ko", "dlg_purge_done_msg"), 1));
    EXPECT_FALSE(std::filesystem::exists(temp / "pop.vbs"));
    wait_until([&] { return f.app->btn_scan->isEnabled(); });
    EXPECT_TRUE(f.logged("[성공] 악성 스크립트/파일 격리 완료: pop.vbs"));
    // The engine's log counted two hits; the log says why one row was shown.
    EXPECT_TRUE(f.logged(fill(notice("ko", "trace_duplicates"), 1)));
}

TEST(ResultsTable, EveryCellCarriesItsWholeTextAsToolTip) {
    AppFixture f;
    plant_findings(*f.fake);
    scan(f);
    ASSERT_EQ(f.app->tree->topLevelItemCount(), 4);
    for (int i = 0; i < f.app->tree->topLevelItemCount(); ++i)
        for (int c = 0; c < 5; ++c) {
            const QTreeWidgetItem* row = f.app->tree->topLevelItem(i);
            // Without this an empty cell with an empty tool tip would pass the comparison below.
            EXPECT_FALSE(row->text(c).isEmpty());
            EXPECT_EQ(row->toolTip(c), row->text(c)) << i << "," << c;
        }
}

TEST(LanguageSwitch, BannerAndRowsFollowIt) {
    AppFixture f;
    plant_findings(*f.fake);
    scan(f);
    f.app->btn_lang->click();
    // Written out in full rather than built with tr(), so both the English wording and the number
    // 4 are checked.
    EXPECT_EQ(s(f.app->hero_status_lbl->text()), "🚨 THREAT DETECTED // 4 hidden threat(s) discovered!");
    // Table order: the task first as the warning, then the three Run values.
    EXPECT_EQ(column(f.app->tree, 0),
              (std::vector<std::string>{"🟡 [MED] WARN", "🔴 [HIGH] DANGER", "🔴 [HIGH] DANGER", "🔴 [HIGH] DANGER"}));
    EXPECT_NE(f.app->hero_frame->styleSheet().indexOf("#ff0066"), -1);  // the colour stays
    f.app->btn_lang->click();
    EXPECT_EQ(s(f.app->hero_status_lbl->text()), "🚨 THREAT DETECTED // 4개의 은닉 악성 요인이 발견되었습니다!");
    EXPECT_EQ(column(f.app->tree, 0)[1], "🔴 [HIGH] 위험");

    // A second window with nothing planted. Its table holds one row saying all is well, which is
    // no finding but has to change language as well.
    AppFixture clean;
    scan(clean);
    clean.app->btn_lang->click();
    EXPECT_EQ(s(clean.app->hero_status_lbl->text()), tr("en", "status_secured"));
    EXPECT_EQ(column(clean.app->tree, 0), std::vector<std::string>{tr("en", "risk_safe")});
    EXPECT_EQ(column(clean.app->tree, 2), std::vector<std::string>{tr("en", "safe_row_name")});
    EXPECT_EQ(column(clean.app->tree, 3), std::vector<std::string>{tr("en", "safe_row_reason")});
}

TEST(LanguageSwitch, DuringAScanTheBannerNeverClaimsTheEngineIsReady) {
    AppFixture f;
    // Leaves 600 ms in which both language clicks below must fall.
    slow_first_step(*f.fake, std::chrono::milliseconds(600));
    f.app->btn_scan->click();
    settle(5);
    // The window starts in Korean, so the first click gives English and the second Korean again.
    for (const char* lang : {"en", "ko"}) {
        f.app->btn_lang->click();
        ASSERT_EQ(f.app->current_lang, lang);
        const std::string banner = s(f.app->hero_status_lbl->text());
        EXPECT_NE(banner, tr(lang, "status_nominal"));
        // Only the start is compared, as the step's name follows it. The language is compared as a
        // std::string, because comparing two char pointers would compare addresses.
        EXPECT_EQ(banner.rfind(lang == std::string("en") ? "🔍 Scanning (0%) // " : "🔍 진단 중 (0%) // ", 0), 0u)
            << banner;
    }
    wait_until([&] { return f.app->btn_scan->isEnabled(); });
    // The window is back in Korean by now, and the finished scan replaces the progress banner.
    EXPECT_EQ(s(f.app->hero_status_lbl->text()), tr("ko", "status_secured"));
}

TEST(Progress, TheBarMovesWithinALongStepWithoutReachingTheNext) {
    AppFixture f;
    slow_first_step(*f.fake, std::chrono::milliseconds(1500));
    f.app->btn_scan->click();
    std::vector<int> seen;
    // Sampling ends 200 ms before the slow step does, so the last value still belongs to that
    // step.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1300);
    while (std::chrono::steady_clock::now() < until) {
        settle(4);
        seen.push_back(f.app->progress_bar->value());
    }
    // Still in the first step (0 %), and the bar has moved on from 0 but
    // stays below the second step's 12 %.
    EXPECT_EQ(s(f.app->hero_status_lbl->text()).rfind("🔍 진단 중 (0%) // ", 0), 0u);
    // The last sample has to lie between 1 and 11: above the step's start at 0 and below the next
    // step's 12.
    EXPECT_GT(seen.back(), 0);
    EXPECT_LT(seen.back(), 12);
    // Equal neighbours are allowed; only a step backwards fails.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    wait_until([&] { return f.app->btn_scan->isEnabled(); });
    EXPECT_EQ(f.app->progress_bar->value(), 100);
}

TEST(RestorePoints, ListsAPurgeAndPutsTheChosenItemBack) {
    AppFixture f;
    const std::string temp = "C:\\Users\\kim\\AppData\\Local\\Temp\\";
    // Gives the path on the test machine for a file that the engine knows by its Windows path
    // under temp.
    const auto on_c = [&](const std::string& name) {
        return f.tmp.path() / "C" / "Users" / "kim" / "AppData" / "Local" / "Temp" / name;
    };
    std::filesystem::create_directories(on_c(""));
    ThreatList dropped;
    for (const char* name : {"a.vbs", "b.vbs"}) {
        // Each file holds its own name, so reading it back later shows that the right content
        // returned.
        std::ofstream(on_c(name)) << "payload " << name;
        dropped.emplace_back(std::string("drive_") + name, category::kDriveThreat, name, "", "", risk::kMedium, "r",
                             Json{{"file_path", temp + name}});
    }
    // Both files go in one call, which is why the dialog must list one restore point with two
    // children.
    ASSERT_EQ(f.app->scanner->clean_threats(dropped).first, 2);
    ASSERT_FALSE(std::filesystem::exists(on_c("a.vbs")));

    f.app->btn_restore->click();
    settle();
    ASSERT_NE(f.app->restore_dialog, nullptr);
    // Looked up afresh on each use, since a restore may rebuild the tree and a kept pointer could
    // then be stale.
    const auto rows = [&] { return f.app->restore_tree->topLevelItem(0); };
    ASSERT_EQ(f.app->restore_tree->topLevelItemCount(), 1);
    ASSERT_EQ(rows()->childCount(), 2);
    for (int k = 0; k < 2; ++k) EXPECT_EQ(s(rows()->child(k)->text(2)), notice("ko", "restore_state_removed"));

    // Nothing ticked: the user is told, and nothing moves.
    f.app->btn_restore_selected->click();
    settle();
    ASSERT_EQ(f.boxes.size(), 1u);
    EXPECT_EQ(f.boxes[0].text, notice("ko", "restore_nothing_chosen"));

    rows()->child(0)->setCheckState(0, Qt::Checked);
    f.app->btn_restore_selected->click();
    // The first box was the notice that nothing was chosen, so the result of the restore is the
    // second.
    wait_until([&] { return f.boxes.size() == 2; });
    settle();
    EXPECT_EQ(f.boxes[1].kind, BoxKind::Information);
    EXPECT_EQ(f.boxes[1].text, fill(notice("ko", "restore_done"), 1));
    EXPECT_TRUE(f.logged("[성공] 복원 완료: a.vbs"));
    EXPECT_EQ(s(rows()->child(0)->text(2)), notice("ko", "restore_state_restored"));
    EXPECT_FALSE(rows()->child(0)->flags() & Qt::ItemIsUserCheckable);  // never twice
    EXPECT_EQ(s(rows()->child(1)->text(2)), notice("ko", "restore_state_removed"));
    std::ifstream back(on_c("a.vbs"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), "payload a.vbs");
    // The item left unticked stays removed.
    EXPECT_FALSE(std::filesystem::exists(on_c("b.vbs")));
    f.app->restore_dialog->close();
    // Lets the window handle the close before the pointer is checked.
    settle();
    EXPECT_EQ(f.app->restore_dialog, nullptr);
}
