// The main window: construction, the log sink, the language switch, the
// drive selector, the banner, the counters and expert mode. The look comes
// from the window's style sheet (Theme.cpp) and per-widget sheets with
// selectors built from the palette.

#include "QuesselApp.h"

#include "ButtonRow.h"
#include "RowTags.h"
#include "Strings.h"
#include "Theme.h"
#include "TraceDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDateTime>
#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdlib>
#include <functional>
#include <thread>

namespace orvane::app {
namespace {

// The results table's rows (the sheet's item height) and how many of them
// stay visible at the smallest window; the expert pane's least height.
constexpr int kRowHeight = 34;
constexpr int kTreeMinRows = 5;
// Below this window height the header drops its second line while the
// inspector is open, so that five result rows still fit.
constexpr int kCompactHeaderBelow = 800;

// Calls `on_resize` whenever the watched widget changes size.
class ResizeWatch : public QObject {
public:
    ResizeWatch(QObject* parent, std::function<void()> on_resize) : QObject(parent), on_resize_(std::move(on_resize)) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Resize) on_resize_();
        return false;
    }

private:
    std::function<void()> on_resize_;
};
constexpr int kTabMinHeight = 72;

void set_button_text(QPushButton* b, const std::string& text) { b->setText(literal(text)); }

// Long labels wrap between words rather than lose their ends.
void let_wrap(QLabel* l) {
    l->setWordWrap(true);
    l->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    l->setMinimumWidth(40);
}

}  // namespace

QuesselApp::QuesselApp(QMainWindow* root_window, std::shared_ptr<Platform> platform)
    : root(root_window), platform_(platform ? std::move(platform) : make_default_platform()) {
    ui_context_ = std::make_unique<QObject>();
    link_->context = ui_context_.get();
    show_box = [this](BoxKind kind, const std::string& title, const std::string& text) {
        make_message_box(root, kind, title, text, current_lang)->exec();
    };
    exit_process = [] { std::_Exit(0); };
    ask = [this](const std::string& title, const std::string& text) {
        auto box = make_message_box(root, BoxKind::Question, title, text, current_lang);
        box->exec();
        return box->buttonRole(box->clickedButton()) == QMessageBox::YesRole;
    };

    root->setWindowTitle(q("⚒️ " + APP_NAME + " // VIRUV IDUZEDE & ADWARE PURGER " + APP_VERSION));
    root->resize(1100, 820);
    root->setMinimumSize(980, 720);
    resize_watch_ = new ResizeWatch(root, [this] { fit_header_to_height(); });
    root->installEventFilter(resize_watch_);
    const std::filesystem::path icon = platform_->own_file_native(text_join(platform_->resource_dir(), "Orvane.ico"));
    if (std::filesystem::exists(icon)) {
        QIcon i(QString::fromStdString(icon.string()));
        if (!i.isNull()) root->setWindowIcon(i);
    }
    root->setStyleSheet(q("QMainWindow { background: " + bg_color + "; }"));

    // The engine may log from workers that outlive this object in tests; the
    // link tells them when it is gone.
    std::weak_ptr<UiLink> weak = link_;
    QuesselApp* self = this;
    scanner = std::make_shared<AdwareScanner>(
        [weak, self](const std::string& m) {
            const auto link = weak.lock();
            if (!link) return;
            std::lock_guard<std::mutex> lock(link->mutex);
            if (link->context) self->log_msg(m);
        },
        platform_);

    setup_styles();
    build_ui();
    apply_language();
    log_msg("🚀 [" + APP_NAME + " Core Engine " + APP_VERSION + "] Initialized · Build: " + APP_BUILD_DATE + " (" +
            APP_BUILD_ID + ")");
    log_msg(std::string("🛡️ [Defense Status] Privileges: ") +
            (elevated() ? "SYSTEM ELEVATED (100%)" : "USER MODE (Restricted)") + " · Engine: " + APP_ENGINE);
    // Started from inside the zip: the engine refuses to purge or restore
    // there; say so at once, before the user scans.
    if (const auto problem = scanner->program_folder_problem()) {
        log_msg("⚠️ " + *problem);
        QTimer::singleShot(0, root, [this, where = scanner->base_dir()] {
            show_box(BoxKind::Warning, notice("unpack_title"), notice("unpack_body") + where);
        });
    }
    start_check_updates_thread(true);
}

QuesselApp::~QuesselApp() {
    {
        std::lock_guard<std::mutex> lock(link_->mutex);
        link_->context = nullptr;
    }
    // A hidden notebook pane has no parent to delete it.
    if (tab_frame && !tab_frame->parent()) delete tab_frame;
    // The window may outlive this object; its resizes no longer reach here.
    delete resize_watch_;
}

std::string QuesselApp::text_join(const std::string& dir, const std::string& name) {
    return dir.empty() || dir.back() == '\\' ? dir + name : dir + "\\" + name;
}

bool QuesselApp::elevated() const {
    try {
        return platform_->is_admin();
    } catch (...) {
        return false;
    }
}

std::string QuesselApp::tr(const std::string& key) const { return app::tr(current_lang, key); }

void QuesselApp::post(std::function<void()> step) {
    QMetaObject::invokeMethod(ui_context_.get(), std::move(step), Qt::QueuedConnection);
}

void QuesselApp::post_through(const std::shared_ptr<UiLink>& link, std::function<void()> step) {
    std::lock_guard<std::mutex> lock(link->mutex);
    if (link->context) QMetaObject::invokeMethod(link->context, std::move(step), Qt::QueuedConnection);
}

void QuesselApp::log_msg(const std::string& msg) {
    if (!log_text) return;  // no pane yet: dropped
    const QString line = "[" + QTime::currentTime().toString("HH:mm:ss") + "] " + q(msg);
    // Always queued, so lines keep the order in which they were logged,
    // whichever thread logged them.
    post([this, line] { append_log_line(line); });
}

void QuesselApp::append_log_line(const QString& line) {
    if (!log_text) return;
    QTextCursor c = log_text->textCursor();
    c.movePosition(QTextCursor::End);
    c.insertText(line + "\n");
    log_text->verticalScrollBar()->setValue(log_text->verticalScrollBar()->maximum());
}

void QuesselApp::setup_styles() {
#ifndef _WIN32
    // The named families where they exist; elsewhere fonts that draw Hangul
    // and colour emoji stand in for them. Windows has the named families
    // (and Wine crashes in Qt's font lookup when a Linux colour-emoji font
    // is named), so there the system's own font linking does this.
    const QStringList fallbacks = {"Noto Sans CJK KR", "Noto Sans KR", "NanumGothic", "Noto Color Emoji",
                                   "DejaVu Sans"};
    QFont::insertSubstitutions("맑은 고딕", fallbacks);
    QFont::insertSubstitutions("Segoe UI", fallbacks);
    QFont::insertSubstitutions("Consolas", {"DejaVu Sans Mono", "Noto Sans Mono CJK KR", "Noto Color Emoji"});
#endif
    font_family = QString::fromUtf8("맑은 고딕");
}

void QuesselApp::build_ui() {
    // No sheet of its own: the window's background shows through, and the
    // window's sheet reaches every widget below.
    auto* central = new QWidget(root);
    root->setCentralWidget(central);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto add_region = [&](QFrame* frame, int left, int top, int right, int bottom, int stretch = 0) {
        auto* holder = new QWidget(central);
        auto* l = new QVBoxLayout(holder);
        l->setContentsMargins(left, top, right, bottom);
        l->addWidget(frame);
        outer->addWidget(holder, stretch);
    };
    const QFont f9b = font(font_family, 9, true), f8 = font(font_family, 8), f8b = font(font_family, 8, true);

    // 1. Header card.
    header_frame = make_region(central, "header_frame", card_bg, accent_cyan);
    {
        auto* h = new QHBoxLayout(header_frame);
        h->setContentsMargins(18, 12, 18, 12);
        auto* title_box = new QWidget(header_frame);
        auto* tv = new QVBoxLayout(title_box);
        tv->setContentsMargins(0, 0, 0, 0);
        tv->setSpacing(2);
        title_label = make_label(title_box, accent_cyan, card_bg, font(font_family, 15, true));
        subtitle_label = make_label(title_box, text_dim, card_bg, font(font_family, 9));
        let_wrap(title_label);
        let_wrap(subtitle_label);
        tv->addWidget(title_label);
        tv->addWidget(subtitle_label);
        h->addWidget(title_box, 1);
        auto* right_box = new QWidget(header_frame);
        auto* rh = new QHBoxLayout(right_box);
        rh->setContentsMargins(0, 0, 0, 0);
        rh->setSpacing(6);
        elevated_at_build_ = elevated();
        const std::string badge = elevated_at_build_ ? accent_green : accent_gold;
        btn_admin_status = make_button(
            right_box, {badge, elevated_at_build_ ? "#072417" : "#241a05", "#1e2c48", badge, true, badge, 10, 4}, f9b);
        if (elevated_at_build_) {
            btn_admin_status->setCursor(Qt::ArrowCursor);
        } else {
            QObject::connect(btn_admin_status, &QPushButton::clicked, [this] { relaunch_as_admin(); });
        }
        btn_lang =
            make_button(right_box, {accent_cyan, "#16233b", "#263b60", accent_cyan, true, accent_cyan, 9, 4}, f9b);
        QObject::connect(btn_lang, &QPushButton::clicked, [this] { toggle_language(); });
        btn_version =
            make_button(right_box, {accent_violet, "#180f2b", "#2c144d", "#d8b4fe", true, accent_violet, 8, 4}, f9b);
        QObject::connect(btn_version, &QPushButton::clicked, [this] { show_version_dialog(); });
        rh->addWidget(btn_admin_status);
        rh->addWidget(btn_lang);
        rh->addWidget(btn_version);
        h->addWidget(right_box);
    }
    add_region(header_frame, 16, 14, 16, 8);

    // 2. Control bar.
    control_bar = make_region(central, "control_bar", "#0a1220", "#1b2a45");
    {
        auto* h = new QHBoxLayout(control_bar);
        h->setContentsMargins(14, 7, 14, 7);
        h->setSpacing(0);
        guide_icon = make_label(control_bar, accent_violet, "#0a1220", f9b);
        guide_label = make_label(control_bar, "#94a3b8", "#0a1220", f8);
        let_wrap(guide_label);
        h->addWidget(guide_icon);
        h->addSpacing(6);
        h->addWidget(guide_label, 1);
        h->addSpacing(12);
        btn_help = make_button(control_bar, {accent_cyan, "#16233b", "#263b60", accent_cyan, true, "", 8, 2}, f8b);
        QObject::connect(btn_help, &QPushButton::clicked, [this] { show_help_dialog(); });
        lbl_drive_title = make_label(control_bar, accent_cyan, "#0a1220", f8b);
        drive_combobox = new QComboBox(control_bar);
        drive_combobox->setFont(f8b);
        drive_combobox->setEditable(false);
        drive_combobox->setMinimumContentsLength(32);
        drive_combobox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        drive_combobox->setCursor(Qt::PointingHandCursor);
        QObject::connect(drive_combobox, &QComboBox::currentTextChanged,
                         [this](const QString& t) { drive_combobox_var = t.toStdString(); });
        btn_refresh_drives =
            make_button(control_bar, {accent_cyan, "#16233b", "#263b60", accent_cyan, true, "", 8, 2}, f8b);
        QObject::connect(btn_refresh_drives, &QPushButton::clicked, [this] { refresh_drive_list(); });
        h->addWidget(btn_help);
        h->addSpacing(10);
        h->addWidget(lbl_drive_title);
        h->addSpacing(6);
        h->addWidget(drive_combobox);
        h->addSpacing(6);
        h->addWidget(btn_refresh_drives);
    }
    add_region(control_bar, 16, 0, 16, 8);

    // 3. Status banner.
    hero_frame = make_region(central, "hero_frame", "#090f1d", accent_cyan);
    {
        auto* h = new QHBoxLayout(hero_frame);
        h->setContentsMargins(16, 10, 16, 10);
        hero_status_lbl = make_label(hero_frame, accent_cyan, "#090f1d", font("Segoe UI", 11, true));
        let_wrap(hero_status_lbl);
        h->addWidget(hero_status_lbl, 1);
        auto* counter_box = new QWidget(hero_frame);
        auto* ch = new QHBoxLayout(counter_box);
        ch->setContentsMargins(0, 0, 0, 0);
        ch->setSpacing(8);
        auto badge = [&](const std::string& fg, const std::string& bg, bool bold) {
            auto* l = new QLabel(counter_box);
            l->setFont(font("Segoe UI", 10, bold));
            l->setStyleSheet(q("QLabel { color: " + fg + "; background: " + bg + "; border: 1px solid " + fg +
                               "; padding: 4px 12px; }"));
            ch->addWidget(l);
            return l;
        };
        lbl_high_count = badge(accent_pink, "#220815", true);
        lbl_med_count = badge(accent_gold, "#221905", true);
        lbl_zone_count = badge(accent_green, "#052214", true);
        h->addWidget(counter_box);
    }
    add_region(hero_frame, 16, 0, 16, 8);

    // 4. Progress strip.
    prog_frame = make_region(central, "prog_frame", bg_color, "");
    {
        auto* h = new QHBoxLayout(prog_frame);
        h->setContentsMargins(16, 0, 16, 0);
        progress_bar = new QProgressBar(prog_frame);
        progress_bar->setRange(0, 100);
        progress_bar->setValue(0);
        progress_bar->setTextVisible(false);
        progress_bar->setFixedHeight(8);
        progress_timer = new QTimer(progress_bar);
        progress_timer->setInterval(100);
        QObject::connect(progress_timer, &QTimer::timeout, [this] { creep_progress(); });
        h->addWidget(progress_bar);
    }
    add_region(prog_frame, 0, 0, 0, 8);

    // 5. Button row.
    control_frame = make_region(central, "control_frame", bg_color, "");
    {
        auto* h = new ButtonRowLayout(control_frame, 10, 8, 8);
        h->setContentsMargins(16, 0, 16, 0);
        const QFont lg = font(font_family, 11, true), btn = font(font_family, 10, true), sub = font(font_family, 9);
        // Disabled during a run, the working buttons dim so they read as
        // unavailable; the purge button keeps its colours (its looks are
        // set by the workflows).
        btn_auto_clean = make_button(control_frame,
                                     {.fg = "#040812",
                                      .bg = accent_cyan,
                                      .pressed_bg = "#70f3ff",
                                      .pressed_fg = "#040812",
                                      .solid = false,
                                      .pad_h = 20,
                                      .pad_v = 10,
                                      .disabled_fg = "#3d6770",
                                      .disabled_bg = "#0f2a33"},
                                     lg);
        btn_trace_url = make_button(control_frame,
                                    {.fg = accent_violet,
                                     .bg = "#2c144d",
                                     .pressed_bg = "#451e7a",
                                     .pressed_fg = "#ffffff",
                                     .outline = accent_violet,
                                     .pad_h = 16,
                                     .pad_v = 9,
                                     .disabled_fg = "#6b4f8f",
                                     .disabled_bg = "#1a1030",
                                     .disabled_border = "#3b2a55"},
                                    btn);
        btn_scan = make_button(control_frame,
                               {.fg = accent_cyan,
                                .bg = "#142138",
                                .pressed_bg = "#1e3357",
                                .pressed_fg = accent_cyan,
                                .pad_h = 14,
                                .pad_v = 9,
                                .disabled_fg = "#475569",
                                .disabled_bg = "#0e1626",
                                .disabled_border = "#1f2b40"},
                               btn);
        btn_clean = make_button(control_frame, {}, btn);
        set_purge_armed(false);
        for (QPushButton* b : {btn_auto_clean, btn_trace_url, btn_scan, btn_clean}) h->add_left(b);
        const std::string quiet_border = "#2b3d5c";  // a live edge even where the text is dim
        // The quiet buttons on the right differ only in their text colour.
        const auto quiet = [&](const std::string& colour) {
            return make_button(control_frame,
                               {.fg = colour,
                                .bg = "#101827",
                                .pressed_bg = "#1a2840",
                                .pressed_fg = colour,
                                .pad_h = 12,
                                .pad_v = 8,
                                .border = quiet_border},
                               sub);
        };
        btn_update = quiet(accent_green);
        btn_backup = quiet(accent_cyan);
        btn_restore = quiet(accent_cyan);
        btn_mode_toggle = make_button(control_frame, {}, sub);
        set_mode_look();
        QObject::connect(btn_auto_clean, &QPushButton::clicked, [this] { start_one_click_auto_task(); });
        QObject::connect(btn_scan, &QPushButton::clicked, [this] { start_scan_thread(); });
        QObject::connect(btn_trace_url, &QPushButton::clicked, [this] { open_trace_url_dialog(); });
        QObject::connect(btn_clean, &QPushButton::clicked, [this] { clean_selected_threats(); });
        QObject::connect(btn_update, &QPushButton::clicked, [this] { start_check_updates_thread(false); });
        QObject::connect(btn_backup, &QPushButton::clicked, [this] { open_backup_folder(); });
        QObject::connect(btn_restore, &QPushButton::clicked, [this] { open_restore_dialog(); });
        QObject::connect(btn_mode_toggle, &QPushButton::clicked, [this] { toggle_expert_mode(); });
        for (QPushButton* b : {btn_update, btn_backup, btn_restore, btn_mode_toggle}) h->add_right(b);
    }
    add_region(control_frame, 0, 0, 0, 8);

    // 7. Paned area (placed before the footer in the layout, which keeps the
    //    footer at the bottom edge; only the paned area gives up height).
    main_paned = new QSplitter(Qt::Vertical, central);
    main_paned->setHandleWidth(6);
    main_paned->setChildrenCollapsible(false);
    tree_frame = make_region(main_paned, "tree_frame", card_bg, card_border);
    {
        auto* v = new QVBoxLayout(tree_frame);
        v->setContentsMargins(1, 1, 1, 1);
        tree = new QTreeWidget(tree_frame);
        tree->setColumnCount(5);
        tree->setRootIsDecorated(false);
        tree->setUniformRowHeights(true);
        tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
        tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        tree->setFont(font(font_family, 10));
        tree->header()->setFont(font(font_family, 10, true));
        tree->setItemDelegate(new TintDelegate(tree));
        const int widths[] = {130, 150, 230, 280, 230};
        for (int i = 0; i < 5; ++i) tree->setColumnWidth(i, widths[i]);
        QObject::connect(tree, &QTreeWidget::itemSelectionChanged, [this] { on_tree_select(); });
        // The findings in the order they appeared, or back in scan order.
        tree->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(tree, &QWidget::customContextMenuRequested, [this](const QPoint& at) {
            if (detected_threats.empty()) return;
            QMenu menu(tree);
            QAction* by_time = menu.addAction(q(notice("sort_by_time")));
            QAction* by_scan = menu.addAction(q(notice("sort_by_scan")));
            by_time->setCheckable(true);
            by_scan->setCheckable(true);
            by_time->setChecked(rows_by_time_);
            by_scan->setChecked(!rows_by_time_);
            const QAction* chosen = menu.exec(tree->viewport()->mapToGlobal(at));
            if (chosen == by_time) set_rows_by_time(true);
            if (chosen == by_scan) set_rows_by_time(false);
        });
        v->addWidget(tree);
    }
    // At the smallest window the results table keeps room for five rows;
    // the inspector and log give up their height first.
    // The horizontal scroll bar (the columns are wider than the smallest
    // window) and the frame take their height from the rows too.
    tree_frame->setMinimumHeight(kTreeMinRows * kRowHeight + tree->header()->sizeHint().height() +
                                 tree->horizontalScrollBar()->sizeHint().height() + 2 * tree->frameWidth() + 4);
    main_paned->addWidget(tree_frame);
    tab_frame = make_region(nullptr, "tab_frame", card_bg, card_border);
    {
        auto* v = new QVBoxLayout(tab_frame);
        v->setContentsMargins(1, 1, 1, 1);
        notebook = new QTabWidget(tab_frame);
        notebook->setFont(font(font_family, 9, true));
        auto page = [&](const std::string& fg) {
            auto* p = new QWidget(notebook);
            p->setObjectName("tab_page");
            p->setAttribute(Qt::WA_StyledBackground);
            p->setStyleSheet(q("QWidget#tab_page { background: " + card_bg + "; }"));
            auto* l = new QVBoxLayout(p);
            // Slim above and below: at the smallest window every pixel of
            // this pane is a line of text less or a result row less.
            l->setContentsMargins(10, 4, 10, 4);
            auto* t = new QPlainTextEdit(p);
            t->setFont(font("Consolas", 10));
            t->setStyleSheet(q("QPlainTextEdit { background: #080e1b; color: " + fg +
                               "; border: 1px solid #1b2a45; padding: 4px 10px; }"));
            l->addWidget(t);
            notebook->addTab(p, QString());
            return t;
        };
        detail_text = page(accent_cyan);
        log_text = page("#94a3b8");
        v->addWidget(notebook);
    }
    tab_frame->setMinimumHeight(kTabMinHeight);
    main_paned->setStretchFactor(0, 1);
    auto* paned_holder = new QWidget(central);
    auto* pl = new QVBoxLayout(paned_holder);
    pl->setContentsMargins(16, 0, 16, 4);
    pl->addWidget(main_paned);
    outer->addWidget(paned_holder, 1);

    // 6. Footer.
    footer_frame = make_region(central, "footer_frame", "#050811", "#131e33");
    {
        auto* h = new QHBoxLayout(footer_frame);
        h->setContentsMargins(16, 7, 16, 7);
        lbl_footer_status = make_label(footer_frame, accent_cyan, "#050811", f8b);
        lbl_footer_author = make_label(footer_frame, text_dim, "#050811", f8);
        h->addWidget(lbl_footer_status);
        h->addStretch(1);
        h->addWidget(lbl_footer_author);
    }
    add_region(footer_frame, 16, 0, 16, 10);

    // The window's sheet goes on once every widget exists: set earlier, the
    // widgets made afterwards were found to keep the system look (white
    // results table, light scroll bars). Dialogs and message boxes opened
    // later inherit it.
    root->setStyleSheet(root->styleSheet() +
                        window_sheet({bg_color, card_bg, card_border, accent_cyan, text_main, text_dim}));

    refresh_drive_list();
}

void QuesselApp::apply_language() {
    title_label->setText(q(tr("title")));
    subtitle_label->setText(q(tr("subtitle")));
    set_button_text(btn_admin_status, tr(elevated() ? "admin_elevated" : "user_mode"));
    set_button_text(btn_version, "🏷️ " + APP_VERSION);
    set_button_text(btn_lang, tr("btn_lang"));
    guide_icon->setText(q(tr("quick_guide_label")));
    guide_label->setText(q(tr("quick_guide_steps")));
    set_button_text(btn_help, tr("help_btn"));
    lbl_footer_status->setText(q(tr("footer_status")));
    lbl_footer_author->setText(q(tr("footer_author")));
    lbl_drive_title->setText(q(tr("lbl_drives")));
    set_button_text(btn_refresh_drives, tr("btn_refresh_drives"));
    set_button_text(btn_auto_clean, tr("btn_auto_clean"));
    set_button_text(btn_trace_url, tr("btn_trace_url"));
    set_button_text(btn_scan, tr("btn_scan"));
    set_button_text(btn_clean, tr("btn_clean"));
    set_button_text(btn_mode_toggle, tr(expert_mode ? "btn_expert_on" : "btn_expert_off"));
    set_button_text(btn_backup, tr("btn_backup"));
    set_button_text(btn_restore, tr("btn_restore"));
    set_button_text(btn_update, tr("btn_update"));
    tree->setHeaderLabels(
        {q(tr("col_risk")), q(tr("col_cat")), q(tr("col_name")), q(tr("col_reason")), q(tr("col_path"))});
    tree->headerItem()->setTextAlignment(0, Qt::AlignCenter);
    notebook->setTabText(0, literal(tr("tab_inspector")));
    notebook->setTabText(1, literal(tr("tab_log")));
    // Rows and the banner were built from the table too: they follow the
    // switch. The resting text appears only on a window at rest.
    relabel_rows();
    on_tree_select();  // the inspector's notes and times are in the language too
    fit_result_columns();
    if (banner_text_)
        set_banner(banner_text_, banner_color_);
    else
        set_banner([this] { return tr("status_nominal"); }, "cyan");
    update_counters();
}

void QuesselApp::relabel_rows() {
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = tree->topLevelItem(i);
        const QString tag = row->data(0, kTagRole).toString();
        if (tag == "high_risk") row->setText(0, q(tr("risk_high")));
        if (tag == "medium_risk") row->setText(0, q(tr("risk_med")));
        if (row->data(0, kOutcomeStatusRole).isValid()) {
            const std::string id = row->data(0, kIdRole).toString().toStdString();
            for (const auto& t : detected_threats)
                if (t.item_id == id)
                    mark_left_row(row, t,
                                  {id, row->data(0, kOutcomeStatusRole).toString().toStdString(),
                                   row->data(0, kOutcomeLineRole).toString().toStdString(),
                                   row->data(0, kOutcomeReasonRole).toString().toStdString()});
        }
        if (tag != "safe_item") continue;
        row->setText(0, q(tr("risk_safe")));
        const QVariant purged = row->data(0, kPurgedCountRole);
        if (purged.isValid()) {
            row->setText(2, q(fill(tr("status_purge_complete"), purged.toLongLong())));
        } else {
            row->setText(2, q(tr("safe_row_name")));
            row->setText(3, q(tr("safe_row_reason")));
        }
    }
    set_cell_tips(tree);
}

void QuesselApp::fit_result_columns() {
    const QFont bold = font("Segoe UI", 10, true);
    const int widths[] = {130, 150, 230, 280, 230};
    // The risk labels, bold as on a high-risk row, must show whole.
    fit_column(tree, 0, widths[0], {q(tr("risk_high")), q(tr("risk_med")), q(tr("risk_safe"))}, bold);
    for (int c = 1; c < 5; ++c) fit_column(tree, c, widths[c], {}, bold);
}

void QuesselApp::toggle_language() {
    current_lang = current_lang == "ko" ? "en" : "ko";
    apply_language();
    refresh_drive_list();
}

void QuesselApp::refresh_drive_list() {
    detailed_drives = scanner->get_detailed_drives();
    drive_options_map.clear();
    DriveList all;
    for (const auto& d : detailed_drives) all.push_back(d.path);
    drive_options_map.emplace_back(tr("opt_all_drives"), all);
    for (const auto& d : detailed_drives) {
        std::string text = "💾 " + d.letter + " (" + (current_lang == "ko" ? d.type_ko : d.type_en) + ")";
        if (!d.label.empty()) text += " [" + d.label + "]";
        drive_options_map.emplace_back(text, DriveList{d.path});
    }
    drive_combobox->blockSignals(true);
    drive_combobox->clear();
    for (const auto& [text, drives] : drive_options_map) drive_combobox->addItem(q(text));
    drive_combobox->setCurrentIndex(0);
    drive_combobox->blockSignals(false);
    drive_combobox_var = drive_options_map.front().first;
    log_msg(tr("msg_drives_refreshed"));
}

DriveList QuesselApp::get_selected_drives() const {
    for (const auto& [text, drives] : drive_options_map)
        if (text == drive_combobox_var) return drives;
    DriveList all;
    for (const auto& d : detailed_drives) all.push_back(d.path);
    return all;
}

void QuesselApp::set_hero_status(const std::string& text, const std::string& color_type) {
    set_banner([text] { return text; }, color_type);
}

void QuesselApp::set_banner(std::function<std::string()> text, const std::string& color_type) {
    banner_text_ = std::move(text);
    banner_color_ = color_type;
    const std::string color = color_type == "green"     ? accent_green
                              : color_type == "magenta" ? accent_pink
                              : color_type == "yellow"  ? accent_gold
                                                        : accent_cyan;
    hero_status_lbl->setText(q(banner_text_()));
    hero_status_lbl->setStyleSheet(q("QLabel { color: " + color + "; background: #090f1d; }"));
    hero_frame->setStyleSheet(q("QFrame#hero_frame { background: #090f1d; border: 1px solid " + color + "; }"));
}

void QuesselApp::update_counters() {
    long long high = 0, warn = 0;
    for (const auto& t : detected_threats) (t.risk_level == "High" ? high : warn) += 1;
    lbl_high_count->setText(q(fill(tr("lbl_high"), high)));
    lbl_med_count->setText(q(fill(tr("lbl_warn"), warn)));
    lbl_zone_count->setText(q(tr("lbl_sectors")));
}

void QuesselApp::fit_header_to_height() {
    const bool compact = expert_mode && root->height() < kCompactHeaderBelow;
    if (subtitle_label->isHidden() == compact) return;
    subtitle_label->setVisible(!compact);
    const int pad = compact ? 6 : 12;
    header_frame->layout()->setContentsMargins(18, pad, 18, pad);
}

void QuesselApp::toggle_expert_mode() {
    expert_mode = !expert_mode;
    fit_header_to_height();
    if (expert_mode) {
        main_paned->addWidget(tab_frame);
        // Hidden when it was last taken out; a splitter does not show a
        // widget that was hidden on purpose.
        tab_frame->show();
        // The header may just have given up a line: lay out again first.
        if (QLayout* layout = root->centralWidget() ? root->centralWidget()->layout() : nullptr) layout->activate();
        const int total = main_paned->height() - main_paned->handleWidth();
        const int tab = std::clamp(total - tree_frame->minimumHeight(), tab_frame->minimumHeight(), 220);
        main_paned->setSizes({total - tab, tab});
        set_button_text(btn_mode_toggle, tr("btn_expert_on"));
    } else {
        tab_frame->hide();
        tab_frame->setParent(nullptr);
        set_button_text(btn_mode_toggle, tr("btn_expert_off"));
    }
    set_mode_look();
}

void QuesselApp::set_mode_look() {
    btn_mode_toggle->setStyleSheet(button_sheet({.fg = expert_mode ? accent_green : text_dim,
                                                 .bg = "#101827",
                                                 .pressed_bg = "#1a2840",
                                                 .pressed_fg = accent_cyan,
                                                 .outline = accent_cyan,
                                                 .pad_h = 12,
                                                 .pad_v = 8,
                                                 .border = "#2b3d5c"}));
}

}  // namespace orvane::app
