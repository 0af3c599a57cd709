#pragma once
// The row tags of the results tables (high_risk, medium_risk, safe_item):
// one look for every table of the program.

#include "Theme.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTreeWidgetItem>

#include <string>

namespace orvane::app {

// What a row keeps beside its cells: the finding's id, its tag, and for the
// purged summary row the count it reports (so a language switch can
// rebuild its text).
constexpr int kIdRole = Qt::UserRole;
constexpr int kTagRole = Qt::UserRole + 1;
constexpr int kPurgedCountRole = Qt::UserRole + 2;
// A finding a purge left on the system: its status, the system's words and
// the finding's own reason (so a language switch can rebuild the note).
constexpr int kOutcomeStatusRole = Qt::UserRole + 3;
constexpr int kOutcomeReasonRole = Qt::UserRole + 4;
constexpr int kOutcomeLineRole = Qt::UserRole + 5;

inline void paint_row(QTreeWidgetItem* row, const std::string& tag, int columns) {
    const bool high = tag == "high_risk";
    const QColor fg(high ? "#ff2e7e" : tag == "medium_risk" ? "#fbbf24" : "#00ff9d");
    const QColor bg(high ? "#260815" : tag == "medium_risk" ? "#261e05" : "#052418");
    const QFont f = font("Segoe UI", 10, high);
    for (int c = 0; c < columns; ++c) {
        row->setForeground(c, QBrush(fg));
        row->setBackground(c, QBrush(bg));
        row->setFont(c, f);
    }
    row->setData(0, kTagRole, QString::fromStdString(tag));
}

// Draws a row's own background (its tint) under the cell. The window's
// style sheet styles every item, and a styled item draws the sheet's
// background instead of the row's; a selected row keeps the sheet's look.
class TintDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QVariant bg = index.data(Qt::BackgroundRole);
        if (!(option.state & QStyle::State_Selected) && bg.canConvert<QBrush>())
            painter->fillRect(option.rect, bg.value<QBrush>());
        QStyledItemDelegate::paint(painter, option, index);
    }
};

}  // namespace orvane::app
