/*
 * Looks for start pages, startup lists and default search engines that lead to ad addresses or to
 * hosts nobody has vouched for, both in a profile's preference files and in its extensions'
 * manifests. The scan builds one StartRules from the signatures and, for every profile, parses the
 * preference files, judges the settings and then walks the extension folders. Both branches end in
 * StartRules::judge and append to one shared ThreatList, whose size numbers the items, so findings
 * must be appended one by one. setting_places and value_at are the common ground with the purge,
 * which looks up a setting exactly where the scan found it.
 */
#include "detectors/StartSettings.h"

#include "detectors/BrowserFiles.h"
#include "detectors/common.h"
#include "text/Files.h"
#include "text/Json.h"
#include "text/Utf8.h"
#include "text/WinPath.h"

#include <algorithm>

namespace orvane::detect {

namespace {

// The browser's own pages and Google's placeholder of the engines it ships:
// never an adware address.
const Words kBrowserPages = {"chrome://", "chrome-native://", "chrome-search://", "edge://",
                             "whale://",  "brave://",         "about:",           "{google:baseurl}"};
// Schemes that open something other than a web site by its host.
const Words kOtherSchemes = {"file:", "data:", "javascript:", "vbscript:", "chrome-extension://", "ftp://"};

// substr clamps its length, so a text shorter than the prefix simply compares unequal. The
// comparison is case-sensitive: the word lists are lower case, and judge lowers the address before
// it asks.
bool starts_with_any(std::string_view text, const Words& prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const std::string& p) { return text.substr(0, p.size()) == p; });
}

// Relies on the enumerators standing in the order fine < unknown < ad. Reordering them would
// change which address a finding names and how it is rated.
StartRules::Verdict worse(StartRules::Verdict a, StartRules::Verdict b) { return a > b ? a : b; }

// Callers drop fine verdicts first; one that slipped through would be rated medium like an unknown
// address.
const char* risk_of(StartRules::Verdict v) { return v == StartRules::Verdict::ad ? risk::kHigh : risk::kMedium; }

std::string reason_of(StartRules::Verdict v, const std::string& what) {
    if (v == StartRules::Verdict::ad)
        return what + ": 광고 규칙에 해당하는 주소 (브라우저를 열거나 검색할 때마다 광고 페이지로 이동)";
    return what + ": 잘 알려진 검색 엔진/포털이 아닌 주소 (직접 정한 것이 아니라면 정리하세요)";
}

// The profile's two files parsed, later ones overriding: Secure Preferences
// holds the protected values where the browser splits them.
struct ProfileDocs {
    std::vector<std::pair<std::string, Json>> files;  // path, document

    // The value at `place` and the file it was read from, the last file
    // holding it winning; nullopt when none does.
    std::optional<std::pair<std::string, const Json*>> find(const SettingPlace& place) const {
        // There is no early exit in the loop below, since a hit in a later file has to replace an
        // earlier one. The pointer leads into the stored document and is good only while this
        // ProfileDocs lives unchanged.
        std::optional<std::pair<std::string, const Json*>> out;
        for (const auto& [path, doc] : files)
            if (const Json* v = value_at(doc, place)) out = std::make_pair(path, v);
        return out;
    }
};

// A missing, unreadable or malformed file is left out by itself, so the result holds zero, one or
// two documents and one broken file does not hide the other. The order of the names matters,
// because find lets the later document win.
ProfileDocs read_profile(const AdwareScanner& scanner, const BrowserProfile& profile) {
    ProfileDocs docs;
    for (const char* name : {"Preferences", "Secure Preferences"}) {
        const std::string path = text::win_join(profile.profile_path, name);
        const auto file = scanner.native(path);
        if (file.empty() || !text::exists_no_follow(file)) continue;
        // Bounded: a file too large to be a profile's is passed over (and logged).
        const auto bytes = read_file_bytes(scanner, path);
        if (!bytes) continue;
        try {
            Json doc = text::parse_json_strict(*bytes);
            // Thrown only as far as the catch below, so that valid JSON with the wrong top level
            // is logged and skipped like a syntax error.
            if (!doc.is_object()) throw std::runtime_error("the top level is not a JSON object");
            docs.files.emplace_back(path, std::move(doc));
        } catch (const std::exception& e) {
            scanner.log("⚠️ [" + profile.browser + "] 브라우저 설정 파일을 읽을 수 없어 건너뜀 (" + path +
                        "): " + e.what());
        }
    }
    return docs;
}

// One judged preference on its way from judge_profile to add. It is filled by position in braces,
// so moving a field silently shifts the texts at every place that builds one.
struct Finding {
    std::string setting;
    std::string name;
    std::string command;
    std::string what;
    Json value;  // what the purge compares before it removes anything
    std::string address;
    StartRules::Verdict verdict = StartRules::Verdict::fine;
};

// Turns a judged preference into a list item. The raw data is what the purge works from later:
// remove_start_setting reads "setting", "profile_path" and "value" back by these names, so a
// renamed key must change there too.
void add(const BrowserProfile& profile, const std::string& file, const Finding& f, ThreatList& found) {
    const bool unknown = f.verdict == StartRules::Verdict::unknown;
    ThreatItem item(make_item_id("start", found.size()), category::kBrowserSetting,
                    "[" + profile.browser + "] " + (unknown ? "알 수 없는 " : "") + f.name, file,
                    f.command + " (" + profile.browser + " - " + profile.profile_name + ")", risk_of(f.verdict),
                    reason_of(f.verdict, f.what),
                    Json{{"setting", f.setting},
                         {"pref_path", file},
                         {"profile_path", profile.profile_path},
                         {"browser", profile.browser},
                         {"address", f.address},
                         {"value", f.value}});
    // Someone may well have chosen an unknown portal: shown, never purged
    // by the one-click run.
    item.selected = !unknown;
    // The id above was taken from the list's size before this push; the push is what moves the
    // number on for the next finding.
    found.push_back(std::move(item));
}

// A null pointer and a value that is no string both become empty text, which judge calls fine. A
// caller that wants a wrong type reported has to test for it itself.
std::string text_of(const Json* v) { return v && v->is_string() ? v->get<std::string>() : std::string(); }

// Three independent blocks, each adding at most one finding from the value that wins across the
// files. A value of an unexpected type is passed over without a finding.
void judge_profile(const ProfileDocs& docs, const BrowserProfile& profile, const StartRules& rules, ThreatList& found) {
    {
        const auto& places = setting_places("homepage");
        // Only the first place is judged. The second, homepage_is_newtabpage, never makes a
        // finding but is removed together with the page.
        if (const auto at = docs.find(places[0]); at && at->second->is_string()) {
            const std::string url = at->second->get<std::string>();
            const auto v = rules.judge(url);
            if (v != StartRules::Verdict::fine)
                add(profile, at->first,
                    {"homepage", "시작 페이지: " + url, "homepage = " + url, "시작 페이지", *at->second, url, v},
                    found);
        }
    }
    {
        const auto& places = setting_places("startup_urls");
        // The list and the switch are looked up separately and may come from different files. The
        // finding is filed under the file that holds the list.
        const auto urls = docs.find(places[0]);
        const auto restore = docs.find(places[1]);
        // The list is opened only when the browser is told to open it (4).
        if (urls && urls->second->is_array() && restore && restore->second->is_number_integer() &&
            restore->second->get<long long>() == 4) {
            // Both variables move up together: for an unknown A, an ad B and an ad C, `first` goes
            // from A to B and stays there, and the one finding is rated as an ad.
            auto verdict = StartRules::Verdict::fine;
            std::string first;
            for (const auto& u : *urls->second) {
                const std::string url = text_of(&u);
                // An entry that is no string would reach judge as empty text and count as fine, so
                // it is set to unknown here instead.
                const auto v = u.is_string() ? rules.judge(url) : StartRules::Verdict::unknown;
                if (v > verdict) first = url;  // the first of the worst
                // Must follow the comparison above: once the verdict is raised, v can no longer
                // exceed it and `first` would never be set.
                verdict = worse(verdict, v);
            }
            if (verdict != StartRules::Verdict::fine)
                add(profile, urls->first,
                    {"startup_urls", "시작 시 열리는 페이지: " + first,
                     "session.restore_on_startup = 4, session.startup_urls = " + urls->second->dump(),
                     "시작 시 열리는 페이지", *urls->second, first, verdict},
                    found);
        }
    }
    {
        const auto& places = setting_places("search_provider");
        if (const auto at = docs.find(places[0]); at && at->second->is_object()) {
            const Json& data = *at->second;
            // data is const, so indexing a missing key is not allowed and contains has to come
            // first. An engine without a url ends up as empty text, hence fine, hence no finding.
            const std::string url = text_of(data.contains("url") ? &data["url"] : nullptr);
            const auto v = rules.judge(url);
            if (v != StartRules::Verdict::fine) {
                const std::string name = json_text(data, "short_name");
                // The value stored for the later comparison is the url alone, not the whole engine
                // object. deciding_value extracts the same part, so a changed name or keyword does
                // not count as a changed setting.
                add(profile, at->first,
                    {"search_provider", "기본 검색 엔진: " + (name.empty() ? url : name + " (" + url + ")"),
                     "default_search_provider_data.template_url_data: keyword = " + json_text(data, "keyword") +
                         ", url = " + url,
                     "기본 검색 엔진", Json(url), url, v},
                    found);
            }
        }
    }
}

// The addresses an extension's manifest sets, each with what it is.
std::vector<std::pair<std::string, std::string>> override_addresses(const Json& overrides) {
    // Entries of the wrong type are skipped one by one. An empty result leaves the caller's
    // verdict at fine, so such a manifest yields no finding.
    std::vector<std::pair<std::string, std::string>> out;
    if (!overrides.is_object()) return out;
    if (const auto h = overrides.find("homepage"); h != overrides.end() && h->is_string())
        out.emplace_back("homepage", h->get<std::string>());
    if (const auto s = overrides.find("startup_pages"); s != overrides.end())
        for (const auto& page : as_list(*s))
            if (page.is_string()) out.emplace_back("startup_pages", page.get<std::string>());
    if (const auto p = overrides.find("search_provider"); p != overrides.end() && p->is_object())
        if (const auto u = p->find("search_url"); u != p->end() && u->is_string())
            out.emplace_back("search_provider", u->get<std::string>());
    return out;
}

// Walks two folder levels, extension and then version, and reads manifest.json in each version
// folder. Every version is judged separately, so two versions of one extension that both override
// settings give two findings. A folder or manifest that cannot be read skips only its own branch.
void judge_extensions(const AdwareScanner& scanner, const BrowserProfile& profile, const StartRules& rules,
                      ThreatList& found) {
    const auto root_native = scanner.native(profile.extensions_path);
    if (root_native.empty() || !text::exists_no_follow(root_native)) return;
    const auto extensions = list_folder(scanner, profile.extensions_path, root_native);
    if (!extensions) return;
    for (const auto& ext : *extensions) {
        if (!ext.folder) continue;
        const auto versions = list_folder(scanner, ext.path, ext.native);
        if (!versions) continue;
        for (const auto& version : *versions) {
            if (!version.folder) continue;
            const auto bytes = read_file_bytes(scanner, text::win_join(version.path, "manifest.json"));
            if (!bytes) continue;
            Json manifest;
            try {
                manifest = text::parse_json_strict(*bytes);
            } catch (const std::exception&) {
                continue;  // no manifest the browser would load either
            }
            if (!manifest.is_object()) continue;
            const auto overrides = manifest.find("chrome_settings_overrides");
            if (overrides == manifest.end()) continue;
            auto verdict = StartRules::Verdict::fine;
            std::vector<std::string> parts;
            std::string address;
            for (const auto& [what, url] : override_addresses(*overrides)) {
                const auto v = rules.judge(url);
                // Fine addresses are left out of `parts`, so the finding's text lists only the
                // addresses that caused it.
                if (v == StartRules::Verdict::fine) continue;
                // Compared before the verdict is raised, and strictly, so the address kept is the
                // first among the worst.
                if (v > verdict) address = url;
                verdict = worse(verdict, v);
                parts.push_back(what + " = " + url);
            }
            if (verdict == StartRules::Verdict::fine) continue;
            const std::string ext_name = manifest_name(*bytes, ext.name);
            const bool unknown = verdict == StartRules::Verdict::unknown;
            // The extension's folder name serves as its ID. setting_places knows no
            // "extension_override", so remove_start_setting would reject this item;
            // is_extension_override is how callers tell it apart and remove the extension instead.
            ThreatItem item(make_item_id("start", found.size()), category::kBrowserSetting,
                            "[" + profile.browser + "] 확장 프로그램이 바꾼 " +
                                (unknown ? "알 수 없는 시작 페이지/검색 엔진: " : "시작 페이지/검색 엔진: ") + ext_name,
                            version.path,
                            "ID: " + ext.name + " (" + profile.browser + " - " + profile.profile_name +
                                ") chrome_settings_overrides: " + join(parts, ", "),
                            risk_of(verdict),
                            reason_of(verdict, "확장 프로그램이 바꾼 시작 페이지/검색 엔진") +
                                "; 확장 프로그램이 설치되어 있는 동안 브라우저가 계속 적용하므로 확장 프로그램과 함께 "
                                "정리합니다",
                            Json{{"setting", "extension_override"},
                                 {"ext_path", version.path},
                                 {"ext_root", ext.path},
                                 {"browser", profile.browser},
                                 {"ext_name", ext_name},
                                 {"profile_path", profile.profile_path},
                                 {"ext_id", ext.name},
                                 {"address", address},
                                 {"overrides", *overrides}});
            // An unknown address starts unselected here too, as in add: the user may have
            // installed the extension for exactly this page.
            item.selected = !unknown;
            found.push_back(std::move(item));
        }
    }
}

}  // namespace

StartRules StartRules::from(const Json& signatures) {
    StartRules r;
    r.network = NetworkRules::from(signatures);
    // Portals are lowered once here because judge compares them with a lowered address. Empty
    // words are dropped so that they never take part in a host comparison.
    for (auto& w : signature_words(signatures, "search_portal_hosts"))
        if (!w.empty()) r.portals.push_back(text::to_lower(w));
    return r;
}

StartRules::Verdict StartRules::judge(std::string_view address) const {
    std::string url = text::to_lower(trim(address));
    // An empty address means nothing is set, so there is nothing to report. Lowering has already
    // happened, which is why the placeholder is listed as "{google:baseurl}".
    if (url.empty() || starts_with_any(url, kBrowserPages)) return Verdict::fine;
    if (starts_with_any(url, kOtherSchemes)) return Verdict::unknown;
    // The browser opens "example.com" as "http://example.com".
    if (url.find("://") == std::string::npos) url = "http://" + url;
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return Verdict::unknown;
    const std::string host = host_of(url);
    if (host.empty()) return Verdict::unknown;
    if (network.is_well_known(host) ||
        std::any_of(portals.begin(), portals.end(), [&](const std::string& d) { return host_is_or_below(host, d); }))
        return Verdict::fine;
    return network.is_ad_host(host) ? Verdict::ad : Verdict::unknown;
}

// The order inside each list is fixed: the front entry decides in the scan and in the purge, and
// judge_profile also uses the second by index. The lists are static, so the returned references
// stay valid. Callers must check for an empty list before taking its front.
const std::vector<SettingPlace>& setting_places(const std::string& setting) {
    static const std::vector<SettingPlace> kHomepage = {{{}, "homepage"}, {{}, "homepage_is_newtabpage"}};
    static const std::vector<SettingPlace> kStartup = {{{"session"}, "startup_urls"},
                                                       {{"session"}, "restore_on_startup"}};
    // Newer builds keep an unprotected copy of the engine beside it; it goes too.
    static const std::vector<SettingPlace> kSearch = {{{"default_search_provider_data"}, "template_url_data"},
                                                      {{"default_search_provider_data"}, "mirrored_template_url_data"}};
    static const std::vector<SettingPlace> kNone;
    if (setting == "homepage") return kHomepage;
    if (setting == "startup_urls") return kStartup;
    if (setting == "search_provider") return kSearch;
    return kNone;
}

// For levels {"session"} and key "startup_urls" this steps from the document to "session" and then
// to the list. The result points into doc and must not outlive it. A JSON null that is present
// comes back as a pointer to null, not as nullptr.
const Json* value_at(const Json& doc, const SettingPlace& place) {
    const Json* node = &doc;
    for (const auto& key : place.levels) {
        if (!node->is_object()) return nullptr;
        const auto it = node->find(key);
        if (it == node->end()) return nullptr;
        node = &*it;
    }
    if (!node->is_object()) return nullptr;
    const auto it = node->find(place.key);
    return it == node->end() ? nullptr : &*it;
}

void add_start_setting_findings(const AdwareScanner& scanner, const BrowserProfile& profile, const StartRules& rules,
                                ThreatList& found) {
    if (profile.profile_path.empty()) return;
    // The parsed documents are a temporary that lives until this call returns. That suffices,
    // because findings copy the values they keep.
    judge_profile(read_profile(scanner, profile), profile, rules, found);
    judge_extensions(scanner, profile, rules, found);
}

bool is_start_setting_category(const std::string& category) { return category == category::kBrowserSetting; }

bool is_extension_override(const ThreatItem& item) {
    // Raw data is checked to be an object before a key is read from it, since an item may carry
    // none.
    return item.category == category::kBrowserSetting && item.raw_data.is_object() &&
           json_text(item.raw_data, "setting") == "extension_override";
}

}  // namespace orvane::detect

namespace orvane {

ThreatList AdwareScanner::scan_browser_settings() const {
    ThreatList found;
    // Built once for all profiles. The list is shared as well, so item numbers run on from one
    // browser to the next.
    const auto rules = detect::StartRules::from(*signatures());
    for (const BrowserProfile& profile : get_browser_profiles())
        detect::add_start_setting_findings(*this, profile, rules, found);
    return found;
}

}  // namespace orvane
