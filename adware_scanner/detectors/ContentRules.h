#pragma once
// The content rules' view of a file: which words occur in it, the whole file
// searched in chunks with bounded memory. A rule that read a file whole
// would need a size limit, and padding a script past that limit would then
// be enough to hide it.

#include "AdwareScanner.h"

#include <optional>
#include <string>
#include <vector>

namespace orvane::detect {

// found[i] tells whether terms[i] (lower-case, non-empty) occurs in the file
// at `path` (a Windows path of the scanned system) as read_text_lower would
// give it: UTF-8 with undecodable bytes dropped, line ends as "\n",
// lower-cased. nullopt when it is no regular file or cannot be read.
std::optional<std::vector<bool>> find_terms(const AdwareScanner& scanner, const std::string& path,
                                            const std::vector<std::string>& terms);

}  // namespace orvane::detect
