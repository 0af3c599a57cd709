#include "detectors/OriginPattern.h"

#include "text/Utf8.h"

#include <algorithm>

namespace orvane::detect {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Letters, digits, '-', '.', '_' and bytes of a UTF-8 sequence (an IDN
// written as itself); punycode ("xn--") is plain ASCII and passes as it is.
// Anything else ('%', '@', '\\', '*', spaces ...) means the text is no host
// that could be compared safely.
bool plain_host(std::string_view host) {
    if (host.empty() || host.front() == '.') return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    });
}

}  // namespace

std::optional<OriginPattern> parse_origin_pattern(std::string_view pattern) {
    const std::string lower = text::to_lower(std::string(pattern.substr(0, pattern.find(','))));
    std::string_view rest = lower;
    OriginPattern out;

    if (const auto sep = rest.find("://"); sep != std::string_view::npos) {
        out.scheme = std::string(rest.substr(0, sep));
        rest.remove_prefix(sep + 3);
    }
    // The authority ends at the path; a file:// pattern has no host at all.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (rest.find('@') != std::string_view::npos) return std::nullopt;

    if (rest.rfind("[*.]", 0) == 0) {
        out.subdomains = true;
        rest.remove_prefix(4);
    }
    if (!rest.empty() && rest.front() == '[') return std::nullopt;  // an IPv6 address belongs to no allowed party
    if (const auto colon = rest.rfind(':'); colon != std::string_view::npos) {
        const std::string_view port = rest.substr(colon + 1);
        rest = rest.substr(0, colon);
        if (port != "*") {
            if (port.empty() || port.size() > 5 ||
                !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return std::nullopt;
            out.port = std::stoi(std::string(port));
        }
    }
    if (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);  // "google.com." is google.com
    if (!plain_host(rest)) return std::nullopt;
    out.host = std::string(rest);
    return out;
}

bool host_in_domains(std::string_view pattern, const std::vector<std::string>& domains) {
    const auto parsed = parse_origin_pattern(pattern);
    if (!parsed) return false;
    return std::any_of(domains.begin(), domains.end(), [&](const std::string& domain) {
        return parsed->host == domain || ends_with(parsed->host, "." + domain);
    });
}

bool is_https_localhost(std::string_view pattern) {
    const auto parsed = parse_origin_pattern(pattern);
    return parsed && parsed->scheme == "https" && !parsed->subdomains &&
           (parsed->host == "localhost" || ends_with(parsed->host, ".localhost"));
}

}  // namespace orvane::detect
