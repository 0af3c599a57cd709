// The desktop program: DPI awareness, the main window, the event loop.
// Closing the window ends the process at once, workers or not.

#include "QuesselApp.h"
#include "Theme.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QTimer>

#include <cstdlib>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// Started by an elevated relaunch on Linux, the program tells the instance
// that launched it, through the named pipe in ORVANE_RELAUNCH_READY, that
// its window is up; until then that instance keeps running (see the
// offline backend's relaunch).
void report_started() {
#ifndef _WIN32
    const char* pipe = std::getenv("ORVANE_RELAUNCH_READY");
    if (!pipe) return;
    const std::string path = pipe;
    ::unsetenv("ORVANE_RELAUNCH_READY");  // not for the programs this one starts
    // Without blocking: a launcher that gave up waiting has no reader open.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    const char byte = '1';
    [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    ::close(fd);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    // Declared before any window exists.
    orvane::make_default_platform()->set_dpi_awareness();
    QApplication app(argc, argv);
    orvane::app::use_outline_faces_only();
    QMainWindow root;
    std::unique_ptr<orvane::app::QuesselApp> window;
    try {
        window = std::make_unique<orvane::app::QuesselApp>(&root);
    } catch (const std::exception& e) {
        // Without its backup and quarantine folders the engine cannot work.
        QMessageBox::critical(nullptr, "Orvane",
                              QString::fromUtf8("작업 폴더를 만들 수 없어 시작할 수 없습니다 (Cannot create the "
                                                "workspace folders):\n") +
                                  QString::fromUtf8(e.what()));  // the engine's texts are UTF-8
        return 1;
    }
    root.show();
    QTimer::singleShot(0, [] { report_started(); });
    app.exec();
    std::_Exit(0);
}
