#pragma once
// The History step of the reverse trace: each browser profile's History is
// copied and read for the chains that led to the pasted address, and where
// a chain began is matched against what the scan finds (the site's
// notification permission, an extension named in the chain, a task or Run
// value that opens its first address), so that those findings are offered
// for removal with the chain as their evidence.

#include "AdwareScanner.h"
#include "trace/HistoryChains.h"
#include "trace/Transitions.h"

#include <chrono>
#include <string>
#include <vector>

namespace orvane::trace {

// Chains of every profile, in profile order. A History that cannot be read
// to its end adds a line to `notes` (and to the log) and keeps what was read.
// All profiles together have `whole` (each its own bound within it); the
// profiles it leaves are named in a line of their own.
std::vector<HistoryChain> read_profile_histories(const AdwareScanner& scanner, const std::string& address,
                                                 std::vector<std::string>& notes, const HistoryBounds& bounds = {},
                                                 std::chrono::milliseconds whole = std::chrono::seconds(30));

// Fills each chain's `evidence` with the item ids of the findings it points
// at, adding to `found` those it does not hold yet.
void add_history_evidence(const AdwareScanner& scanner, std::vector<HistoryChain>& chains, ThreatList& found);

// The host a chain's first address names, for a chain that begins where
// something outside any page opened it (a command line, or an extension's
// chrome.tabs.create, which Chromium records alike: typed or an automatic
// top-level visit, from no page and by no opener); empty for any other.
std::string outside_start_host(const HistoryChain& chain);

// "chrome-extension://<id>/..." -> id (32 letters a to p); empty otherwise.
std::string extension_id_in(const std::string& url);

// One visit as a line part: "2026-12-16 14:02:11 [link/server redirect] https://..."
std::string describe_visit(const HistoryVisit& visit, Lang lang);

// The whole chain, oldest first, its visits joined by " → ", with how it ended
// when it did not end at its start.
std::string describe_chain(const HistoryChain& chain, Lang lang);

}  // namespace orvane::trace
