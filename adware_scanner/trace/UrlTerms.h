#pragma once
// Search terms from a pasted pop-up address. Splitting follows the usual
// URL rules (scheme, "//" host part, fragment, query, parameter section);
// the query is form-decoded. Pure functions, so every rule has a table test.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::trace {

struct SplitUrl {
    std::string scheme;               // lower-cased, "" when none
    std::optional<std::string> host;  // the part after "//", as written
    std::string path;
    std::string query;
    std::string fragment;
};

// Throws std::invalid_argument for unbalanced or invalid brackets in the
// host part.
SplitUrl split_url(std::string_view text);

// "&"-separated fields; empty fields, fields without "=" and blank values
// dropped; "+" as a blank, then percent escapes decoded as UTF-8.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query);

// Percent escapes decoded as UTF-8 (invalid sequences become U+FFFD); a "%"
// without two hex digits stays as it is.
std::string percent_decode(std::string_view s);

bool is_stop_word(std::string_view lower_term);

struct Terms {
    std::vector<std::string> terms;  // after the final filter, in insertion order, no duplicates
    std::optional<std::string> parse_error;
};

// The text without white space at either end, by the Unicode meaning of the
// word: the ASCII blanks and controls \t \n \v \f \r and \x1c-\x1f,
// U+0085, every space separator (U+00A0, U+1680, U+2000-U+200A, U+202F,
// U+205F, U+3000) and the line and paragraph separators U+2028, U+2029.
// A pasted address often carries a no-break or ideographic space from a web
// page or a Korean input method. Bytes that are no UTF-8 are never white
// space, so they stay.
std::string trim_white_space(std::string_view text);

// Terms of an already trimmed, non-empty text.
Terms derive_terms(std::string_view trimmed);

// The logged form: ['a', 'b']. Inside the quotes a backslash is written
// "\\", a single quote "\'", and control characters as \n, \r, \t or \xNN.
std::string format_term_list(const std::vector<std::string>& terms);

}  // namespace orvane::trace
