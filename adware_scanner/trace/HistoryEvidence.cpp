#include "trace/HistoryEvidence.h"

#include "AdwareScanner.h"
#include "detectors/OriginPattern.h"
#include "text/Utf8.h"
#include "text/WinPath.h"
#include "trace/HistoryCopy.h"
#include "trace/StreamSearch.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <utility>
#include <vector>

namespace orvane::trace {
namespace {

std::string end_text(ChainEnd end, Lang lang) {
    const bool ko = lang == Lang::Korean;
    switch (end) {
        case ChainEnd::Start: return {};
        case ChainEnd::Loop: return ko ? "(방문 기록이 순환함: 여기서 끊음)" : "(the visits loop: cut here)";
        case ChainEnd::TooLong:
            return ko ? "(경로가 너무 길어 앞부분 생략)" : "(too long: the earlier visits are left out)";
        case ChainEnd::Missing: return ko ? "(이전 방문은 기록에 없음)" : "(the visit before is no longer recorded)";
        case ChainEnd::Stopped: return ko ? "(읽기 중단)" : "(reading stopped)";
    }
    return {};
}

// "https://a.example:8443/x" -> scheme "https", host "a.example", port 8443.
struct Origin {
    std::string scheme;
    std::string host;
    int port = 0;
};

std::optional<Origin> origin_of(const std::string& url) {
    const std::size_t colon = url.find("://");
    if (colon == std::string::npos) return std::nullopt;
    Origin o;
    o.scheme = text::to_lower(url.substr(0, colon));
    std::string host = address_host(url);
    if (host.empty()) return std::nullopt;
    if (const std::size_t p = host.rfind(':'); p != std::string::npos && host.back() != ']') {
        try {
            o.port = std::stoi(host.substr(p + 1));
        } catch (const std::exception&) {
            return std::nullopt;
        }
        host.resize(p);
    } else {
        o.port = o.scheme == "https" ? 443 : o.scheme == "http" ? 80 : 0;
    }
    o.host = host;
    return o;
}

bool pattern_covers(const std::string& pattern, const Origin& origin) {
    const auto parsed = detect::parse_origin_pattern(pattern);
    if (!parsed) return false;
    if (!parsed->scheme.empty() && parsed->scheme != origin.scheme) return false;
    if (parsed->port && *parsed->port != origin.port) return false;
    if (parsed->host == origin.host) return true;
    return parsed->subdomains && origin.host.size() > parsed->host.size() &&
           origin.host.compare(origin.host.size() - parsed->host.size(), parsed->host.size(), parsed->host) == 0 &&
           origin.host[origin.host.size() - parsed->host.size() - 1] == '.';
}

// The host without "www." and its port, as a command would name it.
std::string command_host(const std::string& url) {
    const auto origin = origin_of(url);
    if (!origin) return {};
    std::string host = origin->host;
    if (host.rfind("www.", 0) == 0) host.erase(0, 4);
    return host;
}

bool same_finding(const ThreatItem& a, const ThreatItem& b) {
    return a.item_id == b.item_id && a.category == b.category && a.location == b.location;
}

// Adds `item` to `found` unless it is there; the id to name it by.
std::string adopt(ThreatItem item, ThreatList& found, const std::string& why) {
    const auto it =
        std::find_if(found.begin(), found.end(), [&](const ThreatItem& k) { return same_finding(k, item); });
    if (it != found.end()) return it->item_id;
    item.name = "[방문 기록 역추적 적발] " + item.name;
    item.reason = why + " (" + item.reason + ")";
    item.selected = true;
    found.push_back(std::move(item));
    return found.back().item_id;
}

void add_once(std::vector<std::string>& ids, const std::string& id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

// The ids of the extension sources among `found` (of `browser`) whose
// text names `host`.
std::vector<std::string> extensions_naming(const AdwareScanner& scanner, const ThreatList& found,
                                           const std::string& browser, const std::string& host) {
    std::vector<std::string> ids;
    std::vector<std::filesystem::path::string_type> files;
    for (const ThreatItem& item : found) {
        const Json& raw = item.raw_data;
        if (item.category != category::kBrowserExtension || !raw.is_object() || !raw.contains("file") ||
            !raw["file"].is_string() || !raw.contains("browser") || raw["browser"] != browser)
            continue;
        ids.push_back(item.item_id);
        files.push_back(scanner.native(raw["file"].get<std::string>()).native());
    }
    if (files.empty()) return {};
    const auto hits = find_terms_in_files(files, {host});
    std::vector<std::string> naming;
    for (std::size_t k = 0; k < ids.size(); ++k)
        if (hits[k] && (*hits[k])[0]) naming.push_back(ids[k]);
    return naming;
}

}  // namespace

std::string extension_id_in(const std::string& url) {
    static const std::string kScheme = "chrome-extension://";
    if (url.size() < kScheme.size() + 32 || text::to_lower(url.substr(0, kScheme.size())) != kScheme) return {};
    std::string id = url.substr(kScheme.size(), 32);
    for (const char c : id)
        if (c < 'a' || c > 'p') return {};
    if (url.size() > kScheme.size() + 32 && url[kScheme.size() + 32] != '/') return {};
    return id;
}

std::string outside_start_host(const HistoryChain& chain) {
    if (chain.visits.empty() || chain.end != ChainEnd::Start) return {};
    // An address on the browser's command line is recorded as typed
    // (headless and recent versions) or as an automatic top-level visit.
    const std::uint32_t core = chain.visits.front().transition & kTransitionCoreMask;
    if (core != 1 && core != 6) return {};
    return command_host(chain.visits.front().url);
}

std::string describe_visit(const HistoryVisit& visit, Lang lang) {
    std::string line =
        format_chromium_time(visit.visit_time) + " [" + transition_label(visit.transition, lang) + "] " +
        (visit.url.empty() ? std::string(lang == Lang::Korean ? "(주소 없음)" : "(no address)") : visit.url);
    if (visit.opened) line += lang == Lang::Korean ? " (새 탭/창을 엶)" : " (opened a new tab or window)";
    return line;
}

std::string describe_chain(const HistoryChain& chain, Lang lang) {
    std::string text;
    const std::string end = end_text(chain.end, lang);
    // Visits lost before the first shown: say so ahead of it.
    if (!end.empty() && chain.end != ChainEnd::Start) text = end + " ";
    for (std::size_t i = 0; i < chain.visits.size(); ++i) {
        if (i) text += " → ";
        text += describe_visit(chain.visits[i], lang);
    }
    return text;
}

std::vector<HistoryChain> read_profile_histories(const AdwareScanner& scanner, const std::string& address,
                                                 std::vector<std::string>& notes, const HistoryBounds& bounds,
                                                 std::chrono::milliseconds whole) {
    std::vector<HistoryChain> chains;
    auto note = [&](const std::string& line) {
        scanner.log(line);
        notes.push_back(line);
    };
    // One bound for the whole step as well: a volume may hold any number
    // of profiles, each with a History slow to the limit of its own.
    const auto deadline = std::chrono::steady_clock::now() + whole;
    for (const BrowserProfile& profile : scanner.get_browser_profiles()) {
        const std::string where = "[" + profile.browser + " - " + profile.profile_name + "]";
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            note("⚠️ 방문 기록 읽기 시간 한도(" +
                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(whole).count()) +
                 "초)를 넘어 남은 프로필은 읽지 않음: " + where + "부터");
            break;
        }
        HistoryBounds these = bounds;
        these.budget = std::min(bounds.budget, left);
        const std::string history = text::win_join(profile.profile_path, "History");
        HistoryCopyResult copied = copy_history(scanner, history);
        if (!copied.copy) {
            if (!copied.error.empty()) note("⚠️ " + where + " 방문 기록을 복사하지 못함: " + copied.error);
            continue;
        }
        HistoryRead read = read_history_chains(copied.copy->database(), address, these);
        for (HistoryChain& chain : read.chains) {
            chain.browser = profile.browser;
            chain.profile_name = profile.profile_name;
            scanner.log("🧭 " + where + " 방문 경로: " + describe_chain(chain, Lang::Korean));
            chains.push_back(std::move(chain));
        }
        if (read.error) note("⚠️ " + where + " 방문 기록 읽기 중단: " + *read.error);
    }
    return chains;
}

void add_history_evidence(const AdwareScanner& scanner, std::vector<HistoryChain>& chains, ThreatList& found) {
    if (chains.empty()) return;
    // Each detector runs once, whatever the number of chains.
    std::optional<ThreatList> notifications, extensions, autostart;
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> naming;  // by browser and host
    for (HistoryChain& chain : chains) {
        if (chain.visits.empty()) continue;

        // A site allowed to notify: a click on its notification opens a page
        // of that site, which may then send the browser on.
        for (const HistoryVisit& visit : chain.visits) {
            const auto origin = origin_of(visit.url);
            if (!origin || (origin->scheme != "http" && origin->scheme != "https")) continue;
            if (!notifications) notifications = scanner.scan_browser_notifications();
            for (const ThreatItem& item : *notifications) {
                const Json& raw = item.raw_data;
                if (!raw.is_object() || !raw.contains("domain") || !raw["domain"].is_string()) continue;
                if (raw.contains("browser") && raw["browser"].is_string() &&
                    raw["browser"].get<std::string>() != chain.browser)
                    continue;
                if (!pattern_covers(raw["domain"].get<std::string>(), *origin)) continue;
                add_once(
                    chain.evidence,
                    adopt(item, found, "방문 기록: 광고 주소로 이어진 경로의 사이트 " + origin->host + "의 알림 권한"));
            }
        }

        // An extension whose own page is in the chain opened or sent on what followed.
        for (const HistoryVisit& visit : chain.visits) {
            const std::string id = extension_id_in(visit.url);
            if (id.empty()) continue;
            if (!extensions) extensions = scanner.scan_browser_extensions();
            for (const ThreatItem& item : *extensions) {
                const Json& raw = item.raw_data;
                if (!raw.is_object() || !raw.contains("ext_id") || !raw["ext_id"].is_string() ||
                    raw["ext_id"].get<std::string>() != id)
                    continue;
                add_once(chain.evidence,
                         adopt(item, found, "방문 기록: 광고 주소로 이어진 경로를 연 확장 프로그램 " + id));
            }
        }

        // A task or Run value whose command opens the first address: only
        // for a chain that begins where a program outside the browser can
        // open a page. A chain that begins with a link or a redirect never
        // accuses a command.
        const std::string host = outside_start_host(chain);
        if (host.empty()) continue;
        if (!autostart) {
            autostart = scanner.scan_scheduled_tasks();
            for (ThreatItem& item : scanner.scan_registry_run()) autostart->push_back(std::move(item));
        }
        for (const ThreatItem& item : *autostart) {
            if (text::to_lower(item.command).find(host) == std::string::npos) continue;
            add_once(chain.evidence,
                     adopt(item, found, "방문 기록: 광고 주소로 이어진 경로의 첫 주소 " + host + "를 여는 명령"));
        }
        // An extension opening a tab of a web address (chrome.tabs.create)
        // leaves the same record as a command line: typed, from no page and
        // no opener, nothing of the extension in it. So an extension of
        // that browser whose source, as the trace found it, names the first
        // address's host may have opened it as well. Many chains begin at
        // one host: its sources are read once.
        const std::pair<std::string, std::string> key{chain.browser, host};
        auto known = naming.find(key);
        if (known == naming.end())
            known = naming.emplace(key, extensions_naming(scanner, found, chain.browser, host)).first;
        for (const std::string& id : known->second) add_once(chain.evidence, id);
    }
}

}  // namespace orvane::trace
