#pragma once
// Where a Chromium-family browser starts and what it searches with: the
// start page ("homepage", "homepage_is_newtabpage"), the pages opened at
// start ("session.restore_on_startup" = 4 with "session.startup_urls"), the
// default search engine ("default_search_provider_data.template_url_data")
// and the same three set by an installed extension's manifest
// ("chrome_settings_overrides"). Adware takes these over so that every
// start and every search lands on its pages.
//
// The browser protects these preferences: each has a MAC under
// "protection.macs" with the same path (in Secure Preferences on Windows,
// where the value lives too). A value without its MAC is what makes the
// browser reset the user's settings, while neither value nor MAC is a state
// it accepts and answers with its own default; so the purge removes both,
// and the restore puts both back.

#include "AdwareScanner.h"
#include "detectors/NetworkRules.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::detect {

// What makes a start page or search address a finding.
struct StartRules {
    NetworkRules network;  // the ad rules and the well-known hosts
    Words portals;         // search_portal_hosts: search engines and portals people choose

    static StartRules from(const Json& signatures);

    enum class Verdict { fine, unknown, ad };
    // An address as the browser would open it: http(s) by its host (ad
    // rules first, then the known hosts), the browser's own pages and
    // placeholders ("chrome://", "{google:baseURL}") are fine, anything
    // else (file:, data:, javascript:) is unknown.
    Verdict judge(std::string_view address) const;
};

// One preference the purge removes: the keys of the object that holds it
// and its own key. Its MAC lies at "protection" > "macs" > levels > key.
struct SettingPlace {
    std::vector<std::string> levels;
    std::string key;
};

// The places a finding of the kind `setting` ("homepage", "startup_urls",
// "search_provider") removes, the one that decides first; empty for any
// other name. A restore point can name no other place.
const std::vector<SettingPlace>& setting_places(const std::string& setting);

// The value at a place of a parsed document; nullptr when it is missing or
// a level is no object.
const Json* value_at(const Json& doc, const SettingPlace& place);

// The profile's start and search findings (Preferences and Secure
// Preferences read within the usual bounds; a file that is too large or no
// JSON is passed over with a log line), then those of its installed
// extensions' manifests.
void add_start_setting_findings(const AdwareScanner& scanner, const BrowserProfile& profile, const StartRules& rules,
                                ThreatList& found);

// Whether a finding is one of these; and whether it is an extension's
// override, which is removed with the extension (its record and folder),
// since the browser applies the manifest for as long as the extension is
// installed.
bool is_start_setting_category(const std::string& category);
bool is_extension_override(const ThreatItem& item);

}  // namespace orvane::detect
