#pragma once
// What makes a proxy address or a hosts-file line a finding, shared by the
// proxy and hosts detectors: the ad rules of the signature document, the
// list of well-known hosts (search engines, portals, the browsers' update
// and store hosts, security vendors' update hosts) that adware redirects,
// and what counts as this machine.

#include "AdwareScanner.h"
#include "detectors/common.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvane::detect {

// The host of an address ("http://h:1/x", "h:1", "http=h:1", "[::1]:8"),
// lower-cased, without port or a final dot; "" when it names none.
std::string host_of(std::string_view address);

// Whether `host` is `domain` or below it ("." + domain at its end), never a
// substring test.
bool host_is_or_below(std::string_view host, std::string_view domain);

// The rules a host is judged by, read once per scan from the signature
// document.
struct NetworkRules {
    Words ad_words;  // suspicious_task_keywords: words of ad and pop-up hosts
    Words safe_vendors;
    Words well_known;  // well_known_hosts: domains whose redirection is a hijack

    static NetworkRules from(const Json& signatures);

    // A host holding one of the ad words, unless it is a well-known host.
    bool is_ad_host(std::string_view host) const;
    bool is_well_known(std::string_view host) const;
};

// Whether a host is this machine: "localhost" (or below), 127.0.0.0/8,
// "::1" and the unspecified addresses 0.0.0.0 and "::".
bool is_loopback_host(std::string_view host);

// A program that starts with Windows (a Run value of HKCU or HKLM) or runs
// now from a folder the user can write to (AppData, Temp, ProgramData,
// Users\Public) and belongs to none of the safe vendors: what serves a
// proxy on this machine when adware set it. nullopt when there is none.
std::optional<std::string> user_writable_program(const AdwareScanner& scanner, const NetworkRules& rules);

}  // namespace orvane::detect
