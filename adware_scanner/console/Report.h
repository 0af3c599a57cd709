#pragma once
// The JSON Lines form of a run: one complete JSON document per line, always
// valid UTF-8, whatever names the scanned system holds. Every record has a
// "type" (finding, result, summary) so a collector never has to guess, and
// every run ends with exactly one summary, also when nothing was found.

#include "ThreatItem.h"
#include "timeline/Timeline.h"
#include "trace/HistoryChains.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace orvane::console {

// What every record of one run shares, so records collected from many
// machines can be told apart and ordered.
struct RunContext {
    std::string host;           // the machine orvane-scan runs on
    std::string computer_name;  // the scanned system's own name (offline: from its SYSTEM hive)
    std::string system_root;    // the scanned system's root, as this machine names it
    std::string scan_time;      // ISO 8601, UTC
};

// One result of a purge or restore. item_id, key and status are empty for
// a line that concerns no single finding.
struct ResultRecord {
    std::string text;     // the human result line
    std::string item_id;  // the finding's id in this run's scan
    std::string key;      // its stable key (finding_key)
    std::string status;   // purge: removed, kept, failed, skipped, already_gone; restore: restored, ...
    std::string reason;   // for skipped and failed: why, in the system's words
};

// The last record of every run.
struct Summary {
    std::string mode;     // "scan", "purge", "restore" or "trace"
    std::string outcome;  // "clean", "findings", "purged", "declined", "left_behind" or "error"
    int exit_code = 0;
    int findings = -1;  // findings of the scan; -1 when no scan ran
    std::string signature_version;
    std::string backup;         // the purge's backup file, "" when none was kept
    std::string restore_point;  // its restore point, "" when none was kept
    std::string error;          // for outcome "error": the one line printed on standard error
    // Per status, how many results of a purge or restore ended so.
    std::vector<std::pair<std::string, int>> counts;
};

// "2024-05-01T09:30:00Z"
std::string iso8601_utc(std::chrono::system_clock::time_point when);

// {"type": "finding", the finding's eight to_dict() keys, "key", then the
// context}, and "appeared" ({"time" in ISO 8601 UTC, "source", "of"}) where
// the system recorded when the finding appeared. No line break; invalid
// UTF-8 anywhere becomes U+FFFD.
std::string finding_line(const ThreatItem& item, const RunContext& context);

// {"type": "incident", "first" and "last" (ISO 8601 UTC), "findings" (the
// item_id and key of each, earliest first), "installer" ({"path", "time"})
// when one was found, then the context}.
std::string incident_line(const timeline::Incident& incident, const std::vector<ThreatItem>& findings,
                          const RunContext& context);

// {"type": "result", "result": text, then item_id, key, status and reason
// where set, then the context}.
std::string result_line(const ResultRecord& record, const RunContext& context);

// {"type": "chain", "browser", "profile", "end" (start, loop, too_long,
// missing, stopped), "visits" oldest first (each "id", "time" in ISO 8601
// UTC, "url", "transition" as stored, "label"), "evidence" (the item_id and
// key of each finding the chain points at), then the context}.
std::string chain_line(const trace::HistoryChain& chain, const std::vector<ThreatItem>& findings,
                       const RunContext& context);

// {"type": "summary", "program", "program_version", "signature_version",
// "mode", "outcome", "exit_code", "findings", counts..., then the context}.
std::string summary_line(const Summary& summary, const RunContext& context);

// A text for a human line: a line break, a carriage return or another
// control character taken from the scanned system (a file may be named so)
// would split one finding into two lines or move the cursor; they are shown
// escaped (\n, \r, \xNN) instead. Everything else is kept as it is.
std::string printable(const std::string& text);

// The version this program was built as.
std::string program_version();

}  // namespace orvane::console
