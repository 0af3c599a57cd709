#pragma once
// The program's look: the style sheet of the main window (which its
// dialogs and message boxes inherit), the button looks with their pressed,
// focused and disabled states, and small widget makers. Widgets that keep
// their own sheet use selectors, so nothing they set leaks into children.

#include <QFont>
#include <QString>

#include <string>
#include <vector>

class QFrame;
class QLabel;
class QPushButton;
class QTreeWidget;
class QWidget;

namespace orvane::app {

inline QString q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// Buttons and tab titles read "&" as a mnemonic marker; the texts mean it.
inline QString literal(const std::string& s) { return q(s).replace("&", "&&"); }

// Every font of the program. On Windows it draws only with outline faces,
// its fallbacks for missing characters too: under Wine the host's bitmap-only
// faces (a colour-emoji font made of PNG strikes) join the font list, and
// Qt's GDI engine reads a face name for them from an outline metric block
// that GetOutlineTextMetrics never filled, faulting in QString::fromUtf16.
// Windows' own faces are outline ones, so there this changes nothing.
QFont font(const QString& family, int points, bool bold = false);
// The same strategy for the fonts of widgets without a font of their own
// (message boxes, tooltips, menus); called once, before any window exists.
void use_outline_faces_only();

struct ButtonLook {
    std::string fg, bg, pressed_bg, pressed_fg;
    bool solid = true;
    std::string outline;  // the focus ring; empty: the text colour
    int pad_h = 8, pad_v = 4;
    // While disabled; empty fields keep the enabled colours.
    std::string disabled_fg, disabled_bg, disabled_border;
    std::string border;  // the 1-px border of a solid button; empty: the outline colour
};

QString button_sheet(const ButtonLook& look);
QPushButton* make_button(QWidget* parent, const ButtonLook& look, const QFont& f);
QLabel* make_label(QWidget* parent, const std::string& fg, const std::string& bg, const QFont& f);
QFrame* make_region(QWidget* parent, const char* name, const std::string& bg, const std::string& border);

struct Palette {
    std::string bg_color, card_bg, card_border, accent_cyan, text_main, text_dim;
};
// Tables, headings, scroll bars, the progress bar, the notebook, the drive
// selector and its list, tool tips and message boxes.
QString window_sheet(const Palette& p);

// Widens a column to hold its heading and every given cell text whole,
// never below `width`.
void fit_column(QTreeWidget* tree, int column, int width, const std::vector<QString>& cells, const QFont& cell_font);

// Every cell's full text as its tool tip, for cells the column shortens.
void set_cell_tips(QTreeWidget* tree);

}  // namespace orvane::app
