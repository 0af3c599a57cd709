#include "detectors/BrowserFiles.h"

#include "detectors/common.h"
#include "text/Json.h"

#include <utility>
#include <vector>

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

namespace {

// A small reader over the raw text of a document that the strict parser
// has already accepted: it finds where a member lies, so the rewrite can
// cut that member out and leave every other byte as the browser wrote it.
// Re-serialising instead would change numbers it never touched (a 30-digit
// integer becomes a double, -0 becomes 0) and the whole file's layout.
struct RawMember {
    std::string key;
    std::size_t key_start = 0;
    std::size_t value_end = 0;
};

struct RawObject {
    std::size_t open = 0;   // the "{"
    std::size_t close = 0;  // the "}"
    std::vector<RawMember> members;
    std::vector<std::size_t> value_starts;
};

[[noreturn]] void malformed() { throw PreferencesError("the Preferences text could not be followed"); }

std::size_t skip_blanks(std::string_view t, std::size_t i) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
    return i;
}

// `i` is at an opening quote; the index after the closing one.
std::size_t string_end(std::string_view t, std::size_t i) {
    for (++i; i < t.size(); ++i) {
        if (t[i] == '\\')
            ++i;
        else if (t[i] == '"')
            return i + 1;
    }
    malformed();
}

// The index after the value that starts at `i`.
std::size_t value_end(std::string_view t, std::size_t i) {
    if (i >= t.size()) malformed();
    if (t[i] == '"') return string_end(t, i);
    if (t[i] == '{' || t[i] == '[') {
        std::size_t depth = 0;
        while (i < t.size()) {
            const char c = t[i];
            if (c == '"') {
                i = string_end(t, i);
                continue;
            }
            ++i;
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0) return i;
            }
        }
        malformed();
    }
    while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && t[i] != ' ' && t[i] != '\t' && t[i] != '\n' &&
           t[i] != '\r')
        ++i;
    return i;
}

std::string key_text(std::string_view quoted) {
    if (quoted.find('\\') == std::string_view::npos) return std::string(quoted.substr(1, quoted.size() - 2));
    return text::parse_json_strict(quoted).get<std::string>();  // escapes decoded
}

RawObject raw_object(std::string_view t, std::size_t open) {
    if (open >= t.size() || t[open] != '{') malformed();
    RawObject o;
    o.open = open;
    std::size_t i = skip_blanks(t, open + 1);
    if (i < t.size() && t[i] == '}') {
        o.close = i;
        return o;
    }
    while (i < t.size() && t[i] == '"') {
        RawMember m;
        m.key_start = i;
        const std::size_t key_end = string_end(t, i);
        m.key = key_text(t.substr(i, key_end - i));
        i = skip_blanks(t, key_end);
        if (i >= t.size() || t[i] != ':') malformed();
        i = skip_blanks(t, i + 1);
        o.value_starts.push_back(i);
        m.value_end = value_end(t, i);
        o.members.push_back(std::move(m));
        i = skip_blanks(t, o.members.back().value_end);
        if (i < t.size() && t[i] == ',') {
            i = skip_blanks(t, i + 1);
            continue;
        }
        if (i < t.size() && t[i] == '}') {
            o.close = i;
            return o;
        }
        break;
    }
    malformed();
}

// The text with every member of `o` named `key` cut out, each with one
// separator next to it, so that the members left keep the separators and
// blanks they had: a compact file stays compact, a file in the program's
// own layout stays in it, and nothing else moves.
std::string cut_members(std::string_view t, const RawObject& o, const std::string& key) {
    const auto& ms = o.members;
    std::vector<bool> gone(ms.size());
    std::size_t first_kept = ms.size();
    for (std::size_t k = 0; k < ms.size(); ++k) {
        gone[k] = ms[k].key == key;
        if (!gone[k] && first_kept == ms.size()) first_kept = k;
    }
    std::vector<std::pair<std::size_t, std::size_t>> cuts;  // [from, to), ascending
    if (first_kept == ms.size()) {
        cuts.emplace_back(o.open + 1, o.close);  // nothing left: "{}"
    } else {
        for (std::size_t k = 0; k < ms.size(); ++k) {
            if (!gone[k]) continue;
            if (k < first_kept)
                cuts.emplace_back(ms[k].key_start, ms[k + 1].key_start);  // the member and the separator after it
            else
                cuts.emplace_back(ms[k - 1].value_end, ms[k].value_end);  // the separator before it and the member
        }
    }
    std::string out;
    out.reserve(t.size());
    std::size_t at = 0;
    for (const auto& [from, to] : cuts) {
        out.append(t.substr(at, from - at));
        at = to;
    }
    out.append(t.substr(at));
    return out;
}

}  // namespace

namespace {

std::vector<std::string> notification_levels() {
    return {std::begin(kNotificationLevels), std::end(kNotificationLevels)};
}

// The parsed document (its member order is the text's business: the edits
// splice the text, this only checks them); nullopt when a level of `levels`
// is missing. Throws PreferencesError for text that is no JSON or a level of
// the wrong shape.
using Doc = nlohmann::json;

std::optional<Doc> parse_levels(std::string_view preferences, const std::vector<std::string>& levels) {
    Doc doc;
    try {
        doc = text::parse_json_strict_unordered(preferences);
    } catch (const std::exception& e) {
        throw PreferencesError(e.what());
    }
    const Doc* node = &doc;
    for (const auto& key : levels) {
        if (!node->is_object()) throw PreferencesError("'" + key + "' lies below a value that is not an object");
        auto it = node->find(key);
        if (it == node->end()) return std::nullopt;
        node = &*it;
    }
    if (!node->is_object())
        throw PreferencesError(levels.empty() ? std::string("the top level is not an object")
                                              : "'" + levels.back() + "' is not an object");
    return doc;
}

Doc& level_node(Doc& doc, const std::vector<std::string>& levels) {
    Doc* node = &doc;
    for (const auto& key : levels) node = &(*node)[key];
    return *node;
}

// The same path through the raw text: where the innermost object starts.
// Where a key occurs twice the parser keeps the last one, and so does this
// walk.
std::size_t level_at(std::string_view preferences, const std::vector<std::string>& levels) {
    std::size_t at = skip_blanks(preferences, 0);
    for (const auto& key : levels) {
        const RawObject level = raw_object(preferences, at);
        std::optional<std::size_t> found;
        for (std::size_t k = 0; k < level.members.size(); ++k)
            if (level.members[k].key == key) found = level.value_starts[k];
        if (!found) malformed();
        at = *found;
    }
    return at;
}

}  // namespace

std::optional<std::string> without_member(std::string_view preferences, const std::vector<std::string>& levels,
                                          const std::string& key) {
    auto doc = parse_levels(preferences, levels);
    if (!doc) return std::nullopt;
    Doc& node = level_node(*doc, levels);
    if (node.find(key) == node.end()) return std::nullopt;
    node.erase(key);
    std::string edited;
    try {
        edited = cut_members(preferences, raw_object(preferences, level_at(preferences, levels)), key);
        // Written only when it reads back as the document less the one entry.
        if (text::parse_json_strict_unordered(edited) != *doc) malformed();
    } catch (const PreferencesError&) {
        throw;
    } catch (const std::exception& e) {
        throw PreferencesError(e.what());
    }
    return edited;
}

std::optional<NotificationEntry> member_entry(std::string_view preferences, const std::vector<std::string>& levels,
                                              const std::string& key) {
    if (!parse_levels(preferences, levels)) return std::nullopt;
    try {
        const RawObject o = raw_object(preferences, level_at(preferences, levels));
        std::optional<NotificationEntry> found;
        for (std::size_t k = 0; k < o.members.size(); ++k)
            if (o.members[k].key == key) {
                found = NotificationEntry{
                    std::string(preferences.substr(o.value_starts[k], o.members[k].value_end - o.value_starts[k])),
                    std::nullopt};
                if (k > 0) found->after = o.members[k - 1].key;
            }
        return found;
    } catch (const PreferencesError&) {
        throw;
    } catch (const std::exception& e) {
        throw PreferencesError(e.what());
    }
}

std::optional<std::string> with_member(std::string_view preferences, const std::vector<std::string>& levels,
                                       const std::string& key, std::string_view entry,
                                       const std::optional<std::string>& after) {
    auto doc = parse_levels(preferences, levels);
    if (!doc) throw PreferencesError("the Preferences have no '" + levels.back() + "' to put the entry in");
    try {
        const std::size_t at = level_at(preferences, levels);
        Doc& node = level_node(*doc, levels);
        if (node.contains(key)) return std::nullopt;
        Doc value;
        try {
            value = text::parse_json_strict_unordered(entry);
        } catch (const std::exception& e) {
            throw PreferencesError(std::string("the saved entry is no JSON: ") + e.what());
        }
        const RawObject o = raw_object(preferences, at);
        const std::string member = Json(key).dump() + ":" + std::string(entry);
        // Where it was: right after the member that preceded it, so a
        // compact file comes back byte for byte; first when that is gone.
        std::optional<std::size_t> previous;
        if (after)
            for (std::size_t k = 0; k < o.members.size(); ++k)
                if (o.members[k].key == *after) previous = k;
        std::string edited;
        if (previous) {
            const std::size_t cut = o.members[*previous].value_end;
            edited = std::string(preferences.substr(0, cut)) + "," + member + std::string(preferences.substr(cut));
        } else {
            edited = std::string(preferences.substr(0, o.open + 1)) + member + (o.members.empty() ? "" : ",") +
                     std::string(preferences.substr(o.open + 1));
        }
        node[key] = std::move(value);
        // Written only when it reads back as the document plus the one entry
        // (where it stands is the splice's own doing).
        if (text::parse_json_strict_unordered(edited) != *doc) malformed();
        return edited;
    } catch (const PreferencesError&) {
        throw;
    } catch (const std::exception& e) {
        throw PreferencesError(e.what());
    }
}

std::optional<std::string> without_notification(std::string_view preferences, const std::string& domain) {
    return without_member(preferences, notification_levels(), domain);
}

std::optional<NotificationEntry> notification_entry(std::string_view preferences, const std::string& domain) {
    return member_entry(preferences, notification_levels(), domain);
}

std::optional<std::string> with_notification(std::string_view preferences, const std::string& domain,
                                             std::string_view entry, const std::optional<std::string>& after) {
    try {
        if (!text::parse_json_strict(entry).is_object()) throw PreferencesError("the saved entry is no JSON object");
    } catch (const PreferencesError&) {
        throw;
    } catch (const std::exception& e) {
        throw PreferencesError(std::string("the saved entry is no JSON: ") + e.what());
    }
    if (!parse_levels(preferences, notification_levels()))
        throw PreferencesError("the Preferences have no notification settings to put the entry in");
    return with_member(preferences, notification_levels(), domain, entry, after);
}

}  // namespace orvane::detect
