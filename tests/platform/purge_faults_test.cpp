// Purges of a real volume while the disk refuses to take more: at each
// write the purge makes (each hive, Preferences, the task cache, the
// backup, a quarantine copy, the saved signatures), with a file-size limit
// and with a full small file system. The target is byte-identical or
// completely new, never in between; the line names the real cause; nothing
// that failed is counted. Then a read-only volume: every removal fails with
// a truthful line.

#include "platform/offline/ShellLink.h"
#include "support/TempDir.h"
#include "support/UpdateSigning.h"
#include "text/Files.h"
#include "volume/VolumeBuilder.h"

#include "PurgeHarness.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <iostream>
#include <thread>

using namespace orvane;
using namespace orvane::testing;

namespace {

const std::string kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string kLocal = "C:\\Users\\kim\\AppData\\Local";
const std::string kPrefs = kLocal + "\\Google\\Chrome\\User Data\\Default\\Preferences";
const std::string kScript = kLocal + "\\Temp\\pop.vbs";
const std::string kDomain = "https://push.bad.example:443,*";

// Every write below is padded past this; everything else stays below it.
constexpr rlim_t kLimit = 32 * 1024;
const std::string kPad(40 * 1024, 'p');

std::string preferences() {
    Json doc = Json::object();
    doc["profile"]["content_settings"]["exceptions"]["notifications"][kDomain] = {{"setting", 1}};
    doc["profile"]["content_settings"]["exceptions"]["notifications"]["https://www.google.com:443,*"] = {
        {"setting", 1}};
    doc["padding"] = kPad;
    return text::write_json(doc);
}

Json volume_description() {
    return Json{
        {"registry",
         {{"HKCU\\" + kRun, {{"Pop", "cmd.exe /c start https://pop.example"}, {"Keep", "C:\\k.exe"}}},
          {"HKCU\\Software\\Padding", {{"Pad", kPad}}},
          {"HKLM\\" + kRun, {{"Machine", "mshta.exe https://m.example"}}},
          {"HKLM\\Software\\Padding", {{"Pad", kPad}}}}},
        {"tasks", Json::array({Json{
                      {"name", "AdPop"}, {"path", "\\Ads\\"}, {"command", "mshta.exe"}, {"arguments", "https://y"}}})},
        {"files", Json::array({Json{{"path", kPrefs}, {"text", preferences()}},
                               Json{{"path", kScript}, {"text", std::string(48 * 1024, 's')}}})}};
}

ThreatItem item(const std::string& category, const std::string& name, Json raw) {
    return ThreatItem("t_1", category, name, "l", "c", "High", "r", std::move(raw));
}

enum class Fault { None, FileSize, FullDisk };

struct Row {
    const char* what;
    std::function<ThreatList()> findings;
    std::vector<std::string> targets;  // files that must be unchanged or new ("Z:" ones in the program folder)
    bool program_side;                 // whose file system is full
    std::string failure_prefix;        // the result line (or log line) that tells the failure
    std::string success_line;
    bool update = false;  // the signature save instead of a purge
};

std::vector<Row> rows() {
    const auto reg = [](const char* root, const char* value) {
        return [=] {
            return ThreatList{item("Registry Startup", std::string("레지스트리: ") + value,
                                   Json{{"root_hkey", root}, {"key_path", kRun}, {"value_name", value}})};
        };
    };
    return {
        {"the user's hive",
         reg("HKCU", "Pop"),
         {"Users/kim/NTUSER.DAT"},
         false,
         "[오류] 레지스트리: Pop 처리 중 에러: ",
         "[성공] 레지스트리 항목 제거 완료: Pop"},
        {"the SOFTWARE hive",
         reg("HKLM", "Machine"),
         {"Windows/System32/config/SOFTWARE"},
         false,
         "[오류] 레지스트리: Machine 처리 중 에러: ",
         "[성공] 레지스트리 항목 제거 완료: Machine"},
        {"the task file and its cache",
         [] {
             return ThreatList{item("Scheduled Task", "작업 스케줄러: AdPop",
                                    Json{{"task_name", "AdPop"}, {"full_name", "\\Ads\\AdPop"}})};
         },
         {"Windows/System32/Tasks/Ads/AdPop", "Windows/System32/config/SOFTWARE"},
         false,
         "[오류] 작업 스케줄러: AdPop 처리 중 에러: ",
         "[성공] 스케줄러 삭제 완료: 작업 스케줄러: AdPop"},
        {"Preferences",
         [] {
             return ThreatList{item("Browser Notification", "n", Json{{"pref_path", kPrefs}, {"domain", kDomain}})};
         },
         {"Users/kim/AppData/Local/Google/Chrome/User Data/Default/Preferences"},
         false,
         "[주의] 알림 권한 수정 오류: ",
         "[성공] 브라우저 웹 푸시 알림 차단 완료: " + kDomain},
        {"the backup",
         [] {
             ThreatItem t = item("Suspicious Process", "p", Json{{"pid", 4}});
             t.reason = kPad;
             return ThreatList{t};
         },
         {},
         true,
         "백업 저장 실패: ",
         "복구용 백업 데이터 저장 완료: "},
        {"a quarantine copy across volumes",
         [] {
             return ThreatList{item("Adware Script", "script", Json{{"file_path", kScript}})};
         },
         {"Users/kim/AppData/Local/Temp/pop.vbs"},
         true,
         "[오류] script 처리 중 에러: ",
         "[성공] 악성 스크립트/파일 격리 완료: pop.vbs"},
        {"the saved signatures",
         {},
         {"Z:signatures.json"},
         true,
         "⚠️ [업데이트] DB 저장 실패: ",
         "🟢 [업데이트] DB 패턴이 v9.9.9(으)로 성공적으로 최신화되었습니다.",
         true},
    };
}

// One row under one fault, in a child process: the volume and the program
// folder each on a small file system of their own where mounts are
// allowed, else in two temporary folders (then /dev/shm holds the program
// folder, so that quarantine moves still cross volumes).
Json run_row(const Row& row, Fault fault) {
    return run_in_child([&]() -> Json {
        TempDir tmp;
        const bool mounts =
            private_mounts() && mount_tmpfs(tmp.path() / "volume", "2m") && mount_tmpfs(tmp.path() / "program", "2m");
        if (!mounts && fault == Fault::FullDisk) return Json{{"skipped", "no small file system can be mounted here"}};
        const std::filesystem::path volume = tmp.path() / "volume";
        std::filesystem::path program = tmp.path() / "program";
        std::unique_ptr<TempDir> shm;
        if (!mounts) program = "/dev/shm/orvane-faults-" + std::to_string(::getpid());
        std::filesystem::create_directories(program);
        volume::build(volume_description(), volume);

        Json local = default_signatures();
        local["version"] = "2.7.0";
        local["update_url"] = "http://127.0.0.1:9/db";
        text::replace_file_contents(program / "signatures.json", text::write_json(local));
        Json remote = local;
        remote["version"] = "9.9.9";
        remote["padding"] = kPad;

        std::vector<std::string> logs;
        const std::string remote_text = remote.dump();
        auto platform = std::make_shared<ProgramFolderPlatform>(volume_config(volume), program, remote_text,
                                                                signature_file(remote_text));
        AdwareScanner scanner([&](const std::string& m) { logs.push_back(m); }, platform);
        scanner.use_update_policy_for_tests(test_update_policy());
        const ThreatList findings = row.findings ? row.findings() : ThreatList{};

        const auto path_of = [&](const std::string& t) {
            return t.rfind("Z:", 0) == 0 ? program / t.substr(2) : volume / t;
        };
        std::map<std::string, std::string> before;
        for (const auto& t : row.targets) before[t] = read_file(path_of(t));

        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        if (fault == Fault::FileSize) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limited = saved;
            limited.rlim_cur = kLimit;
            setrlimit(RLIMIT_FSIZE, &limited);
        }
        if (fault == Fault::FullDisk) fill_up(row.program_side ? program : volume);

        std::pair<int, std::vector<std::string>> result;
        if (row.update)
            scanner.check_for_updates();
        else
            result = scanner.clean_threats(findings);

        setrlimit(RLIMIT_FSIZE, &saved);
        std::filesystem::remove(volume / "filler");
        std::filesystem::remove(program / "filler");

        Json out{{"count", result.first}, {"lines", result.second}, {"logs", logs}};
        Json targets = Json::object();
        for (const auto& t : row.targets) {
            const auto p = path_of(t);
            targets[t] = !std::filesystem::exists(p) ? "gone" : read_file(p) == before[t] ? "same" : "new";
        }
        out["targets"] = targets;
        out["leftovers"] = leftovers(volume);
        for (const auto& l : leftovers(program)) out["leftovers"].push_back(l);
        std::size_t backups = 0, quarantined = 0;
        // A restore point is small and may fit where the backup did not.
        for (const auto& e : std::filesystem::directory_iterator(program / "backup_logs"))
            backups += e.path().filename() != "quarantine" && !e.path().filename().string().ends_with(".restore.json");
        for (const auto& e : std::filesystem::directory_iterator(program / "backup_logs" / "quarantine")) {
            (void)e;
            ++quarantined;
        }
        out["backups"] = backups;
        out["quarantined"] = quarantined;
        // The change itself, read with the backend's own readers.
        out["value_left"] = platform->read_registry_value(RegRoot::CurrentUser, kRun, "Pop").has_value() ||
                            platform->read_registry_value(RegRoot::LocalMachine, kRun, "Machine").has_value();
        if (!mounts) std::filesystem::remove_all(program);
        ::umount2(volume.c_str(), MNT_DETACH);
        ::umount2(program.c_str(), MNT_DETACH);
        return out;
    });
}

}  // namespace

TEST(PurgeFaults, EveryWriteIsWholeOrAbsentAndSaysWhy) {
    for (const Row& row : rows()) {
        for (const Fault fault : {Fault::None, Fault::FileSize, Fault::FullDisk}) {
            const char* fault_name = fault == Fault::None       ? "no fault"
                                     : fault == Fault::FileSize ? "size limit"
                                                                : "full disk";
            SCOPED_TRACE(std::string(row.what) + ", " + fault_name);
            const Json r = run_row(row, fault);
            ASSERT_FALSE(r.contains("failed")) << r.dump();
            if (r.contains("skipped")) {
                std::cout << "[ skipped  ] " << row.what << ", " << fault_name << ": " << r["skipped"] << "\n";
                continue;
            }
            const auto lines = r["lines"].get<std::vector<std::string>>();
            const auto logs = r["logs"].get<std::vector<std::string>>();
            const auto& said = row.update ? logs : lines;
            EXPECT_TRUE(r["leftovers"].empty()) << r["leftovers"].dump();
            const bool removal = !row.update && row.findings && row.findings().front().category != "Suspicious Process";
            if (fault == Fault::None) {
                // Without a fault every target is completely new (or gone) and the line says done.
                for (const auto& [t, state] : r["targets"].items()) EXPECT_NE(state, "same") << t;
                EXPECT_TRUE(std::any_of(said.begin(), said.end(), [&](const std::string& l) {
                    return l.rfind(row.success_line, 0) == 0;
                })) << r.dump(1);
                if (removal) {
                    EXPECT_EQ(r["count"], 1);
                }
                continue;
            }
            const std::string cause = fault == Fault::FileSize ? std::strerror(EFBIG) : std::strerror(ENOSPC);
            for (const auto& [t, state] : r["targets"].items()) EXPECT_EQ(state, "same") << t;
            EXPECT_EQ(r["count"], 0);
            const auto told = std::find_if(said.begin(), said.end(),
                                           [&](const std::string& l) { return l.rfind(row.failure_prefix, 0) == 0; });
            ASSERT_NE(told, said.end()) << r.dump(1);
            EXPECT_NE(told->find(cause), std::string::npos) << *told;
            for (const auto& l : lines) EXPECT_EQ(l.find("[성공]"), std::string::npos) << l;
            if (removal) {
                EXPECT_EQ(r["quarantined"], 0);  // no empty or cut copies
                if (std::string(row.what).find("hive") != std::string::npos) {
                    EXPECT_TRUE(r["value_left"].get<bool>());
                }
            }
            if (std::string(row.what) == "the backup") {
                EXPECT_EQ(r["backups"], 0);
            }
        }
    }
}

TEST(PurgeFaults, AReadOnlyVolumeFailsEveryRemovalTruthfully) {
    const Json r = run_in_child([]() -> Json {
        TempDir tmp;
        const auto volume = tmp.path() / "volume";
        const auto program = tmp.path() / "program";
        std::filesystem::create_directories(program);
        Json d = volume_description();
        d["links"] = Json::array({Json{{"path", "C:\\Users\\kim\\Desktop\\Chrome.lnk"},
                                       {"target", "C:\\Chrome\\chrome.exe"},
                                       {"arguments", "https://ads.example"}}});
        d["files"].push_back(
            Json{{"path", kLocal + "\\Google\\Chrome\\User Data\\Default\\Extensions\\abc\\1.0\\bg.js"},
                 {"text", "open()"}});
        d["files"].push_back(
            Json{{"path", kLocal + "\\Google\\Chrome\\User Data\\Default\\Extensions\\abc\\manifest.json"},
                 {"text", R"({"name": "Ad", "version": "1.0", "manifest_version": 3})"}});
        volume::build(d, volume);
        // The volume read-only for this process alone: a read-only bind
        // mount in a mount namespace of its own (chmod would not stop root).
        if (!private_mounts() || ::mount(volume.c_str(), volume.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, volume.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return Json{{"skipped", std::string("no read-only bind mount here: ") + std::strerror(errno)}};
        const auto before = fingerprint(volume);
        auto platform = std::make_shared<ProgramFolderPlatform>(volume_config(volume), program);
        AdwareScanner scanner([](const std::string&) {}, platform);
        ThreatList findings = {
            item("Registry Startup", "hkcu", Json{{"root_hkey", "HKCU"}, {"key_path", kRun}, {"value_name", "Pop"}}),
            item("Registry Startup", "hklm",
                 Json{{"root_hkey", "HKLM"}, {"key_path", kRun}, {"value_name", "Machine"}}),
            item("Scheduled Task", "task", Json{{"full_name", "\\Ads\\AdPop"}}),
            item("Adware Script", "script", Json{{"file_path", kScript}}),
            item("Browser Extension", "ext",
                 Json{{"ext_root", kLocal + "\\Google\\Chrome\\User Data\\Default\\Extensions\\abc"}}),
            item("Browser Shortcut", "lnk", Json{{"lnk_path", "C:\\Users\\kim\\Desktop\\Chrome.lnk"}}),
            item("Browser Notification", "n", Json{{"pref_path", kPrefs}, {"domain", kDomain}}),
        };
        const auto [count, lines] = scanner.clean_threats(findings);
        std::size_t quarantined = 0;
        for (const auto& e : std::filesystem::directory_iterator(program / "backup_logs" / "quarantine")) {
            (void)e;
            ++quarantined;
        }
        const bool unchanged = fingerprint(volume) == before;
        ::umount2(volume.c_str(), MNT_DETACH);
        return Json{{"count", count}, {"lines", lines}, {"unchanged", unchanged}, {"quarantined", quarantined}};
    });
    ASSERT_FALSE(r.contains("failed")) << r.dump();
    if (r.contains("skipped")) GTEST_SKIP() << r["skipped"].get<std::string>();
    EXPECT_EQ(r["count"], 0);
    EXPECT_TRUE(r["unchanged"].get<bool>());
    EXPECT_EQ(r["quarantined"], 0);  // copies of what could not be removed are taken back out
    const auto lines = r["lines"].get<std::vector<std::string>>();
    ASSERT_EQ(lines.size(), 8u) << r.dump(1);
    EXPECT_EQ(lines[0].rfind("복구용 백업 데이터 저장 완료: ", 0), 0u);
    const char* expected[] = {
        "[오류] hkcu 처리 중 에러: ",   "[오류] hklm 처리 중 에러: ", "[오류] task 처리 중 에러: ",
        "[오류] script 처리 중 에러: ", "[오류] ext 처리 중 에러: ",  "[오류] lnk 처리 중 에러: ",
        "[주의] 알림 권한 수정 오류: "};
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(lines[i + 1].rfind(expected[i], 0), 0u) << lines[i + 1];
        EXPECT_NE(lines[i + 1].find(std::strerror(EROFS)), std::string::npos) << lines[i + 1];
    }
}

// A purge killed while it copies a file into the quarantine across volumes
// (the file-size signal at its default action, as a full quota would end a
// careless run) leaves the file where it was and the copy without a name.
// The next purge clears that copy under its lock, says so, and moves the
// file.
TEST(PurgeFaults, ACopyAKilledPurgeLeftIsClearedByTheNext) {
    TempDir tmp;
    const std::filesystem::path volume = tmp.path() / "volume";
    // On another file system than the volume, so that the move is a copy.
    const std::filesystem::path program = "/dev/shm/orvane-killed-copy-" + std::to_string(::getpid());
    struct Cleanup {
        std::filesystem::path path;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } cleanup{program};
    std::filesystem::create_directories(program);
    volume::build(volume_description(), volume);
    const ThreatList script{item("Adware Script", "script", Json{{"file_path", kScript}})};
    const std::filesystem::path source = volume / "Users/kim/AppData/Local/Temp/pop.vbs";
    const std::string original = read_file(source);
    ASSERT_GT(original.size(), kLimit);

    const pid_t pid = ::fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_DFL);
        auto platform = std::make_shared<ProgramFolderPlatform>(volume_config(volume), program);
        AdwareScanner scanner([](const std::string&) {}, platform);
        const rlimit limited{kLimit, kLimit};
        setrlimit(RLIMIT_FSIZE, &limited);
        scanner.clean_threats(script);
        ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            FAIL() << "the purge in the child did not end within 20 s";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;

    const auto partial_copies = [&] {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(program / "backup_logs" / "quarantine"))
            if (e.path().filename().string().rfind(".orvane-partial-", 0) == 0)
                out.push_back(e.path().filename().string());
        return out;
    };
    ASSERT_EQ(partial_copies().size(), 1u);
    EXPECT_EQ(read_file(source), original);

    auto platform = std::make_shared<ProgramFolderPlatform>(volume_config(volume), program);
    AdwareScanner scanner([](const std::string&) {}, platform);
    const auto [count, lines] = scanner.clean_threats(script);
    EXPECT_EQ(count, 1);
    const std::string all = ::testing::PrintToString(lines);
    EXPECT_NE(all.find("[정리] 중단된 작업이 격리 폴더에 남긴 미완성 복사본을 지웠습니다: .orvane-partial-"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("[성공] 악성 스크립트/파일 격리 완료: pop.vbs"), std::string::npos) << all;
    EXPECT_TRUE(partial_copies().empty());
    EXPECT_FALSE(std::filesystem::exists(source));
    std::size_t whole_copies = 0;
    for (const auto& e : std::filesystem::directory_iterator(program / "backup_logs" / "quarantine"))
        whole_copies += read_file(e.path()) == original;
    EXPECT_EQ(whole_copies, 1u);
}

// The sweep acts on the program's own quarantine folder only: a link put in
// its place leads it nowhere, and what lies where the link points stays.
TEST(PurgeFaults, ALinkInTheQuarantinesPlaceLeadsNoSweepOutside) {
    TempDir tmp;
    const std::filesystem::path volume = tmp.path() / "volume", program = tmp.path() / "program",
                                outside = tmp.path() / "outside";
    volume::build(volume_description(), volume);
    std::filesystem::create_directories(program / "backup_logs");
    std::filesystem::create_directories(outside / ".orvane-partial-1-2-3.tmp");
    std::filesystem::create_directory_symlink(outside, program / "backup_logs" / "quarantine");
    auto platform = std::make_shared<ProgramFolderPlatform>(volume_config(volume), program);
    AdwareScanner scanner([](const std::string&) {}, platform);
    const auto [count, lines] =
        scanner.clean_threats(ThreatList{item("Registry Startup", "레지스트리: Pop",
                                              Json{{"root_hkey", "HKCU"}, {"key_path", kRun}, {"value_name", "Pop"}})});
    const std::string all = ::testing::PrintToString(lines);
    EXPECT_EQ(count, 1) << all;  // the purge ran, locks and all
    // Not even a failed attempt on what lies behind the link.
    EXPECT_EQ(all.find("미완성 복사본"), std::string::npos) << all;
    EXPECT_TRUE(std::filesystem::exists(outside / ".orvane-partial-1-2-3.tmp"));
}
