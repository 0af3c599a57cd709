#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding), as signature files
// carry their bytes.

#include <optional>
#include <string>
#include <string_view>

namespace orvane::text {

// The bytes of a base64 text. Line breaks and blanks around or between the
// groups are passed over (a file written by hand or by a tool ends in one);
// anything else outside the alphabet, misplaced padding or a length that is
// no multiple of four characters gives nullopt.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace orvane::text
