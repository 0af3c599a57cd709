#include "trace/StreamSearch.h"

#include "text/Utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace orvane::trace {

std::size_t complete_utf8_prefix(const std::string& s) {
    const std::size_t n = s.size();
    for (std::size_t k = 1; k <= std::min<std::size_t>(4, n); ++k) {
        const auto b = static_cast<unsigned char>(s[n - k]);
        if (b < 0x80) return n;
        if (b < 0xC0) continue;  // continuation byte: look further back
        const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        return len > k ? n - k : n;
    }
    return n;
}

std::optional<std::vector<bool>> find_terms_in_file(const std::filesystem::path& file,
                                                    const std::vector<std::string>& terms, std::size_t chunk_size) {
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;

    std::vector<bool> found(terms.size(), false);
    std::size_t remaining = terms.size();
    std::size_t longest = 0;
    for (const auto& t : terms) longest = std::max(longest, t.size());
    if (remaining == 0) return found;

    // One pass over the text for all terms: a table of the terms' first two
    // bytes picks the places worth comparing.
    std::vector<std::vector<std::size_t>> by_anchor(1 << 16);
    std::vector<std::uint64_t> anchor_bits(1 << 10);  // the same, as a small bit set
    std::vector<std::size_t> single;                  // one-byte terms
    for (std::size_t i = 0; i < terms.size(); ++i) {
        const auto& t = terms[i];
        if (t.size() == 1)
            single.push_back(i);
        else {
            const unsigned key = (static_cast<unsigned char>(t[0]) << 8) | static_cast<unsigned char>(t[1]);
            by_anchor[key].push_back(i);
            anchor_bits[key >> 6] |= std::uint64_t{1} << (key & 63);
        }
    }

    text::StreamLowerer lowerer;
    std::string raw(chunk_size, '\0');
    std::string window;
    while (remaining > 0) {
        in.read(raw.data(), static_cast<std::streamsize>(chunk_size));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (in.bad()) return std::nullopt;
        const bool at_end = got < chunk_size;
        lowerer.feed(std::string_view(raw.data(), got), at_end, window);
        const char* w = window.data();
        const std::size_t wn = window.size();
        const auto* u = reinterpret_cast<const unsigned char*>(w);
        for (std::size_t k = 0; k + 1 < wn; ++k) {
            const unsigned key = (static_cast<unsigned>(u[k]) << 8) | u[k + 1];
            if (!((anchor_bits[key >> 6] >> (key & 63)) & 1)) continue;
            for (const std::size_t i : by_anchor[key]) {
                const std::string& t = terms[i];
                if (!found[i] && t.size() <= wn - k && std::memcmp(w + k, t.data(), t.size()) == 0) {
                    found[i] = true;
                    --remaining;
                }
            }
        }
        for (const std::size_t i : single) {
            if (!found[i] && window.find(terms[i][0]) != std::string::npos) {
                found[i] = true;
                --remaining;
            }
        }
        // Keep just enough for a term that starts here and ends in the next piece.
        const std::size_t keep = longest - 1;
        if (window.size() > keep) window.erase(0, window.size() - keep);
        if (at_end) break;
    }
    return found;
}

}  // namespace orvane::trace
