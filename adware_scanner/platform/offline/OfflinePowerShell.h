#pragma once
// No PowerShell exists on a stopped system, so the offline backend answers
// the engine's own scripts itself, from the volume, printing what Windows
// PowerShell would print (one object alone is not an array; an empty
// pipeline prints nothing). A script is recognised only as a whole: the
// fixed text around each embedded literal must match exactly, and the
// literal is read by PowerShell's quoting rules, so a hostile file name
// reaches the right file and can do nothing else. Anything else exits 1.

#include "platform/Platform.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::offline_ps {

// Reads a single-quoted literal whose opening quote has been consumed:
// a doubled quote character stands for one; the first lone one ends it.
// Returns the value and the position just after the closing quote.
std::optional<std::pair<std::string, std::size_t>> read_single_quoted(std::string_view text, std::size_t at);

struct Volume {
    std::function<std::filesystem::path(const std::string&)> to_native;  // Windows path -> this machine
    std::function<std::string(const std::string&)> expand_env;           // %NAME% references
    std::function<std::string(std::string_view)> decode_ansi;            // the system's ANSI code page
    std::filesystem::path tasks_root;
};

ProcessOutput run(const Volume& volume, const std::string& command);

}  // namespace orvane::offline_ps
