// Several purge processes at once on one volume and one program folder:
// each removes its own Run values and task (all in the same two hives) and
// quarantines files and extension folders whose names collide with the
// others'. Every value removed stays removed, every quarantined content is
// in the quarantine exactly once, every backup is whole and distinct, and
// every line tells the truth. The workers are this test program itself,
// started again with the worker entry below.

#include "platform/offline/Hive.h"
#include "support/TempDir.h"
#include "text/Files.h"
#include "text/FolderLock.h"
#include "volume/VolumeBuilder.h"

#include "PurgeHarness.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <spawn.h>

#include <cstdlib>
#include <set>
#include <thread>

extern char** environ;

using namespace orvane;
using namespace orvane::testing;

namespace {

constexpr int kWorkers = 4;
constexpr int kRounds = 6;
constexpr int kPerWorker = 3;  // Run values and files each
const std::string kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string kTemp = "C:\\Users\\kim\\AppData\\Local\\Temp";
const std::string kExtensions = "C:\\Users\\kim\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Extensions";
const std::string kCache = "Microsoft\\Windows NT\\CurrentVersion\\Schedule\\TaskCache\\Tree\\Ads\\";

std::string value_name(int round, int w, int j) {
    return "V" + std::to_string(round) + "_" + std::to_string(w) + "_" + std::to_string(j);
}
std::string file_content(int round, int w, int j) {
    return "r" + std::to_string(round) + " w" + std::to_string(w) + " f" + std::to_string(j);
}
std::string ext_content(int round, int w) { return "r" + std::to_string(round) + " ext" + std::to_string(w); }

Json round_volume(int round) {
    Json run = Json::object();
    run["Keep"] = "C:\\Program Files\\ok.exe";
    Json files = Json::array();
    Json tasks = Json::array();
    for (int w = 0; w < kWorkers; ++w) {
        for (int j = 0; j < kPerWorker; ++j) {
            run[value_name(round, w, j)] = "cmd.exe /c start https://ad" + std::to_string(j) + ".example";
            // Same base names in every worker: the quarantine names collide.
            files.push_back(Json{{"path", kTemp + "\\w" + std::to_string(w) + "_" + std::to_string(j) + "\\popup.vbs"},
                                 {"text", file_content(round, w, j)}});
        }
        files.push_back(Json{{"path", kExtensions + "\\" + std::to_string(w) + "\\adext\\1.0\\bg.js"},
                             {"text", ext_content(round, w)}});
        // An unpacked extension's own manifest: only a folder that is one is quarantined.
        files.push_back(Json{{"path", kExtensions + "\\" + std::to_string(w) + "\\adext\\manifest.json"},
                             {"text", "{\"name\": \"" + ext_content(round, w) + "\", \"manifest_version\": 3}"}});
        tasks.push_back(Json{{"name", "T" + std::to_string(w)},
                             {"path", "\\Ads\\"},
                             {"command", "mshta.exe"},
                             {"arguments", "https://t.example"}});
    }
    return Json{{"registry", {{"HKCU\\" + kRun, run}}}, {"tasks", tasks}, {"files", files}};
}

ThreatList worker_findings(int round, int w) {
    const auto item = [](const std::string& cat, const std::string& name, Json raw) {
        return ThreatItem("w", cat, name, "l", "c", "High", "r", std::move(raw));
    };
    ThreatList out;
    for (int j = 0; j < kPerWorker; ++j) {
        out.push_back(item("Registry Startup", value_name(round, w, j),
                           Json{{"root_hkey", "HKCU"}, {"key_path", kRun}, {"value_name", value_name(round, w, j)}}));
        out.push_back(
            item("Adware Script", "script",
                 Json{{"file_path", kTemp + "\\w" + std::to_string(w) + "_" + std::to_string(j) + "\\popup.vbs"}}));
    }
    out.push_back(
        item("Scheduled Task", "task " + std::to_string(w), Json{{"full_name", "\\Ads\\T" + std::to_string(w)}}));
    out.push_back(item("Browser Extension", "ext " + std::to_string(w),
                       Json{{"ext_root", kExtensions + "\\" + std::to_string(w) + "\\adext"}}));
    return out;
}

std::vector<std::filesystem::path> files_below(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.push_back(e.path());
    return out;
}

}  // namespace

// The worker: one purge, its result written beside its job file. Runs only
// when started by the test below (ORVANE_PURGE_JOB names the job).
TEST(PurgeIsolation, DISABLED_Worker) {
    const char* job_path = std::getenv("ORVANE_PURGE_JOB");
    ASSERT_NE(job_path, nullptr);
    const Json job = Json::parse(read_file(job_path));
    auto platform = std::make_shared<ProgramFolderPlatform>(volume_config(job["volume"].get<std::string>()),
                                                            job["program"].get<std::string>());
    // Waiting is told as it happens, through the log, not among the results.
    std::vector<std::string> logged;
    AdwareScanner scanner([&](const std::string& line) { logged.push_back(line); }, platform);
    // Tells the test that the purge is about to start, so that a lock it
    // holds is met by this purge however slowly the process started.
    text::write_new_file(std::string(job_path) + ".ready", "");
    const auto [count, lines] =
        scanner.clean_threats(worker_findings(job["round"].get<int>(), job["worker"].get<int>()));
    text::write_new_file(std::string(job_path) + ".out",
                         Json{{"count", count}, {"lines", lines}, {"logged", logged}}.dump());
}

TEST(PurgeIsolation, ConcurrentPurgesNeverUndoOrLoseEachOthersWork) {
    TempDir tmp;
    // The volume on another file system than the program folder where there
    // is one, as on a rescue system: quarantine moves are copies then.
    std::filesystem::path volume_parent = tmp.path();
    std::error_code ec;
    if (std::filesystem::is_directory("/dev/shm", ec)) {
        volume_parent = "/dev/shm/orvane-isolation-" + std::to_string(::getpid());
        std::filesystem::create_directories(volume_parent);
    }
    const auto program = tmp.path() / "program";
    std::filesystem::create_directories(program);
    std::map<std::string, int> quarantined_contents;
    std::set<std::string> backup_names;
    const auto self = std::filesystem::read_symlink("/proc/self/exe");

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto volume = volume_parent / ("v" + std::to_string(round));
        volume::build(round_volume(round), volume);

        // In the first round the test holds the volume's lock a moment, so
        // every worker has to wait and say so.
        std::optional<text::FolderLock> held;
        if (round == 0) held = text::FolderLock::acquire(volume, std::chrono::seconds(1));

        std::vector<pid_t> pids;
        std::vector<std::string> jobs;
        for (int w = 0; w < kWorkers; ++w) {
            const std::string job = (tmp.path() / ("job-" + std::to_string(round) + "-" + std::to_string(w))).string();
            write_file(job,
                       Json{{"volume", volume.string()}, {"program", program.string()}, {"round", round}, {"worker", w}}
                           .dump());
            jobs.push_back(job);
            std::vector<std::string> env_text;
            for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
            env_text.push_back("ORVANE_PURGE_JOB=" + job);
            std::vector<char*> envp;
            for (auto& s : env_text) envp.push_back(s.data());
            envp.push_back(nullptr);
            std::string a0 = self.string(), a1 = "--gtest_filter=PurgeIsolation.DISABLED_Worker",
                        a2 = "--gtest_also_run_disabled_tests";
            char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
            pid_t pid = 0;
            ASSERT_EQ(posix_spawn(&pid, a0.c_str(), nullptr, nullptr, argv, envp.data()), 0);
            pids.push_back(pid);
        }
        if (held) {
            // Held until every worker has reached its purge (a slow start,
            // under a sanitizer say, must not find the lock already free).
            const auto ready_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            const auto all_ready = [&] {
                return std::all_of(jobs.begin(), jobs.end(),
                                   [](const std::string& j) { return std::filesystem::exists(j + ".ready"); });
            };
            while (!all_ready() && std::chrono::steady_clock::now() < ready_by)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            held.reset();
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (pid_t pid : pids) {
            int status = 0;
            while (::waitpid(pid, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    for (pid_t p : pids) ::kill(p, SIGKILL);
                    FAIL() << "a purge did not finish in time";
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }

        // Every line tells the truth, and everything each worker removed
        // (all it was given) is counted.
        int total = 0;
        for (int w = 0; w < kWorkers; ++w) {
            const Json out = Json::parse(read_file(jobs[w] + ".out"));
            const auto lines = out["lines"].get<std::vector<std::string>>();
            int done = 0, waited = 0;
            for (const auto& l : out["logged"].get<std::vector<std::string>>())
                if (l.rfind("⏳ ", 0) == 0) ++waited;
            for (const auto& l : lines) {
                if (l.rfind("[성공]", 0) == 0) {
                    ++done;
                } else if (l.rfind("복구용 백업 데이터 저장 완료: ", 0) == 0) {
                    const std::string name = l.substr(l.rfind('\\') + 1);
                    EXPECT_TRUE(backup_names.insert(name).second) << "backup name used twice: " << name;
                    const Json backup = text::parse_json_strict(read_file(program / "backup_logs" / name));
                    EXPECT_EQ(backup.size(), worker_findings(round, w).size());
                    EXPECT_EQ(backup[0]["raw_data"]["value_name"], value_name(round, w, 0));  // its own, whole
                } else {
                    ADD_FAILURE() << "worker " << w << ": " << l;
                }
            }
            EXPECT_EQ(out["count"], done);
            EXPECT_EQ(done, static_cast<int>(worker_findings(round, w).size()));
            if (round == 0) {
                EXPECT_GE(waited, 1) << "worker " << w << " did not say it waited";
            }
            total += done;
        }
        EXPECT_EQ(total, kWorkers * static_cast<int>(worker_findings(round, 0).size()));

        // Every value removed stays removed; the one that was not, stays.
        const auto values = hive::enum_values(volume / "Users/kim/NTUSER.DAT", kRun);
        ASSERT_TRUE(values.has_value());
        ASSERT_EQ(values->size(), 1u);
        EXPECT_EQ((*values)[0].name, "Keep");
        const auto software = volume / "Windows/System32/config/SOFTWARE";
        for (int w = 0; w < kWorkers; ++w) {
            EXPECT_FALSE(hive::sub_keys(software, kCache + "T" + std::to_string(w)).has_value()) << w;
            EXPECT_FALSE(text::exists_no_follow(volume / "Windows/System32/Tasks/Ads" / ("T" + std::to_string(w))));
        }
        EXPECT_TRUE(leftovers(volume).empty());
        std::filesystem::remove_all(volume);
    }

    // Every quarantined content is there exactly once; nothing half-copied.
    for (const auto& f : files_below(program / "backup_logs" / "quarantine")) ++quarantined_contents[read_file(f)];
    // Each worker's files, its extension's script and its manifest.
    EXPECT_EQ(quarantined_contents.size(), static_cast<std::size_t>(kRounds * kWorkers * (kPerWorker + 2)));
    for (int round = 0; round < kRounds; ++round)
        for (int w = 0; w < kWorkers; ++w) {
            for (int j = 0; j < kPerWorker; ++j) EXPECT_EQ(quarantined_contents[file_content(round, w, j)], 1);
            EXPECT_EQ(quarantined_contents[ext_content(round, w)], 1);
        }
    EXPECT_EQ(backup_names.size(), static_cast<std::size_t>(kRounds * kWorkers));
    EXPECT_TRUE(leftovers(program).empty());
    if (volume_parent != tmp.path()) std::filesystem::remove_all(volume_parent, ec);
}
