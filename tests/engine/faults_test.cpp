// Faults from the file system: an unwritable backup folder, a full disk
// while the backup or a Preferences file is written, files that vanish,
// folder links that loop, very long paths and names that are not UTF-8.
// The engine reports or skips them and never loses or half-writes a file.

#include "support/EngineFixture.h"
#include "text/Files.h"
#include "text/Json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#ifndef _WIN32
#include <sys/resource.h>
#include <csignal>
#endif

using namespace orvane;
using namespace orvane::testing;

namespace {

const std::string kBackupDir = "C:\\App\\backup_logs";
const std::string kQuarantine = kBackupDir + "\\quarantine";
const std::string kLocal = "C:\\Users\\kim\\AppData\\Local";
const std::string kPrefs = kLocal + "\\Google\\Chrome\\User Data\\Default\\Preferences";
const char* kUrl = "https://pop.faults.example/landing";

ThreatItem script_finding(const std::string& path) {
    return ThreatItem("url_script_1", "Adware Script", "script", path, path, "High", "r", Json{{"file_path", path}});
}

[[maybe_unused]] ThreatItem notification_finding(const std::string& domain) {
    return ThreatItem("notify_1", "Browser Notification", "n", kPrefs, "c", "Medium", "r",
                      Json{{"pref_path", kPrefs}, {"domain", domain}, {"browser", "Chrome"}});
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

struct FaultFixture : EngineFixture {
    FaultFixture() {
        use_user_env();
        std::filesystem::create_directories(on_c(kLocal + "\\Temp"));
        scanner();  // the workspace exists from here on
    }
};

// A Preferences document with one notification entry, padded so that it is
// larger than the size limit of the disk-full tests.
[[maybe_unused]] std::string preferences_text() {
    Json doc = Json::object();
    doc["profile"]["content_settings"]["exceptions"]["notifications"]["https://push.bad.example:443,*"] = {
        {"setting", 1}};
    doc["profile"]["content_settings"]["exceptions"]["notifications"]["https://www.google.com:443,*"] = {
        {"setting", 1}};
    doc["padding"] = std::string(16 * 1024, 'p');
    return text::write_json(doc);
}

}  // namespace

TEST(Faults, UnwritableBackupFolderLosesNothing) {
    FaultFixture f;
    const std::string script = "C:\\Users\\kim\\AppData\\Local\\Temp\\pop.vbs";
    write_file(f.on_c(script), "payload");
    // The backup folder is replaced by a file: nothing can be written in it.
    std::filesystem::remove_all(f.on_c(kBackupDir));
    write_file(f.on_c(kBackupDir), "not a folder");
    f.fake->registry["HKCU\\Run"] = {{"Pop", kRegSz, "x"}};
    const ThreatItem reg("reg_1", "Registry Startup", "reg", "l", "c", "High", "r",
                         Json{{"root_hkey", "HKCU"}, {"key_path", "Run"}, {"value_name", "Pop"}});

    const auto [count, lines] = f.scanner().clean_threats({script_finding(script), reg});
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("백업 저장 실패: ", 0), 0u) << lines[0];
    // Without a restore point the user is told the purge cannot be undone.
    EXPECT_EQ(lines[1].rfind("[주의] 복원 지점 저장 실패 (이번 정리는 되돌릴 수 없습니다): ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("[오류] script 처리 중 에러: ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "[성공] 레지스트리 항목 제거 완료: Pop");  // removals go on without a backup
    EXPECT_EQ(count, 1);
    EXPECT_EQ(read_file(f.on_c(script)), "payload");  // the file stays where it was
    EXPECT_EQ(read_file(f.on_c(kBackupDir)), "not a folder");
}

#ifndef _WIN32

namespace {

// Files may grow to `bytes` only; a write past that fails as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

}  // namespace

TEST(Faults, DiskFullWhileWritingTheBackupLeavesNoHalfFile) {
    FaultFixture f;
    ThreatList findings;
    for (int i = 0; i < 20; ++i) {
        const std::string path = kLocal + "\\Temp\\s" + std::to_string(i) + ".vbs";
        write_file(f.on_c(path), "body " + std::to_string(i));
        ThreatItem t = script_finding(path);
        t.reason = std::string(400, 'r');  // a backup of about 10 KiB
        findings.push_back(t);
    }
    std::pair<int, std::vector<std::string>> result;
    {
        FileSizeLimit limit(4096);
        result = f.scanner().clean_threats(findings);
    }
    const auto& [count, lines] = result;
    EXPECT_EQ(lines[0].rfind("백업 저장 실패: ", 0), 0u) << lines[0];
    EXPECT_EQ(names_in(f.on_c(kBackupDir)), std::vector<std::string>{"quarantine"});  // no partial backup
    // Moves within one disk write no data, so they still succeed, whole.
    EXPECT_EQ(count, 20);
    const auto moved = names_in(f.on_c(kQuarantine));
    ASSERT_EQ(moved.size(), 20u);
    for (const auto& name : moved) EXPECT_EQ(read_file(f.on_c(kQuarantine + "\\" + name)).rfind("body ", 0), 0u);
}

TEST(Faults, DiskFullWhileRewritingPreferencesKeepsTheOriginal) {
    FaultFixture f;
    const std::string original = preferences_text();
    write_file(f.on_c(kPrefs), original);
    std::pair<int, std::vector<std::string>> result;
    {
        FileSizeLimit limit(4096);
        result = f.scanner().clean_threats({notification_finding("https://push.bad.example:443,*")});
    }
    const auto& [count, lines] = result;
    EXPECT_EQ(count, 0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("복구용 백업 데이터 저장 완료: ", 0), 0u);
    EXPECT_EQ(lines[1].rfind("[주의] 알림 권한 수정 오류: ", 0), 0u) << lines[1];
    EXPECT_EQ(read_file(f.on_c(kPrefs)), original);
    EXPECT_EQ(names_in(f.on_c(kPrefs).parent_path()), std::vector<std::string>{"Preferences"});  // no temp file

    // With room again the same purge succeeds and removes just that entry.
    const auto [count2, lines2] = f.scanner().clean_threats({notification_finding("https://push.bad.example:443,*")});
    EXPECT_EQ(count2, 1);
    Json expected = text::parse_json_strict(original);
    expected["profile"]["content_settings"]["exceptions"]["notifications"].erase("https://push.bad.example:443,*");
    EXPECT_EQ(text::parse_json_strict(read_file(f.on_c(kPrefs))), expected);
}

TEST(Faults, VanishedFilesAndFolderLoopsDoNotStopTheTrace) {
    FaultFixture f;
    const auto temp = f.on_c(kLocal + "\\Temp");
    const auto ext = f.on_c(kLocal + "\\Google\\Chrome\\User Data\\Default\\Extensions\\abc\\1.0");
    write_file(temp / "real.vbs", std::string("Run \"") + kUrl + "\"");
    write_file(ext / "bg.js", std::string("open('") + kUrl + "')");
    std::filesystem::create_symlink(temp / "nowhere.vbs", temp / "gone.vbs");  // listed, but cannot be read
    std::filesystem::create_directory_symlink(temp, temp / "loop");            // a folder containing itself
    std::filesystem::create_directory_symlink(ext / "..", ext / "up");
    const auto found = f.scanner().trace_and_diagnose_url(kUrl);
    std::vector<std::string> locations;
    for (const auto& t : found) locations.push_back(t.location);
    EXPECT_EQ(locations,
              (std::vector<std::string>{kLocal + "\\Google\\Chrome\\User Data\\Default\\Extensions\\abc\\1.0\\bg.js",
                                        kLocal + "\\Temp\\real.vbs", kLocal + "\\Temp\\real.vbs"}));
    EXPECT_NO_THROW(f.scanner().scan_all(DriveList{}));
}

TEST(Faults, PathsLongerThan260CharactersAreFoundAndMoved) {
    FaultFixture f;
    std::string folder = kLocal + "\\Temp";
    while (folder.size() < 300) folder += "\\nested-folder-" + std::to_string(folder.size());
    const std::string script = folder + "\\deep.vbs";
    write_file(f.on_c(script), std::string("Run \"") + kUrl + "\"");
    const auto found = f.scanner().trace_and_diagnose_url(kUrl);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].location, script);
    const auto [count, lines] = f.scanner().clean_threats({found[0]});
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(std::filesystem::exists(f.on_c(script)));
    const auto moved = names_in(f.on_c(kQuarantine));
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(read_file(f.on_c(kQuarantine + "\\" + moved[0])), std::string("Run \"") + kUrl + "\"");
}

TEST(Faults, NamesThatAreNotUtf8AreFoundBackedUpAndMoved) {
    FaultFixture f;
    const auto temp = f.on_c(kLocal + "\\Temp");
    const std::filesystem::path odd = temp / std::string("pop\xff\xfe.vbs");
    write_file(odd, std::string("Run \"") + kUrl + "\"");
    const auto found = f.scanner().trace_and_diagnose_url(kUrl);
    ASSERT_EQ(found.size(), 2u);
    const auto [count, lines] = f.scanner().clean_threats({found[0]});
    EXPECT_EQ(lines[0].rfind("복구용 백업 데이터 저장 완료: ", 0), 0u) << lines[0];
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(std::filesystem::exists(odd));
    const auto moved = names_in(f.on_c(kQuarantine));
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(read_file(f.on_c(kQuarantine) / moved[0]), std::string("Run \"") + kUrl + "\"");
}

#else

TEST(Faults, NamesThatAreNotUtf16AreFoundBackedUpAndMoved) {
    FaultFixture f;
    const auto temp = f.on_c(kLocal + "\\Temp");
    // A lone surrogate: a name Windows allows but no UTF-8 text can spell.
    const std::filesystem::path odd = temp / std::wstring(L"pop\xD800.vbs");
    {
        std::ofstream out(odd, std::ios::binary);
        out << "Run \"" << kUrl << "\"";
    }
    std::error_code ec;
    if (!std::filesystem::exists(odd, ec)) GTEST_SKIP() << "this file system refuses such names";
    const auto found = f.scanner().trace_and_diagnose_url(kUrl);
    ASSERT_EQ(found.size(), 2u);
    const auto [count, lines] = f.scanner().clean_threats({found[0]});
    EXPECT_EQ(lines[0].rfind("복구용 백업 데이터 저장 완료: ", 0), 0u) << lines[0];
    EXPECT_EQ(count, 1) << (lines.size() > 1 ? lines[1] : "");
    EXPECT_FALSE(std::filesystem::exists(odd, ec));
    EXPECT_EQ(names_in(f.on_c(kQuarantine)).size(), 1u);
}

#endif
