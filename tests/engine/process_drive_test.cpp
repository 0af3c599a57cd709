// Running processes and the shallow search of the selected drives.

#include "detectors/scripts.h"
#include "support/EngineFixture.h"
#include "text/Utf8.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::testing;

namespace {

void serve_processes(FakePlatform& fake, const Json& output) {
    fake.powershell = [output](const std::string& command) {
        if (command.find(scripts::kListProcesses) == std::string::npos) return ProcessOutput{true, {}, 1, {}};
        return ProcessOutput{true, {}, 0, output.dump()};
    };
}

Json proc(Json pid, const std::string& name, Json exe, Json cmd) {
    return Json{{"ProcessId", std::move(pid)},
                {"Name", name},
                {"ExecutablePath", std::move(exe)},
                {"CommandLine", std::move(cmd)}};
}

const char* kBlankPopup = "about:blank 백그라운드 반복 팝업 프로세스";
const char* kTempLauncher = "Temp/AppData 디렉토리 실행 광고 호출 스크립트 프로세스";

}  // namespace

TEST(Processes, RulesNeedEveryPart) {
    struct Case {
        const char* name;
        const char* exe;
        const char* cmd;
        std::string reason;
    };
    const std::string temp_cmd = "C:\\Users\\kim\\AppData\\Local\\Temp\\cmd.exe";
    const Case cases[] = {
        {"msedge.exe", "C:\\Program Files\\Edge\\msedge.exe", "msedge.exe --new-window about:blank", kBlankPopup},
        {"brave.exe", "C:\\x\\brave.exe", "brave.exe about:blank", ""},
        {"chrome.exe", "C:\\x\\chrome.exe", "chrome.exe https://x", ""},
        {"cmd.exe", "C:\\Windows\\System32\\cmd.exe", "cmd /c start https://ads", ""},
        {"cmd.exe", temp_cmd.c_str(), "cmd /c START x", kTempLauncher},
        {"powershell.exe", "C:\\Users\\kim\\AppData\\Roaming\\p\\powershell.exe", "-w Hidden", kTempLauncher},
        {"rundll32.exe", "C:\\Users\\kim\\AppData\\Roaming\\r.exe", "url.dll", ""},
        {"Chrome.exe", "C:\\Users\\kim\\AppData\\Roaming\\cmd.exe", "about:blank start", kBlankPopup},
        {"whale.exe", "C:\\Users\\kim\\AppData\\Roaming\\whale.exe", "about:blank", kBlankPopup},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.cmd);
        EngineFixture f;
        serve_processes(*f.fake, proc(77, c.name, c.exe, c.cmd));
        const auto found = f.scanner().scan_suspicious_processes();
        if (c.reason.empty()) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].reason, c.reason);
        EXPECT_EQ(found[0].risk_level, "High");
    }
}

TEST(Processes, FieldsSkipsAndNumbering) {
    EngineFixture f;
    f.fake->pid = 500;
    serve_processes(*f.fake, Json::array({
                                 proc(0, "msedge.exe", nullptr, "about:blank"),
                                 proc(500, "msedge.exe", nullptr, "about:blank"),  // this program itself
                                 proc(nullptr, "msedge.exe", nullptr, "about:blank"),
                                 proc(12, "MSEdge.exe", nullptr, "X about:blank"),
                                 proc(13, "msedge.exe", "C:\\Edge\\MSEDGE.EXE", nullptr),
                                 proc(14, "cmd.exe", "C:\\Users\\K\\AppData\\Local\\Temp\\CMD.exe", "Start HTTP://X"),
                             }));
    const auto found = f.scanner().scan_suspicious_processes();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].item_id, "proc_1");
    EXPECT_EQ(found[0].name, "실행 프로세스: MSEdge.exe (PID: 12)");
    EXPECT_EQ(found[0].location, "MSEdge.exe");  // no executable path reported
    EXPECT_EQ(found[0].command, "x about:blank");
    EXPECT_EQ(found[0].category, "Suspicious Process");
    EXPECT_EQ(found[0].raw_data, (Json{{"pid", 12}, {"name", "MSEdge.exe"}, {"exe", ""}}));
    EXPECT_TRUE(found[0].raw_data["pid"].is_number_integer());
    EXPECT_EQ(found[1].item_id, "proc_2");
    EXPECT_EQ(found[1].location, "c:\\users\\k\\appdata\\local\\temp\\cmd.exe");
    EXPECT_EQ(found[1].raw_data["exe"], "c:\\users\\k\\appdata\\local\\temp\\cmd.exe");
}

TEST(Processes, SingleRecordAndEmptyOutput) {
    EngineFixture f;
    serve_processes(*f.fake, proc(9, "msedge.exe", "e", "about:blank"));
    EXPECT_EQ(f.scanner().scan_suspicious_processes().size(), 1u);
    EngineFixture g;
    g.fake->powershell = [](const std::string&) { return ProcessOutput{true, {}, 0, "\r\n"}; };
    EXPECT_TRUE(g.scanner().scan_suspicious_processes().empty());
    EXPECT_TRUE(g.logs().empty());
}

namespace {

// D: is a real folder of this machine.
struct DriveFixture : EngineFixture {
    DriveFixture() {
        fake->folders['D'] = tmp.path() / "D";
        std::filesystem::create_directories(tmp.path() / "D");
    }
    std::filesystem::path d(const std::string& rel) { return tmp.path() / "D" / rel; }
};

const char* kAutorunReason = "[D:\\] 드라이브 루트 내 의심스러운 autorun.inf 발견";

}  // namespace

TEST(DrivePaths, AutorunNeedsASuspiciousLine) {
    struct Case {
        const char* name;
        std::string content;
        bool found;
    };
    const Case cases[] = {
        {"icon only", "[autorun]\r\nicon=drive.ico\r\n", false},
        {"open line", "[AutoRun]\r\nOPEN=setup.exe\r\n", true},
        {"shellexecute", "shellexecute=x", true},
        {"address", "label=http", true},
        {"utf-16 text", std::string("o\0p\0e\0n\0=\0", 10), false},
        // Past any size a whole read would accept: searched all the same.
        {"padded past 32 MiB", "[autorun]\r\n" + std::string((33u << 20), ';') + "\r\nopen=pop.exe\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriveFixture f;
        write_file(f.d("autorun.inf"), c.content);
        const auto found = f.scanner().scan_drive_paths({"D:\\"});
        ASSERT_EQ(found.size(), c.found ? 1u : 0u);
        if (!c.found) continue;
        EXPECT_EQ(found[0].item_id, "drive_autorun_1");
        EXPECT_EQ(found[0].name, "드라이브 자동 실행 파일: D:\\autorun.inf");
        EXPECT_EQ(found[0].location, "D:\\autorun.inf");
        EXPECT_EQ(found[0].reason, kAutorunReason);
        EXPECT_EQ(found[0].risk_level, "High");
        EXPECT_EQ(found[0].raw_data, (Json{{"file_path", "D:\\autorun.inf"}}));
        // The file's beginning is shown, however long it is.
        ASSERT_FALSE(found[0].command.empty());
        EXPECT_EQ(text::to_lower(text::normalize_newlines(c.content)).rfind(found[0].command, 0), 0u);
    }
}

TEST(DrivePaths, AutorunCommandIsTheFirst150CodePoints) {
    DriveFixture f;
    std::string content = "[autorun]\r\nopen=";
    for (int i = 0; i < 100; ++i) content += "광고";  // three bytes each
    write_file(f.d("autorun.inf"), content);
    const auto found = f.scanner().scan_drive_paths({"D:\\"});
    ASSERT_EQ(found.size(), 1u);
    const std::string expected_start = "[autorun]\nopen=";
    EXPECT_EQ(found[0].command.rfind(expected_start, 0), 0u);
    EXPECT_EQ(text::code_point_count(found[0].command), 150u);
    EXPECT_EQ(found[0].command.size(), expected_start.size() + (150 - expected_start.size()) * 3);
}

TEST(DrivePaths, FolderNamedAutorunIsIgnored) {
    DriveFixture f;
    std::filesystem::create_directories(f.d("autorun.inf"));
    EXPECT_TRUE(f.scanner().scan_drive_paths({"D:\\"}).empty());
    EXPECT_EQ(f.logs(), std::vector<std::string>{"💾 [D:\\] 드라이브 수색 중..."});
}

TEST(DrivePaths, FileNamesByKind) {
    struct Case {
        const char* file;
        const char* prefix;  // nullptr: no finding
        const char* risk;
    };
    const Case cases[] = {
        {"my-AdWare.exe.bak", "drive_file", "High"},  {"PopHelper.exe", "drive_file", "High"},
        {"pop_runner.bat", "drive_script", "Medium"}, {"ADWARE.PS1", "drive_script", "Medium"},
        {"pop_runner.exe", nullptr, nullptr},         {"notes.bat", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        DriveFixture f;
        write_file(f.d(std::string("Tools/") + c.file), "x");
        const auto found = f.scanner().scan_drive_paths({"D:\\"});
        if (!c.prefix) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].item_id, std::string(c.prefix) + "_1");
        EXPECT_EQ(found[0].risk_level, c.risk);
        EXPECT_EQ(found[0].location, std::string("D:\\Tools\\") + c.file);
        EXPECT_EQ(found[0].command, found[0].location);
        const std::string kind = std::string(c.prefix) == "drive_file" ? "의심 바이너리: " : "의심 스크립트: ";
        EXPECT_EQ(found[0].name, kind + c.file);
    }
}

TEST(DrivePaths, OnlyTheRootAndItsFirstFifteenFoldersOneLevelDeep) {
    DriveFixture f;
    for (int i = 0; i < 20; ++i) write_file(f.d("dir" + std::to_string(i) + "/adware.exe"), "x");
    write_file(f.d("dir0/deeper/adware.exe"), "x");
    write_file(f.d("adware.exe"), "x");
    // Expected: the first fifteen folders as this file system lists them.
    std::vector<std::string> expected = {"D:\\adware.exe"};
    for (const auto& e : std::filesystem::directory_iterator(f.d(""))) {
        if (!e.is_directory()) continue;
        if (expected.size() == 16) break;
        expected.push_back("D:\\" + e.path().filename().string() + "\\adware.exe");
    }
    const auto found = f.scanner().scan_drive_paths({"D:\\"});
    std::vector<std::string> got;
    for (const auto& t : found) got.push_back(t.location);
    EXPECT_EQ(got, expected);
}

TEST(DrivePaths, NumberingRunsAcrossKindsAndDrives) {
    DriveFixture f;
    write_file(f.on_c("C:\\autorun.inf"), "open=x.exe");
    write_file(f.d("windowad.exe"), "x");
    write_file(f.d("pop.cmd"), "x");
    const auto found = f.scanner().scan_drive_paths({"C:\\", "E:\\", "D:\\"});
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].item_id, "drive_autorun_1");
    EXPECT_EQ(found[1].item_id == "drive_file_2" || found[1].item_id == "drive_script_2", true);
    EXPECT_EQ(found[2].item_id == "drive_file_3" || found[2].item_id == "drive_script_3", true);
    EXPECT_EQ(found[1].reason.rfind("[D:\\] ", 0), 0u);
    // E: does not exist: no start line for it.
    EXPECT_EQ(f.logs(), (std::vector<std::string>{"💾 [C:\\] 드라이브 수색 중...", "💾 [D:\\] 드라이브 수색 중..."}));
}

TEST(DrivePaths, EmptySelectionReturnsAtOnce) {
    DriveFixture f;
    write_file(f.d("adware.exe"), "x");
    EXPECT_TRUE(f.scanner().scan_drive_paths({}).empty());
    EXPECT_TRUE(f.logs().empty());
}

TEST(DrivePaths, SignatureNamesAreUsedAsStored) {
    DriveFixture f;
    write_file(f.on_c("C:\\App\\signatures.json"), R"({"suspicious_process_names": ["Evil.exe", "tracker"]})");
    write_file(f.d("evil.exe"), "x");
    write_file(f.d("my-tracker.dll"), "x");
    write_file(f.d("adware.exe"), "x");  // no longer listed
    const auto found = f.scanner().scan_drive_paths({"D:\\"});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "의심 바이너리: my-tracker.dll");
}

// The name list is matched as substrings: an empty or blank entry would
// mark every file on the drive as a threat (and a purge would remove it).
TEST(DrivePaths, BlankNameEntriesMatchNothing) {
    for (const char* names : {R"([""])", R"([" "])", R"(["", "pophelper.exe"])"}) {
        SCOPED_TRACE(names);
        DriveFixture f;
        write_file(f.on_c("C:\\App\\signatures.json"), std::string(R"({"suspicious_process_names": )") + names + "}");
        write_file(f.d("Tools/notes.txt"), "x");
        write_file(f.d("Tools/PopHelper.exe"), "x");
        std::vector<std::string> found;
        for (const auto& t : f.scanner().scan_drive_paths({"D:\\"})) found.push_back(t.location);
        const bool listed = std::string(names).find("pophelper") != std::string::npos;
        EXPECT_EQ(found, listed ? std::vector<std::string>{"D:\\Tools\\PopHelper.exe"} : std::vector<std::string>{});
    }
}
