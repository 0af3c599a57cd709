// Renders purge outcomes and the smaller views to PNG files for a person to
// look at, on the recording test backend: a one-click run that only partly
// works, a purge where everything fails, the restore dialog, the smallest
// window in expert mode, the open drive list and the finding rows' tints.
// Message boxes are shown (not run) and saved as they look.
//
//   render_outcomes OUTPUT_FOLDER     (under a real display, e.g. xvfb-run)

#include "QuesselApp.h"
#include "Strings.h"
#include "support/FakePlatform.h"
#include "support/TempDir.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTreeWidget>

#include <iostream>
#include <memory>

using namespace orvane;
using namespace orvane::app;
using namespace orvane::testing;

namespace {

void settle(int rounds = 20) {
    for (int i = 0; i < rounds; ++i) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
}

std::string out_folder;

void save(QWidget* w, const std::string& name) {
    settle();
    const std::string path = out_folder + "/" + name;
    if (!w->grab().save(QString::fromStdString(path))) std::cerr << "cannot write " << path << '\n';
    std::cout << path << '\n';
}

const std::string kRun = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// A window on the test backend with three Run values, a task and an
// autorun.inf; message boxes are saved under the next name in `box_names`.
struct Scene {
    explicit Scene(const std::string& lang) : fake(std::make_shared<FakePlatform>()) {
        fake->folders['C'] = tmp.path() / "C";
        std::filesystem::create_directories(tmp.path() / "C");
        fake->drive_mask = (1u << 2) | (1u << 4);
        fake->accessible = {{"C:\\", true}, {"E:\\", true}};
        fake->drive_types = {{"C:\\", 3}, {"E:\\", 2}};
        fake->labels = {{"E:\\", " BACKUP "}};
        fake->registry[kRun] = {{"PopA", kRegSz, "cmd.exe /c start https://a.example"},
                                {"광고팝업", kRegSz, "mshta https://b.example"},
                                {"Tmp", kRegSz, "C:\\Users\\kim\\AppData\\Local\\Temp\\x.exe"}};
        fake->powershell = [](const std::string& cmd) {
            if (cmd.find("Get-ScheduledTask") == std::string::npos) return ProcessOutput{true, {}, 1, {}};
            return ProcessOutput{
                true, {}, 0, R"({"TaskName": "PopHelper", "TaskPath": "\\", "Actions": {"Execute": "C:\\t.exe"}})"};
        };
        write_file(tmp.path() / "C" / "autorun.inf", "[autorun]\r\nopen=setup.exe\r\n");
        app = std::make_unique<QuesselApp>(&root, fake);
        app->show_box = [this](BoxKind kind, const std::string& title, const std::string& text) {
            auto box = make_message_box(&root, kind, title, text, app->current_lang);
            box->show();
            save(box.get(), box_names.empty() ? "box.png" : box_names.front());
            if (!box_names.empty()) box_names.erase(box_names.begin());
        };
        app->ask = [](const std::string&, const std::string&) { return true; };
        if (lang != app->current_lang) app->toggle_language();
        root.resize(1100, 820);
        root.show();
        settle();
    }
    void scan() {
        app->btn_scan->click();
        for (int i = 0; i < 500 && !app->btn_scan->isEnabled(); ++i) settle(1);
        settle();
    }
    TempDir tmp;
    std::shared_ptr<FakePlatform> fake;
    QMainWindow root;
    std::unique_ptr<QuesselApp> app;
    std::vector<std::string> box_names;
};

}  // namespace

int main(int argc, char** argv) {
    out_folder = argc > 1 ? argv[1] : ".";
    QApplication qt(argc, argv);

    for (const char* lang : {"ko", "en"}) {
        // A one-click run as an unprivileged user: one value refused, the
        // autorun moved away while the purge runs, the rest removed.
        Scene one(lang);
        one.fake->reg_delete_errors[kRun + "|PopA"] = "[WinError 5] Access is denied";
        one.fake->on_call = [&one](const std::string& op, const std::string&) {
            if (op == "delete_task") std::filesystem::remove(one.tmp.path() / "C" / "autorun.inf");
        };
        one.box_names = {std::string("oneclick-partial-box-") + lang + ".png"};
        one.app->btn_auto_clean->click();
        for (int i = 0; i < 500 && !one.box_names.empty(); ++i) settle(1);
        save(&one.root, std::string("oneclick-partial-window-") + lang + ".png");

        // The restore dialog of that purge: a row highlighted, then restored.
        one.app->open_restore_dialog();
        one.app->restore_dialog->resize(820, 520);
        QTreeWidgetItem* point = one.app->restore_tree->topLevelItem(0);
        for (int k = 0; point && k < point->childCount(); ++k)
            if (point->child(k)->flags() & Qt::ItemIsSelectable) {
                point->child(k)->setSelected(true);
                break;
            }
        save(one.app->restore_dialog, std::string("restore-dialog-") + lang + ".png");
        one.box_names = {std::string("restore-result-box-") + lang + ".png"};
        one.app->btn_restore_selected->click();
        for (int i = 0; i < 500 && !one.box_names.empty(); ++i) settle(1);
        save(one.app->restore_dialog, std::string("restore-dialog-after-") + lang + ".png");
        one.app->restore_dialog->close();

        // A purge from the table where nothing can be removed.
        Scene failed(lang);
        failed.fake->task_delete_exit = 1;
        for (const char* v : {"PopA", "광고팝업", "Tmp"})
            failed.fake->reg_delete_errors[kRun + "|" + v] = "[WinError 5] Access is denied";
        std::filesystem::remove(failed.tmp.path() / "C" / "autorun.inf");
        failed.scan();
        failed.box_names = {std::string("purge-failed-box-") + lang + ".png"};
        failed.app->btn_clean->click();
        settle();
        save(&failed.root, std::string("purge-failed-window-") + lang + ".png");

        // The same window at its smallest with expert mode on.
        failed.app->toggle_expert_mode();
        failed.root.resize(failed.root.minimumSize());
        save(&failed.root, std::string("minimum-expert-") + lang + ".png");
        failed.root.resize(1100, 820);
        settle();

        // The finding rows' tints, one row selected.
        Scene tints(lang);
        tints.scan();
        tints.app->tree->topLevelItem(2)->setSelected(true);
        save(tints.app->tree_frame, std::string("row-tints-") + lang + ".png");

        // The open drive list, as the screen shows it (the list is a
        // window of its own).
        tints.app->drive_combobox->showPopup();
        settle(40);
        const QRect area = tints.root.frameGeometry().united(tints.app->drive_combobox->view()->window()->geometry());
        const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(),
                                                                            std::min(area.height(), 420));
        const std::string path = out_folder + "/dropdown-open-" + lang + ".png";
        screen.save(QString::fromStdString(path));
        std::cout << path << '\n';
        tints.app->drive_combobox->hidePopup();
    }
    return 0;
}
