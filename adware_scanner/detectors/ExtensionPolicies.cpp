#include "detectors/ExtensionPolicies.h"

#include "detectors/common.h"
#include "text/Utf8.h"

#include <algorithm>

namespace orvane::detect {

namespace {

struct PolicyKey {
    const char* browser;
    const char* key;
};

constexpr PolicyKey kForcelists[] = {
    {"Google Chrome", "Software\\Policies\\Google\\Chrome\\ExtensionInstallForcelist"},
    {"Microsoft Edge", "Software\\Policies\\Microsoft\\Edge\\ExtensionInstallForcelist"},
    {"Naver Whale", "Software\\Policies\\Naver\\Whale\\ExtensionInstallForcelist"},
};

// "ID: <id> (<browser> - <profile>)" is how extension findings name the id.
std::string id_of(const ThreatItem& item) {
    if (item.category != category::kBrowserExtension || item.command.rfind("ID: ", 0) != 0) return {};
    const auto end = item.command.find(" (", 4);
    return text::to_lower(item.command.substr(4, end == std::string::npos ? std::string::npos : end - 4));
}

}  // namespace

void add_forcelist_findings(const AdwareScanner& scanner, ThreatList& found) {
    std::vector<std::string> ids;
    for (const auto& item : found)
        if (const auto id = id_of(item); !id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
    if (ids.empty()) return;

    for (const auto& [root, root_name] :
         {std::pair{RegRoot::LocalMachine, "HKLM"}, std::pair{RegRoot::CurrentUser, "HKCU"}}) {
        for (const auto& policy : kForcelists) {
            std::optional<std::vector<RegValue>> values;
            try {
                values = scanner.platform().enum_registry_values(root, policy.key);
            } catch (const std::exception&) {
                continue;
            }
            if (!values) continue;
            for (const RegValue& value : *values) {
                const std::string data = text::to_lower(trim(value.data));
                const std::string id = data.substr(0, data.find(';'));
                if (std::find(ids.begin(), ids.end(), id) == ids.end()) continue;
                found.emplace_back(make_item_id("ext", found.size()), category::kRegistryStartup,
                                   "[" + std::string(policy.browser) + "] 확장 프로그램 강제 설치 정책: " + id,
                                   std::string(root_name) + "\\" + policy.key + "\\" + value.name, value.data,
                                   risk::kHigh,
                                   "악성 확장 프로그램을 다시 설치하는 브라우저 정책(ExtensionInstallForcelist)",
                                   Json{{"root_hkey", root_name},
                                        {"key_path", policy.key},
                                        {"value_name", value.name},
                                        {"value_data", value.data}});
            }
        }
    }
}

}  // namespace orvane::detect
