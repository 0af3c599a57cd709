/*
 * Cuts an extension's entries out of the two preference files of a browser profile and can later
 * put them back, as text edits that leave the rest of the JSON untouched. The text functions work
 * on one file's content in memory, and the profile functions wrap them in file access. Removal and
 * restore both run in two passes: every file is read and edited in memory first, then each is
 * compared with what was read, replaced and read back. A failure in the second pass undoes the
 * files already written. The JSON returned by the removal is the input the restore expects.
 */
#include "detectors/ExtensionRecords.h"

#include "detectors/BrowserFiles.h"
#include "detectors/common.h"
#include "text/Files.h"
#include "text/NativeName.h"
#include "text/WinPath.h"

#include <vector>

namespace orvane::detect {

namespace {

// Every object of a profile file that holds an entry per extension id and
// must lose it with the extension: the settings, and their MACs.
const std::vector<std::vector<std::string>>& record_levels() {
    // This list drives the cut and is also the whitelist for a restore, so a path taken out of it
    // makes restore points that name it unusable.
    static const std::vector<std::vector<std::string>> kLevels = {
        {"extensions", "settings"},
        {"protection", "macs", "extensions", "settings"},
        {"protection", "macs", "extensions", "settings_encrypted_hash"},
    };
    return kLevels;
}

// The restore accepts just these two names and refers to them by index, so a third entry needs a
// change there too.
constexpr const char* kProfileFiles[] = {"Secure Preferences", "Preferences"};

// The path must equal a known one in full: {"extensions", "settings"} passes, while {"extensions"}
// alone or a longer path throws.
std::vector<std::string> levels_of(const Json& member) {
    const auto levels = member.find("levels");
    if (!member.is_object() || levels == member.end() || !levels->is_array() || levels->empty())
        throw PreferencesError("the saved record names no place in the Preferences");
    std::vector<std::string> out;
    for (const auto& l : *levels) {
        if (!l.is_string()) throw PreferencesError("the saved record names no place in the Preferences");
        out.push_back(l.get<std::string>());
    }
    // Only the objects a purge edits: a damaged restore point cannot make
    // the restore write anywhere else in the file.
    for (const auto& known : record_levels())
        if (known == out) return out;
    throw PreferencesError("the saved record names a place the purge never edits");
}

// The restore also uses this type for its plan, before anything is on disk.
struct Written {
    std::filesystem::path file;
    std::string original;
    std::string edited;
};

// Puts back what was written, only while it still reads as written.
void undo(const std::vector<Written>& written) {
    for (const auto& w : written) {
        try {
            // A file that can't be read compares unequal to the edited text and is left alone. The
            // catch sits inside the loop so that one failure does not keep the other file from
            // being put back.
            if (text::read_bytes(w.file) == w.edited) text::replace_file_contents(w.file, w.original);
        } catch (const std::exception&) {
            // The error that led here is the one to report.
        }
    }
}

}  // namespace

std::optional<RecordCut> without_extension_records(std::string_view preferences, const std::string& id) {
    RecordCut cut{std::string(preferences), Json::array()};
    for (const auto& levels : record_levels()) {
        // The entry is read before the cut because its text and the member before it can't be
        // recovered afterwards. Each pass works on the result of the previous one.
        const auto entry = member_entry(cut.edited, levels, id);
        if (!entry) continue;
        const auto edited = without_member(cut.edited, levels, id);
        if (!edited) continue;
        // With a settings entry and a MAC but no encrypted hash, this array ends up with two
        // elements, in the order of record_levels(). A null "after" means no member came before
        // the entry.
        cut.removed.push_back({{"levels", levels},
                               {"key", id},
                               {"entry", entry->text},
                               {"after", entry->after ? Json(*entry->after) : Json()}});
        cut.edited = *edited;
    }
    if (cut.removed.empty()) return std::nullopt;
    return cut;
}

std::optional<std::string> with_extension_records(std::string_view preferences, const Json& removed) {
    if (!removed.is_array()) throw PreferencesError("the saved records are damaged");
    std::string text(preferences);
    for (const auto& member : removed) {
        const auto levels = levels_of(member);
        const auto key = member.find("key");
        const auto entry = member.find("entry");
        if (key == member.end() || !key->is_string() || entry == member.end() || !entry->is_string())
            throw PreferencesError("the saved records are damaged");
        const auto after = member.find("after");
        // A missing "after" and a null one are treated alike: both pass nullopt as the preceding
        // member.
        const auto edited = with_member(text, levels, key->get<std::string>(), entry->get<std::string>(),
                                        after != member.end() && after->is_string()
                                            ? std::optional<std::string>(after->get<std::string>())
                                            : std::nullopt);
        // One record that can't be inserted drops the whole result, including the records already
        // put into the local text, so the caller never gets a partial restore.
        if (!edited) return std::nullopt;
        text = *edited;
    }
    return text;
}

Json remove_extension_records(const AdwareScanner& scanner, const std::string& profile_path, const std::string& id) {
    struct Planned {
        std::string path;
        std::filesystem::path file;
        std::string original;
        RecordCut cut;
    };
    // Nothing is written until both files are read and edited, so an unreadable or malformed
    // second file throws while the first is still untouched.
    std::vector<Planned> plan;
    for (const char* name : kProfileFiles) {
        const std::string path = text::win_join(profile_path, name);
        const auto file = scanner.native(path);
        // An absent file is skipped, but one that exists and can't be read stops the removal.
        if (file.empty() || !text::exists_no_follow(file)) continue;
        const auto original = read_file_bytes(scanner, path);
        if (!original) throw PreferencesError("cannot read " + path);
        auto cut = without_extension_records(*original, id);
        if (cut) plan.push_back({path, file, *original, std::move(*cut)});
    }
    Json out = Json::array();
    std::vector<Written> written;
    for (const auto& p : plan) {
        try {
            // The browser may have rewritten the file meanwhile; never clobber that.
            if (text::read_bytes(p.file) != p.original)
                throw PreferencesError(p.path + " changed while it was being edited");
            text::replace_file_contents(p.file, p.cut.edited);
            // Noted as soon as the replacement returns, so that a failure on the second file also
            // puts this one back.
            written.push_back({p.file, p.original, p.cut.edited});
            if (text::read_bytes(p.file) != p.cut.edited)
                throw PreferencesError(p.path + " reads differently after writing it");
        } catch (const std::exception& e) {
            undo(written);
            throw PreferencesError(e.what());
        }
        // The scanner's path is stored, not the native one, because the restore resolves it
        // through scanner.native() again.
        out.push_back({{"file", p.path}, {"members", p.cut.removed}});
    }
    return out;
}

// Problems with the saved data or the files are reported in the result, with `conflict` set only
// when a record is already there again.
RecordsBack put_extension_records_back(const AdwareScanner& scanner, const Json& records) {
    if (!records.is_array()) return {false, false, "the saved records are damaged"};
    std::vector<Written> plan;
    for (const auto& r : records) {
        const auto file = r.find("file");
        const auto members = r.find("members");
        if (!r.is_object() || file == r.end() || !file->is_string() || members == r.end())
            return {false, false, "the saved records are damaged"};
        const std::string path = file->get<std::string>();
        const std::string name = text::win_file_name(path);
        // The comparison is exact, including upper and lower case.
        if (name != kProfileFiles[0] && name != kProfileFiles[1])
            return {false, false, "the saved records name no Preferences file: " + path};
        const auto native = scanner.native(path);
        if (native.empty()) return {false, false, "the file is not on the scanned system: " + path};
        const auto original = read_file_bytes(scanner, path);
        if (!original) return {false, false, "cannot read " + path};
        std::optional<std::string> edited;
        try {
            edited = with_extension_records(*original, *members);
        } catch (const std::exception& e) {
            return {false, false, path + ": " + e.what()};
        }
        // Returning here leaves every file as it was, even if an earlier one could have been
        // restored, since writing starts only after this loop.
        if (!edited) return {false, true, "the browser has a record of the extension again in " + path};
        plan.push_back({native, *original, *edited});
    }
    std::vector<Written> written;
    for (const auto& p : plan) {
        try {
            if (text::read_bytes(p.file) != p.original)
                throw PreferencesError(text::from_native_name(p.file) + " changed while it was being edited");
            text::replace_file_contents(p.file, p.edited);
            written.push_back(p);
            if (text::read_bytes(p.file) != p.edited)
                throw PreferencesError(text::from_native_name(p.file) + " reads differently after writing it");
        } catch (const std::exception& e) {
            undo(written);
            return {false, false, e.what()};
        }
    }
    return {true, false, {}};
}

bool has_extension_records(const AdwareScanner& scanner, const std::string& profile_path, const std::string& id) {
    for (const char* name : kProfileFiles) {
        try {
            const auto bytes = read_file_bytes(scanner, text::win_join(profile_path, name));
            // Runs the same cut as the removal and discards the result, so both agree on what
            // counts as a record. A file that can't be read or parsed counts as holding none, and
            // the other file is still checked.
            if (bytes && without_extension_records(*bytes, id)) return true;
        } catch (const std::exception&) {
        }
    }
    return false;
}

}  // namespace orvane::detect
