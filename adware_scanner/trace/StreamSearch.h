#pragma once
// Looks for many terms in one file at once without holding the file: the
// text is read in chunks, decoded as UTF-8 (undecodable bytes dropped),
// line ends turned into "\n" and lower-cased on the fly, and each chunk is
// searched together with the tail of the one before, as long as the longest
// term, so a term across a chunk border is found as in the whole text.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::trace {

// found[i] tells whether terms[i] (lower-case, non-empty) occurs; nullopt
// when the file cannot be opened or read.
std::optional<std::vector<bool>> find_terms_in_file(const std::filesystem::path& file,
                                                    const std::vector<std::string>& terms,
                                                    std::size_t chunk_size = 256 << 10);

struct SearchOptions {
    unsigned threads = 0;                     // 0: one per processor, at most eight
    std::uint64_t split_bytes = 16ull << 20;  // a file of twice this is cut into pieces of about this
    std::size_t chunk_size = std::size_t{256} << 10;
};

// The same for many files at once, the results in the order of `files`. A
// path listed twice is read once; a large file is searched by several
// threads, each taking a piece cut at a line feed.
std::vector<std::optional<std::vector<bool>>> find_terms_in_files(
    const std::vector<std::filesystem::path::string_type>& files, const std::vector<std::string>& terms,
    const SearchOptions& options = {});

// Length of the longest prefix of `s` that ends on a whole UTF-8 sequence
// (an incomplete sequence at the end is held back for the next chunk).
std::size_t complete_utf8_prefix(const std::string& s);

}  // namespace orvane::trace
