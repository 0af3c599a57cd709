#pragma once
// One JSON reader and one writer for every file the engine reads or writes,
// so that the backup, a rewritten Preferences file and a saved signature
// document all share the same layout.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

using Json = nlohmann::ordered_json;

namespace text {

// Thrown for every text that is not one valid JSON document.
struct JsonError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Browsers refuse JSON nested deeper than 200 levels, so no file they wrote
// comes near this; deeper text is refused before it reaches any code that
// walks a document recursively.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Parses a whole text as one JSON value. Unlike the library default a
// leading byte-order mark is an error, and so is invalid UTF-8 anywhere,
// and so is nesting deeper than kMaxJsonDepth.
Json parse_json_strict(std::string_view text);

// The same checks, into a document whose objects do not keep their members'
// order. Reading a key into an order-keeping object searches the members
// before it, so an object of many thousand members (a Preferences file with
// that many sites) takes quadratic time; this one takes n log n. For
// comparing documents, where member order does not matter.
nlohmann::json parse_json_strict_unordered(std::string_view text);

// The written layout: two-space indent, ": " after keys, CRLF line ends,
// non-ASCII as itself, control characters as lower-case \u00xx, invalid
// UTF-8 replaced by U+FFFD, and no line break after the last bracket.
std::string write_json(const Json& value);

}  // namespace text
}  // namespace orvane
