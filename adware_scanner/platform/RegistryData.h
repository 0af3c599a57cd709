#pragma once
// Registry data as text, the same way on every backend: strings as stored,
// numbers in decimal, lists of strings joined by blanks, anything else as
// lower-case hex.

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {

std::string render_registry_data(std::uint32_t type, std::string_view bytes);

// A text as a string value stores it: UTF-16LE with its terminating NUL.
std::string registry_string_bytes(std::string_view utf8);

}  // namespace orvane
