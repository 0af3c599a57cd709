#pragma once
// The button row's layout: a group on the left and a group on the right of
// one line, each button at its full width. When the window is too narrow
// for both, the right group moves to a line of its own below (still at the
// right edge), so no button ever has to cut its text.

#include <QLayout>
#include <QList>

namespace orvane::app {

class ButtonRowLayout : public QLayout {
public:
    ButtonRowLayout(QWidget* parent, int left_spacing, int right_spacing, int line_spacing);
    ~ButtonRowLayout() override;

    void add_left(QWidget* w);
    void add_right(QWidget* w);

    void addItem(QLayoutItem* item) override;  // joins the left group
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    Qt::Orientations expandingDirections() const override { return {}; }

private:
    struct Group {
        QList<QLayoutItem*> items;
        int spacing = 0;
        int width() const;
        int height() const;
    };
    // Places the groups in `rect` (or only measures when `apply` is false);
    // returns the height used.
    int arrange(const QRect& rect, bool apply) const;

    Group left_, right_;
    int line_spacing_;
};

}  // namespace orvane::app
