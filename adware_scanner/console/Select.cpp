#include "console/Select.h"

#include <algorithm>

namespace orvane::console {

bool looks_like_key(const std::string& text) {
    const std::size_t dash = text.rfind('-');
    if (dash == std::string::npos || dash == 0 || text.size() - dash - 1 != 16) return false;
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(dash) + 1, text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Selection select_findings(const std::vector<ThreatItem>& findings, const std::vector<std::string>& only,
                          bool unattended) {
    Selection s;
    if (only.empty()) {
        s.chosen = findings;
        return s;
    }
    std::vector<bool> wanted(findings.size(), false);
    for (const std::string& asked : only) {
        bool matched = false;
        if (looks_like_key(asked)) {
            for (std::size_t i = 0; i < findings.size(); ++i) {
                if (finding_key(findings[i]) != asked) continue;
                wanted[i] = true;
                matched = true;
            }
            if (!matched) {
                s.error =
                    "no finding of this scan has the key " + asked + " (it was removed or changed since it was listed)";
                return s;
            }
            continue;
        }
        const auto it =
            std::find_if(findings.begin(), findings.end(), [&](const ThreatItem& f) { return f.item_id == asked; });
        if (it == findings.end()) {
            s.error = "no finding of this scan has the id " + asked;
            return s;
        }
        if (unattended) {
            s.error = "the item id " + asked +
                      " is a position in one scan's list and may name another finding by now; with --yes, name "
                      "findings by the key --json printed when they were reviewed";
            return s;
        }
        wanted[static_cast<std::size_t>(it - findings.begin())] = true;
    }
    for (std::size_t i = 0; i < findings.size(); ++i)
        if (wanted[i]) s.chosen.push_back(findings[i]);
    return s;
}

}  // namespace orvane::console
