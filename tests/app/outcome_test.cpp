// What the window says after a purge that only partly works: for each mix
// of removed, already gone, skipped and failed items, the result box, the
// banner, the counters and the rows left in the table agree with the
// engine's per-item outcome, and a purge that changed nothing keeps no
// backup or restore point.

#include "AppFixture.h"
#include "RowTags.h"
#include "Strings.h"
#include "support/FakeBrowser.h"

#include <QLabel>
#include <QPushButton>

#include <unistd.h>

#include <fstream>

using namespace orvane;
using namespace orvane::app;
using namespace orvane::app::testing;

namespace {

// Plants findings in a fake system, scans through the window's own button, changes the fake, then
// purges and compares what the window shows with what became of each item. The change falls
// between the two steps so that the purge meets an item in another state than the scan did.
// check() reads box, rows, counters, banner and purge button together and needs exactly one
// recorded box, so a test that has already caused a box clears f.boxes first. Two tests leave the
// usual path: one fills the findings by hand, the other lets the one-click run do scan and purge.
const std::string kAccessDenied = "[WinError 5] Access is denied";
// Leads to other advice than the text above: the cases below expect the retry hint for this one
// and the administrator hint for the access error.
const std::string kMarkedForDeletion =
    "[WinError 1018] Illegal operation attempted on a registry key that has been marked for deletion";

// A plain substring search. An empty part is found in any text, so it would pass every box_has
// check and fail every box_lacks check.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
// Without a blank line find() gives npos, and substr then keeps the whole text.
std::string first_paragraph(const std::string& text) { return text.substr(0, text.find("\n\n")); }

// The planted findings plus a suspicious autorun.inf at the root of C:
// five findings: the task (WARN), three Run values and the autorun (HIGH).
void plant_five(AppFixture& f) {
    plant_findings(*f.fake);
    // Written under the temp folder that stands for the drive, before the scan; deleting it
    // afterwards is how a case makes a listed item vanish.
    write_file(f.tmp.path() / "C" / "autorun.inf", "[autorun]\r\nopen=setup.exe\r\n");
}
// The path on the machine running the test, for use with std::filesystem, not the Windows path the
// window shows.
std::filesystem::path autorun(AppFixture& f) { return f.tmp.path() / "C" / "autorun.inf"; }

void scan(AppFixture& f) {
    f.app->btn_scan->click();
    // The button being enabled again is the sign that the scan has ended; the rows must not be
    // read before that.
    wait_until([&] { return f.app->btn_scan->isEnabled(); });
    settle();
}

// Installs an answer of yes to every question, replacing whatever the test had set. A test that
// must refuse one of the questions has to click the button itself.
void purge(AppFixture& f) {
    f.app->ask = [](const std::string&, const std::string&) { return true; };
    f.app->btn_clean->click();
    settle();
}

// Counts the backup files in the app's backup folder. A name such as backup_x.json adds 1, while
// backup_x.restore.json adds 0 because of its ".restore." part.
int backups(AppFixture& f) {
    int n = 0;
    // With an error code the iterator does not throw: if the folder was never created the loop has
    // nothing to visit and the count is 0, which is what the tests without a backup expect.
    std::error_code ec;
    for (const auto& e :
         std::filesystem::directory_iterator(f.app->scanner->own_native(f.app->scanner->backup_dir()), ec))
        n += e.path().filename().string().rfind("backup_", 0) == 0 &&
             e.path().filename().string().find(".restore.") == std::string::npos;
    return n;
}

// The names of the rows left and the reason cells, in table order.
std::vector<std::string> names(AppFixture& f) { return column(f.app->tree, 2); }

// What check() compares after one purge. The case tables fill it by position, so a field added in
// the middle shifts the values behind it.
struct Expect {
    BoxKind kind;
    // Parts of the box text, not whole texts: the first list must all appear, the second must not
    // appear at all.
    std::vector<std::string> box_has, box_lacks;
    std::vector<std::string> rows;  // the names left, in order
    // High comes first, then warn. Both are the counts left after the purge, not the counts the
    // scan found.
    long long high, warn;
    std::string banner;
    // Whether the purge button can still be pressed, which goes with findings being left.
    bool armed;
};

// Compares with the Korean texts, so the window must be in Korean when this is called. A failed
// ASSERT leaves only this function; the calling test goes on.
void check(AppFixture& f, const Expect& e) {
    // Stops here when there is no box, since the next line reads the first one.
    ASSERT_EQ(f.boxes.size(), 1u);
    const std::string& text = f.boxes[0].text;
    EXPECT_EQ(f.boxes[0].kind, e.kind);
    for (const auto& part : e.box_has) EXPECT_TRUE(has(text, part)) << "missing: " << part << "\n" << text;
    for (const auto& part : e.box_lacks) EXPECT_FALSE(has(text, part)) << "unexpected: " << part << "\n" << text;
    EXPECT_EQ(names(f), e.rows);
    EXPECT_EQ(s(f.app->lbl_high_count->text()), fill(tr("ko", "lbl_high"), e.high));
    EXPECT_EQ(s(f.app->lbl_med_count->text()), fill(tr("ko", "lbl_warn"), e.warn));
    EXPECT_EQ(s(f.app->hero_status_lbl->text()), e.banner);
    EXPECT_EQ(f.app->btn_clean->isEnabled(), e.armed);
    // The findings kept are the rows left (a summary row is no finding).
    std::size_t findings = 0;
    // After a fully successful one-click run the table holds one summary row: one row, no
    // findings, so detected_threats must be empty.
    for (int i = 0; i < f.app->tree->topLevelItemCount(); ++i)
        findings += f.app->tree->topLevelItem(i)->data(0, kIdRole).toString().startsWith("summary_") ? 0 : 1;
    EXPECT_EQ(f.app->detected_threats.size(), findings);
}

const std::string kCheer = "🎉";
// Only a part of the task's row name. It can be searched for in the box as it is, but must be
// swapped for the full name before the rows are compared exactly.
const std::string kTask = "PopHelper";

// Finds the first row with exactly this name and returns its reason cell. With no such row the
// result is empty, so the callers' search for a reason fails instead of passing.
std::string note_of(AppFixture& f, const std::string& name) {
    for (int i = 0; i < f.app->tree->topLevelItemCount(); ++i)
        if (s(f.app->tree->topLevelItem(i)->text(2)) == name) return s(f.app->tree->topLevelItem(i)->text(3));
    return {};
}

// The inner fill sets the total and the outer one the number left, so left_head(5, 1) speaks of 1
// left out of 5. Swapping the calls swaps the numbers.
std::string left_head(long long total, long long left) {
    return fill(fill(notice("ko", "purge_left_head"), total), left);
}

}  // namespace

TEST(PurgeOutcome, TablePurgeBoxBannerCountersAndRowsAgreeForEachMix) {
    // The fake looks up delete errors by registry key, a bar and the value name.
    const std::string run = kRun + "|";
    struct Case {
        const char* name;
        std::function<void(AppFixture&)> after_scan;  // how the system differs from what the scan saw
        Expect expect;
        // Comes last and has a default, so only the case without an autorun has to name it.
        bool autorun_scanned = true;  // the scan found the autorun (it goes before the scan otherwise)
    };
    // The specified text's first paragraph (a note on items already gone follows it).
    const std::string done5 = first_paragraph(fill(tr("ko", "dlg_purge_done_msg"), 5));
    // In each warning case removed, gone and failed add up to the total, and only the failed ones
    // are left. With one of each kind of trouble that is 3 + 1 + 1 = 5 with 1 left.
    const Case cases[] = {
        {"everything removed",
         [](AppFixture&) {},
         {BoxKind::Information, {done5}, {"이미 사라져"}, {}, 0, 0, tr("ko", "status_secured"), false}},
        {"one already gone counts as done",
         [](AppFixture& f) { std::filesystem::remove(autorun(f)); },
         {BoxKind::Information,
          {done5, fill(notice("ko", "purge_gone_note"), 1)},
          {"실패"},
          {},
          0,
          0,
          tr("ko", "status_secured"),
          false}},
        {"one refused for lack of rights",
         [&](AppFixture& f) { f.fake->reg_delete_errors[run + "PopA"] = kAccessDenied; },
         {BoxKind::Warning,
          {left_head(5, 1), fill(notice("ko", "purge_count_removed"), 4), fill(notice("ko", "purge_count_failed"), 1),
           "PopA — ⛔ 실패: " + kAccessDenied, notice("ko", "purge_advice_admin"), notice("ko", "log_open_hint")},
          {kCheer, "완벽하게", notice("ko", "purge_advice_browser"), fill(notice("ko", "purge_count_gone"), 0)},
          {"레지스트리: PopA"},
          1,
          0,
          fill(tr("ko", "status_remaining"), 1),
          true}},
        {"a failure that rights would not fix",
         [&](AppFixture& f) { f.fake->reg_delete_errors[run + "Tmp"] = kMarkedForDeletion; },
         {BoxKind::Warning,
          {left_head(5, 1), "Tmp — ⛔ 실패: " + kMarkedForDeletion, notice("ko", "purge_advice_retry")},
          {kCheer, notice("ko", "purge_advice_admin")},
          {"레지스트리: Tmp"},
          1,
          0,
          fill(tr("ko", "status_remaining"), 1),
          true}},
        {"failed, gone and removed together",
         [&](AppFixture& f) {
             // The task cannot be deleted and the autorun is gone, so the three Run values are the
             // ones removed. The task is a WARN finding, hence 0 high and 1 warn.
             f.fake->task_delete_exit = 1;
             std::filesystem::remove(autorun(f));
         },
         {BoxKind::Warning,
          {left_head(5, 1), fill(notice("ko", "purge_count_removed"), 3), fill(notice("ko", "purge_count_gone"), 1),
           fill(notice("ko", "purge_count_failed"), 1), kTask, notice("ko", "purge_advice_admin")},
          {kCheer},
          {kTask},
          0,
          1,
          fill(tr("ko", "status_remaining"), 1),
          true}},
        {"nothing removed (no autorun this time)",
         [&](AppFixture& f) {
             f.fake->task_delete_exit = 1;
             // Every planted Run value is refused. With the task that makes 4 failures out of 4,
             // leaving 3 high and 1 warn; a name missing here would be removed and break the
             // count.
             for (const char* v : {"PopA", "광고팝업", "Tmp"}) f.fake->reg_delete_errors[run + v] = kAccessDenied;
         },
         {BoxKind::Warning,
          {left_head(4, 4), fill(notice("ko", "purge_count_removed"), 0), fill(notice("ko", "purge_count_failed"), 4),
           notice("ko", "purge_advice_admin")},
          {kCheer, "이미 없음"},
          {kTask, "레지스트리: PopA", "레지스트리: 광고팝업", "레지스트리: Tmp"},
          3,
          1,
          fill(tr("ko", "status_remaining"), 4),
          true},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window and a new fake for each case, so errors set by one case cannot reach the
        // next.
        AppFixture f;
        plant_five(f);
        // Has to happen before the scan. Removed later, the file would be listed and then counted
        // as already gone.
        if (!c.autorun_scanned) std::filesystem::remove(autorun(f));
        scan(f);
        ASSERT_EQ(f.app->tree->topLevelItemCount(), c.autorun_scanned ? 5 : 4);
        c.after_scan(f);
        purge(f);
        // A copy, because the table is const and the task's name is filled in below.
        Expect e = c.expect;
        // The scan names rows by what it found; the cases name the task by its name.
        for (auto& r : e.rows)
            if (r == kTask)
                for (const auto& n : names(f))
                    if (has(n, kTask)) r = n;
        check(f, e);
        // A row left says why in its reason cell, and so does its tool tip.
        for (int i = 0; i < f.app->tree->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* row = f.app->tree->topLevelItem(i);
            // Searching backwards from position 0 tests for a prefix. It fits every row here
            // because these cases leave failed items only; a skipped item begins with another
            // mark.
            EXPECT_TRUE(s(row->text(3)).rfind("⛔ 실패: ", 0) == 0) << s(row->text(3));
            EXPECT_EQ(row->toolTip(3), row->text(3));
        }
    }
}

TEST(PurgeOutcome, RowsLeftCanBePurgedAgainWithoutANewScan) {
    AppFixture f;
    plant_five(f);
    scan(f);
    // Two of the five findings are refused, so the first purge removes three and leaves PopA and
    // Tmp in table order.
    f.fake->reg_delete_errors[kRun + "|PopA"] = kAccessDenied;
    f.fake->reg_delete_errors[kRun + "|Tmp"] = kAccessDenied;
    purge(f);
    ASSERT_EQ(names(f), (std::vector<std::string>{"레지스트리: PopA", "레지스트리: Tmp"}));
    EXPECT_TRUE(has(note_of(f, "레지스트리: PopA"), kAccessDenied));

    // The language switch rebuilds the note in English.
    f.app->btn_lang->click();
    EXPECT_EQ(note_of(f, "레지스트리: PopA").rfind("⛔ Failed: " + kAccessDenied, 0), 0u);
    // Back to Korean, since the texts compared below are Korean.
    f.app->btn_lang->click();

    // The cause is gone; the user selects one row and purges it.
    f.fake->reg_delete_errors.clear();
    // The warning from the first purge is still recorded; left in, there would be two boxes and
    // the next size check would stop the test.
    f.boxes.clear();
    // Row 1 is Tmp. Both values could be removed by now, so PopA staying behind shows that only
    // the selected row was purged.
    f.app->tree->topLevelItem(1)->setSelected(true);
    purge(f);
    ASSERT_EQ(f.boxes.size(), 1u);
    EXPECT_EQ(f.boxes[0].kind, BoxKind::Information);
    EXPECT_EQ(f.boxes[0].text, fill(tr("ko", "dlg_purge_done_msg"), 1));
    EXPECT_EQ(names(f), std::vector<std::string>{"레지스트리: PopA"});
    EXPECT_EQ(s(f.app->hero_status_lbl->text()), fill(tr("ko", "status_remaining"), 1));
    EXPECT_TRUE(f.app->btn_clean->isEnabled());
}

TEST(PurgeOutcome, APurgeOfItemsAlreadyGoneKeepsNoBackupAndSaysSo) {
    AppFixture f;
    // The only finding planted, so the whole purge consists of an item that is gone by then.
    write_file(autorun(f), "[autorun]\r\nopen=setup.exe\r\n");
    scan(f);
    ASSERT_EQ(f.app->tree->topLevelItemCount(), 1);
    std::filesystem::remove(autorun(f));
    purge(f);
    ASSERT_EQ(f.boxes.size(), 1u);
    EXPECT_EQ(f.boxes[0].kind, BoxKind::Information);
    // When nothing but vanished items were purged the box has a text of its own, not the usual one
    // with a note added.
    EXPECT_EQ(f.boxes[0].text, fill(notice("ko", "purge_all_gone"), 1));
    EXPECT_EQ(backups(f), 0);
    EXPECT_TRUE(f.app->scanner->list_restore_points().empty());
    // The log must not claim a saved backup either.
    EXPECT_FALSE(f.logged("복구용 백업 데이터 저장 완료"));
    EXPECT_TRUE(f.logged("[성공] 이미 제거되어 있습니다 (검사 후 사라짐): "));
    EXPECT_EQ(f.app->tree->topLevelItemCount(), 0);
    EXPECT_EQ(s(f.app->hero_status_lbl->text()), tr("ko", "status_secured"));
}

TEST(PurgeOutcome, DecliningToCloseTheBrowserSkipsItsItemsAndSaysSo) {
    const std::string user_data = "C:\\Users\\kim\\AppData\\Local\\Google\\Chrome\\User Data";
    // The extension's own folder, one level above the version folder that the finding points to.
    const std::string ext_root = user_data + "\\Default\\Extensions\\abcdefgh";
    struct Case {
        const char* name;
        bool with_run_value;  // a Run value beside the extension, which goes
    };
    for (const Case c : {Case{"only the extension", false}, Case{"the extension and a Run value", true}}) {
        SCOPED_TRACE(c.name);
        AppFixture f;
        // The same profile folder as user_data, but as a path the test can write to.
        const auto native_user_data =
            f.tmp.path() / "C" / "Users" / "kim" / "AppData" / "Local" / "Google" / "Chrome" / "User Data";
        write_file(native_user_data / "Default" / "Extensions" / "abcdefgh" / "1.0" / "bg.js", "about:blank");
        // A running browser holds the profile.
        orvane::testing::BrowserHoldingFolder browser(native_user_data);
        // No scan runs here. The finding is set by hand with Windows paths, as the window would
        // hold it.
        f.app->detected_threats = {ThreatItem("ext_1", category::kBrowserExtension, "[Google Chrome] 확장 프로그램: A",
                                              ext_root + "\\1.0", "", risk::kHigh, "광고 주입",
                                              Json{{"ext_path", ext_root + "\\1.0"}, {"ext_root", ext_root}})};
        if (c.with_run_value) {
            // The value must really be in the fake registry, so that this case has something to
            // remove. Its finding is medium, so the high count stays at 1 whether or not it goes.
            f.fake->registry[kRun] = {{"PopA", kRegSz, "cmd.exe /c start https://a.example"}};
            f.app->detected_threats.emplace_back("reg_1", category::kRegistryStartup, "레지스트리: PopA", kRun, "",
                                                 risk::kMedium, "r",
                                                 Json{{"root_hkey", "HKCU"},
                                                      {"key_path", "Software\\Microsoft\\Windows\\CurrentVersion\\Run"},
                                                      {"value_name", "PopA"}});
        }
        f.app->_populate_threats_in_tree();
        f.app->update_counters();
        // Yes to the purge, No to closing the browser.
        std::vector<std::string> asked;
        // Tells the questions apart by title and records them. Two are expected: the purge itself,
        // answered yes, then the browser, answered no.
        f.app->ask = [&](const std::string& title, const std::string&) {
            asked.push_back(title);
            return title != tr("ko", "dlg_browser_open_title");
        };
        // No scan has enabled the button, and a click on a disabled button does nothing.
        f.app->btn_clean->setEnabled(true);
        f.app->btn_clean->click();
        settle();
        ASSERT_EQ(asked.size(), 2u);
        ASSERT_EQ(f.boxes.size(), 1u);
        const std::string& text = f.boxes[0].text;
        EXPECT_EQ(f.boxes[0].kind, BoxKind::Warning);
        EXPECT_TRUE(has(text, fill(notice("ko", "purge_count_skipped"), 1))) << text;
        EXPECT_TRUE(has(text, notice("ko", "purge_advice_browser"))) << text;
        EXPECT_TRUE(
            has(text, "[Google Chrome] 확장 프로그램: A — ⏸️ 건너뜀 — 브라우저를 닫은 뒤"))
            << text;
        // The item was skipped by choice, so administrator rights would not help and must not be
        // suggested.
        EXPECT_FALSE(has(text, notice("ko", "purge_advice_admin"))) << text;
        EXPECT_FALSE(has(text, kCheer));
        EXPECT_EQ(names(f), std::vector<std::string>{"[Google Chrome] 확장 프로그램: A"});
        EXPECT_EQ(
            note_of(f, "[Google Chrome] 확장 프로그램: A").rfind("⏸️ 건너뜀 — 브라우저를 닫은 뒤", 0),
            0u);
        EXPECT_EQ(s(f.app->lbl_high_count->text()), fill(tr("ko", "lbl_high"), 1));
        EXPECT_EQ(s(f.app->hero_status_lbl->text()), fill(tr("ko", "status_remaining"), 1));
        EXPECT_TRUE(std::filesystem::exists(native_user_data / "Default" / "Extensions" / "abcdefgh"));
        // Only a purge that changed something keeps a backup and a restore point.
        EXPECT_EQ(backups(f), c.with_run_value ? 1 : 0);
        EXPECT_EQ(f.app->scanner->list_restore_points().size(), c.with_run_value ? 1u : 0u);
    }
}

TEST(PurgeOutcome, OneClickCelebratesOnlyWhenEveryItemIsDone) {
    struct Case {
        const char* name;
        bool deny_pop_a;      // PopA is refused for lack of rights
        bool autorun_leaves;  // the autorun is moved away while the purge runs
        Expect expect;
        bool summary_row;
    };
    // The title is the same for a full and a partial result; only the kind and text of the box
    // differ.
    const std::string title = tr("ko", "dlg_auto_complete_title");
    const Case cases[] = {
        {"all removed, one already gone",
         false,
         true,
         {BoxKind::Information,
          {first_paragraph(fill(tr("ko", "dlg_auto_complete_msg"), 5)), fill(notice("ko", "purge_gone_note"), 1)},
          {"실패"},
          {fill(tr("ko", "status_purge_complete"), 5)},
          0,
          0,
          fill(tr("ko", "status_purge_complete"), 5),
          false},
         true},
        {"partial: one refused, one already gone",
         true,
         true,
         {BoxKind::Warning,
          {left_head(5, 1), fill(notice("ko", "purge_count_removed"), 3), fill(notice("ko", "purge_count_gone"), 1),
           fill(notice("ko", "purge_count_failed"), 1), "PopA — ⛔ 실패: " + kAccessDenied,
           notice("ko", "purge_advice_admin")},
          {kCheer, "완벽하게", "쾌적하게"},
          {"레지스트리: PopA"},
          1,
          0,
          fill(tr("ko", "status_remaining"), 1),
          true},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppFixture f;
        plant_five(f);
        if (c.deny_pop_a) f.fake->reg_delete_errors[kRun + "|PopA"] = kAccessDenied;
        // The task is the first item purged: the autorun leaves meanwhile.
        if (c.autorun_leaves)
            f.fake->on_call = [&f](const std::string& op, const std::string&) {
                // One-click leaves no pause between scan and purge, so the file is removed from
                // inside the fake's own call. By then the scan has listed it, and its turn in the
                // purge is still to come.
                if (op == "delete_task") std::filesystem::remove(autorun(f));
            };
        f.app->btn_auto_clean->click();
        // The box ends the whole run, so it is waited for here rather than the scan button.
        wait_until([&] { return !f.boxes.empty(); });
        settle();
        EXPECT_EQ(f.boxes[0].title, title);
        Expect e = c.expect;
        if (c.summary_row) {
            ASSERT_EQ(f.app->tree->topLevelItemCount(), 1);
            EXPECT_EQ(s(f.app->tree->topLevelItem(0)->text(1)), "Auto Purged");
            e.rows = names(f);  // the summary row, checked above
        }
        check(f, e);
        EXPECT_TRUE(f.logged("[성공] 이미 제거되어 있습니다 (검사 후 사라짐): 드라이브 자동 실행 파일"));
    }
}

// Started from inside the zip, the window says to unpack first, scans, and a
// purge changes nothing and keeps no backup where Windows may delete it.
TEST(PurgeOutcome, StartedFromInsideTheZipTheWindowWarnsAndPurgesNothing) {
    // Set up before the fixture, because the startup warning depends on the program folder and is
    // already recorded once the window exists.
    auto platform = std::make_shared<FakePlatform>();
    platform->env = {{"TEMP", "C:\\Users\\kim\\AppData\\Local\\Temp"}};
    platform->exe_dir = "C:\\Users\\kim\\AppData\\Local\\Temp\\Temp1_orvane-2.7.0-win64.zip\\orvane-2.7.0-win64";
    platform->res_dir = platform->exe_dir + "\\resources";
    AppFixture f(false, platform);
    ASSERT_EQ(f.boxes.size(), 1u);
    EXPECT_EQ(f.boxes[0].kind, BoxKind::Warning);
    EXPECT_EQ(f.boxes[0].title, notice("ko", "unpack_title"));
    EXPECT_TRUE(has(f.boxes[0].text, platform->exe_dir)) << f.boxes[0].text;
    EXPECT_TRUE(f.logged("압축을 먼저 풀고"));

    plant_five(f);
    scan(f);
    const auto rows_before = names(f);
    // The scan itself works as usual from this folder; only the purge is held back.
    ASSERT_EQ(rows_before.size(), 5u);
    // Drops the startup warning so that the box read below is the purge's own.
    f.boxes.clear();
    purge(f);
    // Every row stays, the autorun is where it was, and nothing was written.
    EXPECT_EQ(names(f), rows_before);
    EXPECT_TRUE(std::filesystem::exists(autorun(f)));
    // All three planted Run values are still there.
    EXPECT_EQ(f.fake->registry[kRun].size(), 3u);
    EXPECT_EQ(backups(f), 0);
    ASSERT_EQ(f.boxes.size(), 1u);
    EXPECT_NE(f.boxes[0].kind, BoxKind::Information);
    EXPECT_TRUE(has(f.boxes[0].text, "압축을 먼저 풀고")) << f.boxes[0].text;
}
