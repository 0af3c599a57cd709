// Start pages, start-up pages and search engines: which addresses are
// findings, and a purge that removes value and MAC together (so the browser
// falls back to its default without resetting anything) and a restore that
// puts both back, every other byte of the profile's files as it was.

#include "detectors/BrowserFiles.h"
#include "detectors/StartSettings.h"
#include "detectors/StartSettingsEdit.h"
#include "support/EngineFixture.h"
#include "support/RunningBrowser.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace orvane;
using namespace orvane::testing;

namespace {

const std::string kUserData = "C:\\Users\\kim\\AppData\\Local\\Google\\Chrome\\User Data";
const std::string kProfile = kUserData + "\\Default";
const std::string kAdHome = "https://search.adnet.example/?sdid=42";
const std::string kAdSearch = "https://popup-find.example/q?s={searchTerms}";
const std::string kAdStart = "http://affiliate-deals.example/start";

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Json macs_for(const std::string& tag) {
    return {{"homepage", "H" + tag},
            {"homepage_encrypted_hash", "djEwH" + tag},
            {"homepage_is_newtabpage", "N" + tag},
            {"session", {{"restore_on_startup", "R" + tag}, {"startup_urls", "S" + tag}}},
            {"default_search_provider_data", {{"template_url_data", "T" + tag}}},
            {"browser", {{"show_home_button", "B" + tag}}}};
}

// A profile hijacked three ways, as the browser writes it: compact, the
// protected values with their MACs (and a newer build's encrypted hash), a
// MAC of an untouched preference beside them.
Json hijacked_profile() {
    return {{"browser", {{"show_home_button", true}}},
            {"homepage", kAdHome},
            {"homepage_is_newtabpage", false},
            {"session", {{"restore_on_startup", 4}, {"startup_urls", {"https://news.example/", kAdStart}}}},
            {"default_search_provider_data",
             {{"template_url_data", {{"keyword", "find"}, {"short_name", "Find"}, {"url", kAdSearch}, {"id", "7"}}}}},
            {"profile", {{"name", "사용자 1"}, {"exit_type", "Normal"}}},
            {"protection", {{"macs", macs_for("1")}, {"super_mac", "ABCDEF"}}}};
}

struct Profile : EngineFixture {
    Profile() { use_user_env(); }
    void write(const std::string& file, const std::string& text) { write_file(on_c(kProfile + "\\" + file), text); }
    std::string read(const std::string& file) { return read_all(on_c(kProfile + "\\" + file)); }
    Json doc(const std::string& file) { return text::parse_json_strict(read(file)); }
};

struct Seen {
    std::string setting, risk, address;
    bool selected;
    bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << s.setting << "/" << s.risk << "/" << s.address << "/" << s.selected;
}

std::vector<Seen> seen(const ThreatList& found) {
    std::vector<Seen> out;
    for (const auto& t : found) {
        EXPECT_EQ(t.category, category::kBrowserSetting);
        out.push_back({t.raw_data.value("setting", ""), t.risk_level, t.raw_data.value("address", ""), t.selected});
    }
    return out;
}

}  // namespace

TEST(StartRules, JudgesAnAddressByItsHost) {
    const auto rules = detect::StartRules::from(default_signatures());
    using V = detect::StartRules::Verdict;
    const std::vector<std::pair<std::string, V>> cases = {
        {kAdHome, V::ad},
        {"http://pop.deals.example/", V::ad},
        {"https://naver.com.search-deals.example/", V::ad},  // a look-alike is no sub-domain
        {"https://portal.example.net/", V::unknown},
        {"portal.example.net", V::unknown},  // the browser opens it over http
        {"file:///C:/Users/kim/start.html", V::unknown},
        {"javascript:alert(1)", V::unknown},
        {"https://www.google.com/", V::fine},
        {"https://www.google.co.kr/search?q={searchTerms}", V::fine},
        {"https://search.naver.com/search.naver?query={searchTerms}", V::fine},
        {"www.daum.net", V::fine},
        {"https://zum.com/", V::fine},
        {"https://www.ecosia.org/search?q={searchTerms}", V::fine},
        {"https://yandex.ru/", V::fine},
        {"{google:baseURL}search?q={searchTerms}", V::fine},
        {"chrome://newtab/", V::fine},
        {"about:blank", V::fine},
        {"", V::fine},
    };
    for (const auto& [address, want] : cases) EXPECT_EQ(rules.judge(address), want) << address;
    // The signature update extends the list of portals.
    Json sig = default_signatures();
    sig["search_portal_hosts"].push_back("portal.example.net");
    EXPECT_EQ(detect::StartRules::from(sig).judge("https://portal.example.net/"), V::fine);
}

TEST(StartSettingsScan, ReportsWhatTheProfileOpensAndSearchesWith) {
    struct Case {
        const char* what;
        std::string prefs;
        std::vector<Seen> want;
    };
    const std::string portal = "https://portal.example.net/";
    const std::vector<Case> cases = {
        {"ad start page", R"({"homepage":")" + kAdHome + R"("})", {{"homepage", risk::kHigh, kAdHome, true}}},
        {"unknown portal", R"({"homepage":")" + portal + R"("})", {{"homepage", risk::kMedium, portal, false}}},
        {"google", R"({"homepage":"https://www.google.com/","homepage_is_newtabpage":false})", {}},
        {"naver", R"({"homepage":"https://www.naver.com/"})", {}},
        {"start-up pages opened",
         R"({"session":{"restore_on_startup":4,"startup_urls":["https://www.naver.com/",")" + kAdStart + R"("]}})",
         {{"startup_urls", risk::kHigh, kAdStart, true}}},
        {"start-up pages not opened (last session)",
         R"({"session":{"restore_on_startup":1,"startup_urls":[")" + kAdStart + R"("]}})",
         {}},
        {"search engine",
         R"({"default_search_provider_data":{"template_url_data":{"keyword":"f","url":")" + kAdSearch + R"("}}})",
         {{"search_provider", risk::kHigh, kAdSearch, true}}},
        {"the browser's own engine",
         R"({"default_search_provider_data":{"template_url_data":{"url":"{google:baseURL}search?q={searchTerms}"}}})",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Profile f;
        f.write("Preferences", c.prefs);
        EXPECT_EQ(seen(f.scanner().scan_browser_settings()), c.want);
    }
}

// Windows builds keep the protected values in Secure Preferences: they are
// read there, and the finding names that file.
TEST(StartSettingsScan, ReadsTheProtectedValuesFromSecurePreferences) {
    Profile f;
    f.write("Preferences", R"({"homepage":"https://www.google.com/"})");
    f.write("Secure Preferences", Json{{"homepage", kAdHome}}.dump());
    const auto found = f.scanner().scan_browser_settings();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].location, kProfile + "\\Secure Preferences");
    EXPECT_EQ(found[0].raw_data["address"], kAdHome);
}

TEST(StartSettingsScan, AnExtensionsOverrideIsTiedToTheExtension) {
    Profile f;
    f.write("Preferences", "{}");
    const std::string id = "aaaabbbbccccddddeeeeffffgggghhhh";
    const Json manifest = {{"name", "Quick Search"},
                           {"version", "1.0"},
                           {"chrome_settings_overrides",
                            {{"homepage", "https://www.naver.com/"},
                             {"search_provider", {{"name", "QS"}, {"keyword", "qs"}, {"search_url", kAdSearch}}}}}};
    f.write("Extensions\\" + id + "\\1.0_0\\manifest.json", manifest.dump());
    f.write("Extensions\\ok\\2.0_0\\manifest.json",
            R"({"name":"Portal","chrome_settings_overrides":{"homepage":"https://www.daum.net/"}})");
    const auto found = f.scanner().scan_browser_settings();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].risk_level, risk::kHigh);
    EXPECT_EQ(found[0].raw_data["ext_id"], id);
    EXPECT_EQ(found[0].raw_data["ext_name"], "Quick Search");
    EXPECT_TRUE(detect::is_extension_override(found[0]));
    EXPECT_NE(found[0].name.find("Quick Search"), std::string::npos);

    // Its purge is the extension's: record and folder go, and come back.
    f.write("Preferences", Json{{"extensions", {{"settings", {{id, {{"state", 1}}}}}}}}.dump());
    const std::string before = f.read("Preferences");
    const PurgeOutcome out = f.scanner().purge(found);
    ASSERT_EQ(out.items.size(), 1u);
    EXPECT_EQ(out.items[0].status, purge_status::kRemoved) << ::testing::PrintToString(out.lines);
    EXPECT_FALSE(std::filesystem::exists(f.on_c(kProfile + "\\Extensions\\" + id)));
    EXPECT_FALSE(f.doc("Preferences")["extensions"]["settings"].contains(id));
    EXPECT_TRUE(f.scanner().scan_browser_settings().empty());
    const auto restored = f.scanner().restore_items(out.restore_point_path);
    EXPECT_EQ(restored.restored, 1) << ::testing::PrintToString(restored.lines);
    EXPECT_EQ(f.read("Preferences"), before);
    EXPECT_EQ(f.scanner().scan_browser_settings().size(), 1u);
}

// Hostile files end the profile's scan with a line that says why, never
// the whole step.
TEST(StartSettingsScan, PassesOverGarbageAndOversizedFilesSayingWhy) {
    Profile f;
    f.write("Preferences", "{\"homepage\": \"" + kAdHome + "\", ");
    EXPECT_TRUE(f.scanner().scan_browser_settings().empty());
    const auto told = [&](const std::string& what) {
        const auto logs = f.logs();
        return std::any_of(logs.begin(), logs.end(), [&](const std::string& l) {
            return l.find(what) != std::string::npos && l.find("Preferences") != std::string::npos;
        });
    };
    EXPECT_TRUE(told("건너뜀"));
    f.write("Preferences", "[\"" + kAdHome + "\"]");
    EXPECT_TRUE(f.scanner().scan_browser_settings().empty());
    {
        std::ofstream out(f.on_c(kProfile + "\\Preferences"), std::ios::binary | std::ios::trunc);
        out << "{\"homepage\":\"" << kAdHome << "\"}";
    }
    std::filesystem::resize_file(f.on_c(kProfile + "\\Preferences"), 40ull << 20);  // sparse
    f.clear_logs();
    EXPECT_TRUE(f.scanner().scan_browser_settings().empty());
    EXPECT_TRUE(told("너무 커서"));
    // Deeply nested: refused by the parser's bounds, not by the stack.
    f.write("Preferences", std::string(100000, '[') + std::string(100000, ']'));
    EXPECT_TRUE(f.scanner().scan_browser_settings().empty());
}

// The purge takes value, MAC and encrypted hash of each finding from the
// file that holds them and nothing else; the restore gives the browser's
// files back byte for byte.
TEST(StartSettingsPurge, RemovesValueAndMacAndTheRestorePutsBothBack) {
    for (const bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "Windows layout (Secure Preferences)" : "one file");
        Profile f;
        Json prefs = hijacked_profile();
        if (secure) {
            // The protected values and their MACs live in Secure Preferences.
            Json sec = {{"protection", prefs["protection"]}};
            for (const char* k : {"homepage", "homepage_is_newtabpage", "session", "default_search_provider_data"}) {
                sec[k] = prefs[k];
                prefs.erase(k);
            }
            prefs["protection"] = {{"macs", {{"browser", {{"show_home_button", "B2"}}}}}};
            f.write("Secure Preferences", sec.dump());
        }
        f.write("Preferences", prefs.dump());
        const std::string prefs_before = f.read("Preferences");
        const std::string secure_before = secure ? f.read("Secure Preferences") : std::string();
        const std::string file = secure ? "Secure Preferences" : "Preferences";

        const auto found = f.scanner().scan_browser_settings();
        ASSERT_EQ(seen(found), (std::vector<Seen>{{"homepage", risk::kHigh, kAdHome, true},
                                                  {"startup_urls", risk::kHigh, kAdStart, true},
                                                  {"search_provider", risk::kHigh, kAdSearch, true}}));
        const PurgeOutcome out = f.scanner().purge(found);
        for (const auto& r : out.items)
            EXPECT_EQ(r.status, purge_status::kRemoved) << ::testing::PrintToString(out.lines);

        Json expected = text::parse_json_strict(secure ? secure_before : prefs_before);
        expected.erase("homepage");
        expected.erase("homepage_is_newtabpage");
        expected["default_search_provider_data"].erase("template_url_data");
        expected["session"] = Json::object();
        Json& macs = expected["protection"]["macs"];
        for (const char* k : {"homepage", "homepage_encrypted_hash", "homepage_is_newtabpage"}) macs.erase(k);
        macs["session"] = Json::object();
        macs["default_search_provider_data"] = Json::object();
        EXPECT_EQ(f.doc(file), expected);
        if (secure) {
            EXPECT_EQ(f.read("Preferences"), prefs_before);  // nothing of it was touched
        }
        EXPECT_TRUE(f.scanner().scan_browser_settings().empty());
        // A second purge finds nothing left to do.
        for (const auto& r : f.scanner().purge(found).items) EXPECT_EQ(r.status, purge_status::kAlreadyGone);

        const auto restored = f.scanner().restore_items(out.restore_point_path);
        EXPECT_EQ(restored.restored, 3) << ::testing::PrintToString(restored.lines);
        EXPECT_EQ(f.read("Preferences"), prefs_before);
        if (secure) {
            EXPECT_EQ(f.read("Secure Preferences"), secure_before);
        }
    }
}

// A browser drops an object that became empty when it writes the file
// again; the restore makes it again to put the value and its MAC in.
TEST(StartSettingsPurge, TheRestoreMakesAgainWhatTheBrowserDropped) {
    Profile f;
    f.write("Preferences", Json{{"default_search_provider_data",
                                 {{"template_url_data", {{"short_name", "Find"}, {"url", kAdSearch}}}}},
                                {"protection", {{"macs", macs_for("1")}}}}
                               .dump());
    const auto found = f.scanner().scan_browser_settings();
    ASSERT_EQ(found.size(), 1u);
    const PurgeOutcome out = f.scanner().purge(found);
    ASSERT_EQ(out.items[0].status, purge_status::kRemoved) << ::testing::PrintToString(out.lines);
    Json rewritten = f.doc("Preferences");
    rewritten.erase("default_search_provider_data");
    // ...and keeps a MAC of the value's absence, which gives way to the saved one.
    rewritten["protection"]["macs"]["default_search_provider_data"] = {{"template_url_data", "MAC-OF-NOTHING"}};
    f.write("Preferences", rewritten.dump(3));
    const auto restored = f.scanner().restore_items(out.restore_point_path);
    EXPECT_EQ(restored.restored, 1) << ::testing::PrintToString(restored.lines);
    const Json back = f.doc("Preferences");
    EXPECT_EQ(back["default_search_provider_data"]["template_url_data"]["url"], kAdSearch);
    EXPECT_EQ(back["protection"]["macs"]["default_search_provider_data"]["template_url_data"], "T1");
    // Restoring again never replaces what is there now.
    EXPECT_EQ(f.scanner().restore_items(out.restore_point_path).restored, 0);
}

// Read again before anything changes: what the user chose since the scan
// stays, and so does everything while the browser holds the profile.
TEST(StartSettingsPurge, LeavesWhatChangedSinceTheScanAndARunningBrowsersProfile) {
    Profile f;
    f.write("Preferences", hijacked_profile().dump());
    const auto found = f.scanner().scan_browser_settings();
    ASSERT_EQ(found.size(), 3u);
    Json changed = hijacked_profile();
    changed["homepage"] = "https://blog.example/";  // the user's own choice since
    f.write("Preferences", changed.dump());
    const std::string before = f.read("Preferences");
    const PurgeOutcome out = f.scanner().purge({found[0]});
    EXPECT_EQ(out.items[0].status, purge_status::kSkipped) << ::testing::PrintToString(out.lines);
    EXPECT_EQ(f.read("Preferences"), before);

    const RunningBrowser browser(f.on_c(kUserData));
    const PurgeOutcome running = f.scanner().purge({found[1], found[2]});
    for (const auto& r : running.items) EXPECT_EQ(r.status, purge_status::kSkipped) << r.line;
    EXPECT_EQ(f.read("Preferences"), before);
}

// A restore point is the user's file: it cannot make the restore write
// anywhere the purge never edits.
TEST(StartSettingsPurge, ARestorePointCannotNameOtherPlaces) {
    const std::string text = hijacked_profile().dump();
    const auto cut = detect::without_setting(text, "homepage");
    ASSERT_TRUE(cut);
    // homepage, its MAC and encrypted hash; homepage_is_newtabpage and its MAC.
    EXPECT_EQ(cut->removed.size(), 5u);
    EXPECT_EQ(*detect::with_setting(cut->edited, "homepage", cut->removed), text);
    Json elsewhere = cut->removed;
    elsewhere[0]["levels"] = {"profile"};
    EXPECT_THROW(detect::with_setting(cut->edited, "homepage", elsewhere), detect::PreferencesError);
    EXPECT_THROW(detect::with_setting(cut->edited, "extensions", cut->removed), detect::PreferencesError);
    EXPECT_THROW(detect::with_setting(cut->edited, "homepage", Json("x")), detect::PreferencesError);
    EXPECT_FALSE(detect::with_setting(text, "homepage", cut->removed));  // never over a value that is there
}

// The reverse trace: a pasted pop-up address finds the start page that
// opens it, selected for the purge even where the scan calls it unknown.
TEST(StartSettingsTrace, APastedAddressFindsTheStartPageThatOpensIt) {
    Profile f;
    f.write("Preferences", R"({"homepage":"https://news-portal.example/landing","session":{"restore_on_startup":4,)"
                           R"("startup_urls":["https://www.google.com/"]}})");
    const auto scanned = f.scanner().scan_browser_settings();
    ASSERT_EQ(scanned.size(), 1u);
    EXPECT_FALSE(scanned[0].selected);
    const auto traced = f.scanner().trace_and_diagnose_url("https://news-portal.example/landing/offer?id=7");
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_EQ(traced[0].category, category::kBrowserSetting);
    EXPECT_EQ(traced[0].raw_data["setting"], "homepage");
    EXPECT_TRUE(traced[0].selected);
    EXPECT_EQ(traced[0].name.rfind("[URL 역추적 적발] ", 0), 0u) << traced[0].name;
    EXPECT_TRUE(f.scanner().trace_and_diagnose_url("https://other.example/x").empty());
}
