#include "detectors/BrowserFiles.h"

#include "detectors/common.h"
#include "text/Json.h"

namespace orvane::detect {

namespace {
constexpr const char* kNotificationLevels[] = {"profile", "content_settings", "exceptions", "notifications"};
}

std::string manifest_name(std::string_view manifest, const std::string& fallback) {
    try {
        const Json doc = text::parse_json_strict(manifest);
        if (!doc.is_object() || !doc.contains("name")) return fallback;
        return json_text(doc, "name");
    } catch (const std::exception&) {
        return fallback;
    }
}

const Json* notification_exceptions(const Json& preferences) {
    static const Json kEmpty = Json::object();
    const Json* node = &preferences;
    for (const char* key : kNotificationLevels) {
        if (!node->is_object()) return nullptr;
        auto it = node->find(key);
        if (it == node->end()) return &kEmpty;
        node = &*it;
    }
    return node->is_object() ? node : nullptr;
}

bool is_allowed_setting(const Json& entry) {
    if (!entry.is_object()) return false;
    auto it = entry.find("setting");
    if (it == entry.end() || !it->is_number()) return false;
    return it->get<double>() == 1.0;
}

std::optional<std::string> without_notification(std::string_view preferences, const std::string& domain) {
    Json doc;
    try {
        doc = text::parse_json_strict(preferences);
    } catch (const std::exception& e) {
        throw PreferencesError(e.what());
    }
    Json* node = &doc;
    for (const char* key : kNotificationLevels) {
        if (!node->is_object())
            throw PreferencesError(std::string("'") + key + "' lies below a value that is not an object");
        auto it = node->find(key);
        if (it == node->end()) return std::nullopt;
        node = &*it;
    }
    if (!node->is_object()) throw PreferencesError("'notifications' is not an object");
    if (node->find(domain) == node->end()) return std::nullopt;
    node->erase(domain);
    return text::write_json(doc);
}

}  // namespace orvane::detect
