// Decoding follows the Unicode "maximal subpart" practice (the one Python
// uses): an ill-formed sequence is replaced by one U+FFFD per maximal prefix
// of a well-formed sequence, so results match across platforms.

#include "text/Utf8.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
constexpr std::size_t kSigmaLookAhead = std::size_t{1} << 20;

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

namespace {

void append_utf16(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

// Pairs become one code point; a lone surrogate becomes U+FFFD, or is
// written as the three bytes UTF-8 would use when `keep_lone` is set.
std::string utf16_to_utf8(std::u16string_view s, bool keep_lone) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0xD800 || c > 0xDFFF) {
            append_utf8(out, c);
        } else if (!keep_lone) {
            append_utf8(out, kReplacement);
        } else {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}  // namespace

std::u16string to_utf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (char32_t cp : decode(s)) append_utf16(out, cp);
    return out;
}

std::string from_utf16(std::u16string_view s) { return utf16_to_utf8(s, false); }

std::string from_utf16_keeping_surrogates(std::u16string_view s) { return utf16_to_utf8(s, true); }

std::u16string to_utf16_keeping_surrogates(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        // A surrogate written as three bytes: ED A0..BF 80..BF.
        if (b0 == 0xED && i + 2 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xE0) == 0xA0 &&
            (static_cast<unsigned char>(s[i + 2]) & 0xC0) == 0x80) {
            out.push_back(static_cast<char16_t>(0xD000 | ((static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) |
                                                (static_cast<unsigned char>(s[i + 2]) & 0x3F)));
            i += 3;
            continue;
        }
        char32_t cp = 0;
        bool ok = true;
        i += decode_one(s, i, cp, ok);
        append_utf16(out, ok ? cp : kReplacement);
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

namespace {

// Lower-case of every BMP code point: the single code point it maps to, or
// kSpecial for sigma and the mappings that give several code points.
constexpr char32_t kSpecial = 0xFFFFFFFF;
const std::vector<char32_t>& bmp_lower() {
    static const std::vector<char32_t> table = [] {
        std::vector<char32_t> t(0x10000);
        for (char32_t c = 0; c < 0x10000; ++c) t[c] = c;
        for (const auto& m : kLowerMap) {
            if (m.cp >= 0x10000) continue;
            t[m.cp] = m.len == 1 ? m.to[0] : kSpecial;
        }
        t[0x03A3] = kSpecial;
        return t;
    }();
    return table;
}

// Decodes the code point at `i`; returns bytes consumed, 0 when the sequence
// is cut off by the end of `s` (it may complete in the next piece).
std::size_t next_code_point(std::string_view s, std::size_t i, char32_t& cp, bool& ok) {
    const std::size_t used = decode_one(s, i, cp, ok);
    if (!ok && i + used == s.size()) {
        // A prefix of a valid sequence running into the end: undecided.
        const auto b0 = static_cast<unsigned char>(s[i]);
        const std::size_t want = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 1;
        if (want > s.size() - i) return 0;
    }
    return used;
}

bool cased_before(std::string_view out, std::size_t from, bool prev_cased) {
    // Scans the lowered text backwards; its casedness equals the original's.
    std::size_t i = from;
    while (i > 0) {
        std::size_t start = i - 1;
        while (start > 0 && (static_cast<unsigned char>(out[start]) & 0xC0) == 0x80) --start;
        char32_t cp = 0;
        bool ok = true;
        decode_one(out, start, cp, ok);
        if (!is_case_ignorable(cp)) return is_cased(cp);
        i = start;
    }
    return prev_cased;
}

// Copies the leading run of plain ASCII (no carriage return) from s to p,
// lower-cased, and returns its length. Most text is such runs, so they go
// sixteen bytes at a time; p must have 16 bytes of room past the run.
std::size_t lower_ascii_run(const char* s, std::size_t n, char* p) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i before_a = _mm_set1_epi8('A' - 1);
    const __m128i after_z = _mm_set1_epi8('Z' + 1);
    const __m128i case_bit = _mm_set1_epi8(0x20);
    const __m128i cr = _mm_set1_epi8('\r');
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        // Signed compares: bytes of 0x80 and above are negative, so never upper case.
        const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(v, before_a), _mm_cmplt_epi8(v, after_z));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_or_si128(v, _mm_and_si128(upper, case_bit)));
        const unsigned stop = static_cast<unsigned>(_mm_movemask_epi8(v) | _mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
        if (stop != 0) return i + static_cast<std::size_t>(__builtin_ctz(stop));
    }
#endif
    for (; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b >= 0x80 || b == '\r') return i;
        p[i] = static_cast<char>((b >= 'A' && b <= 'Z') ? b + 32 : b);
    }
    return n;
}

// Whether the text before the end of `piece`, continued backwards into
// `earlier`, ends in a cased letter (case-ignorable ones skipped). Both hold
// whole sequences, so neither is copied.
bool cased_before_split(std::string_view earlier, std::string_view piece, bool prev_cased) {
    std::size_t i = piece.size();
    while (i > 0) {
        std::size_t start = i - 1;
        while (start > 0 && (static_cast<unsigned char>(piece[start]) & 0xC0) == 0x80) --start;
        char32_t cp = 0;
        bool ok = true;
        decode_one(piece, start, cp, ok);
        if (!is_case_ignorable(cp)) return is_cased(cp);
        i = start;
    }
    return cased_before(earlier, earlier.size(), prev_cased);
}

}  // namespace

void StreamLowerer::feed(std::string_view bytes, bool last, std::string& out) {
    std::string joined;
    std::string_view s = bytes;
    if (!carry_.empty()) {
        joined = carry_ + std::string(bytes);
        s = joined;
    }
    const auto& table = bmp_lower();
    // Lower-casing at most triples a sequence's bytes (one code point becomes
    // up to three), so this is always room enough.
    if (buffer_.size() < s.size() * 3 + 16) buffer_.resize(s.size() * 3 + 16);
    char* const begin = buffer_.data();
    char* p = begin;
    auto put = [&p](char32_t cp) {
        std::string tmp;
        append_utf8(tmp, cp);
        for (char c : tmp) *p++ = c;
    };
    const std::size_t n = s.size();
    std::size_t i = 0;
    std::size_t held = n;  // where the undecided rest begins
    while (i < n) {
        // After a carriage return, the next character that survives decoding
        // decides whether it was a "\r\n" pair: undecodable bytes between
        // them are dropped first, as in the whole text.
        if (after_cr_ && static_cast<unsigned char>(s[i]) < 0x80) {
            after_cr_ = false;
            if (s[i] == '\n') {
                ++i;
                continue;
            }
        }
        const std::size_t run = lower_ascii_run(s.data() + i, n - i, p);
        p += run;
        i += run;
        if (i == n) break;
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {  // a carriage return
            *p++ = '\n';
            ++i;
            after_cr_ = true;
            continue;
        }
        char32_t cp = 0;
        std::size_t used = 0;
        // Well-formed two- and three-byte sequences, by far the most common
        // outside ASCII, are decoded here; the rest by the careful decoder.
        const auto c1 = i + 1 < n ? static_cast<unsigned char>(s[i + 1]) : 0u;
        const auto c2 = i + 2 < n ? static_cast<unsigned char>(s[i + 2]) : 0u;
        if (b >= 0xC2 && b <= 0xDF && (c1 & 0xC0) == 0x80) {
            cp = ((b & 0x1Fu) << 6) | (c1 & 0x3Fu);
            used = 2;
        } else if (b >= 0xE0 && b <= 0xEF && (c1 & 0xC0) == 0x80 && (c2 & 0xC0) == 0x80 && (b != 0xE0 || c1 >= 0xA0) &&
                   (b != 0xED || c1 <= 0x9F)) {
            cp = ((b & 0x0Fu) << 12) | ((c1 & 0x3Fu) << 6) | (c2 & 0x3Fu);
            used = 3;
        } else {
            bool ok = true;
            used = next_code_point(s, i, cp, ok);
            if (used == 0) {
                if (!last) held = i;
                break;  // at the very end, a cut-off sequence is dropped
            }
            if (!ok) {
                i += used;  // undecodable: dropped
                continue;
            }
        }
        after_cr_ = false;
        const char32_t low = cp < 0x10000 ? table[cp] : cp;
        if (cp < 0x10000 && low == cp) {
            std::memcpy(p, s.data() + i, used);  // unchanged by lower-casing
            p += used;
        } else if (cp < 0x10000 && low != kSpecial) {
            if (low < 0x80) {
                *p++ = static_cast<char>(low);
            } else if (low < 0x800) {
                *p++ = static_cast<char>(0xC0 | (low >> 6));
                *p++ = static_cast<char>(0x80 | (low & 0x3F));
            } else {
                *p++ = static_cast<char>(0xE0 | (low >> 12));
                *p++ = static_cast<char>(0x80 | ((low >> 6) & 0x3F));
                *p++ = static_cast<char>(0x80 | (low & 0x3F));
            }
        } else if (cp == 0x03A3) {
            // Final sigma needs the next letter that is not case-ignorable.
            bool decided = false, cased_after = false;
            std::size_t j = i + used;
            while (j < n && j - i < kSigmaLookAhead) {
                char32_t nc = 0;
                bool nok = true;
                const std::size_t nused = next_code_point(s, j, nc, nok);
                if (nused == 0) break;
                j += nused;
                if (!nok) continue;
                if (nc == '\r' || !is_case_ignorable(nc)) {
                    decided = true;
                    cased_after = nc != '\r' && is_cased(nc);
                    break;
                }
            }
            // Held back for the next piece until decided, but not without
            // bound: followed by a megabyte of case-ignorable marks the sigma
            // counts as word-final, so memory stays bounded on any input and
            // the result does not depend on where pieces end.
            if (!decided && !last && j - i < kSigmaLookAhead) {
                held = i;
                break;
            }
            // What came before: this piece's text so far, then what `out` holds.
            const bool cased =
                cased_before_split(out, std::string_view(begin, static_cast<std::size_t>(p - begin)), prev_cased_);
            put(cased && !cased_after ? 0x03C2 : 0x03C3);
        } else if (const auto* m = find_mapping(kLowerMap, cp)) {
            for (int k = 0; k < m->len; ++k) put(m->to[k]);
        } else {
            put(cp);
        }
        i += used;
    }
    carry_.assign(s.substr(held));
    out.append(begin, static_cast<std::size_t>(p - begin));
    prev_cased_ = cased_before(out, out.size(), prev_cased_);
}

}  // namespace orvane::text
