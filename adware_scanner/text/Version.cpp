#include "text/Version.h"

#include <algorithm>

namespace orvane::text {

std::optional<Version> parse_version(std::string_view text) {
    Version parts;
    std::size_t i = 0;
    for (;;) {
        const std::size_t start = i;
        std::uint32_t value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            // Nine digits always fit; more would be no release number anyone makes.
            if (i - start == 9) return std::nullopt;
            value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
            ++i;
        }
        if (i == start) return std::nullopt;
        parts.push_back(value);
        if (i == text.size()) return parts;
        if (text[i] != '.') return std::nullopt;
        ++i;
    }
}

int compare_versions(const Version& a, const Version& b) {
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t x = i < a.size() ? a[i] : 0;
        const std::uint32_t y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

}  // namespace orvane::text
