#pragma once
// What a purge shares with the restore: the locks both hold while they
// change the system, and the restore point a purge writes before it
// removes anything.

#include "AdwareScanner.h"
#include "text/FolderLock.h"

#include <optional>
#include <string>
#include <vector>

namespace orvane::restore {

// The kind of temporary name a copy into the quarantine has until it is
// complete (see text::temporary_path_in).
inline constexpr const char* kPartialCopy = "partial";

// Takes the scanned system's lock, then the program folder's (always in
// that order, so two callers never wait on each other in a circle). Waiting
// and giving up are reported in `lines`, and so is what a stopped run left
// behind and is cleared under them; nullopt when the locks could not be had.
std::optional<std::vector<text::FolderLock>> lock_for_changes(const AdwareScanner& scanner,
                                                              std::vector<std::string>& lines);

// The restore point of one purge: written whole before anything is
// removed, then replaced whole as each finding's removal ends.
class RestorePointFile {
public:
    // Records what removing each finding would take away, as it is now,
    // and writes it beside `backup_path` (or under a name of its own when
    // the backup could not be written). Throws when it cannot be written.
    RestorePointFile(const AdwareScanner& scanner, const ThreatList& findings, const std::string& backup_path,
                     const std::string& stamp);

    const std::string& path() const { return path_; }

    // The entry of finding `index`, to be completed by the purge.
    Json& entry(std::size_t index) { return doc_["items"][index]; }

    // Writes the file again; an error is returned, not thrown, since the
    // removal it records has happened either way.
    std::optional<std::string> save();

private:
    const AdwareScanner& scanner_;
    std::string path_;
    Json doc_;
};

// The restore point's name for a backup file: "x.json" -> "x.restore.json".
std::string point_path_for_backup(const std::string& backup_path);

std::string to_hex(std::string_view bytes);

// A text field of a restore point item, its "<key>_hex" twin (bytes that are
// no UTF-8) taking precedence; "" when it is neither.
std::string text_of(const Json& j, const std::string& key);

// The bytes of a hex field; throws when it is missing or no hex text.
std::string bytes_of(const Json& j, const char* key);

// The bytes of a to_hex text (either letter case); nullopt for anything else.
std::optional<std::string> from_hex(std::string_view hex);

}  // namespace orvane::restore
