#pragma once
// The site half of a Chromium content-setting pattern, as far as the
// notification allow-list needs it: the host. Patterns come from a
// Preferences file the adware may have written, so anything that does not
// parse cleanly has no host and is never allowed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::detect {

struct OriginPattern {
    std::string scheme;       // lower-case, empty when the pattern gives none
    std::string host;         // lower-case, without "[*.]" and one final dot
    bool subdomains = false;  // the host was written as "[*.]host"
    std::optional<int> port;  // none when absent or "*"
};

// The primary pattern (before the first ",") parsed; nullopt for a wildcard
// host, an empty host, user info, a malformed port or a host that holds
// characters no host name has.
std::optional<OriginPattern> parse_origin_pattern(std::string_view pattern);

// Whether the pattern's host is one of `domains` or a sub-domain of one
// ("." + entry at its end). Never a substring test: "google.com-x.example"
// and "youtube.com.win.example" are not Google's.
bool host_in_domains(std::string_view pattern, const std::vector<std::string>& domains);

// Whether the pattern names this machine over https ("localhost" or a name
// below it).
bool is_https_localhost(std::string_view pattern);

}  // namespace orvane::detect
