#pragma once
// The hosts file (%SystemRoot%\System32\drivers\etc\hosts): a line in it
// sends a host name to an address before any name server is asked. Adware
// adds lines that send search engines, the browsers' update and store
// hosts or security vendors' update hosts to its own servers. Users and
// ad blockers add lines that send ad hosts to 0.0.0.0 or 127.0.0.1 (or
// ::1) to block them; those are never findings.

#include "AdwareScanner.h"
#include "detectors/NetworkRules.h"

#include <optional>
#include <string>
#include <vector>

namespace orvane::detect {

// The hosts file's Windows path on the scanned system.
std::string hosts_path(const AdwareScanner& scanner);

// One line of the file exactly as stored: its text and its line ending
// ("\r\n", "\n", "\r" or "" for a last line without one).
struct HostsLine {
    std::string text;
    std::string ending;
};

// The file cut into lines; joining text + ending of all gives the bytes back.
std::vector<HostsLine> split_hosts_lines(const std::string& bytes);

// One finding per line that sends a well-known host, or one that matches
// the ad rules, to an address that is not this machine or 0.0.0.0. A file
// in UTF-16 (which Windows does not read) is passed over.
void add_hosts_findings(const AdwareScanner& scanner, const NetworkRules& rules, ThreatList& found);

// Removes the finding's line (at its line number, else its first exact
// copy) and nothing else, all-or-nothing. The index of the line removed, or
// nullopt when the line is no longer there. Throws with the system's words.
std::optional<std::size_t> remove_hosts_line(const AdwareScanner& scanner, const Json& raw_data);

// Puts a removed line back at its line number (at the end when the file is
// shorter now). A file that holds the same line again is left as it is.
PutBack put_hosts_line_back(const AdwareScanner& scanner, const Json& entry);

}  // namespace orvane::detect
