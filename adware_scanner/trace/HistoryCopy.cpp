/*
 * Copies a History database and the journal or log beside it into a fresh temporary folder, so
 * that SQLite can work on the copy. Both entry points derive the two side paths and hand over to
 * HistoryCopyMaker, which makes the folder, fills it and returns a HistoryCopy owning it.
 * Destroying that object deletes the folder, so it must outlive every use of its database path.
 */
#include "trace/HistoryCopy.h"

#include "AdwareScanner.h"
#include "text/Files.h"
#include "text/ReadFile.h"

#include <cstdio>
#include <random>

namespace orvane::trace {

// A friend of HistoryCopy, so that it can set the private paths while the copy is being built.
struct HistoryCopyMaker {
    // A new folder only this user can enter, under this machine's temporary
    // folder; a name that is taken is never reused (it may be someone's).
    static std::optional<std::filesystem::path> make_folder(std::string& error) {
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec) {
            error = ec.message();
            return std::nullopt;
        }
        std::random_device seed;
        std::mt19937_64 random(seed());
        for (int attempt = 0; attempt < 16; ++attempt) {
            char name[40];
            // 15 characters of prefix, 16 hex digits and the terminator take 32 of the 40 bytes.
            std::snprintf(name, sizeof name, "orvane-history-%016llx", static_cast<unsigned long long>(random()));
            const std::filesystem::path folder = base / name;
            if (std::filesystem::create_directory(folder, ec)) {
                std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::replace, ec);
                return folder;
            }
            // An existing directory gives false with no error, another kind of file with that name
            // may give file_exists; both lead to a new name, while other errors end the search.
            if (ec && ec != std::errc::file_exists) {
                error = ec.message();
                return std::nullopt;
            }
        }
        error = "no free name for a temporary folder";
        return std::nullopt;
    }

    static HistoryCopyResult copy(const std::filesystem::path& source, const std::filesystem::path& journal,
                                  const std::filesystem::path& wal, std::uint64_t limit) {
        HistoryCopyResult result;
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link still counts as present and
        // reaches the reader. A source that is absent returns with neither copy nor error, which
        // callers take as nothing to report.
        if (source.empty() || !std::filesystem::exists(std::filesystem::symlink_status(source, ec))) return result;
        const text::FileRead main = text::read_regular_file(source, limit);
        if (!main.bytes) {
            result.error = main.too_large ? "larger than " + std::to_string(limit >> 20) + " MiB" : main.error;
            return result;
        }
        HistoryCopy made;
        const auto folder = make_folder(result.error);
        if (!folder) return result;
        // Ownership starts before the first write: if one throws, the destructor of `made` removes
        // the half-filled folder.
        made.folder_ = *folder;
        try {
            text::write_new_file(*folder / "History", *main.bytes);
            // A journal or log that cannot be read is left out: the database
            // is then read as its main file last stood.
            const std::pair<const std::filesystem::path*, const char*> sides[] = {{&journal, "History-journal"},
                                                                                  {&wal, "History-wal"}};
            for (const auto& [side, name] : sides) {
                if (side->empty() || !std::filesystem::exists(std::filesystem::symlink_status(*side, ec))) continue;
                const text::FileRead bytes = text::read_regular_file(*side, limit);
                if (bytes.bytes) text::write_new_file(*folder / name, *bytes.bytes);
            }
        } catch (const std::exception& e) {
            result.error = e.what();
            return result;
        }
        made.database_ = *folder / "History";
        result.copy.emplace(std::move(made));
        return result;
    }
};

HistoryCopy::HistoryCopy(HistoryCopy&& other) noexcept
    : folder_(std::move(other.folder_)), database_(std::move(other.database_)) {
    // A moved-from path has an unspecified value; unless cleared, the old object's destructor
    // could delete the folder the new one owns.
    other.folder_.clear();
    other.database_.clear();
}

HistoryCopy::~HistoryCopy() {
    if (folder_.empty()) return;
    // Only files this program wrote are in it (SQLite's own beside them).
    std::error_code ec;
    // The error code overload reports a failed removal in `ec`, which is ignored here.
    std::filesystem::remove_all(folder_, ec);
}

HistoryCopyResult copy_history(const AdwareScanner& scanner, const std::string& history_path, std::uint64_t limit) {
    return HistoryCopyMaker::copy(scanner.native(history_path), scanner.native(history_path + "-journal"),
                                  scanner.native(history_path + "-wal"), limit);
}

HistoryCopyResult copy_history_file(const std::filesystem::path& history, std::uint64_t limit) {
    std::filesystem::path journal = history, wal = history;
    // `+=` appends without a separator: "History" becomes "History-journal", where `/=` would name
    // a child.
    journal += "-journal";
    wal += "-wal";
    return HistoryCopyMaker::copy(history, journal, wal, limit);
}

}  // namespace orvane::trace
