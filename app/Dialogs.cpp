// The help box, the release notes, the elevated relaunch, the archive
// button, the update check and the program's message boxes, which take the
// window's theme and speak the window's language.

#include "QuesselApp.h"

#include "Strings.h"
#include "Theme.h"
#include "TraceDialog.h"
#include "text/NativeName.h"

#include <QDialog>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <thread>

namespace orvane::app {

std::unique_ptr<QMessageBox> make_message_box(QWidget* parent, BoxKind kind, const std::string& title,
                                              const std::string& text, const std::string& lang) {
    const QMessageBox::Icon icon = kind == BoxKind::Warning    ? QMessageBox::Warning
                                   : kind == BoxKind::Error    ? QMessageBox::Critical
                                   : kind == BoxKind::Question ? QMessageBox::Question
                                                               : QMessageBox::Information;
    auto box = std::make_unique<QMessageBox>(icon, q(title), q(text), QMessageBox::NoButton, parent);
    box->setTextFormat(Qt::PlainText);
    if (kind == BoxKind::Question) {
        QPushButton* yes = box->addButton(q(notice(lang, "box_yes")), QMessageBox::YesRole);
        QPushButton* no = box->addButton(q(notice(lang, "box_no")), QMessageBox::NoRole);
        box->setDefaultButton(yes);
        box->setEscapeButton(no);
    } else {
        box->setDefaultButton(box->addButton(q(notice(lang, "box_ok")), QMessageBox::AcceptRole));
    }
    for (QPushButton* b : box->findChildren<QPushButton*>()) b->setCursor(Qt::PointingHandCursor);
    // A box sizes itself to its text; a short text under a long title
    // would leave the title bar cut. A blank row as wide as the title (with
    // room for the window's buttons) keeps it whole.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        const int need = QFontMetrics(box->font()).horizontalAdvance(q(title)) * 5 / 4 + 140;
        grid->addItem(new QSpacerItem(need, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      grid->columnCount());
    }
    return box;
}

std::string QuesselApp::notice(const std::string& key) const { return app::notice(current_lang, key); }

void QuesselApp::show_help_dialog() { show_box(BoxKind::Information, tr("dlg_help_title"), tr("dlg_help_body")); }

void QuesselApp::open_trace_url_dialog() { TraceDialog::open(*this); }

void QuesselApp::show_version_dialog() {
    // Modal without a nested event loop: the dialog blocks input to the
    // main window while it is shown, and deletes itself when closed.
    auto* d = new QDialog(root);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setWindowModality(Qt::ApplicationModal);
    d->setWindowTitle(q("⚒️ " + APP_NAME + " " + APP_VERSION + " // RELEASE INFORMATION"));
    d->resize(740, 560);
    d->setMinimumSize(620, 460);
    d->setStyleSheet(q("QDialog { background: " + bg_color + "; }"));
    auto* v = new QVBoxLayout(d);
    v->setContentsMargins(14, 12, 14, 12);
    v->setSpacing(12);
    auto* header = make_region(d, "notes_header", card_bg, accent_violet);
    {
        auto* hv = new QVBoxLayout(header);
        hv->setContentsMargins(18, 14, 18, 14);
        hv->setSpacing(3);
        auto* line1 = make_label(header, accent_cyan, card_bg, font(font_family, 15, true));
        line1->setText(q("⚒️ " + APP_NAME + " " + APP_VERSION + " (Build " + APP_BUILD_DATE + ")"));
        auto* line2 = make_label(header, text_dim, card_bg, font(font_family, 9));
        line2->setText(q("Engine: " + APP_ENGINE + " · Architect: " + APP_AUTHOR + " · Build ID: " + APP_BUILD_ID));
        hv->addWidget(line1);
        hv->addWidget(line2);
    }
    v->addWidget(header);
    auto* body = make_region(d, "notes_body", card_bg, card_border);
    {
        auto* bv = new QVBoxLayout(body);
        bv->setContentsMargins(12, 12, 12, 12);
        auto* text = new QPlainTextEdit(body);
        text->setObjectName("release_notes");
        text->setFont(font("Consolas", 10));
        text->setStyleSheet(
            q("QPlainTextEdit { background: #080e1b; color: " + text_main + "; border: 0; padding: 12px; }"));
        text->setPlainText(q(release_notes()));
        text->setReadOnly(true);
        bv->addWidget(text);
    }
    v->addWidget(body, 1);
    auto* close = make_button(d,
                              {.fg = accent_cyan,
                               .bg = "#16233b",
                               .pressed_bg = "#263b60",
                               .pressed_fg = accent_cyan,
                               .pad_h = 20,
                               .pad_v = 6},
                              font(font_family, 10, true));
    close->setText(q("확인 (Close)"));
    QObject::connect(close, &QPushButton::clicked, d, &QDialog::close);
    v->addWidget(close, 0, Qt::AlignHCenter);
    version_dialog = d;
    QObject::connect(d, &QObject::destroyed, ui_context_.get(), [this] { version_dialog = nullptr; });
    d->show();
}

void QuesselApp::relaunch_as_admin() {
    // The administrator prompt can wait for minutes: the wait runs on a
    // worker so the window keeps painting and answering meanwhile. One
    // prompt at a time.
    if (relaunching_) return;
    relaunching_ = true;
    btn_admin_status->setEnabled(false);
    std::thread([this, platform = platform_, link = link_] {
        OpResult r;
        try {
            r = platform->relaunch_elevated();
        } catch (const std::exception& e) {
            r = {false, e.what()};
        }
        post_through(link, [this, r] {
            relaunching_ = false;
            btn_admin_status->setEnabled(true);
            if (r.ok) {
                exit_process();
                return;
            }
            show_box(BoxKind::Error, "오류", "관리자 권한 실행 중 오류 발생: " + r.error);
        });
    }).detach();
}

void QuesselApp::open_backup_folder() {
    std::error_code ec;
    const std::filesystem::path folder = scanner->own_native(scanner->backup_dir());
    if (!std::filesystem::is_directory(folder, ec)) return;
    bool opened = false;
    try {
        opened = platform_->open_folder(scanner->backup_dir());
    } catch (const std::exception&) {
        opened = false;
    }
    if (opened) return;
    // No file manager (a rescue system): the user still learns where the
    // backups are, by both names of the folder.
    std::string where = scanner->backup_dir();
    // As UTF-8: the narrow form of a Windows path is in the ANSI code page.
    const std::string local = text::from_native_name(folder);
    if (local != where) where += "\n" + local;
    show_box(BoxKind::Information, notice("archive_title"), notice("archive_path") + where);
}

void QuesselApp::start_check_updates_thread(bool silent) {
    if (!silent) log_msg("🌐 [업데이트] 온라인 DB 패턴 및 최신 백신 버전 확인 중...");
    // The worker shares the engine and reaches the window only through the
    // link, so closing the window meanwhile is harmless.
    std::thread([this, engine = scanner, link = link_, silent] {
        const UpdateResult result = engine->check_for_updates();
        post_through(link, [this, result, silent] { _on_updates_checked(result, silent); });
    }).detach();
}

void QuesselApp::_on_updates_checked(const UpdateResult& result, bool silent) {
    log_msg("🌐 [업데이트 결과] " + result.msg);
    if (silent) return;
    const BoxKind kind =
        (result.has_db_update || result.has_app_update || result.success) ? BoxKind::Information : BoxKind::Warning;
    show_box(kind, tr("dlg_update_title"), result.msg);
}

}  // namespace orvane::app
