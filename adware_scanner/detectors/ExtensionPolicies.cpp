/*
 * Looks for places that make a browser install an extension again or steer it to an unfamiliar
 * site, and appends a finding for each. The ids of extensions already flagged are first gathered
 * from the same list, so the extension findings must be in it beforehand. Each registry root and
 * browser is then checked for policies and vendor keys, and the profiles' user-data folders for
 * install files. Flagged ids rate high, while unknown ids and sites in policies rate medium.
 * Nothing is removed here; the raw data of a finding records where its entry lies.
 */
#include "detectors/ExtensionPolicies.h"

#include "detectors/OriginPattern.h"
#include "detectors/common.h"
#include "text/Json.h"
#include "text/Utf8.h"
#include "text/WinPath.h"

#include <algorithm>

namespace orvane::detect {

namespace {

struct BrowserKeys {
    const char* browser;
    const char* policy;  // below HKLM or HKCU
    const char* vendor;  // below Software (and Software\WOW6432Node)
};

constexpr BrowserKeys kBrowsers[] = {
    {"Google Chrome", "Software\\Policies\\Google\\Chrome", "Google\\Chrome"},
    {"Microsoft Edge", "Software\\Policies\\Microsoft\\Edge", "Microsoft\\Edge"},
    {"Naver Whale", "Software\\Policies\\Naver\\Whale", "Naver\\Whale"},
};

// The enumerator is used for reading, the text for the location and the "root_hkey" of a finding;
// the two must name the same root.
constexpr std::pair<RegRoot, const char*> kRoots[] = {{RegRoot::LocalMachine, "HKLM"}, {RegRoot::CurrentUser, "HKCU"}};

// Sites a start page, search engine or install source may name without
// being shown: the big portals, search engines and the browsers' stores.
const Words kKnownSites = {
    "google.com",           "google.co.kr", "naver.com",      "daum.net",  "bing.com",  "msn.com",
    "microsoft.com",        "youtube.com",  "duckduckgo.com", "yahoo.com", "kakao.com", "github.com",
    "googleusercontent.com"};

// Single string values of a browser's policy key that open a page.
constexpr const char* kAddressPolicies[] = {"HomepageLocation", "NewTabPageLocation", "DefaultSearchProviderSearchURL",
                                            "DefaultSearchProviderSuggestURL", "DefaultSearchProviderNewTabURL"};

// "ID: <id> (<browser> - <profile>)" is how extension findings name the id.
std::string id_of(const ThreatItem& item) {
    // "ID: ABCD (Google Chrome - Default)" gives "abcd": the id starts at index 4 and ends before
    // " (", or at the end of the text when that is missing. An empty result means the item carries
    // no extension id.
    if (item.category != category::kBrowserExtension || item.command.rfind("ID: ", 0) != 0) return {};
    const auto end = item.command.find(" (", 4);
    return text::to_lower(item.command.substr(4, end == std::string::npos ? std::string::npos : end - 4));
}

// The comparison is exact, so both the list and the id must be in lower case already.
bool listed(const std::vector<std::string>& list, const std::string& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// An exception becomes nullopt, so that one unreadable key does not stop the checks of the other
// browsers and roots.
std::optional<std::vector<RegValue>> values_of(const AdwareScanner& scanner, RegRoot root, const std::string& key) {
    try {
        return scanner.platform().enum_registry_values(root, key);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void add_value_finding(ThreatList& found, const char* root_name, const std::string& key, const RegValue& value,
                       const std::string& name, const char* risk, const std::string& reason) {
    // The id takes its number from the current length of the list. The list only grows during
    // these checks, so the numbers do not repeat among the findings added here.
    found.emplace_back(
        make_item_id("ext", found.size()), category::kRegistryStartup, name,
        std::string(root_name) + "\\" + key + "\\" + value.name, value.data, risk, reason,
        Json{{"root_hkey", root_name}, {"key_path", key}, {"value_name", value.name}, {"value_data", value.data}});
}

void forcelist(const AdwareScanner& scanner, const BrowserKeys& b, RegRoot root, const char* root_name,
               const std::vector<std::string>& flagged, const Words& known_good, ThreatList& found) {
    const std::string key = std::string(b.policy) + "\\ExtensionInstallForcelist";
    const auto values = values_of(scanner, root, key);
    if (!values) return;
    for (const RegValue& value : *values) {
        const std::string data = text::to_lower(trim(value.data));
        // The id is the part before the first semicolon, or the whole text when there is none.
        // "ABCD ;source" gives "abcd": the data was lower-cased above, and this second trim drops
        // the space left before the semicolon.
        const std::string id = trim(data.substr(0, data.find(';')));
        // Flagged content outweighs a known id: an unpacked or sideloaded
        // extension takes whatever id its manifest's key gives it.
        if (id.empty() || (listed(known_good, id) && !listed(flagged, id))) continue;
        // An id that gets this far is either flagged, and rated high, or on neither list, and
        // rated medium. The finding keeps the registry data as written, not the lower-cased copy.
        if (listed(flagged, id))
            add_value_finding(found, root_name, key, value,
                              "[" + std::string(b.browser) + "] 확장 프로그램 강제 설치 정책: " + id, risk::kHigh,
                              "악성 확장 프로그램을 다시 설치하는 브라우저 정책(ExtensionInstallForcelist)");
        else
            add_value_finding(found, root_name, key, value,
                              "[" + std::string(b.browser) + "] 정책으로 강제 설치되는 확장 프로그램: " + id,
                              risk::kMedium,
                              "알려지지 않은 확장 프로그램을 사용자가 지울 수 없게 설치하는 브라우저 "
                              "정책(ExtensionInstallForcelist)");
    }
}

// Names and data from the registry need not be UTF-8; the backup is JSON.
std::string dump_lenient(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Shared by both forms of the policy, so the sub-key form must first be turned into an object with
// the same member names. An entry without a mode, or with another one, installs nothing and is
// passed over.
bool installs(const Json& entry) {
    if (!entry.is_object()) return false;
    const auto mode = entry.find("installation_mode");
    return mode != entry.end() && mode->is_string() && (*mode == "force_installed" || *mode == "normal_installed");
}

// ExtensionSettings, as one JSON text value or as a sub-key per extension:
// an entry whose installation_mode installs the extension is an install
// source as the forcelist is.
void extension_settings(const AdwareScanner& scanner, const BrowserKeys& b, RegRoot root, const char* root_name,
                        const std::vector<std::string>& flagged, const Words& known_good, ThreatList& found) {
    const std::string browser = "[" + std::string(b.browser) + "] ";
    // Both forms report through this one function and differ in location, shown data and raw
    // record. An id on neither list lands in the medium branch, because callers have already
    // dropped known ids that are not flagged.
    auto finding = [&](const std::string& id, std::string where, std::string data, Json raw) {
        const bool bad = listed(flagged, id);
        found.emplace_back(
            make_item_id("ext", found.size()), category::kRegistryStartup,
            browser + (bad ? "확장 프로그램 강제 설치 정책: " : "정책으로 강제 설치되는 확장 프로그램: ") + id,
            std::move(where), std::move(data), bad ? risk::kHigh : risk::kMedium,
            bad ? "악성 확장 프로그램을 다시 설치하는 브라우저 정책(ExtensionSettings)"
                : "알려지지 않은 확장 프로그램을 설치하는 브라우저 정책(ExtensionSettings)",
            std::move(raw));
    };
    std::optional<RegValue> text;
    // A failed read leaves `text` empty instead of returning, since the sub-key form below may
    // still hold entries.
    try {
        text = scanner.platform().read_registry_value(root, b.policy, "ExtensionSettings");
    } catch (const std::exception&) {
    }
    if (text && (text->type == kRegSz || text->type == kRegExpandSz)) {
        Json doc;
        try {
            doc = text::parse_json_strict(text->data);
        } catch (const std::exception&) {
            // null is no object, so the loop over members is skipped and the sub-keys are still
            // checked.
            doc = nullptr;  // the browser ignores a policy it cannot parse
        }
        if (doc.is_object())
            for (const auto& [member, entry] : doc.items()) {
                // The lower-cased copy serves the comparisons only. "json_member" keeps the
                // spelling of the document, where member names are case-sensitive, so the entry
                // can be found again.
                const std::string id = text::to_lower(member);
                if (!installs(entry) || (listed(known_good, id) && !listed(flagged, id))) continue;
                finding(id, std::string(root_name) + "\\" + b.policy + "\\ExtensionSettings", entry.dump(),
                        Json{{"root_hkey", root_name},
                             {"key_path", b.policy},
                             {"value_name", "ExtensionSettings"},
                             {"json_member", member},
                             {"value_data", entry.dump()}});
            }
    }
    const std::string parent = std::string(b.policy) + "\\ExtensionSettings";
    std::optional<std::vector<std::string>> ids;
    try {
        ids = scanner.platform().enum_registry_subkeys(root, parent);
    } catch (const std::exception&) {
    }
    for (const std::string& name : ids.value_or(std::vector<std::string>{})) {
        const std::string id = text::to_lower(name);
        const std::string key = parent + "\\" + name;
        Json values = Json::object();
        // Registry value names ignore case but JSON members do not, so names are lower-cased here:
        // "Installation_Mode" is then found by installs(). When the values cannot be read the
        // object stays empty and the key is skipped.
        if (const auto vs = values_of(scanner, root, key))
            for (const auto& v : *vs) values[text::to_lower(v.name)] = v.data;
        if (!installs(values) || (listed(known_good, id) && !listed(flagged, id))) continue;
        // "whole_key" marks a finding that stands for the sub-key itself, with its values recorded
        // beside it, unlike the single member reported above.
        finding(id, std::string(root_name) + "\\" + key, dump_lenient(values),
                Json{{"root_hkey", root_name}, {"key_path", key}, {"whole_key", true}, {"values", values}});
    }
}

// Software\<vendor>\<browser>\Extensions\<id>: the browser installs <id>
// from the update address or file the key names, for every profile.
void external_keys(const AdwareScanner& scanner, const BrowserKeys& b, RegRoot root, const char* root_name,
                   const std::vector<std::string>& flagged, ThreatList& found) {
    // The second prefix is where 64-bit Windows keeps the keys of 32-bit programs. An unreadable
    // or absent parent moves on to the next prefix instead of ending the search.
    for (const char* software : {"Software\\", "Software\\WOW6432Node\\"}) {
        const std::string parent = std::string(software) + b.vendor + "\\Extensions";
        std::optional<std::vector<std::string>> ids;
        try {
            ids = scanner.platform().enum_registry_subkeys(root, parent);
        } catch (const std::exception&) {
            continue;
        }
        if (!ids) continue;
        for (const std::string& name : *ids) {
            const std::string id = text::to_lower(name);
            // Unlike the policies, an unknown id is not reported here; only one already flagged
            // counts, so no list of known ids is needed.
            if (!listed(flagged, id)) continue;
            const std::string key = parent + "\\" + name;
            Json values = Json::object();
            // The key's name alone decides. If its values cannot be read, the finding is still
            // made, with an empty source and no recorded values.
            if (const auto vs = values_of(scanner, root, key))
                for (const auto& v : *vs) values[v.name] = v.data;
            // The update address is shown in preference to the file path; when neither is text the
            // source stays empty.
            const std::string source = values.contains("update_url") && values["update_url"].is_string()
                                           ? values["update_url"].get<std::string>()
                                       : values.contains("path") && values["path"].is_string()
                                           ? values["path"].get<std::string>()
                                           : std::string();
            found.emplace_back(
                make_item_id("ext", found.size()), category::kRegistryStartup,
                "[" + std::string(b.browser) + "] 확장 프로그램 외부 설치 키: " + id,
                std::string(root_name) + "\\" + key, source, risk::kHigh,
                "악성 확장 프로그램을 다시 설치하는 외부 설치 레지스트리 키",
                Json{{"root_hkey", root_name}, {"key_path", key}, {"whole_key", true}, {"values", values}});
        }
    }
}

// <user data>\External Extensions\<id>.json: Chromium on Linux and macOS
// installs <id> from the package or address the file names into every
// profile of that user-data folder, and keeps it installed while the file
// is there (Windows builds take the registry keys above instead). The
// file goes into quarantine; the browser then drops the extension itself.
void external_files(const AdwareScanner& scanner, const std::vector<std::string>& flagged, ThreatList& found) {
    // Profiles of one browser share a user-data folder: "User Data\Default" and "User Data\Profile
    // 1" both lead to "User Data\External Extensions". Without this list each file there would be
    // reported once per profile. A folder is noted before it is read, so a failed one is not tried
    // again.
    std::vector<std::string> seen;
    for (const BrowserProfile& profile : scanner.get_browser_profiles()) {
        if (profile.profile_path.empty()) continue;
        const std::string folder = text::win_join(text::win_parent(profile.profile_path), "External Extensions");
        if (listed(seen, text::to_lower(folder))) continue;
        seen.push_back(text::to_lower(folder));
        const auto native = scanner.native(folder);
        if (native.empty()) continue;
        const auto entries = list_folder(scanner, folder, native);
        if (!entries) continue;
        for (const FolderEntry& entry : *entries) {
            const std::string name = text::to_lower(entry.name);
            constexpr std::string_view kSuffix = ".json";
            // A name must be longer than the suffix, so a file called just ".json" cannot yield an
            // empty id. "ABCD.json" is lower-cased, has 9 characters, and leaves "abcd" once the
            // last 5 are cut.
            if (entry.folder || name.size() <= kSuffix.size() ||
                name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
                continue;
            const std::string id = name.substr(0, name.size() - kSuffix.size());
            if (!listed(flagged, id)) continue;
            // Where it installs from, for the user to see; the file is
            // judged by its name, so one that is no JSON goes as well.
            std::string source;
            // Failure to read or parse is swallowed on purpose, as the source is only for display.
            // The package path is tried first, and the address is taken only while the source is
            // still empty.
            try {
                if (const auto bytes = read_file_bytes(scanner, entry.path)) {
                    const Json doc = text::parse_json_strict(*bytes);
                    for (const char* field : {"external_crx", "external_update_url"})
                        if (doc.is_object() && doc.contains(field) && doc[field].is_string() && source.empty())
                            source = doc[field].get<std::string>();
                }
            } catch (const std::exception&) {
            }
            // This finding is a file and not a registry entry, hence the other category and a raw
            // record with "file_path" in place of root and key.
            found.emplace_back(make_item_id("ext", found.size()), category::kAdwareScript,
                               "[" + profile.browser + "] 확장 프로그램 외부 설치 파일: " + id, entry.path, source,
                               risk::kHigh, "악성 확장 프로그램을 다시 설치하는 외부 설치 파일(External Extensions)",
                               Json{{"file_path", entry.path}, {"browser", profile.browser}});
        }
    }
}

// Only text names a site: a number shown as text ("1") is no address.
bool is_text(const RegValue& value) { return value.type == kRegSz || value.type == kRegExpandSz; }

// Needs no flagged ids: an address is judged by its site alone. The single values are picked by
// name, while in the list keys below the names are ignored and each text value is taken as an
// address.
void steering_policies(const AdwareScanner& scanner, const BrowserKeys& b, RegRoot root, const char* root_name,
                       ThreatList& found) {
    const std::string browser = "[" + std::string(b.browser) + "] ";
    if (const auto values = values_of(scanner, root, b.policy)) {
        for (const RegValue& value : *values) {
            const bool address = std::any_of(std::begin(kAddressPolicies), std::end(kAddressPolicies),
                                             [&](const char* p) { return text::iequals_ascii(value.name, p); });
            if (!address || !is_text(value) || !is_unknown_site(value.data)) continue;
            // This only chooses the label. The policy names for search share this prefix, and the
            // home page and new tab page names do not.
            const bool search = text::to_lower(value.name).rfind("defaultsearchprovider", 0) == 0;
            add_value_finding(
                found, root_name, b.policy, value,
                browser + (search ? "정책으로 지정된 검색 엔진: " : "정책으로 지정된 시작 페이지: ") + trim(value.data),
                risk::kMedium, "브라우저 정책(" + value.name + ")으로 고정된 알려지지 않은 사이트 주소");
        }
    }
    const struct {
        const char* sub_key;
        const char* label;
    } lists[] = {{"RestoreOnStartupURLs", "정책으로 지정된 시작 페이지: "},
                 {"ExtensionInstallSources", "정책으로 허용된 확장 프로그램 설치 사이트: "}};
    // An absent or unreadable list skips to the next one; neither depends on the other or on the
    // single values above.
    for (const auto& list : lists) {
        const std::string key = std::string(b.policy) + "\\" + list.sub_key;
        const auto values = values_of(scanner, root, key);
        if (!values) continue;
        for (const RegValue& value : *values) {
            if (!is_text(value) || !is_unknown_site(value.data)) continue;
            add_value_finding(found, root_name, key, value, browser + list.label + trim(value.data), risk::kMedium,
                              "브라우저 정책(" + std::string(list.sub_key) + ")에 들어 있는 알려지지 않은 사이트 주소");
        }
    }
}

}  // namespace

// Says true only for text that names a web site outside the known ones. Empty text and addresses
// of other kinds give false, so callers report nothing for them.
bool is_unknown_site(std::string_view address) {
    std::string text = trim(address);
    if (text.empty()) return false;
    const std::string lower = text::to_lower(text);
    const auto sep = lower.find("://");
    const std::string scheme = sep == std::string::npos ? std::string() : lower.substr(0, sep);
    // A colon before the first dot or slash ends a scheme, not a host. In "about:blank" the colon
    // at 5 has no dot or slash before it, so there is no site; in "host.example:8080" the dot at 4
    // precedes the colon at 12, so the text goes on as a host with a port.
    if (sep == std::string::npos && lower.find(':') != std::string::npos && lower.find(':') < lower.find_first_of("./"))
        return false;  // "about:blank", "chrome:newtab": no site
    // Text without a scheme passes as a bare host, and "*" is the scheme wildcard of
    // install-source patterns. Others, such as "chrome" or "file", lead to no web site.
    if (!scheme.empty() && scheme != "http" && scheme != "https" && scheme != "*") return false;
    // Install-source patterns write sub-domains as "*.host".
    std::string pattern = lower;
    const std::size_t host_at = sep == std::string::npos ? 0 : sep + 3;
    if (pattern.compare(host_at, 2, "*.") == 0) pattern.erase(host_at, 2);
    return !host_in_domains(pattern, kKnownSites);
}

// Call this after the extension findings are in `found`; with none there, the external keys and
// files yield nothing and the policies can only give medium findings.
void add_forcelist_findings(const AdwareScanner& scanner, ThreatList& found) {
    std::vector<std::string> flagged;
    // The ids are copied out before anything is appended, because growing the list may move its
    // items. The findings added later have other categories, so id_of would not take them for
    // extensions either.
    for (const auto& item : found)
        if (const auto id = id_of(item); !id.empty() && !listed(flagged, id)) flagged.push_back(id);
    Words known_good;
    // Lower-cased like the flagged ids, because listed() compares exactly and the ids read from
    // the registry are lower-cased as well.
    for (const auto& id : signature_words(*scanner.signatures(), "known_good_extensions"))
        known_good.push_back(text::to_lower(id));

    for (const auto& [root, root_name] : kRoots) {
        for (const auto& b : kBrowsers) {
            forcelist(scanner, b, root, root_name, flagged, known_good, found);
            extension_settings(scanner, b, root, root_name, flagged, known_good, found);
            external_keys(scanner, b, root, root_name, flagged, found);
            steering_policies(scanner, b, root, root_name, found);
        }
    }
    // Stands outside the loops because it follows the browser profiles, not the registry roots;
    // inside, the same files would be reported again for each root and browser.
    external_files(scanner, flagged, found);
}

}  // namespace orvane::detect
