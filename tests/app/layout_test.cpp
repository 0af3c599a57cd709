// Every text of the main window and the trace dialog shows whole: for each
// button, label, table heading, risk cell, tab title and the drive
// selector, in both languages, at the default and the minimum window size,
// the text's font metrics must fit the widget's content rectangle, and the
// widget must lie inside its window.

#include "AppFixture.h"
#include "Strings.h"
#include "TraceDialog.h"

#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTabWidget>

using namespace orvane;
using namespace orvane::app;
using namespace orvane::app::testing;

namespace {

// What the user reads: "&&" in a button or tab title shows as "&".
QString shown(const QString& text) { return QString(text).replace("&&", "&"); }

void expect_inside_window(QWidget* w) {
    QWidget* window = w->window();
    const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
    EXPECT_TRUE(window->rect().contains(r))
        << s(w->metaObject()->className()) << " \"" << s(w->property("text").toString()) << "\" at " << r.x() << ","
        << r.y() << " " << r.width() << "x" << r.height() << " outside " << window->width() << "x" << window->height();
}

void expect_button_fits(QPushButton* b) {
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    const QRect content = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
    const QFontMetrics fm(b->font());
    const QString text = shown(b->text());
    EXPECT_LE(fm.horizontalAdvance(text), content.width())
        << "button \"" << s(text) << "\": content " << content.width() << " px";
    EXPECT_LE(fm.height(), content.height()) << "button \"" << s(text) << "\"";
    expect_inside_window(b);
}

void expect_label_fits(QLabel* l) {
    if (l->text().isEmpty()) return;
    const int m = l->margin();
    const QRect content = l->contentsRect().adjusted(m, m, -m, -m);
    const int flags = static_cast<int>(l->alignment()) | (l->wordWrap() ? Qt::TextWordWrap : 0);
    const QRect needed = QFontMetrics(l->font()).boundingRect(content, flags, l->text());
    EXPECT_LE(needed.width(), content.width())
        << "label \"" << s(l->text()) << "\": needs " << needed.width() << " px of " << content.width();
    EXPECT_LE(needed.height(), content.height())
        << "label \"" << s(l->text()) << "\": needs " << needed.height() << " px high of " << content.height();
    expect_inside_window(l);
}

// Headings (bold, with the sections' 4-px padding) and, where given, the
// cells of one column in the bold font of a high-risk row.
void expect_table_fits(QTreeWidget* tree, const std::vector<std::string>& risk_texts) {
    const QFontMetrics head(tree->header()->font());
    for (int c = 0; c < tree->columnCount(); ++c) {
        const QString text = tree->headerItem()->text(c);
        EXPECT_LE(head.horizontalAdvance(text) + 2 * 4, tree->header()->sectionSize(c))
            << "heading \"" << s(text) << "\"";
    }
    QFont bold("Segoe UI", 10);
    bold.setBold(true);
    const QFontMetrics cell(bold);
    for (const auto& t : risk_texts)
        EXPECT_LE(cell.horizontalAdvance(QString::fromStdString(t)) + 2 * 4, tree->columnWidth(0))
            << "cell \"" << t << "\"";
}

// Returns how many buttons and labels were checked.
int expect_all_fit(QWidget* window) {
    int checked = 0;
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->isVisible()) {
            expect_button_fits(b);
            ++checked;
        }
    for (QLabel* l : window->findChildren<QLabel*>())
        if (l->isVisible() && !l->text().isEmpty()) {
            expect_label_fits(l);
            ++checked;
        }
    return checked;
}

struct Size {
    const char* name;
    QSize main, trace;
};
const Size kSizes[] = {{"default", {1100, 820}, {820, 620}}, {"minimum", {980, 720}, {700, 500}}};

}  // namespace

TEST(Layout, EveryTextOfTheMainWindowIsWhole) {
    AppFixture f;
    plant_findings(*f.fake);
    f.root.show();
    f.app->btn_scan->click();
    wait_until([&] { return f.app->btn_scan->isEnabled(); });
    f.app->btn_mode_toggle->click();  // the notebook too
    for (const char* lang : {"ko", "en"}) {
        if (f.app->current_lang != lang) f.app->toggle_language();
        for (const Size& size : kSizes) {
            SCOPED_TRACE(std::string(lang) + ", " + size.name);
            f.root.resize(size.main);
            settle(3);
            ASSERT_EQ(f.root.size(), size.main);
            // 13 buttons, 11 labels; at the smallest height the inspector
            // is open, so the header's second line gives way to result rows.
            EXPECT_EQ(expect_all_fit(&f.root), size.main.height() < 800 ? 23 : 24);
            expect_table_fits(f.app->tree, {tr(lang, "risk_high"), tr(lang, "risk_med"), tr(lang, "risk_safe")});
            QTabBar* tabs = f.app->notebook->tabBar();
            for (int i = 0; i < tabs->count(); ++i)
                EXPECT_LE(tabs->fontMetrics().horizontalAdvance(shown(tabs->tabText(i))) + 2 * 18,
                          tabs->tabRect(i).width())
                    << s(tabs->tabText(i));
            QStyleOptionComboBox opt;
            opt.initFrom(f.app->drive_combobox);
            const QRect field = f.app->drive_combobox->style()->subControlRect(
                QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, f.app->drive_combobox);
            for (int i = 0; i < f.app->drive_combobox->count(); ++i)
                EXPECT_LE(f.app->drive_combobox->fontMetrics().horizontalAdvance(f.app->drive_combobox->itemText(i)),
                          field.width())
                    << s(f.app->drive_combobox->itemText(i));
        }
    }
}

TEST(Layout, EveryTextOfTheTraceDialogIsWhole) {
    AppFixture f;
    plant_findings(*f.fake);
    f.root.show();
    for (const char* lang : {"ko", "en"}) {
        f.app->current_lang = lang;
        TraceDialog* d = TraceDialog::open(*f.app);
        d->url_entry->setText("https://a.example/x");
        d->btn_run_trace->click();
        wait_until([&] { return d->btn_run_trace->isEnabled(); });
        ASSERT_EQ(d->trace_tree->topLevelItemCount(), 1);
        for (const Size& size : kSizes) {
            SCOPED_TRACE(std::string(lang) + ", " + size.name);
            d->window->resize(size.trace);
            settle(3);
            ASSERT_EQ(d->window->size(), size.trace);
            // 2 buttons, 4 labels.
            EXPECT_EQ(expect_all_fit(d->window), 6);
            expect_table_fits(d->trace_tree, {tr(lang, "risk_high"), tr(lang, "risk_med")});
        }
        d->close();
        settle(2);
    }
}
