/*
 * Cuts a start or search setting and its protection entries out of a profile's preference files,
 * and puts them back from the records made while cutting. A purge checks that no browser is
 * running, compares the current value with the scanned one, and lets without_setting produce the
 * edited text and the records. A restore feeds those records through with_setting in reverse
 * order. Both directions plan all files in memory and share write_all, so trouble found while
 * planning leaves the disk untouched. Parsed JSON serves only for looking things up; the edits are
 * made on the file's text.
 */
#include "detectors/StartSettingsEdit.h"

#include "detectors/BrowserFiles.h"
#include "detectors/BrowserInUse.h"
#include "detectors/StartSettings.h"
#include "detectors/common.h"
#include "text/Files.h"
#include "text/Json.h"
#include "text/NativeName.h"
#include "text/WinPath.h"

#include <algorithm>
#include <vector>

namespace orvane::detect {

namespace {

// The order carries meaning: remove_start_setting lets the later file's value win, as the scan
// does. The same two names are the only ones a restore accepts.
constexpr const char* kProfileFiles[] = {"Preferences", "Secure Preferences"};

// Every member the purge of `setting` edits, in cutting order: per place its
// value, its MAC and the encrypted hash newer builds keep beside the MAC.
std::vector<SettingPlace> members_of(const std::string& setting) {
    // For "startup_urls" the first three are session.startup_urls,
    // protection.macs.session.startup_urls and the latter's "_encrypted_hash" sibling;
    // restore_on_startup adds three more. with_setting uses this list as the set of places a
    // record may name, so a member added here becomes restorable too. An unknown setting gives an
    // empty list.
    std::vector<SettingPlace> out;
    for (const auto& place : setting_places(setting)) {
        std::vector<std::string> mac_levels = {"protection", "macs"};
        mac_levels.insert(mac_levels.end(), place.levels.begin(), place.levels.end());
        out.push_back(place);
        out.push_back({mac_levels, place.key});
        out.push_back({mac_levels, place.key + "_encrypted_hash"});
    }
    return out;
}

bool is_protection(const std::vector<std::string>& levels) {
    // At least two levels, not exactly two: the homepage's MAC lies directly in "macs", the others
    // one object deeper.
    return levels.size() >= 2 && levels[0] == "protection" && levels[1] == "macs";
}

bool same_place(const SettingPlace& a, const std::vector<std::string>& levels, const std::string& key) {
    return a.levels == levels && a.key == key;
}

// The objects leading to `levels`, made where the browser dropped them (it
// leaves out an object that became empty), each as an empty object first in
// its parent.
std::string with_levels(std::string text, const std::vector<std::string>& levels) {
    // The text is parsed again in each round because the round before may have inserted an object.
    // With levels {"protection", "macs"} and the text "{}", the first round adds "protection" and
    // the second finds it and puts "macs" inside.
    for (std::size_t k = 0; k < levels.size(); ++k) {
        const std::vector<std::string> parent(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(k));
        const Json doc = text::parse_json_strict(text);
        const Json* node = &doc;
        // at() cannot miss here: the earlier rounds found or made each of these keys and checked
        // that the values above them are objects.
        for (const auto& key : parent) node = &node->at(key);
        if (!node->is_object()) throw PreferencesError("'" + levels[k] + "' lies below a value that is not an object");
        if (node->contains(levels[k])) continue;
        const auto edited = with_member(text, parent, levels[k], "{}", std::nullopt);
        if (!edited) throw PreferencesError("'" + levels[k] + "' could not be made again");
        text = *edited;
    }
    return text;
}

// One file's full text before and after. `original` has two uses: it must still be on disk when
// the write starts, and it is what undo puts back.
struct Planned {
    std::string path;
    std::filesystem::path file;
    std::string original;
    std::string edited;
};

// Puts back what was written, only while it still reads as written.
void undo(const std::vector<Planned>& written) {
    // Each file has its own try, so one that cannot be put back does not keep the rest from being
    // undone. A file that differs from `edited` was written by someone else since and is left as
    // it is.
    for (const auto& w : written) {
        try {
            if (text::read_bytes(w.file) == w.edited) text::replace_file_contents(w.file, w.original);
        } catch (const std::exception&) {
            // The error that led here is the one to report.
        }
    }
}

// Writes every planned file, each only over what was read; on a failure
// what was written goes back and the error is thrown.
void write_all(const std::vector<Planned>& plan) {
    std::vector<Planned> written;
    for (const auto& p : plan) {
        try {
            // The browser may have rewritten the file meanwhile; never clobber that.
            if (text::read_bytes(p.file) != p.original)
                throw PreferencesError(p.path + " changed while it was being edited");
            text::replace_file_contents(p.file, p.edited);
            // Listed before the read-back, so that a read which throws still lets undo consider
            // this file.
            written.push_back(p);
            if (text::read_bytes(p.file) != p.edited)
                throw PreferencesError(p.path + " reads differently after writing it");
        } catch (const std::exception& e) {
            undo(written);
            // Whatever standard exception went wrong leaves as a PreferencesError with the same
            // words, so callers have one type to expect.
            throw PreferencesError(e.what());
        }
    }
}

// What the purge compares with the scan: the address the finding names.
Json deciding_value(const Json& doc, const std::string& setting) {
    // front() needs a known setting; remove_start_setting has rejected unknown names before it
    // gets here.
    const auto& places = setting_places(setting);
    const Json* v = value_at(doc, places.front());
    // A null Json stands for "not there", so a null stored in the file counts as absent too.
    if (!v) return Json();
    // The scan stored only the engine's url for this setting, so only the url may be compared.
    if (setting == "search_provider") {
        if (!v->is_object()) return Json();
        const auto url = v->find("url");
        return url == v->end() ? Json() : *url;
    }
    return *v;
}

}  // namespace

std::optional<RecordCut> without_setting(std::string_view preferences, const std::string& setting) {
    RecordCut cut{std::string(preferences), Json::array()};
    for (const auto& m : members_of(setting)) {
        // Taken from the text as it stands after the earlier cuts, and before this one, because
        // the entry is gone afterwards. The saved position therefore never refers to a member
        // already cut, which is why with_setting has to work backwards.
        const auto entry = member_entry(cut.edited, m.levels, m.key);
        if (!entry) continue;
        const auto edited = without_member(cut.edited, m.levels, m.key);
        if (!edited) continue;
        cut.removed.push_back({{"levels", m.levels},
                               {"key", m.key},
                               {"entry", entry->text},
                               {"after", entry->after ? Json(*entry->after) : Json()}});
        cut.edited = *edited;
    }
    // Nothing cut means nothing to write: the caller leaves such a file out of its plan and its
    // records.
    if (cut.removed.empty()) return std::nullopt;
    return cut;
}

// Failure comes in two kinds: an exception for records that are damaged or do not fit the file,
// and nullopt when a member could not be put in.
std::optional<std::string> with_setting(std::string_view preferences, const std::string& setting, const Json& removed) {
    if (!removed.is_array()) throw PreferencesError("the saved setting is damaged");
    const auto allowed = members_of(setting);
    if (allowed.empty()) throw PreferencesError("the saved setting names no setting the purge edits");
    std::string text(preferences);
    // Last cut first: members cut from one object come back in their order.
    for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
        const Json& member = *it;
        if (!member.is_object()) throw PreferencesError("the saved setting is damaged");
        const auto levels_it = member.find("levels");
        const auto key = member.find("key");
        const auto entry = member.find("entry");
        if (levels_it == member.end() || !levels_it->is_array() || key == member.end() || !key->is_string() ||
            entry == member.end() || !entry->is_string())
            throw PreferencesError("the saved setting is damaged");
        std::vector<std::string> levels;
        for (const auto& l : *levels_it) {
            if (!l.is_string()) throw PreferencesError("the saved setting is damaged");
            levels.push_back(l.get<std::string>());
        }
        const std::string k = key->get<std::string>();
        // Levels and key are read from the saved record, so both must match one of the setting's
        // own members exactly before the text is touched.
        if (std::none_of(allowed.begin(), allowed.end(),
                         [&](const SettingPlace& p) { return same_place(p, levels, k); }))
            throw PreferencesError("the saved setting names a place the purge never edits");
        text = with_levels(text, levels);
        // A browser that ran meanwhile keeps a MAC of the value's absence
        // there; it belongs to no value once the saved one is back, and
        // beside it the saved value would read as tampered with. A value
        // that is there again is never replaced.
        if (is_protection(levels))
            if (const auto without = without_member(text, levels, k)) text = *without;
        const auto after = member.find("after");
        const auto edited = with_member(text, levels, k, entry->get<std::string>(),
                                        after != member.end() && after->is_string()
                                            ? std::optional<std::string>(after->get<std::string>())
                                            : std::nullopt);
        // Members already put back exist only in the local text and vanish with it, so a refusal
        // halfway leaves no partial result.
        if (!edited) return std::nullopt;
        text = *edited;
    }
    return text;
}

// Ends in one of three states: gone when no file holds the deciding value, changed when it differs
// from the scan, removed with records once the files are written. Anything that prevents a
// reliable comparison, such as an unreadable file, throws before the first write.
SettingRemoval remove_start_setting(const AdwareScanner& scanner, const Json& raw) {
    const std::string setting = json_text(raw, "setting");
    const std::string profile = json_text(raw, "profile_path");
    if (setting_places(setting).empty() || profile.empty())
        throw PreferencesError("the finding names no browser setting");
    const auto scanned = raw.find("value");

    // The bytes are kept because they become Planned::original. write_all then notices any change
    // made between this read and the write.
    struct Read {
        std::string path;
        std::filesystem::path file;
        std::string bytes;
    };
    std::vector<Read> files;
    Json now;  // the deciding value as the browser would read it: the last file holding it wins
    for (const char* name : kProfileFiles) {
        const std::string path = text::win_join(profile, name);
        const auto file = scanner.native(path);
        if (file.empty()) throw PreferencesError(path + " is not on the scanned system");
        // A profile may have just one of the two files, so a missing one is no error, unlike one
        // that exists but cannot be read.
        if (!text::exists_no_follow(file)) continue;
        const auto bytes = read_file_bytes(scanner, path);
        if (!bytes) throw PreferencesError("cannot read " + path);
        Json doc;
        try {
            doc = text::parse_json_strict(*bytes);
        } catch (const std::exception& e) {
            throw PreferencesError(path + ": " + e.what());
        }
        if (!doc.is_object()) throw PreferencesError(path + ": the top level is not a JSON object");
        // Null is skipped so that a second file without the setting does not erase the value found
        // in the first.
        if (const Json v = deciding_value(doc, setting); !v.is_null()) now = v;
        files.push_back({path, file, *bytes});
    }
    SettingRemoval out;
    if (now.is_null()) return out;  // gone
    // Whole values are compared: a scanned list ["a", "b"] that now reads ["b", "a"] counts as
    // changed. A finding without a saved value is treated likewise, so nothing is removed
    // uncompared.
    if (scanned == raw.end() || *scanned != now) {
        out.state = SettingState::changed;
        return out;
    }
    std::vector<Planned> plan;
    // Every file is cut, not only the one whose value won. A copy left in the other file would
    // otherwise become the effective setting.
    for (const auto& f : files) {
        auto cut = without_setting(f.bytes, setting);
        if (!cut) continue;
        plan.push_back({f.path, f.file, f.bytes, cut->edited});
        out.records.push_back({{"file", f.path}, {"members", cut->removed}});
    }
    write_all(plan);
    out.state = SettingState::removed;
    return out;
}

// The result reads done, conflict, detail. Only a setting that is present again is a conflict;
// every other obstacle is a plain failure.
RecordsBack put_start_setting_back(const AdwareScanner& scanner, const std::string& setting, const Json& records) {
    if (!records.is_array() || records.empty()) return {false, false, "the saved setting is damaged"};
    std::vector<Planned> plan;
    for (const auto& r : records) {
        const auto file = r.find("file");
        const auto members = r.find("members");
        if (!r.is_object() || file == r.end() || !file->is_string() || members == r.end())
            return {false, false, "the saved setting is damaged"};
        const std::string path = file->get<std::string>();
        const std::string name = text::win_file_name(path);
        // The name must match exactly, including case. That the file lies in the right profile is
        // checked earlier, by put_start_setting_entry_back.
        if (name != kProfileFiles[0] && name != kProfileFiles[1])
            return {false, false, "the saved setting names no Preferences file: " + path};
        const auto native = scanner.native(path);
        if (native.empty()) return {false, false, "the file is not on the scanned system: " + path};
        const auto original = read_file_bytes(scanner, path);
        if (!original) return {false, false, "cannot read " + path};
        std::optional<std::string> edited;
        try {
            edited = with_setting(*original, setting, *members);
        } catch (const std::exception& e) {
            return {false, false, path + ": " + e.what()};
        }
        // Returning here also drops the files planned so far. None has been written yet, so the
        // restore is all or nothing.
        if (!edited) return {false, true, "the browser has this setting again in " + path};
        plan.push_back({path, native, *original, *edited});
    }
    try {
        write_all(plan);
    } catch (const std::exception& e) {
        return {false, false, e.what()};
    }
    return {true, false, {}};
}

SettingPurge purge_start_setting(const AdwareScanner& scanner, const Json& raw) {
    using O = SettingPurge::Outcome;
    const std::string profile = json_text(raw, "profile_path");
    if (profile.empty()) throw PreferencesError("the finding names no browser profile");
    // The running check is made for the folder above the profile: for "...\User Data\Default" it
    // asks about "...\User Data".
    const std::string user_data = text::win_parent(profile);
    if (const auto why = browser_using(scanner, user_data)) return {O::browser_open, *why, Json::array()};
    const auto removal = remove_start_setting(scanner, raw);
    if (removal.state == SettingState::gone) return {};
    if (removal.state == SettingState::changed) return {O::changed, "the setting was changed after the scan", {}};
    // Asked again because a browser started during the edit may have loaded the old settings and
    // can save them over the cut. The records go along, since the files are already changed and
    // the records are what a restore needs.
    if (const auto why = browser_using(scanner, user_data)) return {O::browser_started, *why, removal.records};
    return {O::removed, {}, removal.records};
}

PutBack put_start_setting_entry_back(const AdwareScanner& scanner, const Json& e) {
    using O = PutBack::Outcome;
    const auto records = e.find("records");
    // An empty list is refused as well; it would otherwise pass the per-file check below without
    // naming a single file.
    if (records == e.end() || !records->is_array() || records->empty())
        return {O::failed, "the restore point does not say what the purge removed"};
    const std::string profile = json_text(e, "profile_path");
    if (profile.empty()) return {O::failed, "the restore point names no browser profile"};
    const std::string user_data = text::win_parent(profile);
    if (const auto why = browser_using(scanner, user_data))
        return {O::failed, "the browser is running; close it and restore again (" + *why + ")"};
    // Only the profile's own files: a damaged restore point cannot name others.
    for (const auto& r : *records)
        if (!r.is_object() || json_text(r, "file").empty() || text::win_parent(json_text(r, "file")) != profile)
            return {O::failed, "the restore point names a file outside the profile"};
    const auto back = put_start_setting_back(scanner, json_text(e, "setting"), *records);
    // Conflict stays apart from failure so the caller can tell a setting that is present again
    // from a restore that went wrong.
    if (!back.done) return {back.conflict ? O::conflict : O::failed, back.detail};
    // The files are written by now, yet this reports a failure: the browser that just started may
    // save its own state over them.
    if (const auto why = browser_using(scanner, user_data))
        return {O::failed, "a browser started meanwhile and may undo it (" + *why + ")"};
    return {O::done, {}};
}

}  // namespace orvane::detect
