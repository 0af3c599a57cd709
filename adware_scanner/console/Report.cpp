#include "console/Report.h"

#include <cstdio>

namespace orvane::console {
namespace {

void add_context(Json& line, const RunContext& context) {
    line["host"] = context.host;
    line["system_root"] = context.system_root;
    line["scan_time"] = context.scan_time;
}

// dump() on one line; names from a hostile volume may hold any bytes, and a
// collector that meets one invalid line may drop the whole report.
std::string one_line(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string iso8601_utc(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(when);
    const auto day = floor<days>(seconds);
    const year_month_day date{day};
    const hh_mm_ss<std::chrono::seconds> time{seconds - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

std::string finding_line(const ThreatItem& item, const RunContext& context) {
    Json line = item.to_dict();
    add_context(line, context);
    return one_line(line);
}

std::string result_line(const std::string& result, const std::string& item_id, const RunContext& context) {
    Json line = Json::object();
    line["result"] = result;
    if (!item_id.empty()) line["item_id"] = item_id;
    add_context(line, context);
    return one_line(line);
}

}  // namespace orvane::console
