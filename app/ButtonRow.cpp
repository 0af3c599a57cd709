#include "ButtonRow.h"

#include <QWidget>
#include <QWidgetItem>

#include <algorithm>

namespace orvane::app {

ButtonRowLayout::ButtonRowLayout(QWidget* parent, int left_spacing, int right_spacing, int line_spacing)
    : QLayout(parent), line_spacing_(line_spacing) {
    left_.spacing = left_spacing;
    right_.spacing = right_spacing;
    setContentsMargins(0, 0, 0, 0);
}

ButtonRowLayout::~ButtonRowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void ButtonRowLayout::add_left(QWidget* w) {
    addChildWidget(w);
    left_.items.append(new QWidgetItem(w));
    invalidate();
}

void ButtonRowLayout::add_right(QWidget* w) {
    addChildWidget(w);
    right_.items.append(new QWidgetItem(w));
    invalidate();
}

void ButtonRowLayout::addItem(QLayoutItem* item) { left_.items.append(item); }

int ButtonRowLayout::count() const { return static_cast<int>(left_.items.size() + right_.items.size()); }

QLayoutItem* ButtonRowLayout::itemAt(int index) const {
    const int n = static_cast<int>(left_.items.size());
    if (index < 0) return nullptr;
    if (index < n) return left_.items.at(index);
    if (index - n < right_.items.size()) return right_.items.at(index - n);
    return nullptr;
}

QLayoutItem* ButtonRowLayout::takeAt(int index) {
    const int n = static_cast<int>(left_.items.size());
    if (index < 0) return nullptr;
    if (index < n) return left_.items.takeAt(index);
    if (index - n < right_.items.size()) return right_.items.takeAt(index - n);
    return nullptr;
}

int ButtonRowLayout::Group::width() const {
    int w = 0, shown = 0;
    for (QLayoutItem* i : items) {
        if (i->isEmpty()) continue;
        w += i->sizeHint().width();
        ++shown;
    }
    return w + std::max(0, shown - 1) * spacing;
}

int ButtonRowLayout::Group::height() const {
    int h = 0;
    for (QLayoutItem* i : items)
        if (!i->isEmpty()) h = std::max(h, i->sizeHint().height());
    return h;
}

int ButtonRowLayout::arrange(const QRect& r, bool apply) const {
    const int lw = left_.width(), rw = right_.width();
    // Keep at least one left-group gap between the groups on a shared line.
    const bool one_line = lw + left_.spacing + rw <= r.width();
    const int line1 = one_line ? std::max(left_.height(), right_.height()) : left_.height();
    const int height = one_line ? line1 : line1 + line_spacing_ + right_.height();
    if (!apply) return height;
    auto place = [](const Group& g, int x, int y, int line_height) {
        for (QLayoutItem* i : g.items) {
            if (i->isEmpty()) continue;
            const QSize s = i->sizeHint();
            i->setGeometry(QRect(x, y + (line_height - s.height()) / 2, s.width(), s.height()));
            x += s.width() + g.spacing;
        }
    };
    place(left_, r.left(), r.top(), line1);
    if (one_line)
        place(right_, r.right() + 1 - rw, r.top(), line1);
    else
        place(right_, r.right() + 1 - rw, r.top() + line1 + line_spacing_, right_.height());
    return height;
}

QSize ButtonRowLayout::sizeHint() const {
    const QMargins m = contentsMargins();
    return {left_.width() + left_.spacing + right_.width() + m.left() + m.right(),
            std::max(left_.height(), right_.height()) + m.top() + m.bottom()};
}

QSize ButtonRowLayout::minimumSize() const {
    // Narrowest: the wider group alone on its line.
    const QMargins m = contentsMargins();
    return {std::max(left_.width(), right_.width()) + m.left() + m.right(),
            std::max(left_.height(), right_.height()) + m.top() + m.bottom()};
}

int ButtonRowLayout::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    return arrange(QRect(0, 0, width - m.left() - m.right(), 0), false) + m.top() + m.bottom();
}

void ButtonRowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect.marginsRemoved(contentsMargins()), true);
}

}  // namespace orvane::app
