// Renders the main window to PNG files for a person to look at: both
// languages at the default and the smallest size, expert mode, a scan in
// progress, findings with a row selected, the trace dialog, the release
// notes and a message box.
//
//   render_main_window [OUTPUT_FOLDER]   (default: the current folder)

#include "QuesselApp.h"
#include "Strings.h"
#include "TraceDialog.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTreeWidget>

#include <algorithm>
#include <iostream>

namespace {

void settle() {
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
}

void save(QMainWindow& root, const std::string& folder, const char* name) {
    settle();
    const std::string path = folder + "/" + name;
    if (!root.grab().save(QString::fromStdString(path))) std::cerr << "cannot write " << path << '\n';
    std::cout << path << '\n';
}

void grab(QWidget* w, const std::string& folder, const char* name) {
    settle();
    const std::string path = folder + "/" + name;
    if (!w->grab().save(QString::fromStdString(path))) std::cerr << "cannot write " << path << '\n';
    std::cout << path << '\n';
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : ".";
    QApplication app(argc, argv);
    QMainWindow root;
    orvane::app::QuesselApp window(&root);
    window.show_box = [](orvane::app::BoxKind, const std::string&, const std::string&) {};
    root.show();
    save(root, folder, "main-window-ko.png");
    root.resize(root.minimumSize());
    save(root, folder, "main-window-ko-minimum.png");
    window.toggle_language();
    save(root, folder, "main-window-en-minimum.png");
    root.resize(1100, 820);
    save(root, folder, "main-window-en.png");
    window.toggle_language();
    window.toggle_expert_mode();
    save(root, folder, "main-window-expert.png");
    root.resize(root.minimumSize());
    save(root, folder, "main-window-minimum.png");

    // A real scan of the configured volume (the sample volume by default):
    // caught at its first progress step, then with findings, two rows
    // selected and the first finding in the inspector.
    root.resize(1100, 820);
    window.start_scan_thread();
    for (int i = 0; i < 1000 && window.progress_bar->value() == 0 && !window.btn_scan->isEnabled(); ++i)
        QApplication::processEvents();
    save(root, folder, "scan-running.png");
    for (int i = 0; i < 1000 && !window.btn_scan->isEnabled(); ++i) settle();
    for (int r = 0; r < std::min(2, window.tree->topLevelItemCount()); ++r)
        window.tree->topLevelItem(r)->setSelected(true);
    save(root, folder, "scan-findings.png");
    window.toggle_language();
    save(root, folder, "scan-findings-en.png");
    root.resize(root.minimumSize());
    save(root, folder, "scan-findings-en-minimum.png");
    root.resize(1100, 820);
    // The rows by when they appeared, and the log with the incidents.
    window.set_rows_by_time(true);
    window.tree->topLevelItem(0)->setSelected(true);
    window.notebook->setCurrentIndex(1);
    save(root, folder, "scan-by-time-en.png");
    window.toggle_language();
    save(root, folder, "scan-by-time.png");
    window.notebook->setCurrentIndex(0);
    window.set_rows_by_time(false);
    // The clean outcome, as a scan that finds nothing ends.
    window.detected_threats.clear();
    window.tree->clear();
    window._scan_finished();
    window.toggle_expert_mode();
    save(root, folder, "scan-clean.png");

    // The trace dialog after a trace of the sample volume's pop-up address.
    orvane::app::TraceDialog* trace = orvane::app::TraceDialog::open(window);
    trace->url_entry->setText("https://pop.adnet.example/landing");
    trace->run_trace();
    for (int i = 0; i < 1000 && !trace->btn_run_trace->isEnabled(); ++i) settle();
    grab(trace->window, folder, "trace-dialog.png");
    trace->window->resize(trace->window->minimumSize());
    grab(trace->window, folder, "trace-dialog-minimum.png");
    trace->close();

    window.show_version_dialog();
    grab(window.version_dialog, folder, "release-notes.png");
    window.version_dialog->close();

    auto help = orvane::app::make_message_box(&root, orvane::app::BoxKind::Information, window.tr("dlg_help_title"),
                                              window.tr("dlg_help_body"), window.current_lang);
    help->show();
    grab(help.get(), folder, "help-box.png");
    auto question = orvane::app::make_message_box(
        &root, orvane::app::BoxKind::Question, window.tr("dlg_purge_done_title"),
        orvane::app::fill(window.tr("dlg_purge_confirm_selected"), 3), window.current_lang);
    question->show();
    grab(question.get(), folder, "question-box.png");
    // The offer to close a browser before a purge, in both languages.
    const std::string open_dir = "C:\\Users\\kim\\AppData\\Local\\Google\\Chrome\\User Data";
    for (const char* name : {"browser-box-ko.png", "browser-box-en.png"}) {
        auto browser =
            orvane::app::make_message_box(&root, orvane::app::BoxKind::Question, window.tr("dlg_browser_open_title"),
                                          window.tr("dlg_browser_open_msg") + "\n\n· " + open_dir, window.current_lang);
        browser->show();
        grab(browser.get(), folder, name);
        window.toggle_language();
    }
    return 0;
}
