#pragma once
// Registry hive files through hivex. Every call opens the hive afresh and
// closes it again, so a damaged or missing hive behaves like a key that
// cannot be opened and nothing stays locked between operations.

#include "platform/Platform.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::hive {

// Values of a key in index order; nullopt when the hive or key cannot be
// opened. `key` is a backslash-separated path below the hive's root.
std::optional<std::vector<RegValue>> enum_values(const std::filesystem::path& hive, const std::string& key);

std::optional<RegValue> read_value(const std::filesystem::path& hive, const std::string& key, const std::string& name);

// Deletes one value and commits the hive, then reads it back: ok only when
// the value is gone from the file on disk. Every commit writes the whole
// hive to a new file beside it and renames that over it, so a failure
// leaves the hive as it was; the error names the cause.
OpResult delete_value(const std::filesystem::path& hive, const std::string& key, const std::string& name);

// One value's type and bytes as stored; nullopt when it cannot be read.
std::optional<RawRegValue> read_raw(const std::filesystem::path& hive, const std::string& key, const std::string& name);

// A key's values as stored; nullopt when the hive or key cannot be opened.
std::optional<SavedRegKey> save_key(const std::filesystem::path& hive, const std::string& key);

// Writes one value that is not there yet (creating missing keys) in one
// commit and reads it back. A value of that name is a conflict.
PutBack create_value(const std::filesystem::path& hive, const std::string& key, const std::string& name,
                     const RawRegValue& value);

// Sets an existing value to `replacement` in one commit, only while it
// holds `expected` (else a conflict), and reads it back.
PutBack replace_value(const std::filesystem::path& hive, const std::string& key, const std::string& name,
                      const RawRegValue& expected, const RawRegValue& replacement);

// Creates saved keys with their values, none of which may exist yet, in
// one commit, and reads them back. Any of them already there is a conflict
// (and nothing is written).
PutBack create_keys(const std::filesystem::path& hive, const std::vector<SavedRegKey>& keys);

// The names of a key's sub-keys; nullopt when it cannot be opened.
std::optional<std::vector<std::string>> sub_keys(const std::filesystem::path& hive, const std::string& key);

// The time a key was last written (a value or sub-key added, changed or
// removed), as Windows stores it: 100 ns units since 1601 (UTC); nullopt
// when the key cannot be opened or carries no time.
std::optional<std::int64_t> key_written(const std::filesystem::path& hive, const std::string& key);

// Deletes a key with everything below it and commits; false when missing.
// Throws when the hive cannot be written (it is then unchanged).
bool delete_key(const std::filesystem::path& hive, const std::string& key);

// Deletes every key of `keys` that exists, in one commit, and reads the
// hive back; the number deleted. Throws when the hive cannot be written
// (then none is deleted) or still holds one of them afterwards.
std::size_t delete_keys(const std::filesystem::path& hive, const std::vector<std::string>& keys);

// Writing hives for fixtures and the sample volume.
void create_empty(const std::filesystem::path& hive);
struct NewValue {
    std::string name;
    std::uint32_t type;
    std::string bytes;  // raw data as stored
};
// Creates missing keys along `key` and sets the values (others kept).
void set_values(const std::filesystem::path& hive, const std::string& key, const std::vector<NewValue>& values);

// Raw data for a string value: UTF-16LE with its terminating NUL.
std::string string_data(const std::string& utf8);

}  // namespace orvane::hive
