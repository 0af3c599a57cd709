#pragma once
// The JSON Lines form of a scan and of a purge: one complete JSON document
// per line, always valid UTF-8, whatever names the scanned system holds.

#include "ThreatItem.h"

#include <chrono>
#include <string>

namespace orvane::console {

// What every line of one run shares, so lines collected from many machines
// can be told apart and ordered.
struct RunContext {
    std::string host;         // the machine orvane-scan runs on
    std::string system_root;  // the scanned system's root, as this machine names it
    std::string scan_time;    // ISO 8601, UTC
};

// "2024-05-01T09:30:00Z"
std::string iso8601_utc(std::chrono::system_clock::time_point when);

// The finding's eight to_dict() keys, then host, system_root and scan_time.
// No line break; invalid UTF-8 anywhere becomes U+FFFD.
std::string finding_line(const ThreatItem& item, const RunContext& context);

// One result line of a purge: {"result": ..., host, system_root, scan_time},
// with "item_id" after "result" when the line concerns one finding.
std::string result_line(const std::string& result, const std::string& item_id, const RunContext& context);

}  // namespace orvane::console
