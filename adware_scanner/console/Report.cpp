#include "console/Report.h"

#include "timeline/Timeline.h"
#include "trace/Transitions.h"

#include <cstdio>

#ifndef ORVANE_PROGRAM_VERSION
#define ORVANE_PROGRAM_VERSION "unknown"
#endif

namespace orvane::console {
namespace {

void add_context(Json& line, const RunContext& context) {
    line["host"] = context.host;
    line["computer_name"] = context.computer_name;
    line["system_root"] = context.system_root;
    line["scan_time"] = context.scan_time;
}

// dump() on one line; names from a hostile volume may hold any bytes, and a
// collector that meets one invalid line may drop the whole report.
std::string one_line(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string program_version() { return ORVANE_PROGRAM_VERSION; }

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
    Json line = Json::object();
    line["type"] = "finding";
    const Json record = item.to_dict();
    for (const auto& [k, v] : record.items()) line[k] = v;
    line["key"] = finding_key(item);
    if (item.appeared)
        line["appeared"] = Json{{"time", timeline::iso_utc(item.appeared->when)},
                                {"source", item.appeared->source},
                                {"of", item.appeared->of}};
    add_context(line, context);
    return one_line(line);
}

std::string incident_line(const timeline::Incident& incident, const std::vector<ThreatItem>& findings,
                          const RunContext& context) {
    Json line = Json::object();
    line["type"] = "incident";
    line["first"] = timeline::iso_utc(incident.first);
    line["last"] = timeline::iso_utc(incident.last);
    Json members = Json::array();
    for (std::size_t i : incident.members)
        members.push_back(Json{{"item_id", findings[i].item_id}, {"key", finding_key(findings[i])}});
    line["findings"] = members;
    if (incident.installer)
        line["installer"] =
            Json{{"path", incident.installer->path}, {"time", timeline::iso_utc(incident.installer->when)}};
    add_context(line, context);
    return one_line(line);
}

std::string result_line(const ResultRecord& record, const RunContext& context) {
    Json line = Json::object();
    line["type"] = "result";
    line["result"] = record.text;
    if (!record.item_id.empty()) line["item_id"] = record.item_id;
    if (!record.key.empty()) line["key"] = record.key;
    if (!record.status.empty()) line["status"] = record.status;
    if (!record.reason.empty()) line["reason"] = record.reason;
    add_context(line, context);
    return one_line(line);
}

std::string chain_line(const trace::HistoryChain& chain, const std::vector<ThreatItem>& findings,
                       const RunContext& context) {
    static const char* const kEnds[] = {"start", "loop", "too_long", "missing", "stopped"};
    Json line = Json::object();
    line["type"] = "chain";
    line["browser"] = chain.browser;
    line["profile"] = chain.profile_name;
    line["end"] = kEnds[static_cast<int>(chain.end)];
    Json visits = Json::array();
    for (const auto& v : chain.visits) {
        std::string time = trace::format_chromium_time(v.visit_time, true);
        if (time != "?") time = time.substr(0, 10) + "T" + time.substr(11) + "Z";
        visits.push_back(Json{{"id", v.id},
                              {"time", time},
                              {"url", v.url},
                              {"transition", v.transition},
                              {"label", trace::transition_label(v.transition, trace::Lang::English)},
                              {"opened_next", v.opened}});
    }
    line["visits"] = visits;
    Json evidence = Json::array();
    for (const auto& id : chain.evidence)
        for (const auto& item : findings)
            if (item.item_id == id) {
                evidence.push_back(Json{{"item_id", id}, {"key", finding_key(item)}});
                break;
            }
    line["evidence"] = evidence;
    add_context(line, context);
    return one_line(line);
}

std::string summary_line(const Summary& summary, const RunContext& context) {
    Json line = Json::object();
    line["type"] = "summary";
    line["program"] = "orvane-scan";
    line["program_version"] = program_version();
    line["signature_version"] = summary.signature_version;
    line["mode"] = summary.mode;
    line["outcome"] = summary.outcome;
    line["exit_code"] = summary.exit_code;
    if (summary.findings >= 0) line["findings"] = summary.findings;
    if (!summary.counts.empty()) {
        Json counts = Json::object();
        for (const auto& [status, n] : summary.counts) counts[status] = n;
        line["results"] = counts;
    }
    if (!summary.backup.empty()) line["backup"] = summary.backup;
    if (!summary.restore_point.empty()) line["restore_point"] = summary.restore_point;
    if (!summary.error.empty()) line["error"] = summary.error;
    add_context(line, context);
    return one_line(line);
}

std::string printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (u < 0x20 || u == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace orvane::console
