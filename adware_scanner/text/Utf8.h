#pragma once
// UTF-8 helpers shared by the whole engine. Everything works on std::string
// holding UTF-8 bytes; invalid input never throws.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::text {

// How undecodable bytes are treated while decoding.
enum class Invalid { Replace, Drop };

// Decodes UTF-8 into code points. Each undecodable byte becomes U+FFFD
// (Replace) or disappears (Drop), the way Python's "replace"/"ignore" work.
std::vector<char32_t> decode(std::string_view s, Invalid mode = Invalid::Replace);

void append_utf8(std::string& out, char32_t cp);
std::string encode(const std::vector<char32_t>& cps);

// Returns valid UTF-8: undecodable bytes replaced by U+FFFD or dropped.
std::string sanitize(std::string_view s, Invalid mode = Invalid::Replace);

bool is_valid(std::string_view s);

// Full Unicode lower-casing (special casing and final sigma included),
// identical on every platform. Invalid bytes become U+FFFD.
std::string to_lower(std::string_view s);

// Full Unicode upper-casing ("ß" becomes "SS").
std::string to_upper(std::string_view s);

// Number of code points (invalid bytes count one each).
std::size_t code_point_count(std::string_view s);

// The text of a file as the detectors search it (UTF-8 with undecodable
// bytes dropped, every line end as "\n", lower-cased), produced piece by
// piece: bytes go in as they are read, and what comes out, joined, equals
// the same steps applied to the whole file. A piece that ends inside a
// UTF-8 sequence or a final-sigma context is held back until the next call
// decides it; a carriage return is remembered, so the line feed that pairs
// with it may come in a later piece, after undecodable bytes. One bound keeps memory flat on hostile files: a
// capital sigma followed by over a megabyte of nothing but case-ignorable
// marks is lower-cased as word-final without looking further.
class StreamLowerer {
public:
    // Appends the text for `bytes` to `out`; `last` says no bytes follow.
    void feed(std::string_view bytes, bool last, std::string& out);
    // Ready for a new text; the work buffer is kept.
    void reset() {
        carry_.clear();
        prev_cased_ = false;
        after_cr_ = false;
    }

private:
    std::string carry_;
    std::string buffer_;       // reused between pieces
    bool prev_cased_ = false;  // the last letter before this piece is cased
    bool after_cr_ = false;    // a carriage return was the last character: a line feed next is its pair
};

// The first `n` code points of valid UTF-8 text.
std::string take_code_points(std::string_view s, std::size_t n);

// UTF-8 <-> UTF-16, used at the Windows API edge and by file formats.
std::u16string to_utf16(std::string_view s);
std::string from_utf16(std::u16string_view s);

// File names as Windows stores them may hold lone surrogates, which no UTF-8
// can spell. These keep them, written as the three bytes UTF-8 would use
// (the "WTF-8" form), so a name read from a folder maps back to the very
// same file. Other text is plain UTF-8; bytes that decode to nothing become
// U+FFFD on the way back.
std::string from_utf16_keeping_surrogates(std::u16string_view s);
std::u16string to_utf16_keeping_surrogates(std::string_view s);

// Carriage returns become line feeds the way universal newlines read them:
// "\r\n" and a lone "\r" both become "\n".
std::string normalize_newlines(std::string_view s);

}  // namespace orvane::text
