#pragma once
// Browser policies and external-extension keys, as a table shared by the
// offline backend (real hives) and the Windows one (the real registry under
// Wine): each backend writes the table its own way, then the same scan,
// purge and restore run over it.

#include "AdwareScanner.h"
#include "RestorePoint.h"
#include "detectors/ExtensionPolicies.h"
#include "platform/RegistryData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace orvane::testing {

inline const std::string kFlaggedId = "aaaabbbbccccddddeeeeffffgggghhhh";
inline const std::string kChromePolicy = "Software\\Policies\\Google\\Chrome";
inline const std::string kEdgePolicy = "Software\\Policies\\Microsoft\\Edge";
inline const std::string kWhalePolicy = "Software\\Policies\\Naver\\Whale";

struct PolicyValueCase {
    RegRoot root;
    std::string key;
    std::string name;
    std::string data;
    std::string finding;  // the finding's name; "" when the value is no finding
    const char* risk = risk::kMedium;
    std::uint32_t type = kRegSz;  // REG_DWORD: `data` is the number
};

// The bytes a case's value holds in the registry.
inline std::string policy_value_bytes(const PolicyValueCase& c) {
    if (c.type != kRegDword) return registry_string_bytes(c.data);
    const auto n = static_cast<std::uint32_t>(std::stoul(c.data));
    return std::string{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                       static_cast<char>((n >> 16) & 0xFF), static_cast<char>(n >> 24)};
}

inline std::vector<PolicyValueCase> policy_value_cases() {
    const RegRoot lm = RegRoot::LocalMachine, cu = RegRoot::CurrentUser;
    const std::string chrome_force = kChromePolicy + "\\ExtensionInstallForcelist";
    const std::string edge_force = kEdgePolicy + "\\ExtensionInstallForcelist";
    return {
        // Forced extensions: a flagged one, one known good, one nobody knows.
        {lm, chrome_force, "1", kFlaggedId + ";https://clients2.google.com/service/update2/crx",
         "[Google Chrome] 확장 프로그램 강제 설치 정책: " + kFlaggedId, risk::kHigh},
        {lm, chrome_force, "2", "ghbmnnjooekpmoecnnnilnnbdlolhkhi;https://clients2.google.com/service/update2/crx", ""},
        {cu, edge_force, "1", " MMMMNNNNOOOOPPPPQQQQRRRRSSSSTTTT;https://crx.adnet.example/update ",
         "[Microsoft Edge] 정책으로 강제 설치되는 확장 프로그램: mmmmnnnnooooppppqqqqrrrrsssstttt"},
        // Start pages and search engines set by policy.
        {lm, kChromePolicy, "HomepageLocation", "http://start.ad-portal.example/?src=pop",
         "[Google Chrome] 정책으로 지정된 시작 페이지: http://start.ad-portal.example/?src=pop"},
        {cu, kWhalePolicy, "HomepageLocation", "https://www.naver.com/", ""},
        {cu, kEdgePolicy, "NewTabPageLocation", "about:blank", ""},
        {lm, kEdgePolicy, "DefaultSearchProviderSearchURL", "https://search.google.com-results.example/q={searchTerms}",
         "[Microsoft Edge] 정책으로 지정된 검색 엔진: https://search.google.com-results.example/q={searchTerms}"},
        {lm, kChromePolicy, "DefaultSearchProviderSearchURL", "https://www.google.co.kr/search?q={searchTerms}", ""},
        {cu, kChromePolicy, "defaultsearchprovidersuggesturl", "suggest.adnet.example/s?q={searchTerms}",
         "[Google Chrome] 정책으로 지정된 검색 엔진: suggest.adnet.example/s?q={searchTerms}"},
        {cu, kChromePolicy, "BookmarkBarEnabled", "https://not-an-address-policy.example/", ""},
        // A number is no address, whatever the value's name.
        {lm, kWhalePolicy, "HomepageLocation", "1", "", risk::kMedium, kRegDword},
        {cu, kChromePolicy + "\\RestoreOnStartupURLs", "1", "www.pop-deals.example",
         "[Google Chrome] 정책으로 지정된 시작 페이지: www.pop-deals.example"},
        {cu, kChromePolicy + "\\RestoreOnStartupURLs", "2", "chrome://newtab", ""},
        // Sites extensions may be installed from.
        {lm, kChromePolicy + "\\ExtensionInstallSources", "1", "https://*.google.com/*", ""},
        {lm, kChromePolicy + "\\ExtensionInstallSources", "2", "*://*/*",
         "[Google Chrome] 정책으로 허용된 확장 프로그램 설치 사이트: *://*/*"},
        {lm, kWhalePolicy + "\\ExtensionInstallSources", "1", "https://crx.naver.com-store.example/*",
         "[Naver Whale] 정책으로 허용된 확장 프로그램 설치 사이트: https://crx.naver.com-store.example/*"},
    };
}

struct ExternalKeyCase {
    RegRoot root;
    std::string key;
    std::vector<std::pair<std::string, std::string>> values;  // REG_SZ
    std::string finding;
};

inline std::vector<ExternalKeyCase> external_key_cases() {
    const RegRoot lm = RegRoot::LocalMachine, cu = RegRoot::CurrentUser;
    return {
        {lm,
         "Software\\Google\\Chrome\\Extensions\\" + kFlaggedId,
         {{"update_url", "https://clients2.google.com/service/update2/crx"}},
         "[Google Chrome] 확장 프로그램 외부 설치 키: " + kFlaggedId},
        {lm,
         "Software\\WOW6432Node\\Google\\Chrome\\Extensions\\" + kFlaggedId,
         {{"path", "C:\\ProgramData\\deals\\ext.crx"}, {"version", "1.0.3"}},
         "[Google Chrome] 확장 프로그램 외부 설치 키: " + kFlaggedId},
        {cu,
         "Software\\Microsoft\\Edge\\Extensions\\AAAABBBBCCCCDDDDEEEEFFFFGGGGHHHH",
         {{"update_url", "https://edge.microsoft.com/extensionwebstorebase/v1/crx"}},
         "[Microsoft Edge] 확장 프로그램 외부 설치 키: " + kFlaggedId},
        {lm,
         "Software\\Google\\Chrome\\Extensions\\ghbmnnjooekpmoecnnnilnnbdlolhkhi",
         {{"update_url", "https://clients2.google.com/service/update2/crx"}},
         ""},
        // ExtensionSettings written as a sub-key per extension.
        {cu,
         kEdgePolicy + "\\ExtensionSettings\\" + kFlaggedId,
         {{"installation_mode", "force_installed"}, {"update_url", "https://edge.microsoft.com/x"}},
         "[Microsoft Edge] 확장 프로그램 강제 설치 정책: " + kFlaggedId},
        {cu,
         kEdgePolicy + "\\ExtensionSettings\\zzzzyyyyxxxxwwwwvvvvuuuuttttssss",
         {{"installation_mode", "normal_installed"}},
         "[Microsoft Edge] 정책으로 강제 설치되는 확장 프로그램: zzzzyyyyxxxxwwwwvvvvuuuuttttssss"},
        {cu,
         kEdgePolicy + "\\ExtensionSettings\\kkkkllllmmmmnnnnooooppppqqqqrrrr",
         {{"installation_mode", "blocked"}},
         ""},
    };
}

// ExtensionSettings written as one JSON text value: the members that
// install an extension the scan flags or nobody knows are findings; the
// purge writes the value again with the others only.
struct SettingsTextCase {
    RegRoot root = RegRoot::LocalMachine;
    std::string key = kChromePolicy;
    std::string text = "{\"*\": {\"installation_mode\": \"allowed\"}, \"" + kFlaggedId +
                       "\": {\"installation_mode\": \"force_installed\", \"update_url\": "
                       "\"https://crx.adnet.example/u\"}, \"ghbmnnjooekpmoecnnnilnnbdlolhkhi\": "
                       "{\"installation_mode\": \"force_installed\"}, \"iiiijjjjkkkkllllmmmmnnnnoooopppp\": "
                       "{\"installation_mode\": \"normal_installed\"}, \"ppppqqqqrrrrssssttttuuuuvvvvwwww\": "
                       "{\"installation_mode\": \"blocked\"}}";
    std::vector<std::string> findings = {
        "[Google Chrome] 확장 프로그램 강제 설치 정책: " + kFlaggedId,
        "[Google Chrome] 정책으로 강제 설치되는 확장 프로그램: iiiijjjjkkkkllllmmmmnnnnoooopppp"};
    std::vector<std::string> kept = {"*", "ghbmnnjooekpmoecnnnilnnbdlolhkhi", "ppppqqqqrrrrssssttttuuuuvvvvwwww"};
};

// The flagged extension as the extension scan reports it.
inline ThreatItem flagged_extension() {
    return ThreatItem(
        "ext_0", category::kBrowserExtension, "[Google Chrome] 확장 프로그램: Deals",
        "C:\\Users\\kim\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Extensions\\" + kFlaggedId + "\\1.0_0",
        "ID: " + kFlaggedId + " (Google Chrome - Default)", risk::kHigh, "eval",
        Json{{"ext_path",
              "C:\\Users\\kim\\AppData\\Local\\Google\\Chrome\\User "
              "Data\\Default\\Extensions\\missing\\1.0_0"}});
}

// The scan reports exactly the table's findings; the purge takes exactly
// those values and keys and leaves every other; the restore puts each back
// with its type and bytes.
inline void check_policy_round_trip(const AdwareScanner& scanner, Platform& platform) {
    const auto values = policy_value_cases();
    const auto keys = external_key_cases();
    std::map<std::tuple<RegRoot, std::string, std::string>, RawRegValue> before;
    for (const auto& c : values) {
        const auto raw = platform.read_registry_raw(c.root, c.key, c.name);
        ASSERT_TRUE(raw) << c.key << "\\" << c.name << " was not written";
        before[{c.root, c.key, c.name}] = *raw;
    }
    const SettingsTextCase settings;
    const auto settings_before = platform.read_registry_raw(settings.root, settings.key, "ExtensionSettings");
    ASSERT_TRUE(settings_before) << "ExtensionSettings was not written";
    std::map<std::string, SavedRegKey> before_keys;
    for (const auto& c : keys) {
        const auto saved = platform.save_registry_key(c.root, c.key);
        ASSERT_TRUE(saved && saved->values.size() == c.values.size()) << c.key << " was not written";
        before_keys[c.key] = *saved;
    }

    ThreatList found = {flagged_extension()};
    detect::add_forcelist_findings(scanner, found);
    std::vector<std::string> names, expected;
    for (std::size_t i = 1; i < found.size(); ++i) names.push_back(found[i].name);
    for (const auto& c : values)
        if (!c.finding.empty()) expected.push_back(c.finding);
    for (const auto& c : keys)
        if (!c.finding.empty()) expected.push_back(c.finding);
    expected.insert(expected.end(), settings.findings.begin(), settings.findings.end());
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    for (const auto& c : values)
        for (const auto& item : found)
            if (!c.finding.empty() && item.name == c.finding) {
                EXPECT_STREQ(item.risk_level.c_str(), c.risk) << c.finding;
            }

    const auto [count, lines] = scanner.clean_threats(found);
    std::string all_lines;
    for (const auto& l : lines) all_lines += l + "\n";
    EXPECT_EQ(count, static_cast<int>(expected.size())) << all_lines;
    for (const auto& c : values)
        EXPECT_EQ(platform.read_registry_raw(c.root, c.key, c.name).has_value(), c.finding.empty())
            << c.key << "\\" << c.name;
    for (const auto& c : keys)
        EXPECT_EQ(platform.enum_registry_subkeys(c.root, c.key).has_value(), c.finding.empty()) << c.key;

    const auto settings_after = platform.read_registry_value(settings.root, settings.key, "ExtensionSettings");
    ASSERT_TRUE(settings_after);
    const Json settings_doc = Json::parse(settings_after->data);
    std::vector<std::string> members;
    for (const auto& [member, entry] : settings_doc.items()) members.push_back(member);
    EXPECT_EQ(members, settings.kept);
    EXPECT_EQ(settings_doc.value("/ppppqqqqrrrrssssttttuuuuvvvvwwww/installation_mode"_json_pointer, ""), "blocked");

    ASSERT_FALSE(lines.empty());
    const std::string head = "복구용 백업 데이터 저장 완료: ";
    ASSERT_EQ(lines[0].rfind(head, 0), 0u) << lines[0];
    const auto back = scanner.restore_items(lines[0].substr(head.size()));
    std::string restore_lines;
    for (const auto& l : back.lines) restore_lines += l + "\n";
    EXPECT_EQ(back.restored, static_cast<int>(expected.size())) << restore_lines;
    for (const auto& c : values) {
        const auto raw = platform.read_registry_raw(c.root, c.key, c.name);
        ASSERT_TRUE(raw) << c.key << "\\" << c.name << " is not back";
        EXPECT_EQ(raw->type, (before[{c.root, c.key, c.name}].type));
        EXPECT_EQ(raw->bytes, (before[{c.root, c.key, c.name}].bytes)) << c.key << "\\" << c.name;
    }
    const auto settings_back = platform.read_registry_raw(settings.root, settings.key, "ExtensionSettings");
    ASSERT_TRUE(settings_back);
    // Two of its members went in two steps; they come back into one text.
    EXPECT_EQ(settings_back->type, settings_before->type);
    EXPECT_EQ(nlohmann::json::parse(render_registry_data(settings_back->type, settings_back->bytes)),
              nlohmann::json::parse(settings.text));  // member order aside
    for (const auto& c : keys) {
        const auto saved = platform.save_registry_key(c.root, c.key);
        ASSERT_TRUE(saved) << c.key << " is not back";
        ASSERT_EQ(saved->values.size(), c.values.size()) << c.key;
        for (const auto& [name, value] : before_keys[c.key].values)
            EXPECT_TRUE(std::any_of(saved->values.begin(), saved->values.end(),
                                    [&, &name = name, &value = value](const auto& v) {
                                        return v.first == name && v.second.type == value.type &&
                                               v.second.bytes == value.bytes;
                                    }))
                << c.key << "\\" << name;
    }
}

}  // namespace orvane::testing
