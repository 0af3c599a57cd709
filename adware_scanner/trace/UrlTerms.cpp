#include "trace/UrlTerms.h"

#include "text/Utf8.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace orvane::trace {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    return (std::tolower(static_cast<unsigned char>(c)) - 'a') + 10;
}

bool uses_params(const std::string& scheme) {
    static const char* kSchemes[] = {"",     "ftp",   "hdl",   "prospero", "http", "imap", "https", "shttp",
                                     "rtsp", "rtsps", "rtspu", "sip",      "sips", "mms",  "sftp",  "tel"};
    return std::find(std::begin(kSchemes), std::end(kSchemes), scheme) != std::end(kSchemes);
}

bool is_ipv4(std::string_view s) {
    int parts = 0;
    std::size_t i = 0;
    while (i <= s.size()) {
        std::size_t j = s.find('.', i);
        if (j == std::string_view::npos) j = s.size();
        const std::string_view part = s.substr(i, j - i);
        if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), ::isdigit)) return false;
        if (part.size() > 1 && part[0] == '0') return false;
        if (std::stoi(std::string(part)) > 255) return false;
        ++parts;
        i = j + 1;
    }
    return parts == 4;
}

bool is_ipv6(std::string_view s) {
    const auto zone = s.find('%');
    if (zone != std::string_view::npos) {
        if (zone + 1 == s.size()) return false;
        s = s.substr(0, zone);
    }
    if (s.empty()) return false;
    int groups = 0;
    bool compressed = false;
    std::size_t i = 0;
    if (s.substr(0, 2) == "::") {
        compressed = true;
        i = 2;
        if (i == s.size()) return true;
    } else if (s[0] == ':') {
        return false;
    }
    while (i < s.size()) {
        std::size_t j = s.find(':', i);
        const std::string_view group = s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
        if (group.find('.') != std::string_view::npos) {
            if (j != std::string_view::npos || !is_ipv4(group)) return false;
            groups += 2;
            break;
        }
        if (group.empty() || group.size() > 4 || !std::all_of(group.begin(), group.end(), is_hex)) return false;
        ++groups;
        if (j == std::string_view::npos) break;
        if (j + 1 < s.size() && s[j + 1] == ':') {
            if (compressed) return false;
            compressed = true;
            i = j + 2;
            if (i == s.size()) break;
        } else {
            if (j + 1 == s.size()) return false;
            i = j + 1;
        }
    }
    return compressed ? groups < 8 : groups == 8;
}

bool is_ipvfuture(std::string_view s) {
    // v<hex>+.<something>
    if (s.size() < 4 || (s[0] != 'v' && s[0] != 'V')) return false;
    const auto dot = s.find('.');
    if (dot == std::string_view::npos || dot < 2 || dot + 1 >= s.size()) return false;
    return std::all_of(s.begin() + 1, s.begin() + static_cast<long>(dot), is_hex);
}

// Terms in the order first added, each once (a pasted text can carry
// hundreds of thousands of parameters, so membership is hashed).
struct TermSet {
    std::vector<std::string> list;
    std::unordered_set<std::string> seen;
    void add(std::string term) {
        if (seen.insert(term).second) list.push_back(std::move(term));
    }
};

}  // namespace

SplitUrl split_url(std::string_view input) {
    std::string url;
    for (char c : input)
        if (c != '\t' && c != '\r' && c != '\n') url.push_back(c);

    SplitUrl out;
    const auto colon = url.find(':');
    if (colon != std::string::npos && colon > 0 && is_ascii_alpha(url[0]) &&
        std::all_of(url.begin(), url.begin() + static_cast<long>(colon), [](char c) {
            return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        })) {
        out.scheme = text::to_lower(url.substr(0, colon));
        url.erase(0, colon + 1);
    }
    if (url.compare(0, 2, "//") == 0) {
        auto end = url.find_first_of("/?#", 2);
        if (end == std::string::npos) end = url.size();
        std::string host = url.substr(2, end - 2);
        url.erase(0, end);
        const bool open = host.find('[') != std::string::npos;
        const bool close = host.find(']') != std::string::npos;
        if (open != close) throw std::invalid_argument("Invalid IPv6 URL");
        if (open) {
            const auto a = host.find('[');
            const auto b = host.find(']', a);
            const std::string inner = b == std::string::npos ? host.substr(a + 1) : host.substr(a + 1, b - a - 1);
            if (inner.empty() || inner[0] == 'v' || inner[0] == 'V') {
                if (!is_ipvfuture(inner)) throw std::invalid_argument("IPvFuture address is invalid");
            } else if (!is_ipv6(inner)) {
                throw std::invalid_argument("'" + inner + "' does not appear to be an IPv4 or IPv6 address");
            }
        }
        out.host = std::move(host);
    }
    if (const auto hash = url.find('#'); hash != std::string::npos) {
        out.fragment = url.substr(hash + 1);
        url.erase(hash);
    }
    if (const auto q = url.find('?'); q != std::string::npos) {
        out.query = url.substr(q + 1);
        url.erase(q);
    }
    if (uses_params(out.scheme) && url.find(';') != std::string::npos) {
        const auto slash = url.rfind('/');
        const auto semi = url.find(';', slash == std::string::npos ? 0 : slash);
        if (semi != std::string::npos) url.erase(semi);
    }
    out.path = std::move(url);
    return out;
}

std::string percent_decode(std::string_view s) {
    std::string bytes;
    bytes.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            bytes.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            bytes.push_back(s[i]);
        }
    }
    return text::sanitize(bytes, text::Invalid::Replace);
}

std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t i = 0;
    while (i <= query.size()) {
        std::size_t j = query.find('&', i);
        if (j == std::string_view::npos) j = query.size();
        const std::string_view field = query.substr(i, j - i);
        i = j + 1;
        const auto eq = field.find('=');
        if (field.empty() || eq == std::string_view::npos || eq + 1 == field.size()) continue;
        auto plus_to_space = [](std::string_view v) {
            std::string s(v);
            std::replace(s.begin(), s.end(), '+', ' ');
            return s;
        };
        out.emplace_back(percent_decode(plus_to_space(field.substr(0, eq))),
                         percent_decode(plus_to_space(field.substr(eq + 1))));
    }
    return out;
}

bool is_stop_word(std::string_view t) {
    static const char* kStopWords[] = {"let",     "var",      "www",       "flex",      "from",     "grid",   "html",
                                       "http",    "none",     "null",      "page",      "that",     "this",   "true",
                                       "type",    "user",     "with",      "adobe",     "block",    "class",  "color",
                                       "const",   "false",    "https",     "index",     "naver",    "plans",  "style",
                                       "width",   "google",   "height",    "inline",    "return",   "script", "default",
                                       "display", "function", "microsoft", "undefined", "adobe.com"};
    return std::find(std::begin(kStopWords), std::end(kStopWords), t) != std::end(kStopWords);
}

namespace {

bool is_white_space(char32_t c) {
    if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return true;
    if (c == 0x85 || c == 0xA0 || c == 0x1680 || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
        c == 0x3000)
        return true;
    return c >= 0x2000 && c <= 0x200A;
}

// The code point whose UTF-8 form starts at s[i], with its length; 0 and
// a length of 0 where no well-formed sequence starts there. Only the
// code points that can be white space matter, so over-long forms and
// surrogates need no special care: they decode to no white space.
std::pair<char32_t, std::size_t> code_point_at(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return {0, 0};
    char32_t c = len == 1 ? b : (b & (0x7F >> len));
    for (std::size_t k = 1; k < len; ++k) {
        const auto t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80) return {0, 0};
        c = (c << 6) | (t & 0x3F);
    }
    return {c, len};
}

}  // namespace

std::string trim_white_space(std::string_view text) {
    std::size_t first = 0;
    while (first < text.size()) {
        const auto [c, len] = code_point_at(text, first);
        if (len == 0 || !is_white_space(c)) break;
        first += len;
    }
    std::size_t end = text.size();
    while (end > first) {
        // The start of the last sequence: at most three continuation bytes back.
        std::size_t start = end - 1;
        while (start > first && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const auto [c, len] = code_point_at(text, start);
        if (len != end - start || !is_white_space(c)) break;
        end = start;
    }
    return std::string(text.substr(first, end - first));
}

Terms derive_terms(std::string_view trimmed) {
    static const char* kExcludedHosts[] = {"adobe.com", "www.adobe.com", "google.com", "naver.com"};
    Terms out;
    TermSet all;
    all.add(text::to_lower(trimmed));
    try {
        const SplitUrl url = split_url(trimmed);
        if (url.host) {
            const std::string host = text::to_lower(*url.host);
            if (std::find(std::begin(kExcludedHosts), std::end(kExcludedHosts), host) == std::end(kExcludedHosts))
                all.add(host);
        }
        if (text::code_point_count(url.path) > 8) all.add(text::to_lower(url.path));
        if (!url.query.empty()) {
            // Keys in order of first appearance, each with all its values.
            std::vector<std::string> keys;
            std::unordered_map<std::string, std::vector<std::string>> values;
            for (auto& [k, v] : parse_query(url.query)) {
                auto& list = values[k];
                if (list.empty()) keys.push_back(k);
                list.push_back(std::move(v));
            }
            for (const auto& key : keys) {
                for (const auto& v : values[key]) {
                    const std::string value = text::to_lower(v);
                    all.add(text::to_lower(key) + "=" + value);
                    if (text::code_point_count(value) >= 5 && !is_stop_word(value)) all.add(value);
                }
            }
        }
    } catch (const std::exception& e) {
        out.parse_error = e.what();
    }
    for (auto& t : all.list)
        if (text::code_point_count(t) >= 5 && !is_stop_word(t)) out.terms.push_back(std::move(t));
    return out;
}

std::string format_term_list(const std::vector<std::string>& terms) {
    std::string out = "[";
    for (std::size_t i = 0; i < terms.size(); ++i) {
        if (i) out += ", ";
        out += '\'';
        for (char c : terms[i]) {
            switch (c) {
                case '\\': out += "\\\\"; break;
                case '\'': out += "\\'"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                        static const char* kHex = "0123456789abcdef";
                        out += "\\x";
                        out += kHex[(static_cast<unsigned char>(c) >> 4) & 15];
                        out += kHex[c & 15];
                    } else {
                        out += c;
                    }
            }
        }
        out += '\'';
    }
    return out + "]";
}

}  // namespace orvane::trace
