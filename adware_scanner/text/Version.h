#pragma once
// Version numbers of the signature document ("2.10.0"): dotted decimal
// numbers, compared number by number, so 2.10.0 is newer than 2.9.0 and a
// missing trailing part counts as 0 (2.7 equals 2.7.0). Anything else is no
// version: comparing such texts as strings would let "~~~~" outrank every
// real release and stay there.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orvane::text {

using Version = std::vector<std::uint32_t>;

// The parts of "N(.N)*" with each N of one to nine decimal digits; nullopt
// for anything else (blanks, signs, letters, empty parts, an empty text).
std::optional<Version> parse_version(std::string_view text);

// <0, 0 or >0 as a is older than, equal to or newer than b.
int compare_versions(const Version& a, const Version& b);

}  // namespace orvane::text
