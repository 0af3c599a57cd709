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

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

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

// A real purge process, killed for real at one of its renames or removals:
// the worker below runs under strace, which sends SIGKILL as the process
// enters its Nth call of that kind (the call itself never happens). Every
// point is tried, from the first such call to past the last, so every step
// of the deletion (note, setting aside, the hive commit, removing the file,
// the note) is cut once. The next purge then finishes or undoes what was
// left, and nothing of it is ever reported as a task.
namespace {

// The worker: scans the volume the test names and purges its task. Runs
// only when started by the test below (ORVANE_TASK_JOB names the volume and
// the program folder).
TEST(TaskDeletion, DISABLED_KilledWorker) {
    const char* job = std::getenv("ORVANE_TASK_JOB");
    ASSERT_NE(job, nullptr);
    const Json j = Json::parse(*text::read_bytes(job));
    auto platform = std::make_shared<ProgramFolderPlatform>(volume_config(j["volume"].get<std::string>()),
                                                            j["program"].get<std::string>());
    AdwareScanner scanner([](const std::string&) {}, platform);
    ThreatList tasks;
    for (auto& t : scanner.scan_all(DriveList{}))
        if (t.category == "Scheduled Task") tasks.push_back(t);
    ASSERT_EQ(tasks.size(), 1u);
    const PurgeOutcome outcome = scanner.purge(tasks);
    ASSERT_EQ(outcome.items.size(), 1u);
    EXPECT_EQ(outcome.items[0].status, purge_status::kRemoved) << outcome.items[0].line;
}

// Runs the worker under strace, killed at the `nth` call of `calls`;
// returns how it ended (a wait status), or -1 when it could not be started.
int run_killed_worker(const std::string& calls, int nth, const fs::path& job) {
    const auto self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args = {"strace",
                                     "-f",
                                     "-qq",
                                     "-o",
                                     "/dev/null",
                                     "-e",
                                     "trace=" + calls,
                                     "-e",
                                     "inject=" + calls + ":signal=SIGKILL:when=" + std::to_string(nth),
                                     self,
                                     "--gtest_filter=TaskDeletion.DISABLED_KilledWorker",
                                     "--gtest_also_run_disabled_tests"};
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("ASAN_OPTIONS=", 0) != 0) env_text.emplace_back(*e);
    env_text.push_back("ORVANE_TASK_JOB=" + job.string());
    // The leak check stops the world through ptrace, which a traced process
    // cannot: in a sanitizer build it would fail every worker that survives.
    env_text.push_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    // The worker's own output goes beside its job, out of the test's.
    const std::string log = job.string() + ".log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "strace", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status;
}

bool strace_runs() {
    const int status = std::system("strace -qq -o /dev/null true >/dev/null 2>&1");
    return status == 0;
}

}  // namespace

TEST(TaskDeletion, ARealPurgeKilledAtAnyStepIsFinishedOrUndoneByTheNext) {
    if (!strace_runs()) GTEST_SKIP() << "strace (scripts/setup.sh --tests installs it) cannot trace here";
    // strace counts the calls of each system call on its own, so each is
    // cut at each of its calls in turn.
    const char* kinds[] = {"renameat2", "renameat", "rename", "unlinkat", "unlink"};
    int mid_deletion = 0;
    for (const char* calls : kinds) {
        bool survived = false;
        for (int nth = 1; nth <= 200 && !survived; ++nth) {
            SCOPED_TRACE(std::string(calls) + " #" + std::to_string(nth));
            TaskFixture f;
            const fs::path file = f.tasks() / "AdPop";
            const std::string original = *text::read_bytes(file);
            const fs::path job = f.tmp.path() / "job.json";
            text::write_new_file(job, Json{{"volume", f.volume().string()}, {"program", f.program().string()}}.dump());

            const int status = run_killed_worker(calls, nth, job);
            ASSERT_GE(status, 0) << (status == -1 ? "strace could not be started" : "the worker did not end in time");
            if (WIFEXITED(status)) {
                // Past its last call of this kind: the purge ran whole.
                ASSERT_EQ(WEXITSTATUS(status), 0);
                EXPECT_EQ(f.names_in_tasks(), std::vector<std::string>{});
                EXPECT_FALSE(hive::sub_keys(f.software(), kTree).has_value());
                survived = true;
                continue;
            }
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            // The file set aside (not only its note written): the next run must say what it did.
            const auto left = leftovers(f.tasks());
            const bool was_set_aside = std::any_of(left.begin(), left.end(), [](const std::string& n) {
                return n.rfind(".orvane-task-", 0) == 0 && n.find(".journal") == std::string::npos;
            });
            mid_deletion += was_set_aside;

            // Meanwhile a scan never reports what the stopped run left as a task.
            for (const auto& t : f.found("Scheduled Task"))
                EXPECT_EQ(t.name.find(".orvane"), std::string::npos) << t.name;
            // The next purge (of another finding) deals with it first.
            const ThreatList run = f.found("Registry Startup");
            ASSERT_EQ(run.size(), 1u);
            const PurgeOutcome outcome = f.scanner->purge(run);
            ASSERT_EQ(outcome.items.size(), 1u);
            EXPECT_EQ(outcome.items[0].status, purge_status::kRemoved) << outcome.items[0].line;

            // All or nothing: the task whole with its cache, or neither.
            const bool stays = fs::exists(file);
            if (stays) {
                EXPECT_EQ(text::read_bytes(file), original);
            }
            EXPECT_EQ(hive::sub_keys(f.software(), kTree).has_value(), stays);
            EXPECT_EQ(f.names_in_tasks(), stays ? std::vector<std::string>{"AdPop"} : std::vector<std::string>{});
            EXPECT_EQ(f.found("Scheduled Task").size(), stays ? 1u : 0u);
            EXPECT_EQ(leftovers(f.volume()), std::vector<std::string>{});
            EXPECT_EQ(leftovers(f.program()), std::vector<std::string>{});
            if (was_set_aside) {
                const bool said = std::any_of(outcome.lines.begin(), outcome.lines.end(), [](const std::string& l) {
                    return l.rfind("[복구] 중단되었던 작업 삭제를", 0) == 0;
                });
                EXPECT_TRUE(said) << ::testing::PrintToString(outcome.lines);
            }
        }
        EXPECT_TRUE(survived) << calls << ": the purge never got past its calls";
    }
    // The kills must have cut the deletion itself, not only what comes before it.
    EXPECT_GT(mid_deletion, 1);
}
