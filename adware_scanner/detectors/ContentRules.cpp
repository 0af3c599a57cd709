/*
 * Maps a path of the scanned system to its native file and hands that to the streaming search; a
 * path with no native counterpart gives nullopt.
 */
#include "detectors/ContentRules.h"

#include "trace/StreamSearch.h"

namespace orvane::detect {

std::optional<std::vector<bool>> find_terms(const AdwareScanner& scanner, const std::string& path,
                                            const std::vector<std::string>& terms) {
    const auto file = scanner.native(path);
    if (file.empty()) return std::nullopt;
    return trace::find_terms_in_file(file, terms);
}

}  // namespace orvane::detect
