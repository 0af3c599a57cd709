#include "trace/StreamSearch.h"

#include "text/Utf8.h"

#include <algorithm>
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

    std::string raw, carry, window, lowered, normalised;
    raw.resize(chunk_size);
    bool pending_cr = false;  // the previous chunk ended in "\r", already written as "\n"
    while (remaining > 0) {
        in.read(raw.data(), static_cast<std::streamsize>(chunk_size));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (in.bad()) return std::nullopt;
        const bool at_end = got < chunk_size;
        std::string bytes = carry;
        bytes.append(raw.data(), got);
        const std::size_t cut = at_end ? bytes.size() : complete_utf8_prefix(bytes);
        carry.assign(bytes, cut, std::string::npos);
        bytes.resize(cut);

        std::string decoded = text::sanitize(bytes, text::Invalid::Drop);
        std::size_t start = 0;
        if (pending_cr && !decoded.empty() && decoded[0] == '\n') start = 1;
        pending_cr = !decoded.empty() && decoded.back() == '\r';
        normalised = text::normalize_newlines(std::string_view(decoded).substr(start));
        lowered = text::to_lower(normalised);

        window.append(lowered);
        for (std::size_t i = 0; i < terms.size(); ++i) {
            if (!found[i] && window.find(terms[i]) != std::string::npos) {
                found[i] = true;
                --remaining;
            }
        }
        // Keep just enough for a term that starts in this chunk and ends in the next.
        const std::size_t keep = longest > 0 ? longest - 1 : 0;
        if (window.size() > keep) window.erase(0, window.size() - keep);
        if (at_end) break;
    }
    return found;
}

}  // namespace orvane::trace
