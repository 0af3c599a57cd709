#pragma once
// What the desktop program's offscreen tests share: a main window on the
// recording test backend, with its message boxes collected instead of
// shown, and helpers to wait for workers and read the window back.

#include "QuesselApp.h"
#include "support/FakePlatform.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QThread>
#include <QTreeWidget>

#include <memory>
#include <string>
#include <vector>

namespace orvane::app::testing {

using namespace orvane::testing;

inline std::string s(const QString& q) { return q.toStdString(); }

inline void settle(int rounds = 10) {
    for (int i = 0; i < rounds; ++i) {
        QApplication::processEvents();
        QThread::msleep(5);
    }
}

struct Box {
    BoxKind kind;
    std::string title, text;
};

struct AppFixture {
    explicit AppFixture(bool admin = false, std::shared_ptr<FakePlatform> platform = nullptr)
        : fake(platform ? std::move(platform) : std::make_shared<FakePlatform>()) {
        fake->folders['C'] = tmp.path() / "C";
        std::filesystem::create_directories(tmp.path() / "C");
        fake->admin = admin;
        fake->drive_mask = (1u << 2) | (1u << 4);
        fake->accessible = {{"C:\\", true}, {"E:\\", true}};
        fake->drive_types = {{"C:\\", 3}, {"E:\\", 2}};
        fake->labels = {{"E:\\", " BACKUP "}};
        app = std::make_unique<QuesselApp>(&root, fake);
        app->show_box = [this](BoxKind k, const std::string& t, const std::string& x) { boxes.push_back({k, t, x}); };
        app->exit_process = [this] { exited = true; };
        settle();
    }
    bool logged(const std::string& part) const {
        for (const auto& l : log_lines())
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> log_lines() const {
        std::vector<std::string> out;
        for (const auto& l : app->log_text->toPlainText().split('\n', Qt::SkipEmptyParts)) out.push_back(s(l));
        return out;
    }

    TempDir tmp;
    std::shared_ptr<FakePlatform> fake;
    QMainWindow root;
    std::unique_ptr<QuesselApp> app;
    std::vector<Box> boxes;
    bool exited = false;
};

template <typename Done>
void wait_until(Done done) {
    for (int i = 0; i < 600 && !done(); ++i) settle(1);
    ASSERT_TRUE(done());
}

inline std::string without_stamp(const std::string& line) {
    static const QRegularExpression stamp("^\\[\\d\\d:\\d\\d:\\d\\d\\] ");
    const QString q = QString::fromStdString(line);
    EXPECT_TRUE(stamp.match(q).hasMatch()) << line;
    return line.size() > 11 ? line.substr(11) : line;
}

inline const std::string kRun = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Run values and one suspicious task name: three High findings, one Medium.
inline void plant_findings(FakePlatform& fake) {
    fake.registry[kRun] = {{"PopA", kRegSz, "cmd.exe /c start https://a.example"},
                           {"광고팝업", kRegSz, "mshta https://b.example"},
                           {"Tmp", kRegSz, "C:\\Users\\kim\\AppData\\Local\\Temp\\x.exe"}};
    fake.powershell = [](const std::string& cmd) {
        if (cmd.find("Get-ScheduledTask") == std::string::npos) return ProcessOutput{true, {}, 1, {}};
        return ProcessOutput{
            true, {}, 0, R"({"TaskName": "PopHelper", "TaskPath": "\\", "Actions": {"Execute": "C:\\Tools\\t.exe"}})"};
    };
}

inline std::vector<std::string> column(QTreeWidget* tree, int c) {
    std::vector<std::string> out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) out.push_back(s(tree->topLevelItem(i)->text(c)));
    return out;
}

}  // namespace orvane::app::testing
