// Deleting a task on a volume takes several steps (its file set aside with
// a note, its task-cache keys, the file, the note). A run stopped after any
// of them must be finished or undone by the next change, its temporary
// names never reported as a task; a task cache that cannot be read stops
// the deletion before anything changes; a task that is gone is said to be.

#include "AdwareScanner.h"
#include "platform/offline/Hive.h"
#include "support/TempDir.h"
#include "text/Files.h"
#include "text/Json.h"
#include "volume/VolumeBuilder.h"

#include "PurgeHarness.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::testing;
namespace fs = std::filesystem;

namespace {

const std::string kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string kTree = "Microsoft\\Windows NT\\CurrentVersion\\Schedule\\TaskCache\\Tree\\Ads\\AdPop";

struct TaskFixture {
    TaskFixture() {
        volume::build(Json{{"registry", {{"HKCU\\" + kRun, {{"Pop", "mshta.exe https://pop.example"}}}}},
                           {"tasks", Json::array({Json{{"name", "AdPop"},
                                                       {"path", "\\Ads\\"},
                                                       {"command", "mshta.exe"},
                                                       {"arguments", "https://y.example"}}})}},
                      volume());
        fs::create_directories(program());
        platform = std::make_shared<ProgramFolderPlatform>(volume_config(volume()), program());
        scanner = std::make_unique<AdwareScanner>([](const std::string&) {}, platform);
    }
    fs::path volume() const { return tmp.path() / "vol"; }
    fs::path program() const { return tmp.path() / "prog"; }
    fs::path tasks() const { return volume() / "Windows/System32/Tasks/Ads"; }
    fs::path software() const { return volume() / "Windows/System32/config/SOFTWARE"; }
    ThreatList found(const std::string& category) const {
        ThreatList out;
        for (auto& t : scanner->scan_all(DriveList{}))
            if (t.category == category) out.push_back(t);
        return out;
    }
    std::vector<std::string> names_in_tasks() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(tasks())) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    TempDir tmp;
    std::shared_ptr<ProgramFolderPlatform> platform;
    std::unique_ptr<AdwareScanner> scanner;
};

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

}  // namespace

// The states a deletion passes through, each as a stopped run leaves it;
// the next purge (of another finding) finishes or undoes it.
TEST(TaskDeletion, AStoppedDeletionIsFinishedOrUndoneByTheNextRun) {
    struct Case {
        const char* what;
        bool set_aside;     // the file renamed to its temporary name
        bool cache_gone;    // the task-cache keys deleted
        bool file_removed;  // the set-aside file deleted
        bool task_stays;    // what the next run must leave: the task back, or gone
    };
    const Case cases[] = {
        {"stopped after writing the note", false, false, false, true},
        {"stopped after setting the file aside", true, false, false, true},
        {"stopped after deleting the cache keys", true, true, false, false},
        {"stopped after deleting the file", true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TaskFixture f;
        const fs::path file = f.tasks() / "AdPop";
        const std::string original = *text::read_bytes(file);
        const fs::path aside = f.tasks() / ".orvane-task-4242-0-abc.tmp";
        text::write_new_file(fs::path(aside.string() + ".journal"),
                             text::write_json(Json{{"task_hex", hex("\\Ads\\AdPop")}, {"name_hex", hex("AdPop")}}));
        if (c.set_aside) fs::rename(file, aside);
        if (c.cache_gone) {
            ASSERT_TRUE(hive::delete_key(f.software(), kTree));
        }
        if (c.file_removed) fs::remove(aside);

        // Meanwhile a scan never reports the set-aside file as a task.
        for (const auto& t : f.found("Scheduled Task")) EXPECT_EQ(t.name.find(".orvane"), std::string::npos) << t.name;

        const ThreatList run = f.found("Registry Startup");
        ASSERT_EQ(run.size(), 1u);
        const PurgeOutcome outcome = f.scanner->purge(run);
        ASSERT_EQ(outcome.items.size(), 1u);
        EXPECT_EQ(outcome.items[0].status, purge_status::kRemoved);

        EXPECT_EQ(f.names_in_tasks(), c.task_stays ? std::vector<std::string>{"AdPop"} : std::vector<std::string>{});
        if (c.task_stays) {
            EXPECT_EQ(text::read_bytes(file), original);
        }
        EXPECT_EQ(hive::sub_keys(f.software(), kTree).has_value(), c.task_stays);
        EXPECT_EQ(f.found("Scheduled Task").size(), c.task_stays ? 1u : 0u);
        if (c.set_aside && !c.file_removed) {
            const std::string said = c.task_stays ? "[복구] 중단되었던 작업 삭제를 되돌렸습니다: \\Ads\\AdPop"
                                                  : "[복구] 중단되었던 작업 삭제를 마쳤습니다: \\Ads\\AdPop";
            EXPECT_NE(std::find(outcome.lines.begin(), outcome.lines.end(), said), outcome.lines.end())
                << ::testing::PrintToString(outcome.lines);
        }
    }
}

// A note planted by the volume cannot lead the recovery elsewhere.
TEST(TaskDeletion, ANoteNamingAPathIsLeftAlone) {
    TaskFixture f;
    const fs::path outside = f.tmp.path() / "host.txt";
    text::write_new_file(outside, "host");
    const fs::path aside = f.tasks() / ".orvane-task-1-0-abc.tmp";
    text::write_new_file(aside, "planted");
    text::write_new_file(
        fs::path(aside.string() + ".journal"),
        text::write_json(Json{{"task_hex", hex("\\Ads\\AdPop")}, {"name_hex", hex("../../../../host.txt")}}));
    const auto lines = f.platform->finish_interrupted_changes();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[주의] 이전 작업 삭제의 기록이 올바르지 않아 그대로 두었습니다", 0), 0u) << lines[0];
    EXPECT_EQ(text::read_bytes(outside), "host");
    EXPECT_EQ(text::read_bytes(aside), "planted");
}

// The config folder swapped between scan and purge: the task cache cannot
// be read, so the task file stays and the line says why.
TEST(TaskDeletion, ATaskCacheThatCannotBeReadStopsTheDeletion) {
    TaskFixture f;
    const ThreatList tasks = f.found("Scheduled Task");
    ASSERT_EQ(tasks.size(), 1u);
    const fs::path config = f.software().parent_path();
    fs::rename(config, config.parent_path() / "config.moved");
    fs::create_directories(config);

    const PurgeOutcome outcome = f.scanner->purge(tasks);
    ASSERT_EQ(outcome.items.size(), 1u);
    EXPECT_EQ(outcome.items[0].status, purge_status::kFailed) << outcome.items[0].line;
    EXPECT_NE(outcome.items[0].reason.find("task cache"), std::string::npos) << outcome.items[0].reason;
    EXPECT_EQ(f.names_in_tasks(), std::vector<std::string>{"AdPop"});
}

// A task deleted by someone else after the scan is gone, not a failure
// that asks for administrator rights.
TEST(TaskDeletion, ATaskGoneSinceTheScanIsAlreadyGone) {
    TaskFixture f;
    const ThreatList tasks = f.found("Scheduled Task");
    ASSERT_EQ(tasks.size(), 1u);
    fs::remove(f.tasks() / "AdPop");
    const PurgeOutcome outcome = f.scanner->purge(tasks);
    ASSERT_EQ(outcome.items.size(), 1u);
    EXPECT_EQ(outcome.items[0].status, purge_status::kAlreadyGone) << outcome.items[0].line;
    EXPECT_EQ(outcome.items[0].line.find("관리자"), std::string::npos) << outcome.items[0].line;
}
