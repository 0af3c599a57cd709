#include "trace/StreamSearch.h"
#include "text/ReadFile.h"

#include "text/Utf8.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvane::trace {
namespace {

constexpr unsigned kMaxThreads = 8;

// How common a byte is in lower-cased scripts, markup and JSON: higher is
// more common. Only the order matters; it picks each term's rarest pair of
// neighbouring bytes, so the first filter lets few places through.
int byte_commonness(unsigned char b) {
    static const char* const kByFrequency = " etaoinsrlcdhupmfgwybv.\"/=;,:()_-'kx{}[]01\n\t2j<>3q45z6789";
    if (b >= 0x80) return 40;  // letters of other scripts: fairly common in their own texts
    const char* hit = std::strchr(kByFrequency, b);
    if (b != 0 && hit != nullptr) return 100 - static_cast<int>(hit - kByFrequency);
    return 0;
}

// A term to look for, with the neighbouring pair of its bytes that is checked
// first at every place.
struct Needle {
    std::size_t index = 0;
    std::string_view text;  // the caller's term: never copied per file
    bool found = false;
    std::size_t anchor = 0;  // offset of the pair within the term
    unsigned char first = 0, second = 0;
#if defined(__SSE2__)
    __m128i first16{}, second16{};  // the pair's bytes in every lane
#endif
};

// Anchors lie near the term's start, so the part of a window that the fast
// loop cannot reach stays short even for very long terms.
constexpr std::size_t kMaxAnchor = 240;

Needle make_needle(std::size_t index, const std::string& term) {
    Needle n;
    n.index = index;
    n.text = term;
    int best = 1 << 20;
    const std::size_t last = std::min(term.size() - 2, kMaxAnchor);
    for (std::size_t k = 0; k <= last; ++k) {
        const auto a = static_cast<unsigned char>(term[k]);
        const auto b = static_cast<unsigned char>(term[k + 1]);
        const int cost = byte_commonness(a) + byte_commonness(b);
        if (cost < best) {
            best = cost;
            n.anchor = k;
            n.first = a;
            n.second = b;
        }
    }
#if defined(__SSE2__)
    n.first16 = _mm_set1_epi8(static_cast<char>(n.first));
    n.second16 = _mm_set1_epi8(static_cast<char>(n.second));
#endif
    return n;
}

class TermMatcher {
public:
    explicit TermMatcher(const std::vector<std::string>& terms) : found_(terms.size(), false) {
        for (std::size_t i = 0; i < terms.size(); ++i) {
            if (terms[i].size() == 1)
                single_.emplace_back(i, terms[i][0]);
            else if (!terms[i].empty())
                needles_.push_back(make_needle(i, terms[i]));
            else
                found_[i] = true;  // the empty text occurs in every file
        }
        recompute_reach();
    }

    bool done() const { return needles_.empty() && single_.empty(); }
    std::vector<bool> take() { return std::move(found_); }

    // Looks for the terms not found yet at every start in w[0, n).
    void scan(const char* w, std::size_t n) {
        for (auto it = single_.begin(); it != single_.end();) {
            if (std::memchr(w, it->second, n) != nullptr) {
                found_[it->first] = true;
                it = single_.erase(it);
            } else {
                ++it;
            }
        }
        if (needles_.empty()) return;
        std::size_t k = 0;
#if defined(__SSE2__)
        // Sixteen starts at a time: a start is a candidate when some term's
        // anchor pair sits at its place; only candidates are compared whole.
        while (!needles_.empty() && k + reach_ + 17 <= n) {
            __m128i hits = _mm_setzero_si128();
            for (const Needle& t : needles_) {
                const char* at = w + k + t.anchor;
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
                hits = _mm_or_si128(hits, _mm_and_si128(_mm_cmpeq_epi8(a, t.first16), _mm_cmpeq_epi8(b, t.second16)));
            }
            auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
            while (mask != 0) {
                check_at(w, n, k + static_cast<std::size_t>(__builtin_ctz(mask)));
                mask &= mask - 1;
            }
            k += 16;
        }
#endif
        for (; k < n && !needles_.empty(); ++k) check_at(w, n, k);
    }

private:
    void check_at(const char* w, std::size_t n, std::size_t start) {
        bool removed = false;
        for (Needle& t : needles_) {
            const std::size_t len = t.text.size();
            if (start + len > n) continue;
            const char* at = w + start;
            if (static_cast<unsigned char>(at[t.anchor]) != t.first ||
                static_cast<unsigned char>(at[t.anchor + 1]) != t.second)
                continue;
            if (std::memcmp(at, t.text.data(), len) != 0) continue;
            found_[t.index] = true;
            t.found = true;
            removed = true;
        }
        if (removed) {
            needles_.erase(std::remove_if(needles_.begin(), needles_.end(), [](const Needle& t) { return t.found; }),
                           needles_.end());
            recompute_reach();
        }
    }

    void recompute_reach() {
        reach_ = 0;
        for (const Needle& t : needles_) reach_ = std::max(reach_, t.anchor);
    }

    std::vector<bool> found_;
    std::vector<Needle> needles_;
    std::vector<std::pair<std::size_t, char>> single_;  // one-byte terms
    std::size_t reach_ = 0;                             // the furthest anchor: how far past a start the fast loop reads
};

}  // namespace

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

namespace {

using Found = std::vector<bool>;

// One reader's buffers, kept from file to file: tens of thousands of small
// files must not each cost a fresh megabyte.
class FileSearch {
public:
    FileSearch(const std::vector<std::string>& terms, std::size_t chunk_size)
        : terms_(terms), chunk_(std::max<std::size_t>(chunk_size, 1)), raw_(new char[chunk_]) {
        for (const auto& t : terms) longest_ = std::max(longest_, t.size());
    }

    // Searches bytes [from, to) of an open file (to == npos: to its end). A
    // piece that stops before the end is read on until the terms that could
    // start in it have been seen whole, so the pieces of a file together find
    // what one pass finds. A piece must begin at the file's start or just
    // after a line feed, where the lower-casing carries nothing over.
    std::optional<Found> run(std::ifstream& in, std::uint64_t from, std::uint64_t to) {
        TermMatcher matcher(terms_);
        lowerer_.reset();
        window_.clear();
        in.clear();
        in.seekg(static_cast<std::streamoff>(from));
        if (!in) return std::nullopt;
        const std::size_t keep = longest_ > 0 ? longest_ - 1 : 0;
        std::uint64_t pos = from;
        std::optional<std::size_t> past_end;  // text produced beyond `to`, once there
        while (!matcher.done()) {
            std::size_t want = chunk_;
            if (!past_end && to != npos) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, to - pos));
            in.read(raw_.get(), static_cast<std::streamsize>(want));
            const auto got = static_cast<std::size_t>(in.gcount());
            if (in.bad()) return std::nullopt;
            const bool at_end = got < want;
            pos += got;
            const std::size_t before = window_.size();
            lowerer_.feed(std::string_view(raw_.get(), got), at_end, window_);
            if (past_end) *past_end += window_.size() - before;
            matcher.scan(window_.data(), window_.size());
            if (at_end) break;
            if (!past_end && to != npos && pos >= to) past_end = 0;
            if (past_end && *past_end >= keep) break;
            // Keep just enough for a term that starts here and ends in the next piece.
            if (window_.size() > keep) window_.erase(0, window_.size() - keep);
        }
        return matcher.take();
    }

    std::optional<Found> run(const std::filesystem::path& file) {
        // Only regular files: a pipe would block the open, a device never ends.
        if (!text::is_regular_file(file)) return std::nullopt;
        std::ifstream in(file, std::ios::binary);
        if (!in) return std::nullopt;
        return run(in, 0, npos);
    }

    static constexpr std::uint64_t npos = ~std::uint64_t{0};

private:
    const std::vector<std::string>& terms_;
    std::size_t chunk_;
    std::size_t longest_ = 0;
    std::unique_ptr<char[]> raw_;
    std::string window_;
    text::StreamLowerer lowerer_;
};

// Where a large file may be cut: just after the first line feed at or after
// `near`, looked for within a megabyte; nullopt when there is none.
std::optional<std::uint64_t> cut_after_line_feed(std::ifstream& in, std::uint64_t near) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(near));
    std::string buf(std::size_t{1} << 16, '\0');
    for (std::uint64_t scanned = 0; scanned < (std::uint64_t{1} << 20);) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) return std::nullopt;
        if (const void* lf = std::memchr(buf.data(), '\n', got))
            return near + scanned + static_cast<std::size_t>(static_cast<const char*>(lf) - buf.data()) + 1;
        scanned += got;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<bool>> find_terms_in_file(const std::filesystem::path& file,
                                                    const std::vector<std::string>& terms, std::size_t chunk_size) {
    return FileSearch(terms, chunk_size).run(file);
}

std::vector<std::optional<std::vector<bool>>> find_terms_in_files(
    const std::vector<std::filesystem::path::string_type>& files, const std::vector<std::string>& terms,
    const SearchOptions& options) {
    // A file listed twice (the same folder reached by two names) is read once.
    std::vector<std::size_t> first_of(files.size());
    std::vector<std::size_t> unique;
    {
        std::unordered_map<std::basic_string_view<std::filesystem::path::value_type>, std::size_t> seen;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const auto [it, fresh] = seen.emplace(files[i], i);
            first_of[i] = it->second;
            if (fresh) unique.push_back(i);
        }
    }

    // Past eight threads a search is bound by the disk, and every thread
    // holds its own buffers.
    unsigned threads =
        options.threads != 0 ? options.threads : std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
    std::vector<std::optional<Found>> results(files.size());

    // A piece of a large file that another thread may take.
    struct Piece {
        std::size_t file;
        std::uint64_t from, to;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Piece> pieces;
    std::vector<char> failed(files.size(), 0);
    std::size_t next_file = 0;
    std::size_t planning = 0;  // threads that may still cut a file into pieces

    auto merge = [&](std::size_t f, const std::optional<Found>& part) {
        if (!part) {
            failed[f] = 1;
        } else if (!results[f]) {
            results[f] = part;
        } else {
            for (std::size_t i = 0; i < part->size(); ++i)
                if ((*part)[i]) (*results[f])[i] = true;
        }
    };

    // Opens a file, hands out all but its first piece when it is large, and
    // searches that first piece.
    auto search_file = [&](FileSearch& search, std::size_t f) -> std::optional<Found> {
        const std::filesystem::path path(files[f]);
        if (!text::is_regular_file(path)) return std::nullopt;
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        std::uint64_t own_end = FileSearch::npos;
        in.seekg(0, std::ios::end);
        const auto size = static_cast<std::uint64_t>(std::max<std::streamoff>(in.tellg(), 0));
        if (threads > 1 && options.split_bytes > 0 && size >= 2 * options.split_bytes) {
            std::vector<Piece> more;
            std::uint64_t start = 0;
            for (std::uint64_t near = options.split_bytes; near < size; near += options.split_bytes) {
                const auto cut = cut_after_line_feed(in, near);
                if (!cut || *cut <= start || *cut >= size) continue;
                if (own_end == FileSearch::npos)
                    own_end = *cut;
                else
                    more.push_back({f, start, *cut});
                start = *cut;
            }
            if (own_end != FileSearch::npos) more.push_back({f, start, FileSearch::npos});
            const std::lock_guard hold(mutex);
            for (const Piece& p : more) pieces.push_back(p);
            changed.notify_all();
        }
        return search.run(in, 0, own_end);
    };

    auto work = [&] {
        FileSearch search(terms, options.chunk_size);
        std::unique_lock lock(mutex);
        for (;;) {
            if (!pieces.empty()) {
                const Piece piece = pieces.front();
                pieces.pop_front();
                lock.unlock();
                std::optional<Found> part;
                try {
                    std::ifstream in(std::filesystem::path{files[piece.file]}, std::ios::binary);
                    if (in) part = search.run(in, piece.from, piece.to);
                } catch (const std::exception&) {
                    // Out of memory for one piece: the file counts as unreadable.
                }
                lock.lock();
                merge(piece.file, part);
            } else if (next_file < unique.size()) {
                const std::size_t f = unique[next_file++];
                ++planning;
                lock.unlock();
                std::optional<Found> part;
                try {
                    part = search_file(search, f);
                } catch (const std::exception&) {
                }
                lock.lock();
                --planning;
                merge(f, part);
                changed.notify_all();
            } else if (planning > 0) {
                changed.wait(lock);  // a file being opened may still be cut into pieces
            } else {
                break;
            }
        }
    };

    if (threads <= 1 || unique.empty()) {
        work();
    } else {
        std::vector<std::thread> pool;
        for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
        work();
        for (auto& th : pool) th.join();
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (failed[i]) results[i].reset();
        if (first_of[i] != i) results[i] = results[first_of[i]];
    }
    return results;
}

}  // namespace orvane::trace
