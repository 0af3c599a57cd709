// The restore points: every purge's items with their state, and putting
// chosen ones back. The restore runs on a worker (it may wait for another
// purge's locks); the list is read again from the files afterwards, so a
// row shows what its restore point says, not what the dialog hoped.

#include "QuesselApp.h"

#include "Strings.h"
#include "Theme.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <map>
#include <thread>

namespace orvane::app {
namespace {

// Lists restore points in a tree dialog and hands the chosen rows to the engine to be put back.
// open_restore_dialog builds the one dialog and has fill_restore_tree load it; the button runs
// restore_checked_items, which reads the ids kept on the rows, works on a detached thread and
// posts the outcome back, where the tree is filled anew. The pointers restore_dialog, restore_tree
// and btn_restore_selected are shared by these steps and become null when the dialog is destroyed,
// so code that may run later tests them first.
constexpr int kPointRole = Qt::UserRole;
// Both roles sit on column 0 of an item's row: the full path of its restore point and the item's
// id. restore_items takes exactly these two, and the visible texts do not hold them, since the
// heading shows only the file name.
constexpr int kIdRole = Qt::UserRole + 1;

// Decides which rows get a working check box. A "pending" item may be tried although its removal
// is unconfirmed; with any other state, such as "restored" or "kept", the row is disabled.
bool can_restore(const std::string& state) { return state == "removed" || state == "pending"; }

// Maps the stored state word to a key of NOTICES; the two differ, as "already gone" becomes
// restore_state_gone. An unknown word falls through to restore_state_pending and reads as
// Unconfirmed, yet can_restore refuses it because it compares the word itself.
std::string state_text(const std::string& lang, const std::string& state) {
    const std::string key = state == "removed"          ? "restore_state_removed"
                            : state == "restored"       ? "restore_state_restored"
                            : state == "kept"           ? "restore_state_kept"
                            : state == "not restorable" ? "restore_state_not_restorable"
                            : state == "already gone"   ? "restore_state_gone"
                                                        : "restore_state_pending";
    return notice(lang, key);
}

std::string file_name_of(const std::string& windows_path) {
    // Cuts after the last backslash, so C:\Backup\p1.json gives p1.json. A path without a
    // backslash comes back whole, and one that ends in a backslash gives an empty name.
    const auto cut = windows_path.find_last_of('\\');
    return cut == std::string::npos ? windows_path : windows_path.substr(cut + 1);
}

}  // namespace

void QuesselApp::fill_restore_tree() {
    if (!restore_tree) return;
    // Clearing deletes the old rows together with their ticks and selection, so nothing stays
    // chosen after a refill.
    restore_tree->clear();
    for (const auto& point : scanner->list_restore_points()) {
        auto* top = new QTreeWidgetItem(restore_tree);
        top->setText(0, q(point.created + "  ·  " + file_name_of(point.path)));
        // Enabled only: the heading of a restore point can be unfolded but neither ticked nor
        // selected, so items are chosen one by one.
        top->setFlags(Qt::ItemIsEnabled);
        for (const auto& item : point.items) {
            auto* row = new QTreeWidgetItem(top);
            row->setText(0, q(item.name));
            row->setText(1, q(item.category));
            row->setText(2, q(state_text(current_lang, item.state)));
            row->setData(0, kPointRole, q(point.path));
            row->setData(0, kIdRole, q(item.item_id));
            // Every row has its box, so names stay aligned; a row that cannot
            // be restored (again) has a disabled one.
            row->setCheckState(0, Qt::Unchecked);
            // These flags are also the filter in restore_checked_items, which skips rows that are
            // not user-checkable. can_restore is therefore asked only here, when the row is made.
            if (can_restore(item.state))
                row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
            else
                row->setFlags(Qt::NoItemFlags);
        }
        top->setExpanded(true);
    }
    // Without restore points the tree shows one plain line of text. It has no children, so
    // restore_checked_items finds nothing to collect in it.
    if (restore_tree->topLevelItemCount() == 0) {
        auto* none = new QTreeWidgetItem(restore_tree);
        none->setText(0, q(notice("restore_none")));
        none->setFlags(Qt::ItemIsEnabled);
    }
    restore_tree->resizeColumnToContents(1);
    restore_tree->resizeColumnToContents(2);
}

void QuesselApp::open_restore_dialog() {
    // One dialog at a time: the members hold a single tree and button, so a second request brings
    // the open dialog to the front.
    if (restore_dialog) {
        restore_dialog->raise();
        restore_dialog->activateWindow();
        return;
    }
    auto* d = new QDialog(root);
    // Closing deletes the dialog and its child widgets, which is why the destroyed handler below
    // must clear the three pointers.
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setWindowTitle(q(notice("restore_title")));
    d->resize(820, 520);
    d->setMinimumSize(560, 360);
    // The window's theme, with check boxes that show on the dark rows.
    d->setStyleSheet(q("QDialog { background: " + bg_color + "; } QLabel { color: " + text_main +
                       "; background: transparent; } QTreeWidget { background: " + card_bg + "; color: " + text_main +
                       "; border: 1px solid " + card_border +
                       "; outline: 0; } QTreeView::item { padding: 2px 0; }"
                       " QTreeView::item:selected { background: #1a2a47; color: " +
                       accent_cyan + "; } QTreeView::item:disabled { color: " + text_dim +
                       "; } QTreeView::indicator { width: 14px; height: 14px; border: 1px solid #5b7bb0;"
                       " background: #0a101c; } QTreeView::indicator:hover { border: 1px solid " +
                       accent_cyan + "; } QTreeView::indicator:checked { background: " + accent_cyan +
                       "; border: 1px solid " + accent_cyan +
                       "; } QTreeView::indicator:disabled { border: 1px solid #1f2d47; background: " + card_bg +
                       "; } QHeaderView::section { background: " + card_bg + "; color: " + accent_cyan +
                       "; border: 0; padding: 4px; }"));
    auto* v = new QVBoxLayout(d);
    auto* intro = new QLabel(q(notice("restore_intro")), d);
    intro->setWordWrap(true);
    v->addWidget(intro);
    restore_tree = new QTreeWidget(d);
    restore_tree->setColumnCount(3);
    restore_tree->setUniformRowHeights(true);
    restore_tree->setHeaderLabels(
        {q(notice("restore_col_item")), q(notice("restore_col_category")), q(notice("restore_col_state"))});
    // The first column takes the spare width. With the last section stretching as well, the state
    // column would grow beyond the width that fill_restore_tree fits to its contents.
    restore_tree->header()->setStretchLastSection(false);
    restore_tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    v->addWidget(restore_tree, 1);
    auto* buttons = new QHBoxLayout();
    btn_restore_selected = new QPushButton(q(notice("restore_button")), d);
    auto* close = new QPushButton(q(notice("restore_close")), d);
    // Only this button sets a disabled_fg, as it is the one that gets disabled, namely while a
    // restore runs.
    btn_restore_selected->setStyleSheet(button_sheet({.fg = "#ffffff",
                                                      .bg = "#1d3a63",
                                                      .pressed_bg = accent_cyan,
                                                      .pressed_fg = bg_color,
                                                      .outline = accent_cyan,
                                                      .pad_h = 16,
                                                      .pad_v = 7,
                                                      .disabled_fg = "#475569",
                                                      .border = accent_cyan}));
    close->setStyleSheet(button_sheet({.fg = text_main,
                                       .bg = "#101827",
                                       .pressed_bg = "#1a2840",
                                       .pressed_fg = accent_cyan,
                                       .outline = accent_cyan,
                                       .pad_h = 16,
                                       .pad_v = 7,
                                       .border = "#2b3d5c"}));
    for (QPushButton* b : {btn_restore_selected, close}) {
        b->setCursor(Qt::PointingHandCursor);
        b->setFont(font(font_family, 10, true));
    }
    buttons->addStretch(1);
    buttons->addWidget(btn_restore_selected);
    buttons->addWidget(close);
    v->addLayout(buttons);
    restore_dialog = d;
    QObject::connect(close, &QPushButton::clicked, d, &QDialog::close);
    QObject::connect(btn_restore_selected, &QPushButton::clicked, d, [this] { restore_checked_items(); });
    // The context is ui_context_ and not the dialog, so Qt drops this connection when that object
    // goes and the captured this is not used after that.
    QObject::connect(d, &QObject::destroyed, ui_context_.get(), [this] {
        restore_dialog = nullptr;
        restore_tree = nullptr;
        btn_restore_selected = nullptr;
    });
    // Needs restore_tree and its three columns in place, and runs before show so that the dialog
    // opens with its rows.
    fill_restore_tree();
    d->show();
}

// Collects the chosen rows, then restores them on a worker, one restore_items call per restore
// point. Two items ticked under one point and one under another make two calls, with two ids and
// one id.
void QuesselApp::restore_checked_items() {
    if (!restore_tree) return;
    std::map<std::string, std::vector<std::string>> chosen;  // restore point -> item ids
    for (int i = 0; i < restore_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = restore_tree->topLevelItem(i);
        for (int k = 0; k < top->childCount(); ++k) {
            QTreeWidgetItem* row = top->child(k);
            // A highlighted row counts as chosen, like a ticked one.
            if ((row->flags() & Qt::ItemIsUserCheckable) && (row->checkState(0) == Qt::Checked || row->isSelected()))
                chosen[row->data(0, kPointRole).toString().toStdString()].push_back(
                    row->data(0, kIdRole).toString().toStdString());
        }
    }
    if (chosen.empty()) {
        show_box(BoxKind::Information, notice("restore_title"), notice("restore_nothing_chosen"));
        return;
    }
    // Blocks a second click while the worker runs. The posted callback enables the button again;
    // the early return above comes before this line, so an empty choice leaves it usable.
    btn_restore_selected->setEnabled(false);
    log_msg("⟲ " + notice("restore_running"));
    // The worker gets its own copies of the engine handle, the link and the chosen ids, and reads
    // no widget: Qt widgets belong to the GUI thread, and the dialog may be closed meanwhile.
    std::thread([this, engine = scanner, link = link_, chosen] {
        int restored = 0, left = 0;
        std::vector<std::string> lines;
        for (const auto& [point, ids] : chosen) {
            // The try sits inside the loop, so one failing restore point does not stop the next.
            // An exception that left the thread function would end the whole program through
            // std::terminate.
            try {
                auto outcome = engine->restore_items(point, ids);
                restored += outcome.restored;
                left += outcome.left;
                lines.insert(lines.end(), outcome.lines.begin(), outcome.lines.end());
            } catch (const std::exception& e) {
                // Adds one for the whole restore point, however many ids it had. That is enough
                // here: left is only tested for being above zero, and the restore_left text has no
                // place for a number.
                ++left;
                lines.push_back(std::string("[오류] ") + e.what());
            }
        }
        post_through(link, [this, restored, left, lines] {
            for (const auto& l : lines) log_msg(l);
            fill_restore_tree();
            // The dialog may have been closed during the restore, which makes this pointer null;
            // fill_restore_tree returns early in the same case. The log lines and the result box
            // still appear.
            if (btn_restore_selected) btn_restore_selected->setEnabled(true);
            std::string text = fill(notice("restore_done"), restored);
            if (left > 0) text += "\n\n" + fill(notice("restore_left"), left);
            show_box(left > 0 ? BoxKind::Warning : BoxKind::Information, notice("restore_title"), text);
            // The box belongs to the main window; the user goes on in the list.
            if (restore_dialog) {
                restore_dialog->raise();
                restore_dialog->activateWindow();
                restore_tree->setFocus(Qt::OtherFocusReason);
            }
        });
    }).detach();
}

}  // namespace orvane::app
