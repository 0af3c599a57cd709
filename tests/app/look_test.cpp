// How the window looks and where the keyboard goes, measured on real
// widgets offscreen: the finding rows' tints are drawn, the drive list has
// no light frame, five result rows stay visible at the smallest window in
// expert mode, focus goes where the next key press is safe, a box's title
// shows whole, and the restore dialog's check boxes show, its rows stay
// aligned and a highlighted row counts as chosen.

#include "AppFixture.h"
#include "RowTags.h"
#include "Strings.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>

#include <fstream>

using namespace orvane;
using namespace orvane::app;
using namespace orvane::app::testing;

namespace {

void scan(AppFixture& f) {
    f.app->btn_scan->click();
    wait_until([&] { return f.app->btn_scan->isEnabled(); });
    settle();
}

// The colour most of a rectangle's pixels have.
QColor main_colour(const QImage& image, const QRect& r) {
    std::map<QRgb, int> seen;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) ++seen[image.pixel(x, y) | 0xff000000u];
    return QColor(
        std::max_element(seen.begin(), seen.end(), [](auto& a, auto& b) { return a.second < b.second; })->first);
}

}  // namespace

TEST(Look, FindingRowsShowTheirTintsAndASelectedRowItsHighlight) {
    AppFixture f;
    plant_findings(*f.fake);
    f.root.resize(1100, 820);
    f.root.show();
    scan(f);
    ASSERT_EQ(f.app->tree->topLevelItemCount(), 4);
    f.app->tree->clearSelection();
    f.app->tree->topLevelItem(3)->setSelected(true);
    settle();
    const QImage shot = f.app->tree->viewport()->grab().toImage();
    const struct {
        int row;
        const char* colour;
    } cases[] = {{0, "#261e05"}, {1, "#260815"}, {2, "#260815"}, {3, "#1a2a47"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        // The category cell, inside its edges, clear of most of its text.
        QRect r = f.app->tree->visualItemRect(f.app->tree->topLevelItem(c.row));
        r.setLeft(f.app->tree->columnViewportPosition(1));
        r.setWidth(f.app->tree->columnWidth(1));
        EXPECT_EQ(main_colour(shot, r.adjusted(2, 2, -2, -2)).name(), c.colour);
    }
}

TEST(Look, TheDriveListHasNoLightFrame) {
    AppFixture f;
    f.root.show();
    settle();
    f.app->drive_combobox->showPopup();
    settle();
    QWidget* popup = f.app->drive_combobox->view()->window();
    ASSERT_TRUE(popup->isVisible());
    const QImage shot = popup->grab().toImage();
    // Every pixel row of the list's window, top to bottom: none is light.
    for (int y = 0; y < shot.height(); ++y) {
        const QColor c = main_colour(shot, QRect(0, y, shot.width(), 1));
        EXPECT_LT(c.lightness(), 80) << "row " << y << " is " << s(c.name());
    }
    f.app->drive_combobox->hidePopup();
}

// At 980x720 with the inspector open, the header gives up its second line.
TEST(Look, AtTheSmallestWindowInExpertModeFiveResultRowsShow) {
    AppFixture f;
    // Enough findings to fill the table: the four planted ones and more Run values.
    plant_findings(*f.fake);
    for (int i = 0; i < 6; ++i)
        f.fake->registry[kRun].push_back({"Pop" + std::to_string(i), kRegSz, "mshta https://x.example"});
    f.root.resize(f.root.minimumSize());
    f.root.show();
    settle();
    for (const char* lang : {"ko", "en"}) {
        SCOPED_TRACE(lang);
        if (f.app->current_lang != lang) f.app->btn_lang->click();
        if (!f.app->expert_mode) f.app->btn_mode_toggle->click();
        scan(f);
        settle();
        ASSERT_GE(f.app->tree->topLevelItemCount(), 6);
        const int row_h = f.app->tree->visualItemRect(f.app->tree->topLevelItem(0)).height();
        ASSERT_GT(row_h, 20);
        EXPECT_GE(f.app->tree->viewport()->height(), 5 * row_h) << "viewport " << f.app->tree->viewport()->height();
        // The expert pane is still there, with its tabs and a line of text.
        EXPECT_GE(f.app->tab_frame->height(), 60);
        EXPECT_GE(f.app->detail_text->viewport()->height(), QFontMetrics(f.app->detail_text->font()).height());
        // Nothing is pushed out of the window.
        const QRect pane(f.app->main_paned->mapTo(&f.root, QPoint(0, 0)), f.app->main_paned->size());
        EXPECT_TRUE(f.root.rect().contains(pane));
        const QRect footer(f.app->footer_frame->mapTo(&f.root, QPoint(0, 0)), f.app->footer_frame->size());
        EXPECT_TRUE(f.root.rect().contains(footer));
        EXPECT_LE(pane.bottom(), footer.top());
    }
}

TEST(Look, FocusGoesWhereTheNextKeyPressIsSafe) {
    struct Case {
        const char* name;
        bool findings;
    };
    for (const Case c : {Case{"findings", true}, Case{"clean", false}}) {
        SCOPED_TRACE(c.name);
        AppFixture f;
        if (c.findings) plant_findings(*f.fake);
        f.root.show();
        f.root.activateWindow();
        settle();
        f.app->btn_scan->setFocus();
        f.app->btn_scan->click();
        wait_until([&] { return f.app->btn_scan->isEnabled(); });
        settle();
        QWidget* focus = QApplication::focusWidget();
        EXPECT_NE(focus, f.app->btn_update);
        EXPECT_EQ(focus, c.findings ? static_cast<QWidget*>(f.app->tree) : static_cast<QWidget*>(f.app->btn_scan));
    }
}

TEST(Look, AMessageBoxIsWideEnoughForItsTitle) {
    QWidget parent;
    for (const char* lang : {"ko", "en"}) {
        const std::string title = notice(lang, "restore_title") + " " + tr(lang, "dlg_auto_complete_title");
        auto box = make_message_box(&parent, BoxKind::Information, title, "OK", lang);
        const int title_w = QFontMetrics(box->font()).horizontalAdvance(QString::fromStdString(title));
        EXPECT_GE(box->sizeHint().width(), title_w + 100) << lang;
    }
}

TEST(RestoreDialogLook, ThemedAlignedAndAHighlightedRowCountsAsChosen) {
    AppFixture f;
    const std::string temp = "C:\\Users\\kim\\AppData\\Local\\Temp\\";
    const auto on_c = [&](const std::string& name) {
        return f.tmp.path() / "C" / "Users" / "kim" / "AppData" / "Local" / "Temp" / name;
    };
    std::filesystem::create_directories(on_c(""));
    ThreatList dropped;
    for (const char* name : {"a.vbs", "b.vbs"}) {
        std::ofstream(on_c(name)) << "payload " << name;
        dropped.emplace_back(std::string("drive_") + name, category::kDriveThreat, name, "", "", risk::kMedium, "r",
                             Json{{"file_path", temp + name}});
    }
    ASSERT_EQ(f.app->scanner->purge(dropped).removed, 2);
    f.root.show();
    f.app->btn_restore->click();
    settle();
    ASSERT_NE(f.app->restore_dialog, nullptr);
    f.app->restore_dialog->resize(820, 520);
    settle();
    QTreeWidget* tree = f.app->restore_tree;
    QTreeWidgetItem* a = tree->topLevelItem(0)->child(0);
    QTreeWidgetItem* b = tree->topLevelItem(0)->child(1);

    // The check box shows on the dark row: its border's colour is drawn at
    // the row's start (a box's outline, not a few stray pixels).
    {
        const QImage shot = tree->viewport()->grab().toImage();
        const QRect row = tree->visualItemRect(b);
        int border = 0;
        for (int x = row.left(); x < row.left() + 24; ++x)
            for (int y = row.top(); y <= row.bottom(); ++y) border += QColor(shot.pixel(x, y)).name() == "#5b7bb0";
        EXPECT_GT(border, 20) << "no visible box at the row's start";
    }
    // The buttons follow the theme: not the light default.
    for (QPushButton* button : f.app->restore_dialog->findChildren<QPushButton*>()) {
        const QImage shot = button->grab().toImage();
        EXPECT_LT(main_colour(shot, shot.rect()).lightness(), 80) << s(button->text());
    }

    // Highlighted, not ticked: it is restored.
    tree->clearSelection();
    a->setSelected(true);
    f.app->btn_restore_selected->click();
    wait_until([&] { return !f.boxes.empty(); });
    settle();
    EXPECT_EQ(f.boxes[0].text, fill(notice("ko", "restore_done"), 1));
    EXPECT_TRUE(std::filesystem::exists(on_c("a.vbs")));
    EXPECT_FALSE(std::filesystem::exists(on_c("b.vbs")));
    // The restored row keeps its (disabled) box, so both rows stay aligned;
    // it cannot be chosen again.
    a = tree->topLevelItem(0)->child(0);
    b = tree->topLevelItem(0)->child(1);
    EXPECT_EQ(s(a->text(2)), notice("ko", "restore_state_restored"));
    EXPECT_TRUE(a->data(0, Qt::CheckStateRole).isValid());
    EXPECT_FALSE(a->flags() & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(a->flags() & Qt::ItemIsSelectable);
    EXPECT_TRUE(b->data(0, Qt::CheckStateRole).isValid());
    // Focus is back in the dialog's list after the result box.
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(tree));
    f.app->restore_dialog->close();
    settle();
}
