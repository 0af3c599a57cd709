// The network settings step: proxy and hosts file findings, their purge and
// their restore.

#include "AdwareScanner.h"
#include "RestorePoint.h"
#include "detectors/HostsFile.h"
#include "detectors/NetworkHijack.h"
#include "detectors/NetworkRules.h"
#include "detectors/ProxySettings.h"

namespace orvane {

ThreatList AdwareScanner::scan_network_settings() const {
    ThreatList found;
    const auto rules = detect::NetworkRules::from(*signatures());
    detect::add_proxy_findings(*this, rules, found);
    detect::add_hosts_findings(*this, rules, found);
    return found;
}

namespace detect {

bool is_network_category(const std::string& category) {
    return category == category::kProxySetting || category == category::kHostsEntry;
}

bool is_network_entry(const std::string& kind) { return kind == "proxy" || kind == "hosts_line"; }

std::optional<std::string> purge_network_item(const AdwareScanner& scanner, const ThreatItem& item, Json& details) {
    if (item.category == category::kProxySetting) {
        const auto edits = proxy_repair(scanner.platform(), item.raw_data);
        if (edits.empty()) return std::nullopt;
        apply_edits(scanner.platform(), edits);
        details["edits"] = edits_json(edits);
        return "[성공] 프록시 설정 해제 완료: " + item.command;
    }
    const auto index = remove_hosts_line(scanner, item.raw_data);
    if (!index) return std::nullopt;
    details["line_index"] = *index;
    return "[성공] hosts 파일 항목 제거 완료: " + item.raw_data.value("line", std::string());
}

void capture_network_item(const AdwareScanner& scanner, const ThreatItem& item, Json& entry) {
    const Json& raw = item.raw_data;
    if (item.category == category::kProxySetting) {
        entry["kind"] = "proxy";
        // What the purge would change now; the purge writes what it did.
        entry["edits"] = edits_json(proxy_repair(scanner.platform(), raw));
        return;
    }
    entry["kind"] = "hosts_line";
    for (const char* key :
         {"file_path", "line_index", "line", "line_hex", "ending_hex", "anchor_hex", "anchor_nth", "run_before_hex"})
        if (raw.contains(key)) entry[key] = raw[key];
}

PutBack put_network_item_back(const AdwareScanner& scanner, const Json& entry) {
    if (entry.value("kind", "") == "proxy") return put_proxy_back(scanner.platform(), entry);
    return put_hosts_line_back(scanner, entry);
}

}  // namespace detect
}  // namespace orvane
