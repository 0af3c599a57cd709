#pragma once
// Whole-file reads and crash-safe writes.

#include <filesystem>
#include <optional>
#include <string>

namespace orvane::text {

// The whole file as bytes; nullopt when it cannot be opened or read.
std::optional<std::string> read_bytes(const std::filesystem::path& path);

// Writes bytes to a new file beside `target`, flushes it, and only then
// renames it over `target`, so a crash or a full disk leaves either the old
// file or the new one, never a truncated one. Throws on failure (the
// temporary file is removed again).
void replace_file_contents(const std::filesystem::path& target, const std::string& bytes);

// Writes bytes to `path`, which must not exist yet; throws on failure and
// removes what was partly written.
void write_new_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace orvane::text
