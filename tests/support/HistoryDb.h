#pragma once
// A Chromium History database written by the test through SQLite: the
// tables and columns the browser creates (with or without the opener
// column of recent versions), and helpers to add addresses and visits.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

namespace orvane::testing {

// Chromium's clock: microseconds since 1601-01-01 UTC.
inline std::int64_t chromium_time(std::int64_t unix_seconds) { return (unix_seconds + 11644473600LL) * 1000000LL; }

class HistoryDb {
public:
    explicit HistoryDb(const std::filesystem::path& file, bool with_opener = true) {
        const auto u8 = file.u8string();
        if (sqlite3_open(std::string(u8.begin(), u8.end()).c_str(), &db_) != SQLITE_OK)
            throw std::runtime_error("cannot create " + file.string());
        exec("CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value LONGVARCHAR)");
        exec(
            "CREATE TABLE urls(id INTEGER PRIMARY KEY AUTOINCREMENT, url LONGVARCHAR, title LONGVARCHAR, "
            "visit_count INTEGER DEFAULT 0 NOT NULL, typed_count INTEGER DEFAULT 0 NOT NULL, "
            "last_visit_time INTEGER NOT NULL, hidden INTEGER DEFAULT 0 NOT NULL)");
        exec(std::string("CREATE TABLE visits(id INTEGER PRIMARY KEY AUTOINCREMENT, url INTEGER NOT NULL, "
                         "visit_time INTEGER NOT NULL, from_visit INTEGER, transition INTEGER DEFAULT 0 NOT NULL, "
                         "segment_id INTEGER, visit_duration INTEGER DEFAULT 0 NOT NULL, "
                         "incremented_omnibox_typed_score BOOLEAN DEFAULT FALSE NOT NULL") +
             (with_opener ? ", opener_visit INTEGER" : "") + ")");
        exec("CREATE INDEX visits_url_index ON visits (url)");
        exec("CREATE INDEX visits_from_index ON visits (from_visit)");
        exec("CREATE INDEX urls_url_index ON urls (url)");
        with_opener_ = with_opener;
    }
    HistoryDb(const HistoryDb&) = delete;
    HistoryDb& operator=(const HistoryDb&) = delete;
    ~HistoryDb() { close(); }

    void close() {
        for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
        statements_.clear();
        if (db_) sqlite3_close(db_);
        db_ = nullptr;
    }

    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string why = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(sql + ": " + why);
        }
    }

    std::int64_t url(const std::string& address) {
        if (const auto it = urls_.find(address); it != urls_.end()) return it->second;
        sqlite3_stmt* s = statement("INSERT INTO urls(url, title, last_visit_time) VALUES(?1, '', 0)");
        sqlite3_bind_text(s, 1, address.c_str(), static_cast<int>(address.size()), SQLITE_TRANSIENT);
        run(s);
        return urls_[address] = sqlite3_last_insert_rowid(db_);
    }

    // Returns the new visit's id.
    std::int64_t visit(const std::string& address, std::int64_t time, std::uint32_t transition, std::int64_t from = 0,
                       std::int64_t opener = 0) {
        const std::int64_t url_id = url(address);
        sqlite3_stmt* s = statement(with_opener_ ? "INSERT INTO visits(url, visit_time, from_visit, transition, "
                                                   "opener_visit) VALUES(?1, ?2, ?3, ?4, ?5)"
                                                 : "INSERT INTO visits(url, visit_time, from_visit, transition) "
                                                   "VALUES(?1, ?2, ?3, ?4)");
        sqlite3_bind_int64(s, 1, url_id);
        sqlite3_bind_int64(s, 2, time);
        sqlite3_bind_int64(s, 3, from);
        sqlite3_bind_int64(s, 4, static_cast<std::int64_t>(transition));
        if (with_opener_) sqlite3_bind_int64(s, 5, opener);
        run(s);
        return sqlite3_last_insert_rowid(db_);
    }

    sqlite3* raw() const { return db_; }

private:
    sqlite3_stmt* statement(const char* sql) {
        auto& stmt = statements_[sql];
        if (!stmt && sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sql) + ": " + sqlite3_errmsg(db_));
        return stmt;
    }
    void run(sqlite3_stmt* s) {
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    }

    sqlite3* db_ = nullptr;
    bool with_opener_ = true;
    std::map<std::string, std::int64_t> urls_;
    std::map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace orvane::testing
