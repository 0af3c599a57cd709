/*
 * Judges addresses and programs for the proxy and hosts detectors. An address goes through host_of
 * first, because the checks on the result compare lower-case host names without a port.
 * NetworkRules::from lower-cases the word lists once in the same way, so a match needs no further
 * case handling. user_writable_program supplies the other half of a verdict: a proxy on this
 * machine means little by itself, so the caller looks for a program that could be serving it.
 */
#include "detectors/NetworkRules.h"

#include "detectors/scripts.h"
#include "text/Utf8.h"

#include <algorithm>
#include <cctype>

namespace orvane::detect {

namespace {

const Words kUserWritable = {"\\appdata\\", "\\temp\\", "\\programdata\\", "\\users\\public\\"};

// Expects lower-cased text, as both word lists are lower-case. The fragments carry a backslash on
// both sides, so they stand for whole folder names: "\temp\" is not found in "\templates\".
bool from_user_writable(const std::string& command_lower, const Words& safe_vendors) {
    return contains_any(command_lower, kUserWritable) && !contains_any(command_lower, safe_vendors);
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string host_of(std::string_view address) {
    std::string s = text::to_lower(trim(address));
    // "http=h:1;https=h:2": the first entry stands for the list.
    if (const auto semi = s.find(';'); semi != std::string::npos) s.resize(semi);
    if (const auto sep = s.find("://"); sep != std::string::npos) {
        s.erase(0, sep + 3);
    } else if (const auto eq = s.find('='); eq != std::string::npos) {
        s.erase(0, eq + 1);
    }
    // The path goes before the user info is cut, so an "@" inside a path cannot move the start of
    // the host.
    if (const auto end = s.find_first_of("/?#"); end != std::string::npos) s.resize(end);
    if (const auto at = s.rfind('@'); at != std::string::npos) s.erase(0, at + 1);
    if (!s.empty() && s.front() == '[') {
        const auto close = s.find(']');
        if (close == std::string::npos) return {};
        return s.substr(1, close - 1);
    }
    // An address of several colons without brackets is an IPv6 address.
    if (std::count(s.begin(), s.end(), ':') == 1) s.resize(s.find(':'));
    while (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

bool host_is_or_below(std::string_view host, std::string_view domain) {
    if (domain.empty() || host.size() < domain.size()) return false;
    if (host.compare(host.size() - domain.size(), domain.size(), domain) != 0) return false;
    // The character before the suffix must be a dot: "a.google.com" is below "google.com",
    // "notgoogle.com" is not.
    return host.size() == domain.size() || host[host.size() - domain.size() - 1] == '.';
}

NetworkRules NetworkRules::from(const Json& signatures) {
    NetworkRules r;
    const auto lower = [](Words words) {
        for (auto& w : words) w = text::to_lower(w);
        // An empty word is part of any text and would make every host look like an ad host.
        words.erase(std::remove(words.begin(), words.end(), std::string()), words.end());
        return words;
    };
    r.ad_words = lower(signature_words(signatures, "suspicious_task_keywords"));
    r.safe_vendors = lower(signature_words(signatures, "safe_vendors"));
    r.well_known = lower(signature_words(signatures, "well_known_hosts"));
    return r;
}

bool NetworkRules::is_well_known(std::string_view host) const {
    return std::any_of(well_known.begin(), well_known.end(),
                       [&](const std::string& d) { return host_is_or_below(host, d); });
}

bool NetworkRules::is_ad_host(std::string_view host) const {
    return !host.empty() && contains_any(host, ad_words) && !is_well_known(host);
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host_is_or_below(host, "localhost")) return true;
    if (host == "::1" || host == "::" || host == "0:0:0:0:0:0:0:1" || host == "0:0:0:0:0:0:0:0") return true;
    if (host == "0.0.0.0") return true;
    // 127.0.0.0/8 written as four decimal parts.
    std::size_t parts = 0, at = 0;
    std::string first;
    while (at <= host.size()) {
        const auto dot = std::min(host.find('.', at), host.size());
        const std::string_view part = host.substr(at, dot - at);
        // The length is tested before std::stoi, so the number cannot overflow. An empty part, as
        // in "127..0.1" or after a final dot, ends the check too.
        if (!all_digits(part) || part.size() > 3 || std::stoi(std::string(part)) > 255) return false;
        if (parts == 0) first = std::string(part);
        ++parts;
        at = dot + 1;
    }
    return parts == 4 && first == "127";
}

std::optional<std::string> user_writable_program(const AdwareScanner& scanner, const NetworkRules& rules) {
    constexpr const char* kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    for (const RegRoot root : {RegRoot::CurrentUser, RegRoot::LocalMachine}) {
        std::optional<std::vector<RegValue>> values;
        try {
            values = scanner.platform().enum_registry_values(root, kRun);
        } catch (const std::exception&) {
            // A Run key that cannot be read counts as one without values; the other root and the
            // running processes are still looked at.
            continue;
        }
        for (const RegValue& v : values.value_or(std::vector<RegValue>{})) {
            const std::string data = text::to_lower(v.data);
            if (from_user_writable(data, rules.safe_vendors) &&
                !contains_any(text::to_lower(v.name), rules.safe_vendors))
                return v.data;
        }
    }
    // A running system also says what runs now (an offline volume runs nothing).
    if (const auto processes = scanner.run_powershell_json(scripts::kListProcesses)) {
        for (const Json& record : as_list(*processes)) {
            const std::string exe = json_text(record, "ExecutablePath");
            if (from_user_writable(text::to_lower(exe), rules.safe_vendors)) return exe;
        }
    }
    return std::nullopt;
}

}  // namespace orvane::detect
