// The desktop facilities as the window uses them, against the Linux
// backend's real relaunch and folder opener with stand-in programs on the
// search path: a declined administrator prompt keeps the window and its
// results, the relaunched instance gets the environment it needs, an
// archive that no file manager can show names its folder, openers are
// reaped; and message boxes speak the window's language in its theme.

#include "AppFixture.h"
#include "Strings.h"
#include "platform/offline/OfflinePlatform.h"

#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

using namespace orvane;
using namespace orvane::app;
using namespace orvane::app::testing;

namespace {

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
public:
    void set(const std::string& name, const std::string& value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// A folder of stand-in programs put first on PATH.
struct StandIns {
    explicit StandIns(ScopedEnv& env) {
        const char* path = std::getenv("PATH");
        env.set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
    }
    void add(const std::string& name, const std::string& script) {
        const auto file = bin / name;
        write_file(file, "#!/bin/sh\n" + script + "\n");
        ::chmod(file.c_str(), 0755);
    }
    TempDir dir;
    std::filesystem::path bin = [this] {
        std::filesystem::create_directories(dir.path() / "bin");
        return dir.path() / "bin";
    }();
};

// The recording backend, except that relaunching and opening folders are
// the Linux backend's own, on the same volume folder.
class DesktopPlatform : public FakePlatform {
public:
    OpResult relaunch_elevated() override { return real().relaunch_elevated(); }
    bool open_folder(const std::string& windows_path) override {
        FakePlatform::open_folder(windows_path);  // recorded
        return real().open_folder(windows_path);
    }

private:
    OfflinePlatform real() {
        OfflineConfig c;
        c.volume = folders.at('C');
        return OfflinePlatform(c);
    }
};

std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Children of this process that ended and were never waited for.
int zombie_children() {
    int count = 0;
    const std::string me = std::to_string(::getpid());
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string stat = read_text(e.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        count += state == "Z" && ppid == me;
    }
    return count;
}

struct DesktopFixture {
    DesktopFixture() : stand_ins(env) { app.emplace(false, std::make_shared<DesktopPlatform>()); }
    ScopedEnv env;
    StandIns stand_ins;
    std::optional<AppFixture> app;
};

}  // namespace

TEST(Relaunch, TheWindowStaysUnlessTheNewInstanceReallyStarted) {
    struct Case {
        const char* name;
        const char* pkexec;  // the stand-in's body
        bool exits;
        const char* error;  // the box's text after the fixed prefix
    };
    // The stand-in records its arguments; "started" writes to the pipe the
    // new instance would report through, as the program's main does.
    const std::string record = "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n";
    const std::string started =
        "for a in \"$@\"; do case \"$a\" in ORVANE_RELAUNCH_READY=*) printf 1 > \"${a#*=}\";; esac; done\nsleep 1";
    const Case cases[] = {
        {"prompt dismissed", "exit 126", false, "the administrator prompt was dismissed (pkexec exit 126)"},
        {"dismissed after a while", "sleep 0.4\nexit 126", false,
         "the administrator prompt was dismissed (pkexec exit 126)"},
        {"wrong password", "exit 127", false, "not authorized, or the password was wrong (pkexec exit 127)"},
        {"instance failed before its window", "exit 1", false, "the new instance did not start (pkexec exit 1)"},
        {"instance started", started.c_str(), true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopFixture d;
        AppFixture& f = *d.app;
        plant_findings(*f.fake);
        f.app->btn_scan->click();
        wait_until([&] { return f.app->btn_scan->isEnabled(); });
        d.stand_ins.add("pkexec", record + c.pkexec);
        d.env.set("DISPLAY", ":42");
        d.env.set("ORVANE_USER", "kim");
        d.env.set("ORVANE_VOLUME", "relative/volume");
        d.env.set("ORVANE_DRIVE_D", "relative/d");
        const auto began = std::chrono::steady_clock::now();
        f.app->relaunch_as_admin();
        // The wait runs on a worker; its answer comes back as a posted step.
        wait_until([&] { return f.exited || !f.boxes.empty(); });
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
        EXPECT_EQ(f.exited, c.exits);
        if (c.exits) {
            EXPECT_TRUE(f.boxes.empty());
        } else {
            ASSERT_EQ(f.boxes.size(), 1u);
            EXPECT_EQ(f.boxes[0].kind, BoxKind::Error);
            EXPECT_EQ(f.boxes[0].title, "오류");
            EXPECT_EQ(f.boxes[0].text, std::string("관리자 권한 실행 중 오류 발생: ") + c.error);
            EXPECT_EQ(f.app->tree->topLevelItemCount(), 4);  // the results are still there
        }
        // What pkexec was asked to run: env with the kept variables (paths
        // made absolute), then this program.
        std::vector<std::string> args;
        std::istringstream lines(read_text(d.stand_ins.bin / "args"));
        for (std::string l; std::getline(lines, l);) args.push_back(l);
        ASSERT_GE(args.size(), 3u);
        EXPECT_EQ(std::filesystem::path(args.front()).filename(), "env");
        EXPECT_EQ(args.back(), std::filesystem::read_symlink("/proc/self/exe").string());
        auto has = [&](const std::string& a) { return std::find(args.begin(), args.end(), a) != args.end(); };
        const auto cwd = std::filesystem::current_path();
        EXPECT_TRUE(has("DISPLAY=:42"));
        EXPECT_TRUE(has("ORVANE_USER=kim"));
        EXPECT_TRUE(has("ORVANE_VOLUME=" + (cwd / "relative/volume").string()));
        EXPECT_TRUE(has("ORVANE_DRIVE_D=" + (cwd / "relative/d").string()));
        EXPECT_EQ(std::count_if(args.begin(), args.end(),
                                [](const std::string& a) { return a.rfind("ORVANE_RELAUNCH_READY=/", 0) == 0; }),
                  1);
    }
}

TEST(Relaunch, TheWindowKeepsAnsweringWhileTheAdministratorPromptWaits) {
    DesktopFixture d;
    AppFixture& f = *d.app;
    // The prompt stays open until the test opens the gate, then the user
    // dismisses it; every start is counted.
    const auto gate = d.stand_ins.bin / "gate";
    d.stand_ins.add("pkexec",
                    "echo started >> \"$(dirname \"$0\")/starts\"\n"
                    "while [ ! -e \"$(dirname \"$0\")/gate\" ]; do sleep 0.05; done\nexit 126");
    d.env.set("DISPLAY", ":42");
    f.root.show();
    int ticks = 0;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();

    f.app->btn_admin_status->click();
    EXPECT_FALSE(f.app->btn_admin_status->isEnabled());
    wait_until([&] { return std::filesystem::exists(d.stand_ins.bin / "starts"); });
    // The prompt is waiting: timers fire, a second click and a second call
    // start no second prompt, and the window repaints.
    const int before = ticks;
    wait_until([&] { return ticks >= before + 10; });
    f.app->btn_admin_status->click();
    f.app->relaunch_as_admin();
    EXPECT_FALSE(f.root.grab().toImage().isNull());
    settle(5);
    EXPECT_TRUE(f.boxes.empty());
    EXPECT_FALSE(f.app->btn_admin_status->isEnabled());

    write_file(gate, "");
    wait_until([&] { return !f.boxes.empty(); });
    ASSERT_EQ(f.boxes.size(), 1u);
    EXPECT_EQ(f.boxes[0].text,
              "관리자 권한 실행 중 오류 발생: the administrator prompt was dismissed (pkexec exit 126)");
    EXPECT_TRUE(f.app->btn_admin_status->isEnabled());
    EXPECT_FALSE(f.exited);
    EXPECT_EQ(read_text(d.stand_ins.bin / "starts"), "started\n");  // one prompt only
}

TEST(Archive, WithoutAFileManagerTheBoxNamesTheFolderAndOpenersAreReaped) {
    struct Case {
        const char* name;
        const char* opener;  // the stand-in xdg-open's body; null: none on the path
        bool box;
    };
    const Case cases[] = {
        {"opener fails (no file manager)", "exit 3", true},
        {"opener hands the folder on", "exit 0", false},
        {"opener keeps running", "sleep 2", false},
        {"no opener installed", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopFixture d;
        AppFixture& f = *d.app;
        if (c.opener) {
            d.stand_ins.add("xdg-open", c.opener);
        } else {
            d.env.set("PATH", d.stand_ins.bin.string());  // nothing else to find
        }
        f.app->btn_backup->click();
        if (c.box) {
            ASSERT_EQ(f.boxes.size(), 1u);
            EXPECT_EQ(f.boxes[0].kind, BoxKind::Information);
            EXPECT_EQ(f.boxes[0].title, notice("ko", "archive_title"));
            EXPECT_EQ(f.boxes[0].text, notice("ko", "archive_path") + "C:\\App\\backup_logs\n" +
                                           (f.tmp.path() / "C" / "App" / "backup_logs").string());
        } else {
            EXPECT_TRUE(f.boxes.empty());
        }
        // Whatever the opener did, it does not linger as a zombie.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
        while (zombie_children() > 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(zombie_children(), 0);
    }
}

TEST(MessageBoxes, SpeakTheWindowsLanguageInItsTheme) {
    struct Case {
        const char* lang;
        BoxKind kind;
        std::vector<std::string> buttons;
    };
    const Case cases[] = {
        {"ko", BoxKind::Question, {"예", "아니요"}},
        {"en", BoxKind::Question, {"Yes", "No"}},
        {"ko", BoxKind::Information, {"확인"}},
        {"en", BoxKind::Warning, {"OK"}},
        {"en", BoxKind::Error, {"OK"}},
    };
    AppFixture f;
    f.root.show();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " " + std::to_string(static_cast<int>(c.kind)));
        auto box = make_message_box(&f.root, c.kind, "title", "text", c.lang);
        std::vector<std::string> texts;
        for (QAbstractButton* b : box->buttons()) texts.push_back(s(b->text()));
        std::sort(texts.begin(), texts.end());
        std::vector<std::string> expected = c.buttons;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(texts, expected);
        box->show();
        settle(2);
        // The window's dark background, not the light system one.
        EXPECT_EQ(box->palette().color(box->backgroundRole()), QColor("#060911"));
        box->hide();
    }
    // The window's own question seam, answered by a click on each button.
    QMainWindow root;
    QuesselApp window(&root, f.fake);
    window.current_lang = "en";
    for (const char* answer : {"No", "Yes"}) {
        QTimer::singleShot(100, [answer] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                    for (QAbstractButton* b : box->buttons())
                        if (b->text() == answer) b->click();
        });
        EXPECT_EQ(window.ask("title", "text"), std::string(answer) == "Yes") << answer;
    }
}
