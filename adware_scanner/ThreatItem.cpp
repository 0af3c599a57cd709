#include "ThreatItem.h"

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

std::string make_item_id(const std::string& prefix, std::size_t already_in_list) {
    return prefix + "_" + std::to_string(already_in_list + 1);
}

}  // namespace orvane
