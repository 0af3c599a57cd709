// Scheduled tasks, Run-key values and Startup folders.

#include "detectors/common.h"
#include "detectors/scripts.h"
#include "support/EngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace orvane;
using namespace orvane::testing;

namespace {

// PowerShell answers with the given JSON for the task listing only.
void serve_tasks(FakePlatform& fake, const Json& output) {
    fake.powershell = [output](const std::string& command) {
        if (command.find(scripts::kListScheduledTasks) == std::string::npos) return ProcessOutput{true, {}, 1, {}};
        return ProcessOutput{true, {}, 0, output.dump()};
    };
}

Json task(const std::string& name, const std::string& path, Json actions) {
    return Json{{"TaskName", name}, {"TaskPath", path}, {"State", "Ready"}, {"Actions", std::move(actions)}};
}

Json action(const std::string& exe, const std::string& args) { return Json{{"Execute", exe}, {"Arguments", args}}; }

const char* kBlank = "빈 창(about:blank) 강제 실행 스케줄러";
const char* kBrowserUrl = "웹 브라우저/광고 URL 자동 호출 작업";
const char* kIndirect = "간접 실행 도구(mshta/wscript/cmd 등)를 통한 광고 URL 호출 스케줄러";
const char* kHiddenPs = "숨겨진 스크립트 실행 스케줄러(PowerShell Hidden)";
const char* kTempPath = "AppData/Temp 임시 경로 실행 스케줄러";
const char* kTaskName = "의심스러운 스케줄러 작업 이름";

}  // namespace

TEST(ScheduledTasks, RulesInOrderWithTheirRisk) {
    struct Case {
        const char* name;
        const char* exe;
        const char* args;
        std::string reason;  // "" means no finding
        const char* risk;
    };
    const std::string sep = ", ";
    const Case cases[] = {
        {"Updater", "C:\\Windows\\System32\\mshta.exe", "https://ads.example/pop", kIndirect, "High"},
        {"Cleanup", "C:\\Windows\\System32\\cmd.exe", "/c C:\\Users\\kim\\Downloads\\x.bat", kIndirect, "High"},
        {"PopHelper", "C:\\Tools\\tool.exe", "", kTaskName, "Medium"},
        {"Google PopHelper", "C:\\Tools\\tool.exe", "", "", ""},
        {"Viewer", "C:\\Program Files\\Google\\Chrome\\chrome.exe", "--start-maximized", kBrowserUrl, "High"},
        {"Viewer", "C:\\Program Files\\x\\chrome.exe", "about:blank", std::string(kBlank) + sep + kBrowserUrl, "High"},
        {"Viewer", "about:blank", "", kBlank, "High"},
        {"Ps", "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe", "-W Hidden -File x.ps1", kHiddenPs,
         "High"},
        // Rule 4 needs only the first half of rule 3; both may match.
        {"Ps", "powershell.exe", "-enc aGVsbG8= https://x", std::string(kIndirect) + sep + kHiddenPs, "High"},
        {"Ps", "pwsh.exe", "-w hidden", "", ""},
        {"Sync", "C:\\Users\\kim\\AppData\\Local\\Sync\\sync.exe", "", kTempPath, "High"},
        {"Sync", "C:\\ProgramData\\Sync\\sync.exe", "", kTempPath, "High"},
        {"OneDrive Sync", "C:\\Users\\kim\\AppData\\Local\\Microsoft\\OneDrive\\x.exe", "", "", ""},
        {"Sync", "C:\\Users\\kim\\AppData\\Local\\Discord\\update.exe", "", "", ""},
        {"Search Banner", "C:\\Users\\kim\\AppData\\Local\\Temp\\ad.exe", "", std::string(kTempPath) + sep + kTaskName,
         "High"},
        {"Plain", "C:\\Program Files\\App\\app.exe", "--quiet", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.exe + " " + c.args);
        EngineFixture f;
        serve_tasks(*f.fake, Json::array({task(c.name, "\\", action(c.exe, c.args))}));
        const auto found = f.scanner().scan_scheduled_tasks();
        if (c.reason.empty()) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].reason, c.reason);
        EXPECT_EQ(found[0].risk_level, c.risk);
    }
}

TEST(ScheduledTasks, FindingFieldsAndNumbering) {
    EngineFixture f;
    serve_tasks(
        *f.fake,
        Json::array({task("Plain", "\\", action("C:\\App\\a.exe", "")),
                     task("AdPop", "\\Vendor\\",
                          Json::array({action("C:\\Windows\\mshta.exe", "HTTPS://X"), action("C:\\Temp\\b.exe", "")})),
                     task("Root", "\\", action("cmd.exe", "/c start https://y"))}));
    const auto found = f.scanner().scan_scheduled_tasks();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].item_id, "task_1");
    EXPECT_EQ(found[1].item_id, "task_2");
    EXPECT_EQ(found[2].item_id, "task_3");
    EXPECT_EQ(found[0].name, "작업 스케줄러: AdPop");
    EXPECT_EQ(found[1].name, found[0].name);
    EXPECT_EQ(found[0].location, "\\Vendor\\AdPop");
    EXPECT_EQ(found[1].location, "\\Vendor\\AdPop");
    EXPECT_EQ(found[0].command, "c:\\windows\\mshta.exe https://x");
    EXPECT_EQ(found[1].command, "c:\\temp\\b.exe");
    EXPECT_EQ(found[0].category, "Scheduled Task");
    EXPECT_EQ(found[0].raw_data,
              (Json{{"task_name", "AdPop"}, {"task_path", "\\Vendor\\"}, {"full_name", "\\Vendor\\AdPop"}}));
    EXPECT_EQ(found[2].location, "\\Root");
}

TEST(ScheduledTasks, FullNameJoinsOnceAndCollapsesDoubledBackslashes) {
    const std::pair<Json, std::string> cases[] = {
        {Json("\\"), "\\T"},
        {Json("\\A\\B\\"), "\\A\\B\\T"},
        {Json("\\A"), "\\A\\T"},
        {Json("\\A/"), "\\A/T"},
        {Json(""), "T"},
        {Json(nullptr), "T"},
        {Json("\\\\\\A\\\\"), "\\\\A\\T"},  // one left-to-right pass: "\\\" becomes "\\"
    };
    for (const auto& [path, expected] : cases) {
        EngineFixture f;
        Json t = task("T", "", action("mshta.exe", "http://x"));
        t["TaskPath"] = path;
        serve_tasks(*f.fake, t);  // one object alone, as PowerShell prints it
        const auto found = f.scanner().scan_scheduled_tasks();
        ASSERT_EQ(found.size(), 1u) << path.dump();
        EXPECT_EQ(found[0].location, expected) << path.dump();
        EXPECT_EQ(found[0].raw_data["full_name"], expected);
    }
}

TEST(ScheduledTasks, OddShapesYieldNothingAndNoCrash) {
    const Json cases[] = {
        Json::array({task("AdPop", "\\", nullptr)}),
        Json::array({task("AdPop", "\\", Json::array())}),
        Json::array({Json{{"TaskName", "AdPop"}, {"TaskPath", "\\"}}}),
        // Empty actions of every JSON shape, and records that name no program:
        // the name "AdPop" alone must not become a finding with no command.
        Json::array({task("AdPop", "\\", Json::object())}),
        Json::array({task("AdPop", "\\", "")}),
        Json::array({task("AdPop", "\\", Json::array({Json::object(), "", 0, false, nullptr}))}),
        Json::array({task("AdPop", "\\", Json{{"Execute", ""}, {"Arguments", "about:blank"}})}),
        Json::array({task("AdPop", "\\", Json{{"Execute", nullptr}, {"Arguments", "x"}})}),
        Json::array({task("AdPop", "\\", Json{{"Arguments", "x"}})}),
        Json::array({"just text", 5, nullptr}),
        Json::array(),
        Json(42),
    };
    for (const auto& out : cases) {
        EngineFixture f;
        serve_tasks(*f.fake, out);
        EXPECT_TRUE(f.scanner().scan_scheduled_tasks().empty()) << out.dump();
    }
    EngineFixture f;  // PowerShell printed nothing at all
    f.fake->powershell = [](const std::string&) { return ProcessOutput{true, {}, 0, ""}; };
    EXPECT_TRUE(f.scanner().scan_scheduled_tasks().empty());
    EXPECT_EQ(f.fake->scripts().size(), 1u);
}

TEST(ScheduledTasks, SignatureListsAreUsedAsStored) {
    EngineFixture f;
    write_file(f.on_c("C:\\App\\signatures.json"),
               R"({"suspicious_task_keywords": ["Evil", "ticker"], "safe_vendors": ["Acme"]})");
    serve_tasks(*f.fake, Json::array({task("Evil Task", "\\", action("a.exe", "")),
                                      task("acme ticker", "\\", action("a.exe", ""))}));
    const auto found = f.scanner().scan_scheduled_tasks();
    ASSERT_EQ(found.size(), 1u);  // "Evil" has a capital and never matches; "Acme" neither
    EXPECT_EQ(found[0].name, "작업 스케줄러: acme ticker");
}

namespace {

const std::string kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char* kRegBlank = "시작 프로그램 레지스트리 내 about:blank 포함";
const char* kRegUrl = "부팅 시 광고 URL 자동 열기 레지스트리";
const char* kRegShell = "숨김 명령어 또는 명령 프롬프트 자동 시작";
const char* kRegTemp = "AppData/Temp 경로 실행 레지스트리";

}  // namespace

TEST(RunKeys, RulesInOrder) {
    struct Case {
        const char* name;
        const char* data;
        std::string reason;
    };
    const std::string sep = ", ";
    const Case cases[] = {
        {"Pop", "cmd.exe /c start https://ads.example", std::string(kRegUrl) + sep + kRegShell},
        {"Blank", "\"C:\\Program Files\\x\\chrome.exe\" about:blank", kRegBlank},
        {"Ps", "PowerShell -WindowStyle Hidden -File a.ps1", kRegShell},
        {"Tmp", "C:\\Users\\kim\\AppData\\Local\\Temp\\x.exe", kRegTemp},
        {"Tmp2", "%TEMP%\\x.exe", kRegTemp},
        {"PD", "C:\\ProgramData\\Thing\\thing.exe", ""},
        {"Spotify", "C:\\Users\\kim\\AppData\\Roaming\\Spotify\\Spotify.exe", ""},
        {"Discord", "C:\\Users\\kim\\AppData\\Local\\Updater\\u.exe", ""},  // the value name holds a vendor
        {"All", "about:blank http://x mshta hidden C:\\Temp\\a.exe",
         std::string(kRegBlank) + sep + kRegUrl + sep + kRegShell + sep + kRegTemp},
        {"Plain", "C:\\Program Files\\App\\app.exe", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        EngineFixture f;
        f.fake->registry["HKCU\\" + kRunKey] = {{c.name, kRegSz, c.data}};
        const auto found = f.scanner().scan_registry_run();
        if (c.reason.empty()) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].reason, c.reason);
        EXPECT_EQ(found[0].risk_level, "High");
        EXPECT_EQ(found[0].command, c.data);  // stored case kept
    }
}

TEST(RunKeys, FiveLocationsInOrderWithTheirPayload) {
    EngineFixture f;
    const std::string base = "Software\\Microsoft\\Windows\\CurrentVersion\\";
    f.fake->registry["HKCU\\" + base + "Policies\\Explorer\\Run"] = {{"E", kRegSz, "https://e"}};
    f.fake->registry["HKLM\\" + base + "RunOnce"] = {{"D", kRegSz, "https://d"}};
    f.fake->registry["HKLM\\" + base + "Run"] = {{"C", kRegSz, "https://c"}};
    f.fake->registry["HKCU\\" + base + "RunOnce"] = {{"B", kRegSz, "https://b"}};
    f.fake->registry["HKCU\\" + base + "Run"] = {{"", kRegSz, "https://default"}, {"A", kRegSz, "https://a"}};
    const auto found = f.scanner().scan_registry_run();
    ASSERT_EQ(found.size(), 6u);
    const std::vector<std::string> locations = {"HKCU\\Run\\",  "HKCU\\Run\\A",     "HKCU\\RunOnce\\B",
                                                "HKLM\\Run\\C", "HKLM\\RunOnce\\D", "HKCU\\Policies\\Run\\E"};
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].location, locations[i]);
        EXPECT_EQ(found[i].item_id, "reg_" + std::to_string(i + 1));
        EXPECT_EQ(found[i].category, "Registry Startup");
    }
    EXPECT_EQ(found[0].name, "레지스트리: ");
    EXPECT_EQ(found[3].raw_data, (Json{{"root_hkey", "HKLM"}, {"key_path", base + "Run"}, {"value_name", "C"}}));
    EXPECT_EQ(found[5].raw_data["key_path"], base + "Policies\\Explorer\\Run");
    EXPECT_TRUE(f.logs().empty());
}

TEST(RunKeys, NonTextValuesAreJudgedOnTheirRendering) {
    EngineFixture f;
    f.fake->registry["HKCU\\" + kRunKey] = {{"Multi", kRegMultiSz, "mshta https://x"}, {"Num", kRegDword, "1"}};
    const auto found = f.scanner().scan_registry_run();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "레지스트리: Multi");
}

namespace {

const char* kScript = "시작 폴더 내 스크립트 파일 상주";
const char* kScriptUrl = "광고 URL/about:blank 호출 스크립트";
const char* kLinkUrl = "시작 폴더 바로가기 내 광고 URL/about:blank 변조";
const std::string kUserStartup = "C:\\Users\\kim\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
const std::string kCommonStartup = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";

void prepare_startup(EngineFixture& f) {
    f.fake->env = {{"APPDATA", "C:\\Users\\kim\\AppData\\Roaming"}, {"ProgramData", "C:\\ProgramData"}};
    f.fake->registry["HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"] = {
        {"Startup", kRegExpandSz, "%APPDATA%\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"}};
    std::filesystem::create_directories(f.on_c(kUserStartup));
    std::filesystem::create_directories(f.on_c(kCommonStartup));
}

}  // namespace

TEST(StartupFolder, ScriptsAlwaysReportedWithTheContentRuleAdded) {
    struct Case {
        const char* file;
        std::string content;
        std::string reason;
    };
    const Case cases[] = {
        {"run.bat", "@echo off\r\nstart notepad", kScript},
        {"sub\\deeper\\run.cmd", "start HTTP://ads", std::string(kScript) + ", " + kScriptUrl},
        {"a.VBS", "CreateObject(\"WScript.Shell\").Run \"about:blank\"", std::string(kScript) + ", " + kScriptUrl},
        {"x.js", std::string("\xff\xfeh\x00t\x00t\x00p\x00", 10), kScript},  // UTF-16: bytes dropped, no "http"
        {"x.ps1", "ht\xfftp://", std::string(kScript) + ", " + kScriptUrl},  // the stray byte is dropped
        {".bat", "http://x", ""},                                            // no extension at all
        {"desktop.ini", "http://x", ""},
        {"tool.exe", "http://x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EngineFixture f;
        prepare_startup(f);
        const std::string path = kUserStartup + "\\" + c.file;
        write_file(f.on_c(path), c.content);
        const auto found = f.scanner().scan_startup_folder();
        if (c.reason.empty()) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].reason, c.reason);
        EXPECT_EQ(found[0].risk_level, "High");
        EXPECT_EQ(found[0].location, path);
        EXPECT_EQ(found[0].command, path);
        EXPECT_EQ(found[0].name, "시작 폴더: " + text::win_file_name(path));
        EXPECT_EQ(found[0].raw_data, (Json{{"file_path", path}}));
    }
}

// Content rules see the whole script however large: padding it past what a
// whole read allows must not take away the reason.
TEST(StartupFolder, PaddedScriptsKeepTheirContentReason) {
    const std::string padding(33u << 20, ' ');
    const struct {
        const char* name;
        std::string content;
        bool url_reason;
    } cases[] = {
        {"code before the padding", "start http://ads" + padding, true},
        {"code after the padding", padding + "start about:blank", true},
        {"the word split by a line end is not the word", padding + "htt\r\np://", false},
        {"padding only", padding, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineFixture f;
        prepare_startup(f);
        write_file(f.on_c(kUserStartup + "\\run.cmd"), c.content);
        const auto found = f.scanner().scan_startup_folder();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].reason, c.url_reason ? std::string(kScript) + ", " + kScriptUrl : std::string(kScript));
    }
}

TEST(StartupFolder, WalksFilesBeforeSubFoldersAndBothFolders) {
    EngineFixture f;
    prepare_startup(f);
    write_file(f.on_c(kUserStartup + "\\z\\inner.bat"), "");
    write_file(f.on_c(kUserStartup + "\\top.bat"), "");
    write_file(f.on_c(kCommonStartup + "\\common.cmd"), "");
    const auto found = f.scanner().scan_startup_folder();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].name, "시작 폴더: top.bat");
    EXPECT_EQ(found[1].name, "시작 폴더: inner.bat");
    EXPECT_EQ(found[2].name, "시작 폴더: common.cmd");
    EXPECT_EQ(found[2].item_id, "startup_3");
}

TEST(StartupFolder, ShortcutsAreQueriedOneByOneWithTheirPathQuoted) {
    EngineFixture f;
    prepare_startup(f);
    const std::string hostile = "it's \u2018quoted\u2019 $(calc); x.lnk";
    write_file(f.on_c(kUserStartup + "\\" + hostile), "L");
    write_file(f.on_c(kUserStartup + "\\plain.lnk"), "L");
    write_file(f.on_c(kUserStartup + "\\broken.lnk"), "L");
    f.fake->powershell = [](const std::string& command) {
        if (command.find("plain.lnk") != std::string::npos)
            return ProcessOutput{true, {}, 0, R"({"TargetPath": "C:\\Chrome\\chrome.exe", "Arguments": ""})"};
        if (command.find("broken.lnk") != std::string::npos) return ProcessOutput{true, {}, 1, ""};
        return ProcessOutput{
            true, {}, 0, R"({"TargetPath": "C:\\Chrome\\Chrome.exe", "Arguments": " --Start HTTPS://Ads.Example "})"};
    };
    const auto found = f.scanner().scan_startup_folder();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].reason, kLinkUrl);
    EXPECT_EQ(found[0].command, "c:\\chrome\\chrome.exe  --start https://ads.example");
    EXPECT_EQ(found[0].name, "시작 폴더: " + hostile);

    const auto scripts_sent = f.fake->scripts();
    ASSERT_EQ(scripts_sent.size(), 3u);
    const std::string quoted = "'" + kUserStartup + "\\it''s \u2018\u2018quoted\u2019\u2019 $(calc); x.lnk'";
    bool seen = false;
    for (const auto& s : scripts_sent) seen = seen || s.find(quoted) != std::string::npos;
    EXPECT_TRUE(seen) << "no script carried the doubled literal " << quoted;
}

// A shortcut whose name holds a backslash can only have been written by another
// system: Windows refuses such names and its shell cannot start the file, so
// it is no start-up item. Its name must never stand for the path of another
// file either, or a purge would clear the arguments of a shortcut that the
// user never saw reported.
TEST(StartupFolder, ShortcutNamesHoldingABackslashAreNoWindowsShortcuts) {
#ifdef _WIN32
    GTEST_SKIP() << "a Windows file system cannot hold such a name";
#else
    struct Case {
        const char* shape;
        bool real_folder;  // a folder "evil" holding "x.lnk", the path the odd name spells
    };
    for (const Case c : {Case{"odd name alone", false}, Case{"odd name beside the folder it spells", true}}) {
        SCOPED_TRACE(c.shape);
        EngineFixture f;
        prepare_startup(f);
        write_file(f.on_c(kUserStartup) / "evil\\x.lnk", "L");
        if (c.real_folder) write_file(f.on_c(kUserStartup + "\\evil\\x.lnk"), "L");
        f.fake->powershell = [](const std::string&) {
            return ProcessOutput{true, {}, 0, R"({"TargetPath": "C:\\w.exe", "Arguments": "https://ads.example"})"};
        };
        const auto found = f.scanner().scan_startup_folder();
        const std::size_t real = c.real_folder ? 1 : 0;
        EXPECT_EQ(f.fake->scripts().size(), real);  // the real file queried once, the odd name never
        ASSERT_EQ(found.size(), real);
        if (real) {
            EXPECT_EQ(found[0].location, kUserStartup + "\\evil\\x.lnk");
        }
    }
#endif
}

TEST(StartupFolder, MissingFoldersAreSkippedSilently) {
    EngineFixture f;
    EXPECT_TRUE(f.scanner().scan_startup_folder().empty());
    EXPECT_TRUE(f.logs().empty());
}

TEST(DetectorText, ExtensionRule) {
    const std::pair<const char*, const char*> cases[] = {{"a.BAT", ".bat"},   {".bat", ""},  {"..bat", ""},
                                                         {"a.b.lnk", ".lnk"}, {"noext", ""}, {"a.", "."}};
    for (const auto& [name, ext] : cases) EXPECT_EQ(detect::extension_of(name), ext) << name;
}

// Every signature list is matched as substrings, so an empty or blank entry
// would match every text: in safe_vendors it would exempt every Run value
// and task (a document with [""] cut findings), in a keyword list it would
// flag everything. Such entries are passed over; the real ones still work.
TEST(SignatureLists, BlankEntriesMatchNothing) {
    struct Case {
        const char* signatures;
        std::vector<std::string> run_found;   // value names
        std::vector<std::string> task_found;  // task names
    };
    const Case cases[] = {
        {R"({})", {"Tmp"}, {"AdPop"}},
        {R"({"safe_vendors": [""]})", {"Tmp", "Spotify"}, {"AdPop"}},
        {R"({"safe_vendors": [" ", "\t\n"]})", {"Tmp", "Spotify"}, {"AdPop"}},
        {R"({"safe_vendors": ["", "spotify"]})", {"Tmp"}, {"AdPop"}},
        {R"({"suspicious_task_keywords": [""], "safe_vendors": ["spotify"]})", {"Tmp"}, {"AdPop"}},
        {R"({"suspicious_task_keywords": ["", "plain"], "safe_vendors": ["spotify"]})", {"Tmp"}, {"AdPop", "Plain"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signatures);
        EngineFixture f;
        write_file(f.on_c("C:\\App\\signatures.json"), c.signatures);
        f.fake->registry["HKCU\\" + kRunKey] = {
            {"Tmp", kRegSz, "C:\\Users\\kim\\AppData\\Local\\Temp\\x.exe"},
            {"Spotify", kRegSz, "C:\\Users\\kim\\AppData\\Roaming\\Spotify\\Spotify.exe"},
            {"Tool", kRegSz, "C:\\Program Files\\Tool\\tool.exe"},
        };
        serve_tasks(*f.fake,
                    Json::array({task("AdPop", "\\", action("C:\\Users\\kim\\AppData\\Local\\Temp\\a.exe", "")),
                                 task("Plain", "\\", action("C:\\Program Files\\Tool\\tool.exe", ""))}));
        std::vector<std::string> run_found, task_found;
        for (const auto& t : f.scanner().scan_registry_run()) run_found.push_back(t.raw_data.at("value_name"));
        for (const auto& t : f.scanner().scan_scheduled_tasks())
            task_found.push_back(t.name.substr(t.name.rfind(' ') + 1));
        std::sort(run_found.begin(), run_found.end(), std::greater<>());
        EXPECT_EQ(run_found, c.run_found);
        EXPECT_EQ(task_found, c.task_found);
    }
}
