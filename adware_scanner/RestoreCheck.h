#pragma once
// Whether a restore point may be acted on at all. A restore runs with the
// rights of whoever starts it, often an administrator, and reads a file
// that anyone able to write the backup folder could have made. So the whole
// document is checked before the first item is put back: every field has
// the type the purge writes, every item names only the places its kind of
// finding comes from, and whatever is moved back comes from this program's
// own quarantine folder, named exactly.

#include "AdwareScanner.h"

#include <optional>
#include <string>

namespace orvane::restore {

// Why the document must not be used ("<item name>: <what is wrong>"), or
// nullopt when every item is sound.
std::optional<std::string> point_problem(const AdwareScanner& scanner, const Json& doc);

// The native path of a quarantine entry the restore point names: only a
// direct entry of the program's quarantine folder, the folder's name
// matching byte for byte (a file system that tells letter case apart holds
// other folders under names that differ only in case).
std::optional<std::filesystem::path> quarantine_entry(const AdwareScanner& scanner, const std::string& path);

// The places of the program's own folders that users other than the one
// running it may write into (a backup folder open to all lets anyone forge
// what a restore puts back); empty when there is none or it cannot be told.
std::vector<std::string> folders_others_can_write(const AdwareScanner& scanner);

}  // namespace orvane::restore
