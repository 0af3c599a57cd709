// The desktop program: DPI awareness, the main window, the event loop.
// Closing the window ends the process at once, workers or not.

#include "QuesselApp.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>

#include <cstdlib>

int main(int argc, char** argv) {
    // Declared before any window exists.
    orvane::make_default_platform()->set_dpi_awareness();
    QApplication app(argc, argv);
    QMainWindow root;
    std::unique_ptr<orvane::app::QuesselApp> window;
    try {
        window = std::make_unique<orvane::app::QuesselApp>(&root);
    } catch (const std::exception& e) {
        // Without its backup and quarantine folders the engine cannot work.
        QMessageBox::critical(nullptr, "Orvane",
                              QString::fromUtf8("작업 폴더를 만들 수 없어 시작할 수 없습니다 (Cannot create the "
                                                "workspace folders):\n") +
                                  QString::fromLocal8Bit(e.what()));
        return 1;
    }
    root.show();
    app.exec();
    std::_Exit(0);
}
