#pragma once
// What installs, forces or steers a Chromium-family browser from outside the
// profile: browser policies, external-extension registry keys and files. A
// flagged extension whose install source stays is installed again by the
// browser after its folder is quarantined; a policy-set start page or search
// engine brings the ad site back at every start.

#include "AdwareScanner.h"

#include <string_view>

namespace orvane::detect {

// Appends to `found` (the extension findings so far), for Chrome, Edge and
// Whale under HKLM and HKCU:
//  - ExtensionInstallForcelist values naming a flagged extension (High), or
//    an extension that is neither flagged nor known good (Medium);
//  - external-extension keys (Software\<vendor>\<browser>\Extensions\<id>,
//    also below WOW6432Node) of a flagged extension (High); each removes
//    that key;
//  - external-extension files (<user data>\External Extensions\<id>.json)
//    of a flagged extension (High); each goes into quarantine;
//  - ExtensionInstallSources entries and policy-set start pages and search
//    addresses (HomepageLocation, NewTabPageLocation, RestoreOnStartupURLs,
//    DefaultSearchProvider*URL) that lead to a site not known good (Medium).
// Every other finding removes exactly the registry value or key it names.
void add_forcelist_findings(const AdwareScanner& scanner, ThreatList& found);

// Whether a policy-set address leads to a site that is not known good: an
// http(s) or scheme-less address whose host is not one of the known sites
// or below one, or that names no host cleanly (wildcards included).
// Browser-internal pages and files are not sites.
bool is_unknown_site(std::string_view address);

}  // namespace orvane::detect
