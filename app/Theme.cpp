#include "Theme.h"

#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <vector>

namespace orvane::app {

QFont font(const QString& family, int points, bool bold) {
    QFont f(family, points);
    f.setBold(bold);
#ifdef _WIN32
    f.setStyleStrategy(QFont::ForceOutline);
#endif
    return f;
}

void use_outline_faces_only() {
#ifdef _WIN32
    // QApplication::setFont drops the fonts Windows names for message
    // boxes, tooltips, menus and item views; they are put back with the
    // same strategy.
    const char* themed[] = {"QMenu",      "QMenuBar",          "QMessageBox",      "QTipLabel",
                            "QStatusBar", "QAbstractItemView", "QDockWidgetTitle", "QMdiSubWindowTitleBar"};
    std::vector<QFont> fonts;
    for (const char* c : themed) fonts.push_back(QApplication::font(c));
    QFont general = QApplication::font();
    general.setStyleStrategy(QFont::ForceOutline);
    QApplication::setFont(general);
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        fonts[i].setStyleStrategy(QFont::ForceOutline);
        QApplication::setFont(fonts[i], themed[i]);
    }
#endif
}

QString button_sheet(const ButtonLook& b) {
    const std::string ring = b.outline.empty() ? b.fg : b.outline;
    const std::string edge = b.border.empty() ? ring : b.border;
    const std::string border = b.solid ? "1px solid " + edge : "none";
    auto pad = [](int v, int h) {
        return std::to_string(std::max(0, v)) + "px " + std::to_string(std::max(0, h)) + "px";
    };
    // The focus ring is two pixels wide; the padding gives up what the ring
    // adds, so a focused button keeps its size and its text its place.
    const int ring_extra = b.solid ? 1 : 2;
    std::string s = "QPushButton { color: " + b.fg + "; background: " + b.bg + "; border: " + border +
                    "; padding: " + pad(b.pad_v, b.pad_h) + "; }";
    s += "QPushButton:hover { background: " + b.pressed_bg + "; }";
    s += "QPushButton:pressed { color: " + b.pressed_fg + "; background: " + b.pressed_bg + "; }";
    s += "QPushButton:focus { border: 2px solid " + ring +
         "; padding: " + pad(b.pad_v - ring_extra, b.pad_h - ring_extra) + "; }";
    std::string off;
    if (!b.disabled_fg.empty()) off += "color: " + b.disabled_fg + "; ";
    if (!b.disabled_bg.empty()) off += "background: " + b.disabled_bg + "; ";
    if (!b.disabled_border.empty())
        off += "border: 1px solid " + b.disabled_border + "; padding: " + pad(b.pad_v, b.pad_h) + "; ";
    if (!off.empty()) s += "QPushButton:disabled { " + off + "}";
    return q(s);
}

QPushButton* make_button(QWidget* parent, const ButtonLook& look, const QFont& f) {
    auto* b = new QPushButton(parent);
    b->setStyleSheet(button_sheet(look));
    b->setFont(f);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::TabFocus);
    // Wide enough for the whole text plus padding and border: the style
    // sheet's size hint, which the layout never goes below.
    b->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    return b;
}

QLabel* make_label(QWidget* parent, const std::string& fg, const std::string& bg, const QFont& f) {
    auto* l = new QLabel(parent);
    l->setStyleSheet(q("QLabel { color: " + fg + "; background: " + bg + "; }"));
    l->setFont(f);
    l->setTextFormat(Qt::PlainText);
    return l;
}

QFrame* make_region(QWidget* parent, const char* name, const std::string& bg, const std::string& border) {
    auto* f = new QFrame(parent);
    f->setObjectName(name);
    const std::string b = border.empty() ? "none" : "1px solid " + border;
    f->setStyleSheet(q(std::string("QFrame#") + name + " { background: " + bg + "; border: " + b + "; }"));
    return f;
}

QString window_sheet(const Palette& p) {
    const std::string& cyan = p.accent_cyan;
    std::string s;
    // Tables and their headings.
    s += "QTreeView { background: " + p.card_bg + "; color: " + p.text_main + "; border: 0; outline: 0; }";
    s += "QTreeView::item { height: 34px; border: 0; }";
    s += "QTreeView::item:selected { background: #1a2a47; color: " + cyan + "; }";
    s += "QTreeView::item:focus { border: 1px dotted " + cyan + "; }";
    s += "QTreeView:focus { border: 0; }";
    s += "QHeaderView { background: #141f35; border: 0; }";
    s += "QHeaderView::section { background: #141f35; color: " + cyan + "; border: 0; padding: 4px; }";
    // Scroll bars: a dark trough and a handle that shows on it.
    s += "QScrollBar:vertical { background: #090f1c; width: 12px; border: 0; margin: 0; }"
         "QScrollBar::handle:vertical { background: #24365a; min-height: 24px; border-radius: 3px; margin: 2px; }"
         "QScrollBar::handle:vertical:hover { background: #2f4775; }"
         "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: 0; background: none; }"
         "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: #090f1c; }"
         "QScrollBar:horizontal { background: #090f1c; height: 12px; border: 0; margin: 0; }"
         "QScrollBar::handle:horizontal { background: #24365a; min-width: 24px; border-radius: 3px; margin: 2px; }"
         "QScrollBar::handle:horizontal:hover { background: #2f4775; }"
         "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; border: 0; background: none; }"
         "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: #090f1c; }"
         "QScrollBar::up-arrow, QScrollBar::down-arrow, QScrollBar::left-arrow, QScrollBar::right-arrow"
         " { width: 0; height: 0; border: 0; background: none; image: none; }"
         "QAbstractScrollArea::corner { background: #090f1c; border: 0; }";
    s += "QProgressBar { background: #090f1c; border: 1px solid #141f35; height: 8px; }"
         "QProgressBar::chunk { background: " +
         cyan + "; }";
    // The notebook.
    s += "QTabWidget::pane { background: " + p.card_bg + "; border: 0; }";
    s += "QTabBar::tab { background: #0a101d; color: " + p.text_dim + "; padding: 8px 18px; border: 0; }";
    s += "QTabBar::tab:selected { background: " + p.card_bg + "; color: " + cyan + "; }";
    s += "QTabBar::tab:focus { color: #ffffff; }";
    // The drive selector: field, arrow button with a drawn arrow, and its
    // list, whose rows light up under the mouse and the keyboard.
    // A plain list below the field: the pop-up placed over the field has
    // scroll areas above and below its rows that no sheet reaches.
    s += "QComboBox { background: #0d1424; color: " + cyan +
         "; padding: 4px; border: 1px solid #16233b; combobox-popup: 0; }";
    s += "QComboBox:focus { border: 1px solid " + cyan + "; }";
    s += "QComboBox:hover { border: 1px solid #2f4775; }";
    s += "QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 22px;"
         " background: #16233b; border: 0; }";
    s += "QComboBox::down-arrow { width: 0; height: 0; border-left: 5px solid #16233b; border-right: 5px solid "
         "#16233b; border-top: 6px solid " +
         cyan + "; border-bottom: 0; }";
    // The list's window is a frame of its own around the list: it takes the
    // list's colours and border, so no light margin shows above and below.
    s += "QComboBoxPrivateContainer { background: #0d1424; border: 1px solid #1b2a45; padding: 0; margin: 0; }";
    s += "QComboBox QAbstractItemView { background: #0d1424; color: #ffffff; border: 0; outline: 0;"
         " selection-background-color: #1a2a47; selection-color: " +
         cyan + "; }";
    s += "QComboBox QAbstractItemView::item { min-height: 26px; padding: 0 6px; }";
    s += "QComboBox QAbstractItemView::item:hover, QComboBox QAbstractItemView::item:selected { background: #1a2a47;"
         " color: " +
         cyan + "; }";
    s += "QSplitter::handle { background: " + p.bg_color + "; }";
    // Message boxes of the window.
    s += "QMessageBox { background: " + p.bg_color + "; }";
    s += "QMessageBox QLabel { color: " + p.text_main + "; background: transparent; }";
    s += "QMessageBox QPushButton { color: " + cyan + "; background: #16233b; border: 1px solid " + cyan +
         "; padding: 6px 20px; min-width: 64px; }";
    s += "QMessageBox QPushButton:hover, QMessageBox QPushButton:pressed { background: #263b60; }";
    s += "QMessageBox QPushButton:focus { border: 2px solid #ffffff; padding: 5px 19px; }";
    s += "QToolTip { color: " + p.text_main + "; background: #0d1424; border: 1px solid " + cyan + "; }";
    return q(s);
}

void fit_column(QTreeWidget* tree, int column, int width, const std::vector<QString>& cells, const QFont& cell_font) {
    // Heading: its bold font plus the section padding; cells: their font
    // plus the item view's margins on both sides.
    const QFontMetrics head(tree->header()->font());
    int need = head.horizontalAdvance(tree->headerItem()->text(column)) + 2 * 4 + 8;
    const QFontMetrics cell(cell_font);
    for (const auto& t : cells) need = std::max(need, cell.horizontalAdvance(t) + 16);
    tree->setColumnWidth(column, std::max(width, need));
}

void set_cell_tips(QTreeWidget* tree) {
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = tree->topLevelItem(i);
        for (int c = 0; c < tree->columnCount(); ++c) row->setToolTip(c, row->text(c));
    }
}

}  // namespace orvane::app
