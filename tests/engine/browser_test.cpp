// Extensions, notification permissions and browser shortcuts.

#include "detectors/ExtensionPolicies.h"
#include "detectors/scripts.h"
#include "support/EngineFixture.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::testing;

namespace {

// The fixture's LOCALAPPDATA value and the expected locations are both built from this one path,
// so the files on the fake disk and the strings the tests compare move together.
const std::string kLocal = "C:\\Users\\kim\\AppData\\Local";
const std::string kChromeDefault = kLocal + "\\Google\\Chrome\\User Data\\Default";
// The tests compare these three reasons as whole text. A finding that has several joins them with
// " / " in the order blank tab, ad window, eval, so both the wording and the order are fixed here.
const char* kBlankTab = "about:blank 강제 탭 생성 코드 감지";
const char* kAdWindow = "백그라운드 광고 창/URL 강제 호출 스크립트";
const char* kEval = "난독화된 외부 광고 실행 코드(eval)";

// Sets up one user with one Chrome profile on the fake disk. The variables it sets matter beyond
// Chrome: PUBLIC leads to the shared desktop and APPDATA to Quick Launch, which the shortcut tests
// further down rely on.
struct BrowserFixture : EngineFixture {
    BrowserFixture() {
        fake->env = {
            {"LOCALAPPDATA", kLocal}, {"APPDATA", "C:\\Users\\kim\\AppData\\Roaming"}, {"PUBLIC", "C:\\Users\\Public"}};
        // Only the profile folder is made, not its Extensions folder. The missing-folder test
        // depends on that: it first scans without the folder and then puts a plain file in its
        // place.
        std::filesystem::create_directories(on_c(kChromeDefault));
    }
    // Writes a file below the Chrome profile's Extensions folder.
    void ext_file(const std::string& rel, const std::string& content) {
        // rel starts with the extension id and then the version folder, as in
        // "abcdef\\1.0_0\\bg.js". A finding is made for the version folder, not for the single
        // file.
        write_file(on_c(kChromeDefault + "\\Extensions\\" + rel), content);
    }
};

}  // namespace

TEST(Extensions, ContentRules) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // relative to the version folder
        std::string reason;
    };
    // The ad-window rule wants a call and a second sign: window.open(x) alone gives nothing, but
    // beside display:none it is reported, and tabs.create counts together with the word affiliate.
    // Letter case plays no part, as ABOUT:BLANK and EVAL(UNESCAPE show.
    const Case cases[] = {
        {"blank tab", {{"bg.js", "chrome.tabs.create({url: 'ABOUT:BLANK'})"}}, kBlankTab},
        {"window.open with display style",
         {{"a.html", "<style>p{display:none}</style><script>window.open(x)"}},
         kAdWindow},
        {"window.open without address", {{"a.js", "window.open(x)"}}, ""},
        {"tabs.create with affiliate", {{"a.js", "chrome.tabs.create({url: affiliate})"}}, kAdWindow},
        {"eval atob", {{"lib/x.js", "eval(atob('Zm9v'))"}}, kEval},
        {"eval unescape", {{"x.html", "EVAL(UNESCAPE('%66'))"}}, kEval},
        {"other file types are not read", {{"x.json", "about:blank"}, {"x.css", "about:blank"}}, ""},
        {"same reason from two files counts once", {{"a.js", "about:blank"}, {"b.js", "about:blank"}}, kBlankTab},
        {"all three",
         {{"a.js", "about:blank window.open('https://x') eval(atob(y))"}},
         std::string(kBlankTab) + " / " + kAdWindow + " / " + kEval},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BrowserFixture f;
        // All files of a case go into one version folder, so however many of them match, the scan
        // gives a single finding whose reason gathers what was found.
        for (const auto& [rel, content] : c.files) f.ext_file("abcdef\\1.0_0\\" + rel, content);
        const auto found = f.scanner().scan_browser_extensions();
        if (c.reason.empty()) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].reason, c.reason);
        EXPECT_EQ(found[0].risk_level, "High");
    }
}

// A background script padded past any whole-read limit is judged like a
// small one: the rules search the whole file in chunks.
TEST(Extensions, PaddedScriptsKeepTheirReasons) {
    // 33u << 20 is 34,603,008 characters, or 33 MiB. In the second case window.open and the https
    // address lie that far apart, so what one chunk showed must still be known when a later one is
    // searched. The eval case needs the last, partly filled chunk to be searched too, and the
    // padding-only case shows that size alone is no reason here.
    const std::string padding(33u << 20, '\n');
    const struct {
        const char* name;
        std::string content;
        std::string reason;
    } cases[] = {
        {"code after the padding", padding + "chrome.tabs.create({url: 'about:blank'})", kBlankTab},
        {"parts of a rule on both sides", "window.open(u)" + padding + "var u = 'https://x';", kAdWindow},
        {"eval at the very end", padding + "eval(atob('Zm9v'))", kEval},
        {"padding only", padding, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BrowserFixture f;
        f.ext_file("abcdef\\1.0_0\\background.js", c.content);
        const auto found = f.scanner().scan_browser_extensions();
        if (c.reason.empty()) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].reason, c.reason);
    }
}

TEST(Extensions, OnlyTheFirstTwentyScriptsAreRead) {
    // Files come before sub-folders in the walk, so the script in the
    // sub-folder is collected after the twenty at the top.
    for (const bool blank_in_sub_folder : {true, false}) {
        SCOPED_TRACE(blank_in_sub_folder ? "21st script holds it" : "one of the first twenty holds it");
        BrowserFixture f;
        // f0.js to f18.js are nineteen files and top.js is the twentieth, which uses up the limit
        // exactly. late.js is then number twenty-one. With one file fewer here, late.js would be
        // read and the first round would report it.
        for (int i = 0; i < 19; ++i) f.ext_file("id\\1\\f" + std::to_string(i) + ".js", "var x = 1;");
        f.ext_file("id\\1\\top.js", blank_in_sub_folder ? "var y;" : "about:blank");
        f.ext_file("id\\1\\zz\\late.js", blank_in_sub_folder ? "about:blank" : "var z;");
        // The two rounds differ only in which file holds about:blank. The second one proves that
        // the empty result of the first comes from the limit and not from a folder that was never
        // scanned.
        EXPECT_EQ(f.scanner().scan_browser_extensions().size(), blank_in_sub_folder ? 0u : 1u);
    }
}

TEST(Extensions, NameFieldsAndVersions) {
    struct Case {
        const char* manifest;  // nullptr: no manifest
        const char* name;
    };
    // Whenever the manifest gives no usable name, the extension id stands in: no manifest, one
    // starting with a byte order mark, cut-off JSON, no name member, or an array at the top. A
    // __MSG_ placeholder is shown as written and not looked up in the extension's language files.
    const Case cases[] = {
        {nullptr, "abcdef"},
        {R"({"name": "Coupon Helper", "version": "1"})", "Coupon Helper"},
        {R"({"name": "__MSG_appName__"})", "__MSG_appName__"},
        {"\xEF\xBB\xBF{\"name\": \"With BOM\"}", "abcdef"},
        {R"({"name": )", "abcdef"},
        {R"({"version": "1"})", "abcdef"},
        {R"(["name"])", "abcdef"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BrowserFixture f;
        f.ext_file("abcdef\\2.1_0\\bg.js", "about:blank");
        if (c.manifest) f.ext_file("abcdef\\2.1_0\\manifest.json", c.manifest);
        const auto found = f.scanner().scan_browser_extensions();
        ASSERT_EQ(found.size(), 1u);
        // Two levels are kept apart: ext_root is the folder named by the id, while location and
        // ext_path point to the version folder below it.
        const std::string root = kChromeDefault + "\\Extensions\\abcdef";
        EXPECT_EQ(found[0].name, std::string("[Google Chrome] 확장 프로그램: ") + c.name);
        EXPECT_EQ(found[0].location, root + "\\2.1_0");
        EXPECT_EQ(found[0].command, "ID: abcdef (Google Chrome - Default)");
        EXPECT_EQ(found[0].category, "Browser Extension");
        // The whole object is compared, so a key added to or dropped from these findings fails the
        // test. Extensions outside the Extensions folder also carry user_data_dir, which must not
        // turn up here.
        EXPECT_EQ(found[0].raw_data, (Json{{"ext_path", root + "\\2.1_0"},
                                           {"ext_root", root},
                                           {"browser", "Google Chrome"},
                                           {"ext_name", c.name},
                                           {"profile_path", kChromeDefault},
                                           {"ext_id", "abcdef"}}));
    }
}

// Each version folder is judged by its own scripts: 1.0 and 2.0 are reported and 3.0 is not. The
// text file beside them holds about:blank but is no version folder, so it is never searched.
TEST(Extensions, EveryVersionFolderStandsAlone) {
    BrowserFixture f;
    f.ext_file("abc\\1.0\\a.js", "about:blank");
    f.ext_file("abc\\2.0\\a.js", "about:blank");
    f.ext_file("abc\\3.0\\a.js", "clean");
    f.ext_file("abc\\not-a-folder.txt", "about:blank");
    const auto found = f.scanner().scan_browser_extensions();
    ASSERT_EQ(found.size(), 2u);
    // Numbers are given to findings, not to folders looked at, so the ids run on without gaps for
    // versions that were passed over.
    EXPECT_EQ(found[0].item_id, "ext_1");
    EXPECT_EQ(found[1].item_id, "ext_2");
}

TEST(Extensions, MissingFolderIsSilentAndAnUnlistableOneIsLogged) {
    BrowserFixture f;
    EXPECT_TRUE(f.scanner().scan_browser_extensions().empty());
    EXPECT_TRUE(f.logs().empty());
    // A file at this path makes the folder exist by name but impossible to list. That is the
    // difference being tested: a profile without extensions is normal and stays quiet, while a
    // failed listing leaves one log line and still returns an empty result.
    write_file(f.on_c(kChromeDefault + "\\Extensions"), "a file where the folder should be");
    EXPECT_TRUE(f.scanner().scan_browser_extensions().empty());
    const auto logs = f.logs();
    ASSERT_EQ(logs.size(), 1u);
    // rfind with position 0 can only match at the very start, so this is a prefix test. The text
    // after the prefix is the error message, which is left open.
    EXPECT_EQ(logs[0].rfind("⚠️ [Google Chrome] 확장 프로그램 스캔 중 오류: ", 0), 0u) << logs[0];
}

namespace {

// Puts the given value at profile / content_settings / exceptions / notifications, the place the
// scan reads. The value is not checked, so a test can pass any shape of entry.
std::string preferences_with(const Json& notifications) {
    Json doc = {{"profile", {{"content_settings", {{"exceptions", {{"notifications", notifications}}}}}}}};
    return doc.dump();
}

// The number 1 in setting is what makes an entry count as allowed. The other members are there
// because a finding keeps the whole entry under permission, and the test below compares it in
// full.
Json allowed() {
    return Json{{"expiration", "0"}, {"last_modified", "13350000000000000"}, {"model", 0}, {"setting", 1}};
}

}  // namespace

TEST(Notifications, OnlyAllowedPatternsOutsideTheAllowList) {
    BrowserFixture f;
    Json n = Json::object();
    n["https://ads.example.com:443,*"] = allowed();
    n["https://[*.]google.com:443,*"] = allowed();
    n["https://m.NAVER.com,*"] = allowed();
    n["https://localhost:8080,*"] = allowed();
    n["http://localhost:8080,*"] = allowed();
    // None of these four entries counts as allowed: setting is 2, the entry is a bare number,
    // setting is missing, or it is the text "1" instead of the number. They are skipped without
    // ending the scan, since the entry after them is still found.
    n["https://blocked.example,*"] = Json{{"setting", 2}};
    n["https://weird.example,*"] = 1;
    n["https://nosetting.example,*"] = Json::object();
    n["https://text.example,*"] = Json{{"setting", "1"}};
    n["https://Push.Example.org,*"] = allowed();
    write_file(f.on_c(kChromeDefault + "\\Preferences"), preferences_with(n));

    const auto found = f.scanner().scan_browser_notifications();
    std::vector<std::string> patterns;
    for (const auto& t : found) patterns.push_back(t.raw_data["domain"]);
    EXPECT_EQ(patterns, (std::vector<std::string>{"https://ads.example.com:443,*", "http://localhost:8080,*",
                                                  "https://Push.Example.org,*"}));
    ASSERT_EQ(found.size(), 3u);
    // Ten entries were written, but the last one is number 3 because skipped entries use up no
    // number. The pattern also keeps its capitals in every field, although known hosts are matched
    // without regard to case.
    EXPECT_EQ(found[2].item_id, "notify_3");
    EXPECT_EQ(found[2].name, "[Google Chrome] 의심 웹 푸시 알림 허용: https://Push.Example.org,*");
    EXPECT_EQ(found[2].command, "허용된 도메인 패턴: https://Push.Example.org,*");
    EXPECT_EQ(found[2].location, kChromeDefault + "\\Preferences");
    EXPECT_EQ(found[2].risk_level, "Medium");
    EXPECT_EQ(found[2].reason,
              "사용자 의도와 무관하게 브라우저 백그라운드 팝업/광고를 트리거할 수 있는 알림 권한 허용");
    EXPECT_EQ(found[2].raw_data, (Json{{"pref_path", kChromeDefault + "\\Preferences"},
                                       {"domain", "https://Push.Example.org,*"},
                                       {"browser", "Google Chrome"},
                                       {"permission", allowed()}}));
}

TEST(Notifications, TheAllowListComparesHostsNotSubstrings) {
    struct Case {
        const char* pattern;
        bool reported;
    };
    // The host is taken from the first pattern, before the comma, and has to be a known name or
    // end in a dot and that name. mail.google.com passes; notgoogle.com lacks the dot, and
    // google.com.evil.example ends in another name. Text after an @, not before it, is the host,
    // and a port, a final dot or a leading [*.] does not get in the way. [*.]com is reported
    // because it covers far more than the known sites.
    const Case cases[] = {
        // The allowed parties, in the shapes Chromium writes.
        {"https://www.google.com:443,*", false},
        {"https://google.com,*", false},
        {"[*.]google.com,*", false},
        {"https://[*.]youtube.com:443,*", false},
        {"http://news.naver.com:80,*", false},
        {"https://mail.google.com:8443,*", false},
        {"https://GitHub.com.:443,*", false},
        {"https://localhost:8080,*", false},
        {"https://app.localhost,*", false},
        // Look-alikes that only contain an allowed name.
        {"https://google.com-push-alerts.example:443,*", true},
        {"https://www.youtube.com.win-prize.example:443,*", true},
        {"https://notgoogle.com:443,*", true},
        {"https://google.com.evil.example,*", true},
        {"[*.]com,*", true},
        {"https://example.com/google.com,*", true},
        {"https://google.com@ads.example:443,*", true},
        {"https://ads.example,https://google.com", true},
        {"https://localhost.ads.example:443,*", true},
        {"http://localhost:8080,*", true},
        // IDN: a look-alike written as itself or as punycode is another host.
        {"https://xn--ggle-55da.com:443,*", true},
        {"https://g\u043e\u043egle.com,*", true},
        {"https://\uad6c\uae00.com,*", true},
        // What no host name looks like is never allowed.
        {"*", true},
        {"https://*:443,*", true},
        {"https://google.com:port,*", true},
        {"https://google%2ecom,*", true},
        {"https://[::1]:443,*", true},
        {"file:///C:/google.com/x.html,*", true},
    };
    for (const auto& c : cases) {
        const std::string pattern = c.pattern;
        SCOPED_TRACE(pattern);
        BrowserFixture f;
        Json n = Json::object();
        n[pattern] = allowed();
        write_file(f.on_c(kChromeDefault + "\\Preferences"), preferences_with(n));
        const auto found = f.scanner().scan_browser_notifications();
        // Each pattern gets a profile of its own, so a count of one can only come from the pattern
        // named in the trace.
        EXPECT_EQ(found.size(), c.reported ? 1u : 0u);
    }
}

// Start pages, search addresses and install sources set by policy: a site
// is unknown unless its host is a known one or below it; pages of the
// browser itself are no site.
TEST(Policies, AddressesAreComparedByHost) {
    struct Case {
        const char* address;
        bool unknown;
    };
    const Case cases[] = {
        {"https://www.google.com/", false},
        {"https://www.google.co.kr/search?q={searchTerms}", false},
        {"HTTP://WWW.NAVER.COM", false},
        {"https://*.google.com/*", false},
        {"*://*.microsoft.com/*", false},
        {"www.bing.com/search?q=x", false},
        {"about:blank", false},
        {"chrome://newtab", false},
        {"edge://settings", false},
        {"file:///C:/start.html", false},
        {"", false},
        {"https://google.com-results.example/q={searchTerms}", true},
        {"https://www.google.com.deals.example/", true},
        {"http://start.ad-portal.example/?src=pop", true},
        {"pop-deals.example", true},
        {"https://xn--ggle-55da.com/", true},
        {"*://*/*", true},
        {"https://*/*", true},
        {"https://google.com@ads.example/", true},
        {"https://[::1]/", true},
    };
    // The check is called directly, without a fixture, since its answer depends on the address
    // alone.
    for (const auto& c : cases) EXPECT_EQ(detect::is_unknown_site(c.address), c.unknown) << c.address;
}

TEST(Notifications, OddFilesEndTheProfileSilently) {
    // Each text stops the reading at a different step: no valid JSON, a byte order mark in front,
    // an array where profile or notifications should be an object, no notifications member at all,
    // or an array at the top. The result is no finding and no log line.
    const std::string cases[] = {
        "not json",
        "\xEF\xBB\xBF{}",
        R"({"profile": []})",
        R"({"profile": {"content_settings": {"exceptions": {}}}})",
        R"({"profile": {"content_settings": {"exceptions": {"notifications": []}}}})",
        R"([1, 2])",
        "",
    };
    for (const auto& prefs : cases) {
        BrowserFixture f;
        write_file(f.on_c(kChromeDefault + "\\Preferences"), prefs);
        EXPECT_TRUE(f.scanner().scan_browser_notifications().empty()) << prefs;
        EXPECT_TRUE(f.logs().empty());
    }
}

// A settings file grown past any real one (here an allowed ad site padded
// with spaces) is a finding of its own rather than a clean profile; the
// purge leaves it untouched and says why.
TEST(Notifications, ASettingsFileTooLargeToJudgeIsAFindingThePurgeLeaves) {
    for (const char* file : {"Preferences", "Secure Preferences"}) {
        SCOPED_TRACE(file);
        BrowserFixture f;
        Json n = Json::object();
        n["https://ads.example.com:443,*"] = allowed();
        // Spaces after the last brace leave the JSON valid, and its one entry would be reported at
        // normal size. Only the length of 33 MiB keeps it from being read, so the finding must
        // come from the size.
        const std::string padded = preferences_with(n) + std::string(33u << 20, ' ');
        const std::string path = kChromeDefault + "\\" + file;
        write_file(f.on_c(path), padded);
        const auto found = f.scanner().scan_browser_notifications();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].location, path);
        EXPECT_EQ(found[0].risk_level, "Medium");
        // value() returns the given default when the key is missing, so a finding of the ordinary
        // kind fails the comparison here instead of raising an error.
        EXPECT_EQ(found[0].raw_data.value("too_large", false), true);
        EXPECT_NE(found[0].name.find(file), std::string::npos) << found[0].name;
        const PurgeOutcome outcome = f.scanner().purge(found);
        ASSERT_EQ(outcome.items.size(), 1u);
        // Skipped is the honest status, because nothing was written. The line still has to name 설정
        // 초기화, the settings reset, so the user learns what to do instead, and the last check
        // compares the file byte for byte.
        EXPECT_EQ(outcome.items[0].status, purge_status::kSkipped);
        EXPECT_NE(outcome.items[0].line.find("설정 초기화"), std::string::npos) << outcome.items[0].line;
        EXPECT_FALSE(outcome.changed_anything());
        EXPECT_EQ(read_file(f.on_c(path)), padded);
    }
}

namespace {

const std::string kDesktop = "C:\\Users\\kim\\Desktop";
const std::string kQuickLaunch = "C:\\Users\\kim\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch";

// Adds to the base fixture what is needed to find the desktop. The base constructor runs first and
// assigns the whole environment, so USERPROFILE has to be added after it, as happens here.
struct ShortcutFixture : BrowserFixture {
    ShortcutFixture() {
        fake->env["USERPROFILE"] = "C:\\Users\\kim";
        // The stored path holds %USERPROFILE% and becomes kDesktop only after expansion, which
        // needs the variable set just above.
        fake->registry["HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"] = {
            {"Desktop", kRegExpandSz, "%USERPROFILE%\\Desktop"}};
        std::filesystem::create_directories(on_c(kDesktop));
    }
    // Gives the same records to any script that is run, whatever shortcuts it asks about. The
    // records are copied into the callback, so the caller's value may go away.
    void answer(const Json& records) {
        fake->powershell = [records](const std::string&) { return ProcessOutput{true, {}, 0, records.dump()}; };
    }
};

// Target and arguments are Json rather than strings so that a case can pass null, the form in
// which a shortcut without them is reported.
Json link(const std::string& path, Json target, Json args) {
    return Json{{"Path", path}, {"TargetPath", std::move(target)}, {"Arguments", std::move(args)}};
}

}  // namespace

TEST(Shortcuts, NoShortcutsNoPowerShell) {
    ShortcutFixture f;
    write_file(f.on_c(kDesktop + "\\notes.txt"), "x");
    EXPECT_TRUE(f.scanner().scan_browser_shortcuts().empty());
    // The text file makes sure the desktop is not simply empty. Without a single .lnk file there
    // is nothing to resolve, so PowerShell must not be started at all.
    EXPECT_TRUE(f.fake->scripts().empty());
    EXPECT_TRUE(f.logs().empty());
}

TEST(Shortcuts, OneRunWithThePathsAsAQuotedAsciiJsonList) {
    ShortcutFixture f;
    write_file(f.on_c(kDesktop + "\\it's 크롬.lnk"), "L");
    // PowerShell also takes the curly marks U+2018 and U+2019 as single quotes, so written as they
    // are they would end the quoted list early. The capital .LNK checks that the ending is matched
    // in any case.
    write_file(f.on_c("C:\\Users\\Public\\Desktop\\Edge \u2018x\u2019.LNK"), "L");
    // This shortcut lies two folders below Quick Launch, so the search there has to go into
    // sub-folders.
    write_file(f.on_c(kQuickLaunch + "\\User Pinned\\TaskBar\\Chrome.lnk"), "L");
    f.answer(Json::array());
    f.scanner().scan_browser_shortcuts();
    const auto sent = f.fake->scripts();
    ASSERT_EQ(sent.size(), 1u);
    const std::string list =
        "'[\"C:\\\\Users\\\\kim\\\\Desktop\\\\it''s \\ud06c\\ub86c.lnk\", "
        "\"C:\\\\Users\\\\Public\\\\Desktop\\\\Edge \\u2018x\\u2019.LNK\", "
        "\"C:\\\\Users\\\\kim\\\\AppData\\\\Roaming\\\\Microsoft\\\\Internet Explorer\\\\Quick "
        "Launch\\\\User Pinned\\\\TaskBar\\\\Chrome.lnk\"]' | ConvertFrom-Json";
    EXPECT_NE(sent[0].find(list), std::string::npos) << sent[0];
}

TEST(Shortcuts, BrowserTestAndTheTwoExclusiveReasons) {
    struct Case {
        const char* path;
        Json target;
        Json args;
        const char* reason;  // nullptr: no finding
    };
    // A shortcut counts as a browser's by its target or by its own name: launcher.exe qualifies
    // only through "My Chrome.lnk", and Tool.lnk with tool.exe does not, in spite of its address.
    // The first case holds both about:blank and an https address but gets the about:blank reason
    // alone. Null target and arguments give no finding and must not raise an error.
    const Case cases[] = {
        {"C:\\D\\Chrome.lnk", "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
         "about:blank https://ads.example", "브라우저 바로가기 인자 내 about:blank 강제 주입"},
        {"C:\\D\\Edge.lnk", "C:\\Edge\\MSEDGE.EXE", "HTTPS://ads.example",
         "브라우저 바로가기 실행 시 특정 광고 사이트 자동 접속 변조"},
        {"C:\\D\\My Chrome.lnk", "C:\\Tools\\launcher.exe", "http://x",
         "브라우저 바로가기 실행 시 특정 광고 사이트 자동 접속 변조"},
        {"C:\\D\\Tool.lnk", "C:\\Tools\\tool.exe", "https://x", nullptr},
        {"C:\\D\\Whale.lnk", "C:\\Whale\\whale.exe", "--profile-directory=\"Profile 1\"", nullptr},
        {"C:\\D\\Brave.lnk", nullptr, nullptr, nullptr},
        {"C:\\D\\Chrome.lnk", "C:\\Chrome\\chrome.exe", "--load-extension=C:\\Users\\kim\\AppData\\Local\\DealFinder",
         "브라우저 바로가기에 명령줄 확장 프로그램(--load-extension) 로드 인자 주입"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ShortcutFixture f;
        // This file only gives the scan a reason to run PowerShell. What is judged is the path in
        // the answer, which is why location is compared with c.path and not with x.lnk.
        write_file(f.on_c(kDesktop + "\\x.lnk"), "L");
        f.answer(link(c.path, c.target, c.args));  // one record alone, as PowerShell prints it
        const auto found = f.scanner().scan_browser_shortcuts();
        if (!c.reason) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].reason, c.reason);
        EXPECT_EQ(found[0].risk_level, "High");
        EXPECT_EQ(found[0].location, c.path);
        EXPECT_EQ(found[0].raw_data, (Json{{"lnk_path", c.path}, {"target_path", c.target}, {"arguments", c.args}}));
    }
}

TEST(Shortcuts, FieldsAndNumbering) {
    ShortcutFixture f;
    write_file(f.on_c(kDesktop + "\\a.lnk"), "L");
    f.answer(Json::array({link("C:\\D\\Chrome.lnk", "C:\\Chrome\\Chrome.exe", " --X about:blank "),
                          Json{{"Path", "C:\\D\\whale.lnk"}, {"Arguments", "https://y"}}}));
    const auto found = f.scanner().scan_browser_shortcuts();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].item_id, "shortcut_1");
    EXPECT_EQ(found[0].name, "브라우저 바로가기 변조: Chrome.lnk");
    // The command is target, space and arguments, lower-cased and trimmed at the ends. The
    // arguments start with a space of their own, hence the two spaces in the middle, while the one
    // at the end is gone.
    EXPECT_EQ(found[0].command, "c:\\chrome\\chrome.exe  --x about:blank");
    EXPECT_EQ(found[0].category, "Browser Shortcut");
    EXPECT_EQ(found[1].item_id, "shortcut_2");
    // This record has no TargetPath. The file name whale.lnk alone marks it as a browser shortcut,
    // and trimming removes the space that would otherwise stand before the arguments. In raw_data
    // the missing target is kept as null.
    EXPECT_EQ(found[1].command, "https://y");
    EXPECT_TRUE(found[1].raw_data["target_path"].is_null());
}

namespace {

const std::string kDealFinder = kLocal + "\\DealFinder";

// The id is the key of the entry and has no tie to the folder's name. That is why findings for the
// DealFinder folder show "ID: dealid".
std::string with_extension_settings(const std::string& id, const std::string& path) {
    return Json{{"extensions", {{"settings", {{id, {{"path", path}, {"location", 8}, {"state", 1}}}}}}}}.dump();
}

}  // namespace

// Unpacked and --load-extension extensions are known only from the profile's
// preference files; they are found there and judged by the same rules.
TEST(Extensions, OutsideTheExtensionsFolderFromEitherPreferencesFile) {
    struct Case {
        const char* name;
        const char* file;  // below the profile
        std::string path;
        bool manifest;
        const char* script;
        bool reported;
    };
    // A folder reported here can be moved away whole by clean_threats, so accepting the user
    // profile, the browser's user-data folder or a folder below Windows would offer these for
    // quarantine. The dot-dot path leads back to DealFinder itself and is still refused: the steps
    // in the spelling are enough.
    const Case cases[] = {
        {"Preferences", "Preferences", kDealFinder, true, "about:blank", true},
        {"Secure Preferences", "Secure Preferences", kDealFinder, true, "about:blank", true},
        {"path written with other case and a final separator", "Preferences",
         "c:\\users\\KIM\\appdata\\local\\dealfinder\\", true, "about:blank", true},
        {"clean scripts", "Preferences", kDealFinder, true, "var x;", false},
        {"no manifest: no extension folder", "Preferences", kDealFinder, false, "about:blank", false},
        {"relative path: the folder scan's part", "Preferences", "dealid\\1.0", true, "about:blank", false},
        {"a whole user profile is never taken", "Preferences", "C:\\Users\\kim", true, "about:blank", false},
        {"the user-data folder holding the profile", "Preferences", kLocal + "\\Google\\Chrome\\User Data", true,
         "about:blank", false},
        {"dot-dot steps", "Preferences", kDealFinder + "\\..\\DealFinder", true, "about:blank", false},
        {"below Windows", "Preferences", "C:\\Windows\\DealFinder", true, "about:blank", false},
        {"a drive outside the scanned system", "Preferences", "D:\\DealFinder", true, "about:blank", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BrowserFixture f;
        // A relative path has no colon, so its files are put in DealFinder instead, where no
        // preference entry points. The D: case writes no extension files at all; only the
        // preferences name that folder.
        const std::string folder = c.path.find(':') == std::string::npos ? kDealFinder : c.path;
        if (folder.rfind("D:", 0) != 0) {
            if (c.manifest) write_file(f.on_c(folder + "\\manifest.json"), R"({"name": "Deal Finder"})");
            write_file(f.on_c(folder + "\\js\\bg.js"), c.script);
        }
        write_file(f.on_c(kChromeDefault + "\\" + c.file), with_extension_settings("dealid", c.path));
        const auto found = f.scanner().scan_browser_extensions();
        ASSERT_EQ(found.size(), c.reported ? 1u : 0u);
        if (!c.reported) continue;
        EXPECT_EQ(found[0].name, "[Google Chrome] 확장 프로그램: Deal Finder");
        EXPECT_EQ(found[0].command, "ID: dealid (Google Chrome - Default)");
        EXPECT_EQ(found[0].reason, kBlankTab);
        const std::string path = c.path.back() == '\\' ? c.path.substr(0, c.path.size() - 1) : c.path;
        EXPECT_EQ(found[0].location, path);
        // Outside the Extensions folder there is no version level, so ext_root is the extension's
        // folder itself. user_data_dir is recorded as well, since the path no longer shows which
        // browser data the entry belongs to.
        EXPECT_EQ(found[0].raw_data["ext_root"], path);
        EXPECT_EQ(found[0].raw_data["user_data_dir"], kLocal + "\\Google\\Chrome\\User Data");
    }
}

// A user's own folder named as an unpacked extension is judged by the
// scripts at its top, each searched whole: padding one hides nothing.
TEST(Extensions, APaddedScriptAtTheTopOfAUsersFolderIsStillJudged) {
    BrowserFixture f;
    const std::string documents = "C:\\Users\\kim\\Documents";
    write_file(f.on_c(documents + "\\manifest.json"), R"({"name": "Deal Finder"})");
    write_file(f.on_c(documents + "\\bg.js"), std::string(33u << 20, '\n') + "window.open('about:blank')");
    write_file(f.on_c(kChromeDefault + "\\Preferences"), with_extension_settings("dealid", documents));
    const auto found = f.scanner().scan_browser_extensions();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].location, documents);
    // The reason is searched, not compared whole, because the script calls window.open as well and
    // the test should not depend on what another rule adds.
    EXPECT_NE(found[0].reason.find(kBlankTab), std::string::npos) << found[0].reason;
}

TEST(Extensions, OneFolderNamedTwiceOrAlsoInstalledIsReportedOnce) {
    BrowserFixture f;
    write_file(f.on_c(kDealFinder + "\\manifest.json"), "{}");
    write_file(f.on_c(kDealFinder + "\\bg.js"), "about:blank");
    f.ext_file("store\\1.0\\bg.js", "about:blank");
    // Two folders are named five times: DealFinder under dealid and copy in Preferences and again
    // in Secure Preferences, and the store extension both by its place in Extensions and by a full
    // path in Preferences. Only the folder can serve as the key for dropping repeats, since dealid
    // and copy are different ids.
    Json prefs = Json::parse(with_extension_settings("dealid", kDealFinder));
    prefs["extensions"]["settings"]["copy"] = {{"path", kDealFinder}};
    prefs["extensions"]["settings"]["store"] = {{"path", kChromeDefault + "\\Extensions\\store\\1.0"}};
    write_file(f.on_c(kChromeDefault + "\\Preferences"), prefs.dump());
    write_file(f.on_c(kChromeDefault + "\\Secure Preferences"), with_extension_settings("dealid", kDealFinder));
    const auto found = f.scanner().scan_browser_extensions();
    ASSERT_EQ(found.size(), 2u);
    // Installed extensions first, numbered as they always were; the ones
    // known from the preference files after them.
    EXPECT_EQ(found[0].location, kChromeDefault + "\\Extensions\\store\\1.0");
    EXPECT_EQ(found[0].item_id, "ext_1");
    EXPECT_EQ(found[1].location, kDealFinder);
    EXPECT_EQ(found[1].item_id, "ext_2");
}

TEST(Extensions, AnOutsideFolderIsQuarantinedByItsPath) {
    BrowserFixture f;
    write_file(f.on_c(kDealFinder + "\\manifest.json"), "{}");
    write_file(f.on_c(kDealFinder + "\\bg.js"), "eval(atob('x'))");
    write_file(f.on_c(kChromeDefault + "\\Preferences"), with_extension_settings("dealid", kDealFinder));
    const auto found = f.scanner().scan_browser_extensions();
    ASSERT_EQ(found.size(), 1u);
    const auto [count, lines] = f.scanner().clean_threats(found);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(lines.size(), 2u);
    // The manifest holds no name, so the line ends in the id dealid and not in the folder's name.
    // Only the second of the two lines is compared here.
    EXPECT_EQ(lines[1],
              "[성공] [Google Chrome / Default] 악성 확장 프로그램 격리/비활성화 완료: [Google Chrome] 확장 프로그램: "
              "dealid");
    // The quarantine takes the folder as a whole, manifest included, from where the preferences
    // said it was.
    EXPECT_FALSE(std::filesystem::exists(f.on_c(kDealFinder)));
}

// --load-extension= brings an extension back at every start wherever the
// browser is started from: a Run value and a task are findings too.
TEST(CommandLineExtensions, RunValuesAndTasksThatLoadOne) {
    const std::string chrome = "\"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe\"";
    struct Case {
        const char* args;
        bool reported;
    };
    // The same arguments go through both scans, and both must agree on every case. A switch counts
    // only as a word of its own with one or two dashes in front, inside quotes or not, and with =
    // after it.
    const Case cases[] = {
        {"--Load-Extension=C:\\DealFinder", true},
        {"--profile-directory=Default --load-extension=\"D:\\x\",C:\\y", true},
        {"--profile-directory=Default", false},
        {"--load-extension", false},               // no folder given: loads nothing
        {"-load-extension=C:\\DealFinder", true},  // Chromium takes one dash as well
        {"\"-load-extension=C:\\Deal Finder\"", true},
        {"--no-load-extension=C:\\x", false},  // another switch that merely ends the same way
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EngineFixture f;
        f.fake->registry["HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"] = {
            {"Chrome", kRegSz, chrome + " " + c.args}};
        const Json task = {
            {"TaskName", "Chrome"}, {"TaskPath", "\\"}, {"Actions", {{"Execute", chrome}, {"Arguments", c.args}}}};
        // The task list is given only to the script that contains kListScheduledTasks. Any other
        // script gets a failed result without output, so it cannot take the task for its own
        // answer.
        f.fake->powershell = [task](const std::string& command) {
            if (command.find(scripts::kListScheduledTasks) == std::string::npos) return ProcessOutput{true, {}, 1, {}};
            return ProcessOutput{true, {}, 0, task.dump()};
        };
        const auto run = f.scanner().scan_registry_run();
        const auto tasks = f.scanner().scan_scheduled_tasks();
        ASSERT_EQ(run.size(), c.reported ? 1u : 0u);
        ASSERT_EQ(tasks.size(), c.reported ? 1u : 0u);
        if (!c.reported) continue;
        // The program lies in Program Files and the arguments hold no address, so no other rule
        // applies and the reason can be compared whole.
        EXPECT_EQ(run[0].reason, "시작 프로그램 레지스트리 내 명령줄 확장 프로그램(--load-extension) 로드");
        EXPECT_EQ(tasks[0].reason, "명령줄 확장 프로그램(--load-extension) 로드 스케줄러");
        EXPECT_EQ(tasks[0].risk_level, "High");
    }
}

// A reason added later goes after the ones a known finding always had, so a
// collector comparing reasons sees no change where nothing changed.
TEST(CommandLineExtensions, TheNewReasonComesAfterTheExistingOnes) {
    const std::string chrome = "\"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe\"";
    // Reasons are joined with ", " in a fixed order. In the second case about:blank gives the task
    // two older reasons, the blank window and the browser address, and the new one comes third.
    // The Run value there starts c.exe from Temp, so the switch is reported even when the program
    // is not named like a browser.
    const struct {
        std::string run_data;
        std::string task_args;
        const char* run_reason;
        const char* task_reason;
    } cases[] = {
        {chrome + " https://ad.example --load-extension=C:\\x", "https://ad.example --load-extension=C:\\x",
         "부팅 시 광고 URL 자동 열기 레지스트리, 시작 프로그램 레지스트리 내 명령줄 확장 프로그램(--load-extension) "
         "로드",
         "웹 브라우저/광고 URL 자동 호출 작업, 명령줄 확장 프로그램(--load-extension) 로드 스케줄러"},
        {"C:\\Users\\kim\\AppData\\Local\\Temp\\c.exe --load-extension=C:\\x", "about:blank --load-extension=C:\\x",
         "AppData/Temp 경로 실행 레지스트리, 시작 프로그램 레지스트리 내 명령줄 확장 프로그램(--load-extension) 로드",
         "빈 창(about:blank) 강제 실행 스케줄러, 웹 브라우저/광고 URL 자동 호출 작업, 명령줄 확장 "
         "프로그램(--load-extension) "
         "로드 스케줄러"},
    };
    for (const auto& c : cases) {
        EngineFixture f;
        f.fake->registry["HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"] = {{"Chrome", kRegSz, c.run_data}};
        const Json task = {
            {"TaskName", "Chrome"}, {"TaskPath", "\\"}, {"Actions", {{"Execute", chrome}, {"Arguments", c.task_args}}}};
        f.fake->powershell = [task](const std::string& command) {
            if (command.find(scripts::kListScheduledTasks) == std::string::npos) return ProcessOutput{true, {}, 1, {}};
            return ProcessOutput{true, {}, 0, task.dump()};
        };
        const auto run = f.scanner().scan_registry_run();
        const auto tasks = f.scanner().scan_scheduled_tasks();
        // Several reasons still make one finding for each Run value and each task.
        ASSERT_EQ(run.size(), 1u);
        ASSERT_EQ(tasks.size(), 1u);
        EXPECT_EQ(run[0].reason, c.run_reason);
        EXPECT_EQ(tasks[0].reason, c.task_reason);
    }
}
