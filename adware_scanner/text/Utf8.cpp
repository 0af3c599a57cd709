// Decoding follows the Unicode "maximal subpart" practice (the one Python
// uses): an ill-formed sequence is replaced by one U+FFFD per maximal prefix
// of a well-formed sequence, so results match across platforms.

#include "text/Utf8.h"

#include <algorithm>

namespace orvane::text {
namespace {

struct CaseMapping {
    char32_t cp;
    unsigned char len;
    char32_t to[3];
};
struct CodeRange {
    char32_t first;
    char32_t last;
};

#include "text/case_tables.inc"

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at s[i]; returns the number of bytes consumed and
// sets ok=false for an ill-formed (maximal) subpart.
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& cp, bool& ok) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    ok = true;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        ok = false;
        return 1;
    }
    std::size_t j = i + 1;
    for (int k = 0; k < need; ++k, ++j) {
        if (j >= s.size()) {
            ok = false;
            return j - i;
        }
        const auto b = static_cast<unsigned char>(s[j]);
        const unsigned char l = (k == 0) ? lo : 0x80;
        const unsigned char h = (k == 0) ? hi : 0xBF;
        if (b < l || b > h) {
            ok = false;
            return j - i;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    return j - i;
}

template <std::size_t N>
const CaseMapping* find_mapping(const CaseMapping (&table)[N], char32_t cp) {
    auto it = std::lower_bound(std::begin(table), std::end(table), cp,
                               [](const CaseMapping& m, char32_t c) { return m.cp < c; });
    return (it != std::end(table) && it->cp == cp) ? it : nullptr;
}

template <std::size_t N>
bool in_ranges(const CodeRange (&table)[N], char32_t cp) {
    auto it = std::upper_bound(std::begin(table), std::end(table), cp,
                               [](char32_t c, const CodeRange& r) { return c < r.first; });
    if (it == std::begin(table)) return false;
    --it;
    return cp >= it->first && cp <= it->last;
}

bool is_cased(char32_t cp) { return in_ranges(kCasedRanges, cp); }
bool is_case_ignorable(char32_t cp) { return in_ranges(kCaseIgnorableRanges, cp); }

// Final sigma: U+03A3 lowers to U+03C2 when a cased letter precedes it and
// none follows it (case-ignorable characters skipped on both sides).
bool is_final_sigma(const std::vector<char32_t>& cps, std::size_t i) {
    bool before = false;
    for (std::size_t j = i; j-- > 0;) {
        if (is_case_ignorable(cps[j])) continue;
        before = is_cased(cps[j]);
        break;
    }
    if (!before) return false;
    for (std::size_t j = i + 1; j < cps.size(); ++j) {
        if (is_case_ignorable(cps[j])) continue;
        return !is_cased(cps[j]);
    }
    return true;
}

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::vector<char32_t> decode(std::string_view s, Invalid mode) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp = 0;
        bool ok = true;
        i += decode_one(s, i, cp, ok);
        if (ok)
            out.push_back(cp);
        else if (mode == Invalid::Replace)
            out.push_back(kReplacement);
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string encode(const std::vector<char32_t>& cps) {
    std::string out;
    out.reserve(cps.size());
    for (char32_t cp : cps) append_utf8(out, cp);
    return out;
}

std::string sanitize(std::string_view s, Invalid mode) {
    if (is_ascii(s)) return std::string(s);
    return encode(decode(s, mode));
}

bool is_valid(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp = 0;
        bool ok = true;
        i += decode_one(s, i, cp, ok);
        if (!ok) return false;
    }
    return true;
}

std::string to_lower(std::string_view s) {
    if (is_ascii(s)) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        return out;
    }
    const auto cps = decode(s);
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < cps.size(); ++i) {
        const char32_t cp = cps[i];
        if (cp < 0x80) {
            out.push_back(static_cast<char>((cp >= 'A' && cp <= 'Z') ? cp + 32 : cp));
        } else if (cp == 0x03A3) {
            append_utf8(out, is_final_sigma(cps, i) ? 0x03C2 : 0x03C3);
        } else if (const auto* m = find_mapping(kLowerMap, cp)) {
            for (int k = 0; k < m->len; ++k) append_utf8(out, m->to[k]);
        } else {
            append_utf8(out, cp);
        }
    }
    return out;
}

std::string to_upper(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    if (is_ascii(s)) {
        out.assign(s);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
        return out;
    }
    for (char32_t cp : decode(s)) {
        if (const auto* m = find_mapping(kUpperMap, cp)) {
            for (int k = 0; k < m->len; ++k) append_utf8(out, m->to[k]);
        } else {
            append_utf8(out, cp);
        }
    }
    return out;
}

std::size_t code_point_count(std::string_view s) {
    std::size_t n = 0, i = 0;
    while (i < s.size()) {
        char32_t cp = 0;
        bool ok = true;
        i += decode_one(s, i, cp, ok);
        ++n;
    }
    return n;
}

std::string take_code_points(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    while (i < s.size() && n > 0) {
        char32_t cp = 0;
        bool ok = true;
        i += decode_one(s, i, cp, ok);
        --n;
    }
    return std::string(s.substr(0, i));
}

std::u16string to_utf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (char32_t cp : decode(s)) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string from_utf16(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;  // lone surrogate
        }
        append_utf8(out, c);
    }
    return out;
}

std::string normalize_newlines(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

}  // namespace orvane::text
