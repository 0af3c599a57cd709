#include "trace/StreamSearch.h"

#include "text/Utf8.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Where the compiler can build a function for AVX2 alone, the filter takes
// thirty-two starts at a time on processors that have it.
#if defined(__GNUC__) && defined(__x86_64__)
#define ORVANE_TRACE_AVX2 1
#include <immintrin.h>
#endif

namespace orvane::trace {
namespace {

constexpr unsigned kMaxThreads = 8;

// How common a byte is in lower-cased scripts, markup and JSON: higher is
// more common. Only the order matters; it picks each term's rarest pair of
// neighbouring bytes, so the first filter lets few places through. The dot
// and the slash rank with the commonest letters: member names, paths and
// addresses put them beside letters everywhere ("org/", ".js").
int byte_commonness(unsigned char b) {
    static const char* const kByFrequency = " etaoi./nsrlcdhupmfgwybv\"=;,:()_-'kx{}[]01\n\t2j<>3q45z6789";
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
    std::size_t slot = 0;    // place among all the matcher's needles
    std::size_t misses = 0;  // places where the pair sat but not the term, since the last look
#if defined(__SSE2__)
    __m128i first16{}, second16{};  // the pair's bytes in every lane
#endif

    void set_anchor(std::size_t k) {
        anchor = k;
        first = static_cast<unsigned char>(text[k]);
        second = static_cast<unsigned char>(text[k + 1]);
#if defined(__SSE2__)
        first16 = _mm_set1_epi8(static_cast<char>(first));
        second16 = _mm_set1_epi8(static_cast<char>(second));
#endif
    }
};

// Anchors lie near the term's start, so the part of a window that the fast
// loop cannot reach stays short even for very long terms.
constexpr std::size_t kMaxAnchor = 240;

// The places of a term's pairs worth trying as its anchor, rarest first by
// the table above (a few: a text where all of them are common is rare).
std::vector<std::size_t> anchor_choices(std::string_view term) {
    std::vector<std::pair<int, std::size_t>> by_cost;
    const std::size_t last = std::min(term.size() - 2, kMaxAnchor);
    for (std::size_t k = 0; k <= last; ++k)
        by_cost.emplace_back(byte_commonness(static_cast<unsigned char>(term[k])) +
                                 byte_commonness(static_cast<unsigned char>(term[k + 1])),
                             k);
    std::stable_sort(by_cost.begin(), by_cost.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::size_t> out;
    for (const auto& choice : by_cost) {
        // Not a structured binding: clang before 16 cannot capture one (the fuzz build).
        const std::size_t k = choice.second;
        // A pair the same as one already chosen would miss at the same places.
        const bool same =
            std::any_of(out.begin(), out.end(), [&](std::size_t o) { return term.substr(o, 2) == term.substr(k, 2); });
        if (!same) out.push_back(k);
        if (out.size() == 4) break;
    }
    return out;
}

// Looks for many terms at once. Built once per reader and reset for every
// file, so a file costs no allocation here. A term that holds another term
// (the whole address holds its host and its query values) is not looked for
// until that inner term has been seen: every place it occurs holds a place
// of the inner one, so it cannot occur before the inner term's first place.
// That keeps the filter run at every byte to the few innermost terms.
class TermMatcher {
public:
    explicit TermMatcher(const std::vector<std::string>& terms) : found_(terms.size(), false) {
        for (std::size_t i = 0; i < terms.size(); ++i) {
            if (terms[i].size() == 1)
                all_single_.emplace_back(i, terms[i][0]);
            else if (!terms[i].empty())
                all_.push_back(Needle{i, terms[i]});
            else
                always_.push_back(i);  // the empty text occurs in every file
        }
        // A term waits for the first inner term found among those it holds,
        // whichever of them that is; the innermost ones wait for none.
        waits_for_.resize(all_.size());
        choices_.resize(all_.size());
        for (std::size_t o = 0; o < all_.size(); ++o) {
            all_[o].slot = o;
            choices_[o] = anchor_choices(all_[o].text);
            all_[o].set_anchor(choices_[o].front());
            const Needle& outer = all_[o];
            for (const Needle& inner : all_) {
                if (&inner == &outer) continue;
                const bool shorter = inner.text.size() < outer.text.size();
                const bool same_earlier = inner.text.size() == outer.text.size() && inner.index < outer.index;
                if ((shorter || same_earlier) && outer.text.find(inner.text) != std::string_view::npos)
                    waits_for_[o].push_back(inner.index);
            }
        }
        needles_.reserve(all_.size());
        waiting_.reserve(all_.size());
        reset();
    }

    // Ready for a new text.
    void reset() {
        found_.assign(found_.size(), false);
        for (std::size_t i : always_) found_[i] = true;
        single_ = all_single_;
        needles_.clear();
        waiting_.clear();
        for (const Needle& t : all_) (waits_for_[t.slot].empty() ? needles_ : waiting_).push_back(t);
        recompute_reach();
    }

    bool done() const { return needles_.empty() && waiting_.empty() && single_.empty(); }
    const std::vector<bool>& found() const { return found_; }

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
        // A term woken by its inner term's first place can only occur from a
        // little before that place on, which still lies in this window (the
        // window keeps as much as the longest term before new text), so the
        // window is searched again for it.
        do {
            woken_ = false;
            scan_once(w, n);
        } while (woken_);
        change_busy_anchors(n);
    }

private:
    void scan_once(const char* w, std::size_t n) {
        if (needles_.empty()) return;
        std::size_t k = 0;
#if defined(ORVANE_TRACE_AVX2)
        if (has_avx2()) k = scan_avx2(w, n);
#endif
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

#if defined(ORVANE_TRACE_AVX2)
    static bool has_avx2() {
        static const bool yes = __builtin_cpu_supports("avx2");
        return yes;
    }

    // The sixteen-start loop below, thirty-two at a time; returns where it
    // stopped.
    __attribute__((target("avx2"))) std::size_t scan_avx2(const char* w, std::size_t n) {
        std::size_t k = 0;
        while (!needles_.empty() && k + reach_ + 33 <= n) {
            __m256i hits = _mm256_setzero_si256();
            for (const Needle& t : needles_) {
                const char* at = w + k + t.anchor;
                const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
                const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
                const __m256i first = _mm256_set1_epi8(static_cast<char>(t.first));
                const __m256i second = _mm256_set1_epi8(static_cast<char>(t.second));
                hits =
                    _mm256_or_si256(hits, _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, second)));
            }
            auto mask = static_cast<unsigned>(_mm256_movemask_epi8(hits));
            while (mask != 0) {
                check_at(w, n, k + static_cast<std::size_t>(__builtin_ctz(mask)));
                mask &= mask - 1;
            }
            k += 32;
        }
        return k;
    }
#endif

    void check_at(const char* w, std::size_t n, std::size_t start) {
        bool removed = false;
        for (Needle& t : needles_) {
            const std::size_t len = t.text.size();
            if (start + len > n) continue;
            const char* at = w + start;
            if (static_cast<unsigned char>(at[t.anchor]) != t.first ||
                static_cast<unsigned char>(at[t.anchor + 1]) != t.second)
                continue;
            if (std::memcmp(at, t.text.data(), len) != 0) {
                ++t.misses;
                continue;
            }
            found_[t.index] = true;
            t.found = true;
            removed = true;
        }
        if (removed) {
            needles_.erase(std::remove_if(needles_.begin(), needles_.end(), [](const Needle& t) { return t.found; }),
                           needles_.end());
            wake();
            recompute_reach();
        }
    }

    // Terms waiting for an inner term that has just been found start being
    // looked for.
    void wake() {
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            const auto& inner = waits_for_[it->slot];
            const bool ready = std::any_of(inner.begin(), inner.end(), [&](std::size_t i) { return found_[i]; });
            if (ready && !found_[it->index]) {
                needles_.push_back(*it);
                woken_ = true;
            }
            if (ready || found_[it->index])
                it = waiting_.erase(it);
            else
                ++it;
        }
    }

    // A term whose pair keeps sitting where the term does not (the pair of
    // "/landing" in a text full of "org/lib") costs a comparison at each such
    // place: it moves on to its next pair. Which pair is checked first never
    // changes what is found. The choice is kept for the reader's next files.
    void change_busy_anchors(std::size_t scanned) {
        bool changed = false;
        for (Needle& t : needles_) {
            const bool busy = t.misses > 16 && t.misses > scanned / 2048;
            t.misses = 0;
            if (!busy) continue;
            const auto& choices = choices_[t.slot];
            const auto at = std::find(choices.begin(), choices.end(), t.anchor);
            if (at == choices.end() || at + 1 == choices.end()) continue;
            t.set_anchor(*(at + 1));
            all_[t.slot].set_anchor(t.anchor);
            changed = true;
        }
        if (changed) recompute_reach();
    }

    void recompute_reach() {
        reach_ = 0;
        for (const Needle& t : needles_) reach_ = std::max(reach_, t.anchor);
    }

    std::vector<bool> found_;
    std::vector<Needle> all_;                               // every term of two bytes or more
    std::vector<std::vector<std::size_t>> waits_for_;       // by slot: the terms held inside that one
    std::vector<std::vector<std::size_t>> choices_;         // by slot: the anchors to try, in order
    std::vector<std::pair<std::size_t, char>> all_single_;  // one-byte terms
    std::vector<std::size_t> always_;                       // empty terms
    std::vector<Needle> needles_;                           // looked for now
    std::vector<Needle> waiting_;                           // not before an inner term is found
    std::vector<std::pair<std::size_t, char>> single_;
    std::size_t reach_ = 0;  // the furthest anchor: how far past a start the fast loop reads
    bool woken_ = false;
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

// A file of the scanned system, open for searching. Only regular files are
// read: a pipe would block, a device never ends. The check is made on the
// open file itself, so nothing can be swapped in between, and the file is
// opened without blocking. Reads are at offsets, so the threads searching
// pieces of one file share it without a shared position, and a file costs
// one open and one status call, however many pieces it has.
using NativePath = std::filesystem::path::string_type;

#if defined(_WIN32)
struct FolderCache {};
#else
// The folder of the last file opened, kept open. Files come in the order a
// walk lists them, folder by folder, parents before children, so most are
// opened relative to it, and a folder below it relative to it as well: the
// system resolves a name or two instead of every folder of a long path again.
// A name resolves from the open folder exactly as it would in the whole path.
class FolderCache {
public:
    FolderCache() = default;
    FolderCache(const FolderCache&) = delete;
    FolderCache& operator=(const FolderCache&) = delete;
    ~FolderCache() {
        if (fd_ >= 0) ::close(fd_);
    }

    int open(const std::string& path, int flags) {
        const std::size_t slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0 && slash + 1 < path.size()) {
            const std::string_view folder(path.data(), slash);
            if (fd_ < 0 || folder != folder_) enter(folder);
            if (fd_ >= 0) {
                const int fd = ::openat(fd_, path.c_str() + slash + 1, flags);
                if (fd >= 0) return fd;
            }
        }
        return ::open(path.c_str(), flags);  // by the whole path when the folder would not do
    }

private:
    void enter(std::string_view folder) {
        // O_DIRECTORY: anything else is refused before it is opened.
        constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;
        int next = -1;
        if (fd_ >= 0 && folder.size() > folder_.size() + 1 && folder.substr(0, folder_.size()) == folder_ &&
            folder[folder_.size()] == '/') {
            below_.assign(folder.substr(folder_.size() + 1));
            next = ::openat(fd_, below_.c_str(), kFlags);
        }
        folder_.assign(folder);
        if (next < 0) next = ::open(folder_.c_str(), kFlags);
        if (fd_ >= 0) ::close(fd_);
        fd_ = next;
    }

    std::string folder_;
    std::string below_;  // reused for the names below the open folder
    int fd_ = -1;
};
#endif

class SourceFile {
public:
    SourceFile() = default;
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;
#if defined(_WIN32)
    SourceFile(SourceFile&& other) noexcept
        : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)), size_(other.size_) {}
    ~SourceFile() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }

    bool open(const NativePath& path, FolderCache&) {
        handle_ = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE) return false;
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileType(handle_) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle_, &info) ||
            (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
            return false;
        size_ = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        return true;
    }
#else
    SourceFile(SourceFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
    ~SourceFile() {
        if (fd_ >= 0) ::close(fd_);
    }

    bool open(const NativePath& path, FolderCache& folders) {
        fd_ = folders.open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) return false;
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
        size_ = static_cast<std::uint64_t>(st.st_size);
        return true;
    }
#endif

    std::uint64_t size() const { return size_; }

    // Up to `n` bytes from `offset`; fewer only at the file's end; nullopt
    // when the file cannot be read.
    std::optional<std::size_t> read_at(char* into, std::size_t n, std::uint64_t offset) {
        std::size_t total = 0;
        while (total < n) {
            const auto got = read_some(into + total, n - total, offset + total);
            if (!got) return std::nullopt;
            if (*got == 0) break;
            total += *got;
            // A regular file reads short only at its end: one that reaches
            // the size seen at opening needs no further call to say so.
            if (total < n && offset + total >= size_) break;
        }
        return total;
    }

private:
#if defined(_WIN32)
    std::optional<std::size_t> read_some(char* into, std::size_t n, std::uint64_t offset) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        const auto want = static_cast<DWORD>(std::min<std::size_t>(n, std::size_t{1} << 30));
        if (!ReadFile(handle_, into, want, &got, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF) return std::size_t{0};
            return std::nullopt;
        }
        return std::size_t{got};
    }

    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    std::optional<std::size_t> read_some(char* into, std::size_t n, std::uint64_t offset) {
        for (;;) {
            const ssize_t got = ::pread(fd_, into, n, static_cast<off_t>(offset));
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) return std::nullopt;
        }
    }

    int fd_ = -1;
#endif
    std::uint64_t size_ = 0;
};

// One reader's buffers and matcher, kept from file to file: tens of
// thousands of small files must not each cost fresh allocations.
class FileSearch {
public:
    FileSearch(const std::vector<std::string>& terms, std::size_t chunk_size)
        : chunk_(std::max<std::size_t>(chunk_size, 1)), raw_(new char[chunk_]), matcher_(terms) {
        for (const auto& t : terms) longest_ = std::max(longest_, t.size());
    }

    // Searches bytes [from, to) of an open file (to == npos: to its end). A
    // piece that stops before the end is read on until the terms that could
    // start in it have been seen whole, so the pieces of a file together find
    // what one pass finds. A piece must begin at the file's start or just
    // after a line feed, where the lower-casing carries nothing over.
    std::optional<Found> run(SourceFile& in, std::uint64_t from, std::uint64_t to) {
        matcher_.reset();
        lowerer_.reset();
        window_.clear();
        const std::size_t keep = longest_ > 0 ? longest_ - 1 : 0;
        std::uint64_t pos = from;
        std::optional<std::size_t> past_end;  // text produced beyond `to`, once there
        while (!matcher_.done()) {
            std::size_t want = chunk_;
            if (!past_end && to != npos) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, to - pos));
            const auto got = in.read_at(raw_.get(), want, pos);
            if (!got) return std::nullopt;
            const bool at_end = *got < want;
            pos += *got;
            const std::size_t before = window_.size();
            lowerer_.feed(std::string_view(raw_.get(), *got), at_end, window_);
            if (past_end) *past_end += window_.size() - before;
            matcher_.scan(window_.data(), window_.size());
            if (at_end) break;
            if (!past_end && to != npos && pos >= to) past_end = 0;
            if (past_end && *past_end >= keep) break;
            // Keep just enough for a term that starts here and ends in the next piece.
            if (window_.size() > keep) window_.erase(0, window_.size() - keep);
        }
        return matcher_.found();
    }

    std::optional<Found> run(const NativePath& file) {
        SourceFile in;
        if (!in.open(file, folders_)) return std::nullopt;
        return run(in, 0, npos);
    }

    FolderCache& folders() { return folders_; }

    static constexpr std::uint64_t npos = ~std::uint64_t{0};

private:
    std::size_t chunk_;
    std::size_t longest_ = 0;
    std::unique_ptr<char[]> raw_;
    TermMatcher matcher_;
    std::string window_;
    text::StreamLowerer lowerer_;
    FolderCache folders_;
};

// Where a large file may be cut: just after the first line feed at or after
// `around`, looked for within a megabyte; nullopt when there is none.
std::optional<std::uint64_t> cut_after_line_feed(SourceFile& in, std::uint64_t around) {
    std::string buf(std::size_t{1} << 16, '\0');
    for (std::uint64_t scanned = 0; scanned < (std::uint64_t{1} << 20);) {
        const auto got = in.read_at(buf.data(), buf.size(), around + scanned);
        if (!got || *got == 0) return std::nullopt;
        if (const void* lf = std::memchr(buf.data(), '\n', *got))
            return around + scanned + static_cast<std::size_t>(static_cast<const char*>(lf) - buf.data()) + 1;
        scanned += *got;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<bool>> find_terms_in_file(const std::filesystem::path& file,
                                                    const std::vector<std::string>& terms, std::size_t chunk_size) {
    return FileSearch(terms, chunk_size).run(file.native());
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

    // A piece of a large file that another thread may take; the file stays
    // open until its last piece is searched.
    struct Piece {
        std::size_t file;
        std::shared_ptr<SourceFile> in;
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
        SourceFile file;
        if (!file.open(files[f], search.folders())) return std::nullopt;
        std::uint64_t own_end = FileSearch::npos;
        const std::uint64_t size = file.size();
        if (threads > 1 && options.split_bytes > 0 && size >= 2 * options.split_bytes) {
            const auto in = std::make_shared<SourceFile>(std::move(file));
            std::vector<Piece> more;
            std::uint64_t start = 0;
            for (std::uint64_t around = options.split_bytes; around < size; around += options.split_bytes) {
                const auto cut = cut_after_line_feed(*in, around);
                if (!cut || *cut <= start || *cut >= size) continue;
                if (own_end == FileSearch::npos)
                    own_end = *cut;
                else
                    more.push_back({f, in, start, *cut});
                start = *cut;
            }
            if (own_end != FileSearch::npos) more.push_back({f, in, start, FileSearch::npos});
            {
                const std::lock_guard hold(mutex);
                for (const Piece& p : more) pieces.push_back(p);
                changed.notify_all();
            }
            return search.run(*in, 0, own_end);
        }
        return search.run(file, 0, own_end);
    };

    auto work = [&] {
        FileSearch search(terms, options.chunk_size);
        std::unique_lock lock(mutex);
        for (;;) {
            if (!pieces.empty()) {
                Piece piece = std::move(pieces.front());
                pieces.pop_front();
                lock.unlock();
                std::optional<Found> part;
                try {
                    part = search.run(*piece.in, piece.from, piece.to);
                } catch (const std::exception&) {
                    // Out of memory for one piece: the file counts as unreadable.
                }
                piece.in.reset();  // closed outside the lock once its last piece is done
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
