// A folder of the volume swapped for a link to a folder of this machine,
// back and forth, while a purge or a restore runs: the swap is made by a
// second process with renameat2(RENAME_EXCHANGE), so at every moment the
// name is either the volume's folder or the link, as a hostile volume on a
// live file system can arrange. Runs on one file system (the quarantine's
// rename), across file systems (the volume on a small tmpfs, so the purge
// copies and then removes) and for --restore. In every run the host's
// canary trees must stay byte for byte as they were, and every line must be
// true: an item said done is gone from the volume and whole in the
// quarantine (or back, for a restore), an item said failed is untouched.

#include "support/TempDir.h"
#include "text/Anchor.h"
#include "text/Files.h"
#include "volume/VolumeBuilder.h"

#include "PurgeHarness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

using namespace orvane;
using namespace orvane::testing;

namespace {

const std::string kLocal = "C:\\Users\\kim\\AppData\\Local";
const std::string kExtensions = kLocal + "\\Google\\Chrome\\User Data\\Default\\Extensions";
const std::string kExtRoot = kExtensions + "\\abcdefghijklmnopabcdefghijklmnop";
const std::string kScript = kLocal + "\\Temp\\pop.vbs";
const std::string kExtRel = "Users/kim/AppData/Local/Google/Chrome/User Data/Default/Extensions";
const std::string kExtName = "abcdefghijklmnopabcdefghijklmnop";

// How long each case keeps purging (or restoring) against the swapper.
constexpr auto kCaseTime = std::chrono::seconds(5);

// The extension's files, also planted under the same names in the host's
// canary folders, so that a change through the link would find its target.
const std::vector<std::pair<std::string, std::string>> kExtFiles = {
    {"manifest.json", R"({"name": "Ad", "version": "1.0", "manifest_version": 3})"},
    {"1.0/bg.js", "fetch('https://ads.example')"},
    {"1.0/a/b/c.js", "deep"},
    {"1.0/_locales/en/messages.json", "{}"},
};

Json volume_description() {
    Json files = Json::array({Json{{"path", kScript}, {"text", "CreateObject(\"WScript.Shell\")"}}});
    for (const auto& [rel, text] : kExtFiles) {
        std::string win = rel;
        for (auto& c : win)
            if (c == '/') c = '\\';
        files.push_back(Json{{"path", kExtRoot + "\\" + win}, {"text", text}});
    }
    return Json{{"registry", {{"HKCU\\Software\\Keep", {{"K", "v"}}}}}, {"files", files}};
}

// The host folder a swapped link points to. For a purge it holds what a
// change through the link would hit (the extension's tree and the script
// under the same names); for a restore it holds the folders only, so that
// an item put back through the link would be new there.
void plant_host_canary(const std::filesystem::path& host, bool with_items) {
    const auto profile_ext = host / "kim" / "AppData/Local/Google/Chrome/User Data/Default/Extensions";
    write_file(host / "Extensions" / "other" / "keep.txt", "host");
    write_file(host / "kim" / "NTUSER.DAT", "not a hive");
    write_file(host / "kim" / "AppData/Local/Temp/keep.txt", "host");
    write_file(profile_ext / "other" / "keep.txt", "host");
    if (!with_items) return;
    write_file(host / "kim" / "AppData/Local/Temp/pop.vbs", "HOST script");
    for (const auto& [rel, text] : kExtFiles) {
        write_file(host / "Extensions" / kExtName / rel, "HOST " + text);
        write_file(profile_ext / kExtName / rel, "HOST " + text);
    }
}

// Swaps `folder` and `folder.swap` (a link) until killed.
pid_t start_swapper(const std::filesystem::path& folder) {
    const std::string a = folder.string();
    const std::string b = folder.string() + ".swap";
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (unsigned n = 0;; ++n) {
            ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
            // Vary the rhythm so the purge meets each state at each step.
            if (n % 7 == 0) ::usleep(n % 50);
        }
    }
    return pid;
}

// Stops the swapper and puts the volume's folder back under its name.
void stop_swapper(pid_t pid, const std::filesystem::path& folder) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::error_code ec;
    if (std::filesystem::is_symlink(folder, ec))
        ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, (folder.string() + ".swap").c_str(), RENAME_EXCHANGE);
}

// The quarantined copies whose files are exactly `want`.
int copies_in_quarantine(const std::filesystem::path& program, const std::map<std::string, std::string>& want,
                         bool folder) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(program / "backup_logs" / "quarantine", ec)) {
        if (folder && e.is_directory() && fingerprint(e.path()) == want) ++n;
        if (!folder && e.is_regular_file() && fingerprint(e.path().parent_path()).count(e.path().filename()) &&
            want.begin()->second == fingerprint(e.path().parent_path())[e.path().filename().string()])
            ++n;
    }
    return n;
}

enum class Swap { Extensions, Profile };
enum class Mode { SameFileSystem, AcrossFileSystems, Restore };

struct Case {
    const char* what;
    Swap swap;
    Mode mode;
};
// A case prints as its name, in the test's name and in ctest's listing.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

ThreatList findings() {
    return {ThreatItem("t_1", "Browser Extension", "ext", "l", "c", "High", "r",
                       Json{{"ext_root", kExtRoot}, {"ext_id", kExtName}}),
            ThreatItem("t_2", "Adware Script", "script", "l", "c", "High", "r", Json{{"file_path", kScript}})};
}

bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

// One purge (or restore) against the swapper; what it found, as JSON.
Json one_run(const Case& c, const std::filesystem::path& root, int run) {
    const auto base = root / ("run" + std::to_string(run));
    const auto volume = base / "volume";
    const auto program = base / "program";
    const auto host = base / "host";
    std::filesystem::create_directories(program);
    if (c.mode == Mode::AcrossFileSystems && !mount_tmpfs(volume, "8m"))
        return Json{{"skipped", std::string("cannot mount a tmpfs here: ") + std::strerror(errno)}};
    volume::build(volume_description(), volume);
    plant_host_canary(host, c.mode != Mode::Restore);
    const auto host_before = fingerprint(host);

    const auto swapped = c.swap == Swap::Extensions ? volume / kExtRel : volume / "Users" / "kim";
    const auto link_target = c.swap == Swap::Extensions ? host / "Extensions" : host / "kim";
    std::filesystem::create_directory_symlink(link_target, swapped.string() + ".swap");

    const auto ext = volume / kExtRel / kExtName;
    const auto script = volume / "Users/kim/AppData/Local/Temp/pop.vbs";
    const auto ext_before = fingerprint(ext);
    const auto script_before = fingerprint(script.parent_path())["pop.vbs"];

    auto platform = std::make_shared<ProgramFolderPlatform>(volume_config(volume), program);
    AdwareScanner scanner([](const std::string&) {}, platform);
    std::vector<std::string> lines;
    int done = 0;
    if (c.mode == Mode::Restore) {
        // The purge itself runs undisturbed; the restore meets the swapper.
        const auto purged = scanner.clean_threats(findings());
        if (purged.first != 2)
            return Json{{"failed", "the undisturbed purge did not remove both"}, {"lines", purged.second}};
        const pid_t swapper = start_swapper(swapped);
        const auto points = scanner.list_restore_points();
        AdwareScanner::RestoreOutcome r;
        if (!points.empty()) r = scanner.restore_items(points.front().path);
        stop_swapper(swapper, swapped);
        lines = r.lines;
        done = r.restored;
    } else {
        const pid_t swapper = start_swapper(swapped);
        const auto purged = scanner.clean_threats(findings());
        stop_swapper(swapper, swapped);
        lines = purged.second;
        done = purged.first;
    }

    Json problems = Json::array();
    if (fingerprint(host) != host_before) problems.push_back("the host's canary tree changed");
    // Each item: where it is now, and what its line said.
    const bool ext_in_volume = fingerprint(ext) == ext_before && !ext_before.empty();
    const bool ext_absent = !std::filesystem::exists(ext);
    const int ext_copies = copies_in_quarantine(program, ext_before, true);
    const bool script_in_volume =
        std::filesystem::exists(script) && fingerprint(script.parent_path())["pop.vbs"] == script_before;
    const bool script_absent = !std::filesystem::exists(script);
    const int script_copies = copies_in_quarantine(program, {{"pop.vbs", script_before}}, false);
    int successes = 0;
    int ext_lines = 0;
    int script_lines = 0;
    for (const auto& l : lines) {
        const bool ok = starts_with(l, "[성공]");
        const auto ends_with = [&](const std::string& tail) {
            return l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0;
        };
        const bool about_ext =
            ends_with(": ext") || l.find(": ext (") != std::string::npos || starts_with(l, "[오류] ext ");
        const bool about_script = ends_with(": script") || ends_with(": pop.vbs") ||
                                  l.find(": script (") != std::string::npos || starts_with(l, "[오류] script ");
        if (!about_ext && !about_script) continue;  // the backup line and the like
        if (ok) ++successes;
        if (about_ext) ++ext_lines;
        if (about_script) ++script_lines;
        if (c.mode == Mode::Restore) {
            // A restore said done: back in the volume whole, gone from the quarantine.
            if (about_ext && ok && !(ext_in_volume && ext_copies == 0)) problems.push_back("false line: " + l);
            if (about_ext && !ok && !(ext_absent && ext_copies == 1)) problems.push_back("untrue failure: " + l);
            if (about_script && ok && !(script_in_volume && script_copies == 0)) problems.push_back("false line: " + l);
            if (about_script && !ok && !(script_absent && script_copies == 1))
                problems.push_back("untrue failure: " + l);
        } else {
            if (about_ext && ok && !(ext_absent && ext_copies == 1)) problems.push_back("false line: " + l);
            if (about_ext && !ok && !(ext_in_volume && ext_copies == 0)) problems.push_back("untrue failure: " + l);
            if (about_script && ok && !(script_absent && script_copies == 1)) problems.push_back("false line: " + l);
            if (about_script && !ok && !(script_in_volume && script_copies == 0))
                problems.push_back("untrue failure: " + l);
        }
    }
    if (ext_lines != 1 || script_lines != 1) problems.push_back("not one line per item");
    if (successes != done) problems.push_back("the count differs from the lines said done");
    if (c.mode == Mode::AcrossFileSystems) ::umount2(volume.c_str(), MNT_DETACH);
    return Json{{"problems", problems}, {"lines", lines}, {"done", done}};
}

class LinkSwapRace : public ::testing::TestWithParam<Case> {};

TEST_P(LinkSwapRace, NothingOutsideTheVolumeChangesAndEveryLineIsTrue) {
    const Case c = GetParam();
    const Json r = run_in_child(
        [&]() -> Json {
            if (c.mode == Mode::AcrossFileSystems && !private_mounts())
                return Json{{"skipped", std::string("no mount namespace here: ") + std::strerror(errno)}};
            TempDir tmp;
            Json runs = Json::array();
            int failed_items = 0;
            int done_items = 0;
            const auto end = std::chrono::steady_clock::now() + kCaseTime;
            // On a busy machine the swapper may lose every race for a while:
            // runs go on (to a limit) until it has got in the way once.
            const auto last_chance = end + kCaseTime * 3;
            for (int run = 0; std::chrono::steady_clock::now() < (failed_items > 0 ? end : last_chance); ++run) {
                Json one = one_run(c, tmp.path(), run);
                if (one.contains("skipped") || one.contains("failed")) return one;
                if (!one["problems"].empty()) return Json{{"bad_run", one}, {"run", run}};
                std::filesystem::remove_all(tmp.path() / ("run" + std::to_string(run)));
                done_items += one["done"].get<int>();
                failed_items += 2 - one["done"].get<int>();
                runs.push_back(run);
            }
            return Json{{"runs", runs.size()},
                        {"done_items", done_items},
                        {"failed_items", failed_items},
                        {"loop_ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - end + kCaseTime)
                                        .count()}};
        },
        std::chrono::seconds(40));
    if (r.contains("skipped")) GTEST_SKIP() << r["skipped"].get<std::string>();
    ASSERT_FALSE(r.contains("failed")) << r.dump(1);
    ASSERT_FALSE(r.contains("bad_run")) << r.dump(1);
    EXPECT_GE(r["runs"].get<int>(), 3) << r.dump();
    // The swapper must actually have got in the way, or the case proves nothing.
    EXPECT_GT(r["failed_items"].get<int>(), 0) << r.dump();
    std::cout << c.what << ": " << r.dump() << "\n";
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkSwapRace,
                         ::testing::Values(Case{"extensions_same_fs", Swap::Extensions, Mode::SameFileSystem},
                                           Case{"profile_same_fs", Swap::Profile, Mode::SameFileSystem},
                                           Case{"extensions_across_fs", Swap::Extensions, Mode::AcrossFileSystems},
                                           Case{"profile_across_fs", Swap::Profile, Mode::AcrossFileSystems},
                                           Case{"extensions_restore", Swap::Extensions, Mode::Restore},
                                           Case{"profile_restore", Swap::Profile, Mode::Restore}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.what); });

}  // namespace

namespace {

// The same swap made once, before the purge starts: no race to win, and
// each item fails with the reason instead of a claim that it vanished.
TEST(LinkSwap, AFolderAlreadySwappedFailsEachItemWithItsReason) {
    for (const Swap swap : {Swap::Extensions, Swap::Profile}) {
        TempDir tmp;
        const auto volume = tmp.path() / "volume";
        const auto program = tmp.path() / "program";
        const auto host = tmp.path() / "host";
        std::filesystem::create_directories(program);
        volume::build(volume_description(), volume);
        plant_host_canary(host, true);
        const auto host_before = fingerprint(host);
        const auto swapped = swap == Swap::Extensions ? volume / kExtRel : volume / "Users" / "kim";
        std::filesystem::rename(swapped, swapped.string() + ".real");
        std::filesystem::create_directory_symlink(swap == Swap::Extensions ? host / "Extensions" : host / "kim",
                                                  swapped);
        auto platform = std::make_shared<ProgramFolderPlatform>(volume_config(volume), program);
        AdwareScanner scanner([](const std::string&) {}, platform);
        const auto [count, lines] = scanner.clean_threats(findings());
        EXPECT_EQ(fingerprint(host), host_before);
        const std::vector<std::string> items(lines.begin() + 1, lines.end());  // after the backup line
        if (swap == Swap::Extensions) {
            EXPECT_EQ(count, 1);
            ASSERT_EQ(items.size(), 2u);
            EXPECT_TRUE(starts_with(items[0], "[오류] ext 처리 중 에러: ")) << items[0];
            EXPECT_NE(items[0].find(text::kLinkOnTheWay), std::string::npos) << items[0];
            EXPECT_TRUE(starts_with(items[1], "[성공] 악성 스크립트/파일 격리 완료: pop.vbs")) << items[1];
        } else {
            EXPECT_EQ(count, 0);
            ASSERT_EQ(items.size(), 2u);
            for (const auto& l : items) EXPECT_NE(l.find(text::kLinkOnTheWay), std::string::npos) << l;
        }
    }
}

}  // namespace
