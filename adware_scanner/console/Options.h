#pragma once
// The command line of orvane-scan, parsed by one pure function so that every
// accepted and refused form can be tested without running a scan.

#include <optional>
#include <string>
#include <vector>

namespace orvane::console {

struct Options {
    bool help = false;
    bool json = false;  // findings as JSON Lines on stdout, log lines on stderr
    // Absent: every available drive (the engine's default); empty: the
    // drive search is switched off; otherwise roots such as C:\ in order.
    std::optional<std::vector<std::string>> drives;
    bool purge = false;
    std::vector<std::string> only;  // keys (or item ids) to purge or restore; empty means every one
    bool yes = false;               // purge or restore without asking
    // Before a purge, ask each browser that holds a profile the purge edits
    // to close (as its close button would) and wait for it; otherwise those
    // items are skipped with a line saying so.
    bool close_browsers = false;
    // A backup file (or restore point) whose purge is undone instead of a
    // scan; `only` then names the items to put back.
    std::optional<std::string> restore;
    // A pop-up's address to trace back instead of a scan: what on the system
    // mentions it, and the ways the browsers' History shows to it.
    std::optional<std::string> trace;
    // The language of the History chains a trace prints ("en" or "ko").
    std::string lang = "en";
};

struct ParseResult {
    std::optional<Options> options;  // absent when the command line is refused
    std::string error;               // one line saying what is wrong, for a refused command line
};

// args excludes the program name. Never throws.
ParseResult parse_options(const std::vector<std::string>& args);

// What --help prints.
std::string usage_text();

// Exit codes; fleet tools and scripts branch on them.
inline constexpr int kExitClean = 0;       // nothing found, or everything asked for was purged
inline constexpr int kExitFindings = 1;    // findings present and not purged
inline constexpr int kExitUsage = 2;       // command line or set-up error; nothing was changed
inline constexpr int kExitLeftBehind = 3;  // a purge or restore left items behind

}  // namespace orvane::console
