/*
 * Finds and undoes settings that allow notifications for every site or for sites chosen by policy.
 * The Preferences half works on a profile's text: allows_all_notifications decides on the parsed
 * document, and without_allow_all_default then cuts the member out of the original text. The
 * registry half walks both roots and the listed browsers' policy keys and appends one finding per
 * value. Nothing is written here; the callers get new text or findings.
 */
#include "detectors/NotificationPolicies.h"

#include "detectors/BrowserFiles.h"
#include "detectors/ExtensionPolicies.h"
#include "detectors/common.h"
#include "text/Json.h"

namespace orvane::detect {

namespace {

struct PolicyKey {
    const char* browser;
    const char* policy;
};
constexpr PolicyKey kPolicyKeys[] = {
    {"Google Chrome", "Software\\Policies\\Google\\Chrome"},
    {"Microsoft Edge", "Software\\Policies\\Microsoft\\Edge"},
    {"Naver Whale", "Software\\Policies\\Naver\\Whale"},
    {"Brave Browser", "Software\\Policies\\BraveSoftware\\Brave"},
};
constexpr std::pair<RegRoot, const char*> kRoots[] = {{RegRoot::LocalMachine, "HKLM"}, {RegRoot::CurrentUser, "HKCU"}};

// The item id is built from the current length of the list, so it depends on what was appended
// before. The raw data holds root, key, name and data, which together identify the one value to
// remove.
void add_value(ThreatList& found, const char* root_name, const std::string& key, const RegValue& value,
               const std::string& name, const std::string& reason) {
    found.emplace_back(
        make_item_id("notify", found.size()), category::kRegistryStartup, name,
        std::string(root_name) + "\\" + key + "\\" + value.name, value.data, risk::kMedium, reason,
        Json{{"root_hkey", root_name}, {"key_path", key}, {"value_name", value.name}, {"value_data", value.data}});
}

}  // namespace

const std::vector<std::string>& default_setting_levels() {
    static const std::vector<std::string> kLevels = {"profile", "default_content_setting_values"};
    return kLevels;
}

bool allows_all_notifications(const Json& preferences) {
    const Json* node = &preferences;
    for (const auto& key : default_setting_levels()) {
        // Each level is checked before find, as the file may hold a string or an array where an
        // object is expected; such a shape counts as not allowing.
        if (!node->is_object()) return false;
        const auto it = node->find(key);
        if (it == node->end()) return false;
        node = &*it;
    }
    if (!node->is_object()) return false;
    const auto value = node->find(kDefaultSettingKey);
    // Read as a double, so 1 and 1.0 both count as allow, while 2, true or the text "1" do not.
    return value != node->end() && value->is_number() && value->get<double>() == 1.0;
}

std::optional<std::string> without_allow_all_default(std::string_view preferences) {
    Json doc;
    try {
        doc = text::parse_json_strict(preferences);
    } catch (const std::exception& e) {
        throw PreferencesError(e.what());
    }
    // Checked again on the text passed in, which may have changed since the scan; nullopt then
    // tells the caller that there is nothing to write.
    if (!allows_all_notifications(doc)) return std::nullopt;
    return without_member(preferences, default_setting_levels(), kDefaultSettingKey);
}

void add_notification_policy_findings(const AdwareScanner& scanner, ThreatList& found) {
    for (const auto& [root, root_name] : kRoots) {
        for (const auto& b : kPolicyKeys) {
            const std::string browser = "[" + std::string(b.browser) + "] ";
            // Stays empty when the read throws, so an unreadable policy counts as absent and the
            // remaining browsers and roots are still scanned.
            std::optional<RegValue> def;
            try {
                def = scanner.platform().read_registry_value(root, b.policy, "DefaultNotificationsSetting");
            } catch (const std::exception&) {
            }
            // 1 allows every site; 2 blocks, 3 asks.
            if (def && def->type == kRegDword && trim(def->data) == "1")
                add_value(found, root_name, b.policy, *def, browser + "정책으로 모든 사이트의 알림 허용",
                          "모든 사이트가 웹 푸시 알림을 보낼 수 있게 하는 브라우저 정책(DefaultNotificationsSetting)");
            // This policy is a subkey, with one site in each value, so each unknown site becomes a
            // finding of its own and can be removed without touching the others.
            const std::string list = std::string(b.policy) + "\\NotificationsAllowedForUrls";
            std::optional<std::vector<RegValue>> values;
            try {
                values = scanner.platform().enum_registry_values(root, list);
            } catch (const std::exception&) {
            }
            for (const RegValue& v : values.value_or(std::vector<RegValue>{})) {
                if ((v.type != kRegSz && v.type != kRegExpandSz) || !is_unknown_site(v.data)) continue;
                add_value(found, root_name, list, v, browser + "정책으로 알림이 허용된 사이트: " + trim(v.data),
                          "브라우저 정책(NotificationsAllowedForUrls)으로 웹 푸시 알림이 허용된 알려지지 않은 사이트");
            }
        }
    }
}

}  // namespace orvane::detect
