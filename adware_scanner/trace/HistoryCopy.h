#pragma once
// A browser's History is a database the browser keeps open and writes, on a
// system that may be hostile. It is never opened where it lies: the file and
// its rollback journal or write-ahead log are read through the bounded,
// link-refusing readers into a folder of this program's own, and only that
// copy is ever given to SQLite. The folder goes when the copy does.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orvane {
class AdwareScanner;
}

namespace orvane::trace {

// Above this a History file is refused; a real one of years of browsing
// stays far below it. The journal and the log have the same bound.
inline constexpr std::uint64_t kHistoryFileLimit = 256ull << 20;

class HistoryCopy {
public:
    HistoryCopy() = default;
    HistoryCopy(const HistoryCopy&) = delete;
    HistoryCopy& operator=(const HistoryCopy&) = delete;
    HistoryCopy(HistoryCopy&& other) noexcept;
    HistoryCopy& operator=(HistoryCopy&&) = delete;
    ~HistoryCopy();

    // The copied database (its journal or log beside it, named as SQLite
    // expects); empty when nothing was copied.
    const std::filesystem::path& database() const { return database_; }

private:
    friend struct HistoryCopyMaker;
    std::filesystem::path folder_;
    std::filesystem::path database_;
};

struct HistoryCopyResult {
    std::optional<HistoryCopy> copy;  // absent when the profile has no History or it could not be copied
    std::string error;                // why not, when there was a file to copy
};

// Copies `history_path` (a Windows path of the scanned system) and its
// "-journal" and "-wal" when present. `limit` bounds each file.
HistoryCopyResult copy_history(const AdwareScanner& scanner, const std::string& history_path,
                               std::uint64_t limit = kHistoryFileLimit);

// The same for a file of this machine (the tests' own databases).
HistoryCopyResult copy_history_file(const std::filesystem::path& history, std::uint64_t limit = kHistoryFileLimit);

}  // namespace orvane::trace
