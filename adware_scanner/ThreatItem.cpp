#include "ThreatItem.h"

#include <cstdint>
#include <cstdio>
#include <utility>

namespace orvane {

ThreatItem::ThreatItem(std::string item_id_, std::string category_, std::string name_, std::string location_,
                       std::string command_, std::string risk_level_, std::string reason_, Json raw_data_)
    : item_id(std::move(item_id_)),
      category(std::move(category_)),
      name(std::move(name_)),
      location(std::move(location_)),
      command(std::move(command_)),
      risk_level(std::move(risk_level_)),
      reason(std::move(reason_)),
      raw_data(raw_data_.is_null() ? Json::object() : std::move(raw_data_)) {}

Json ThreatItem::to_dict() const {
    Json d = Json::object();
    d["item_id"] = item_id;
    d["category"] = category;
    d["name"] = name;
    d["location"] = location;
    d["command"] = command;
    d["risk_level"] = risk_level;
    d["reason"] = reason;
    d["raw_data"] = raw_data;
    return d;
}

std::string finding_key(const ThreatItem& item) {
    // FNV-1a over the parts, each ended by a NUL so that no two splits of
    // the same bytes hash alike; fixed for good, since keys are kept by
    // fleet tools between runs.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    const auto add = [&hash](const std::string& part) {
        for (const unsigned char c : part) hash = (hash ^ c) * 0x100000001b3ull;
        hash = (hash ^ 0u) * 0x100000001b3ull;
    };
    add(item.category);
    add(item.location);
    add(item.name);
    for (const char* field : {"root_hkey", "key_path", "value_name"}) {
        const auto it = item.raw_data.find(field);
        add(it != item.raw_data.end() && it->is_string() ? it->get<std::string>() : std::string());
    }
    std::string prefix = item.item_id;
    if (const auto underscore = prefix.rfind('_'); underscore != std::string::npos) prefix.resize(underscore);
    for (char& c : prefix)
        if (c == '_') c = '-';
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return (prefix.empty() ? std::string("item") : prefix) + "-" + hex;
}

std::string make_item_id(const std::string& prefix, std::size_t already_in_list) {
    return prefix + "_" + std::to_string(already_in_list + 1);
}

}  // namespace orvane
