#pragma once
// What a purge did, as the window tells it. The result box, the banner, the
// counters and the rows are all built from the engine's per-item outcome,
// so they cannot disagree: an item is done when it was removed or was
// already gone, and is still on the system when it was skipped or failed.

#include "AdwareScanner.h"

#include <string>

namespace orvane::app {

struct PurgeTally {
    int removed = 0, already_gone = 0, skipped = 0, failed = 0;
    bool browser_skip = false;   // an item was left because a browser holds its profile
    bool access_denied = false;  // an item was refused for lack of rights
    int done() const { return removed + already_gone; }
    int left() const { return skipped + failed; }
    int total() const { return done() + left(); }
    // Only then may the window celebrate.
    bool complete() const { return total() > 0 && left() == 0; }
};

PurgeTally tally(const PurgeOutcome& outcome);

// Whether a failure's text says the system refused for lack of rights
// (the only case where running as administrator helps).
bool is_access_error(const std::string& reason);

// Whether an item stays on the system after this outcome.
bool still_there(const PurgeItemResult& r);

// The result box's text. `one_click` picks the one-click wording for a
// complete purge; `log_visible` leaves out how to open the live log.
std::string purge_box_text(const std::string& lang, const ThreatList& targets, const PurgeOutcome& outcome,
                           bool one_click, bool log_visible);

// The note a row left behind carries in its reason cell: what happened and
// the system's own words.
std::string outcome_note(const std::string& lang, const PurgeItemResult& r);

}  // namespace orvane::app
