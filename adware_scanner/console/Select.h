#pragma once
// Which findings a purge acts on. An item id (reg_1) is a position in one
// scan's list: once any finding before it disappears, the same id names
// another item. A key (finding_key) names the item itself. A purge run
// without a question (--yes) is what a fleet sends after an earlier review,
// so there only keys are taken; an id is refused rather than guessed.

#include "ThreatItem.h"

#include <string>
#include <vector>

namespace orvane::console {

struct Selection {
    std::vector<ThreatItem> chosen;  // in scan order, each once
    std::string error;               // why the selection is refused; empty when it is not
};

// `only` empty: every finding. Otherwise each entry must be the key of a
// finding of this scan, or (when the user is asked before anything is
// removed, i.e. without `unattended`) its item id.
Selection select_findings(const std::vector<ThreatItem>& findings, const std::vector<std::string>& only,
                          bool unattended);

// Whether a text has the form of a finding key ("reg-" and 16 hex digits).
bool looks_like_key(const std::string& text);

}  // namespace orvane::console
