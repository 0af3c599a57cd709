#pragma once
// The network settings step: the system proxy and the hosts file, and what
// the purge and the restore point do with their findings. Kept apart from
// the other categories' branches so that each stays one call there.

#include "AdwareScanner.h"

#include <optional>
#include <string>

namespace orvane::detect {

bool is_network_category(const std::string& category);

// Turns the finding's proxy off or removes its hosts line; the result line,
// or nullopt when what it names is no longer there. `details` receives what
// the restore point must keep of the change. Throws with the system's words.
std::optional<std::string> purge_network_item(const AdwareScanner& scanner, const ThreatItem& item, Json& details);

// Fills a restore point entry with what the purge will take away.
void capture_network_item(const AdwareScanner& scanner, const ThreatItem& item, Json& entry);

// Whether a restore point entry is one of these, and putting it back.
bool is_network_entry(const std::string& kind);
PutBack put_network_item_back(const AdwareScanner& scanner, const Json& entry);

}  // namespace orvane::detect
