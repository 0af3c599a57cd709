#pragma once
// Where a visit to an address came from, read from a copy of a Chromium
// History database: each visit to the address (and to its host) is walked
// back through `from_visit` (the page that led to it, or the one that
// redirected to it) and, where the schema has it, `opener_visit` (the tab
// that opened it), to the visit where it began. The database may have been
// written by anyone: every query runs under a time and step budget, values
// have a size limit, chains a length limit, and a loop ends a chain.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::trace {

struct HistoryVisit {
    std::int64_t id = 0;
    std::int64_t visit_time = 0;  // microseconds since 1601-01-01 UTC
    std::string url;              // empty when the visit names no recorded address
    std::uint32_t transition = 0;
    bool opened = false;  // the next visit was opened by this one (opener), not led to from it
};

enum class ChainEnd {
    Start,    // the first visit came from no other
    Loop,     // a visit led back to one already in the chain
    TooLong,  // cut at the length bound
    Missing,  // the visit it came from is no longer recorded
    Stopped,  // the read was stopped (budget, corrupt database)
};

struct HistoryChain {
    std::string browser;               // filled by the caller
    std::string profile_name;          // filled by the caller
    std::vector<HistoryVisit> visits;  // from where it began to the visit of the address
    ChainEnd end = ChainEnd::Start;
    std::vector<std::string> evidence;  // item ids of findings its visits point at
};

struct HistoryBounds {
    std::size_t max_chain = 64;              // visits in one chain
    std::size_t max_targets = 16;            // visits of the address (and host) followed back, newest first
    std::uint64_t max_rows = 100000;         // rows all queries of one database may return
    std::uint64_t max_steps = 200000000;     // SQLite virtual-machine steps for one database
    std::chrono::milliseconds budget{8000};  // wall time for one database
    int max_value_bytes = 1 << 20;           // the longest text or row SQLite may make
};

struct HistoryRead {
    std::vector<HistoryChain> chains;  // newest visit of the address first
    std::optional<std::string> error;  // why reading ended early; the chains read until then stay
};

// `database` is a private copy (HistoryCopy); it is settled (a journal
// rolled back or a log folded in, as the browser would at its next start)
// and then read read-only and immutable.
HistoryRead read_history_chains(const std::filesystem::path& database, const std::string& address,
                                const HistoryBounds& bounds = {});

// "https://pop.example:8443/x" -> "pop.example:8443"; lower-cased, without
// user info; empty when the address has no "scheme://host".
std::string address_host(const std::string& address);

}  // namespace orvane::trace
