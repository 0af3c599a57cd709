#pragma once
// Windows path and quoting rules as pure functions, so the engine behaves
// the same on every platform and tests can check them against Windows.

#include <string>
#include <string_view>
#include <vector>

namespace orvane::text {

// The operating system's full-path rule (GetFullPathNameW): forward slashes
// become backslashes, repeated separators and "." / ".." segments collapse,
// and a path without a drive or UNC prefix is resolved against `cwd` (a path
// with one leading backslash against the root of cwd's drive). Nothing is
// validated, so any text has a result.
std::string full_path_name(std::string_view path, std::string_view cwd);

// Joins two Windows path parts with one backslash.
std::string win_join(std::string_view base, std::string_view name);

// The final component of a Windows path ("" for a bare root).
std::string win_file_name(std::string_view path);

// The parent folder of a Windows path.
std::string win_parent(std::string_view path);

// Case-insensitive prefix test on ASCII letters, for drive letters.
bool iequals_ascii(std::string_view a, std::string_view b);

// Joins arguments into one command line that CommandLineToArgvW splits
// back into the same list.
std::string join_command_line(const std::vector<std::string>& args);

// Doubles every single-quote character PowerShell recognises (the
// apostrophe and U+2018..U+201B) so the text can sit inside '...'.
std::string escape_ps_single_quoted(std::string_view s);

}  // namespace orvane::text
