#include "trace/HistoryChains.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace orvane::trace {
namespace {

// Addresses are shown, not used: the longest kept is far beyond any real
// one, and control characters (a forged row could hold a terminal's escape
// sequences) become "?".
constexpr std::size_t kShownUrlBytes = 2048;

std::string shown_url(const unsigned char* text, int bytes) {
    if (!text || bytes <= 0) return {};
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(bytes), kShownUrlBytes);
    // Never cut a UTF-8 sequence in two.
    if (n < static_cast<std::size_t>(bytes))
        while (n > 0 && (text[n] & 0xC0) == 0x80) --n;
    std::string url(reinterpret_cast<const char*>(text), n);
    for (char& c : url)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return url;
}

struct Budget {
    std::chrono::steady_clock::time_point deadline;
    std::uint64_t steps_left = 0;
    std::string why;  // set when the handler stopped a query
};

constexpr int kStepsPerCheck = 1000;

int on_progress(void* data) {
    auto* budget = static_cast<Budget*>(data);
    if (budget->steps_left <= static_cast<std::uint64_t>(kStepsPerCheck)) {
        budget->why = "작업량 한도 초과";
        return 1;
    }
    budget->steps_left -= kStepsPerCheck;
    if (std::chrono::steady_clock::now() > budget->deadline) {
        budget->why = "시간 한도 초과";
        return 1;
    }
    return 0;
}

// The files SQLite may touch for a private copy: the copy and its journal,
// log and shared-memory files, nothing else. A journal names a
// "super-journal" of its own, which rolling it back opens and then
// deletes; the journal comes from the scanned volume, so that name could be
// any file of this machine (or a FIFO that never opens). Through this VFS
// every other name is absent: it cannot be opened, and is never deleted.
// Files SQLite names itself (temporary ones, a null name) are its own.
class PrivateFiles {
public:
    static constexpr const char* kVfs = "orvane-private-copy";

    // While it lives, `database` (a path SQLite is given) and its side files may be used.
    explicit PrivateFiles(const std::string& database) {
        register_once();
        std::string full(static_cast<std::size_t>(base()->mxPathname) + 1, '\0');
        if (base()->xFullPathname(base(), database.c_str(), static_cast<int>(full.size()), full.data()) != SQLITE_OK)
            return;
        full.resize(std::strlen(full.c_str()));
        std::lock_guard<std::mutex> lock(mutex());
        for (const char* side : {"", "-journal", "-wal", "-shm"}) names_.push_back(allowed().insert(full + side));
    }
    PrivateFiles(const PrivateFiles&) = delete;
    PrivateFiles& operator=(const PrivateFiles&) = delete;
    ~PrivateFiles() {
        std::lock_guard<std::mutex> lock(mutex());
        for (const auto& it : names_) allowed().erase(it);
    }

private:
    static sqlite3_vfs* base() {
        static sqlite3_vfs* const vfs = sqlite3_vfs_find(nullptr);
        return vfs;
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::multiset<std::string>& allowed() {
        static std::multiset<std::string> names;
        return names;
    }
    static bool may_use(const char* name) {
        if (!name) return true;
        std::lock_guard<std::mutex> lock(mutex());
        return allowed().count(name) > 0;
    }
    static int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
        if ((flags & SQLITE_OPEN_SUPER_JOURNAL) || !may_use(name)) {
            file->pMethods = nullptr;
            return SQLITE_CANTOPEN;
        }
        return base()->xOpen(base(), name, file, flags, out_flags);
    }
    static int remove(sqlite3_vfs*, const char* name, int sync_dir) {
        if (!may_use(name)) return SQLITE_IOERR_DELETE;
        return base()->xDelete(base(), name, sync_dir);
    }
    static int access(sqlite3_vfs*, const char* name, int flags, int* result) {
        if (!may_use(name)) {
            *result = 0;
            return SQLITE_OK;
        }
        return base()->xAccess(base(), name, flags, result);
    }
    static int full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
        return base()->xFullPathname(base(), name, size, out);
    }
    static void register_once() {
        static std::once_flag once;
        std::call_once(once, [] {
            static sqlite3_vfs vfs = *base();
            vfs.zName = kVfs;
            vfs.pNext = nullptr;
            vfs.xOpen = open;
            vfs.xDelete = remove;
            vfs.xAccess = access;
            vfs.xFullPathname = full_pathname;
            sqlite3_vfs_register(&vfs, 0);
        });
    }

    std::vector<std::multiset<std::string>::iterator> names_;
};

class Database {
public:
    Database() = default;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database() {
        if (db_) sqlite3_close_v2(db_);
    }
    bool open(const std::string& uri, int flags) {
        return sqlite3_open_v2(uri.c_str(), &db_, flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, PrivateFiles::kVfs) ==
               SQLITE_OK;
    }
    sqlite3* get() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

class Statement {
public:
    Statement(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK; }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(stmt_); }
    bool ok() const { return ok_; }
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
    bool ok_ = false;
};

// A file: URI for a path of this machine; every byte outside the plain set
// is escaped, so no character of the name can end the path or start a
// parameter.
std::string file_uri(const std::filesystem::path& path, const char* parameters) {
    const auto u8 = path.generic_u8string();
    const std::string p(u8.begin(), u8.end());
    std::string uri = "file:";
    if (!p.empty() && p.front() != '/') uri += "///";  // a Windows path with its drive letter
    static const char kHex[] = "0123456789ABCDEF";
    for (const char ch : p) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.' || c == '~' || c == '/' || c == ':';
        if (plain) {
            uri += ch;
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri + "?" + parameters;
}

void apply_limits(sqlite3* db, const HistoryBounds& bounds, Budget& budget) {
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, bounds.max_value_bytes);
    sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, 1 << 16);
    sqlite3_limit(db, SQLITE_LIMIT_EXPR_DEPTH, 100);
    sqlite3_limit(db, SQLITE_LIMIT_COMPOUND_SELECT, 8);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_limit(db, SQLITE_LIMIT_TRIGGER_DEPTH, 1);
    sqlite3_progress_handler(db, kStepsPerCheck, on_progress, &budget);
    // A schema written by someone else runs none of its own code here: no
    // functions from it, no views (a view named "visits" could be a
    // recursive query), and the defensive mode against forged pages.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_exec(db, "PRAGMA cache_size=-8192", nullptr, nullptr, nullptr);
}

// SQLite's memory has a ceiling for the whole process; only the History
// reader uses it.
void limit_heap_once() {
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_hard_heap_limit64(256ll << 20); });
}

class Reader {
public:
    Reader(sqlite3* db, const HistoryBounds& bounds, Budget& budget) : db_(db), bounds_(bounds), budget_(budget) {}

    std::string error_text() const {
        if (!budget_.why.empty()) return budget_.why;
        return sqlite3_errmsg(db_);
    }

    // Steps once; false at the end or on an error (then `failed_` holds it).
    bool row(sqlite3_stmt* stmt) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            if (++rows_ > bounds_.max_rows) {
                failed_ = "읽은 행 한도(" + std::to_string(bounds_.max_rows) + ") 초과";
                return false;
            }
            return true;
        }
        if (rc != SQLITE_DONE) failed_ = error_text();
        return false;
    }

    std::optional<std::set<std::string>> columns(const char* table) {
        const std::string sql = std::string("PRAGMA table_info(") + table + ")";
        Statement info(db_, sql.c_str());
        if (!info.ok()) {
            failed_ = error_text();
            return std::nullopt;
        }
        std::set<std::string> names;
        while (row(info.get())) {
            const auto* name = sqlite3_column_text(info.get(), 1);
            if (name) names.insert(reinterpret_cast<const char*>(name));
        }
        if (failed_) return std::nullopt;
        return names;
    }

    std::optional<std::string> failed_;

private:
    sqlite3* db_;
    const HistoryBounds& bounds_;
    Budget& budget_;
    std::uint64_t rows_ = 0;
};

std::string like_escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

std::string address_host(const std::string& address) {
    const std::size_t scheme_end = address.find("://");
    if (scheme_end == std::string::npos || scheme_end == 0) return {};
    const std::size_t start = scheme_end + 3;
    std::size_t end = address.find_first_of("/?#", start);
    if (end == std::string::npos) end = address.size();
    std::string host = address.substr(start, end - start);
    if (const std::size_t at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
    for (char& c : host)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return host;
}

HistoryRead read_history_chains(const std::filesystem::path& database, const std::string& address,
                                const HistoryBounds& bounds) {
    HistoryRead result;
    limit_heap_once();
    const auto u8 = database.u8string();
    const PrivateFiles files(std::string(u8.begin(), u8.end()));
    Budget budget{std::chrono::steady_clock::now() + bounds.budget, bounds.max_steps, {}};

    // Settle the private copy first: a rollback journal is rolled back and a
    // write-ahead log folded into the file, as the browser would at its next
    // start, so that what the browser had committed is read and nothing it
    // had not. Only the copy is written.
    {
        Database settle;
        if (!settle.open(file_uri(database, "mode=rw"), SQLITE_OPEN_READWRITE)) {
            result.error = settle.get() ? sqlite3_errmsg(settle.get()) : "out of memory";
            return result;
        }
        apply_limits(settle.get(), bounds, budget);
        char* message = nullptr;
        if (sqlite3_exec(settle.get(), "PRAGMA journal_mode=DELETE", nullptr, nullptr, &message) != SQLITE_OK) {
            result.error = !budget.why.empty() ? budget.why : (message ? message : sqlite3_errmsg(settle.get()));
            sqlite3_free(message);
            return result;
        }
    }

    Database db;
    if (!db.open(file_uri(database, "mode=ro&immutable=1"), SQLITE_OPEN_READONLY)) {
        result.error = db.get() ? sqlite3_errmsg(db.get()) : "out of memory";
        return result;
    }
    apply_limits(db.get(), bounds, budget);
    Reader reader(db.get(), bounds, budget);
    auto fail = [&](std::string why) {
        result.error = std::move(why);
        return result;
    };

    const auto visit_columns = reader.columns("visits");
    if (!visit_columns) return fail(*reader.failed_);
    const auto url_columns = reader.columns("urls");
    if (!url_columns) return fail(*reader.failed_);
    for (const char* needed : {"id", "url", "visit_time", "from_visit", "transition"})
        if (!visit_columns->count(needed)) return fail(std::string("visits 표에 ") + needed + " 열이 없음");
    for (const char* needed : {"id", "url"})
        if (!url_columns->count(needed)) return fail(std::string("urls 표에 ") + needed + " 열이 없음");
    // Recent versions record the tab that opened a page beside the page that led to it.
    const bool has_opener = visit_columns->count("opener_visit") > 0;

    // The visits to follow back: to the address itself, newest first, then
    // to any address on its host.
    std::vector<std::int64_t> targets;
    auto collect = [&](Statement& query) {
        while (targets.size() < bounds.max_targets && reader.row(query.get())) {
            const std::int64_t id = sqlite3_column_int64(query.get(), 0);
            if (std::find(targets.begin(), targets.end(), id) == targets.end()) targets.push_back(id);
        }
    };
    {
        Statement exact(db.get(),
                        "SELECT v.id FROM urls u JOIN visits v ON v.url = u.id WHERE u.url = ?1 OR u.url = ?2 "
                        "ORDER BY v.visit_time DESC, v.id DESC LIMIT ?3");
        if (!exact.ok()) return fail(reader.error_text());
        const std::string host = address_host(address);
        // The browser stores "http://host/" for "http://host".
        const bool bare = !host.empty() && address.find_first_of("/?#", address.find("://") + 3) == std::string::npos;
        const std::string slash = bare ? address + "/" : address;
        sqlite3_bind_text(exact.get(), 1, address.c_str(), static_cast<int>(address.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(exact.get(), 2, slash.c_str(), static_cast<int>(slash.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(exact.get(), 3, static_cast<sqlite3_int64>(bounds.max_targets));
        collect(exact);
        if (reader.failed_) return fail(*reader.failed_);
        if (!host.empty() && targets.size() < bounds.max_targets) {
            Statement on_host(db.get(),
                              "SELECT v.id FROM urls u JOIN visits v ON v.url = u.id WHERE u.url LIKE ?1 ESCAPE '\\' "
                              "OR u.url LIKE ?2 ESCAPE '\\' OR u.url LIKE ?3 ESCAPE '\\' OR u.url LIKE ?4 ESCAPE '\\' "
                              "ORDER BY v.visit_time DESC, v.id DESC LIMIT ?5");
            if (!on_host.ok()) return fail(reader.error_text());
            const std::string h = like_escaped(host);
            const bool has_port = host.find(':') != std::string::npos && host.back() != ']';
            const std::string patterns[] = {"http://" + h + "/%", "https://" + h + "/%",
                                            has_port ? "http://" + h + "/%" : "http://" + h + ":%",
                                            has_port ? "https://" + h + "/%" : "https://" + h + ":%"};
            for (int i = 0; i < 4; ++i)
                sqlite3_bind_text(on_host.get(), i + 1, patterns[i].c_str(), static_cast<int>(patterns[i].size()),
                                  SQLITE_TRANSIENT);
            sqlite3_bind_int64(on_host.get(), 5, static_cast<sqlite3_int64>(bounds.max_targets));
            collect(on_host);
            if (reader.failed_) return fail(*reader.failed_);
        }
    }

    Statement step(db.get(), has_opener ? "SELECT v.from_visit, v.visit_time, v.transition, u.url, v.opener_visit "
                                          "FROM visits v LEFT JOIN urls u ON u.id = v.url WHERE v.id = ?1"
                                        : "SELECT v.from_visit, v.visit_time, v.transition, u.url, 0 "
                                          "FROM visits v LEFT JOIN urls u ON u.id = v.url WHERE v.id = ?1");
    if (!step.ok()) return fail(reader.error_text());

    std::set<std::int64_t> in_chains;  // a visit already shown in a chain starts none of its own
    for (const std::int64_t target : targets) {
        if (in_chains.count(target)) continue;
        HistoryChain chain;
        std::set<std::int64_t> seen;
        std::int64_t at = target;
        bool opened_next = false;
        while (true) {
            sqlite3_reset(step.get());
            sqlite3_bind_int64(step.get(), 1, at);
            if (!reader.row(step.get())) {
                if (reader.failed_) {
                    chain.end = ChainEnd::Stopped;
                    break;
                }
                // The first visit is gone only when the address's own visit is: nothing to show.
                chain.end = ChainEnd::Missing;
                break;
            }
            HistoryVisit visit;
            visit.id = at;
            const std::int64_t from = sqlite3_column_int64(step.get(), 0);
            visit.visit_time = sqlite3_column_int64(step.get(), 1);
            visit.transition = static_cast<std::uint32_t>(sqlite3_column_int64(step.get(), 2));
            visit.url = shown_url(sqlite3_column_text(step.get(), 3), sqlite3_column_bytes(step.get(), 3));
            const std::int64_t opener = sqlite3_column_int64(step.get(), 4);
            visit.opened = opened_next;
            chain.visits.push_back(std::move(visit));
            seen.insert(at);
            const std::int64_t previous = from > 0 ? from : opener;
            opened_next = from <= 0 && opener > 0;
            if (previous <= 0) {
                chain.end = ChainEnd::Start;
                break;
            }
            if (seen.count(previous)) {
                chain.end = ChainEnd::Loop;
                break;
            }
            if (chain.visits.size() >= bounds.max_chain) {
                chain.end = ChainEnd::TooLong;
                break;
            }
            at = previous;
        }
        if (chain.visits.empty()) {
            if (reader.failed_) break;
            continue;
        }
        std::reverse(chain.visits.begin(), chain.visits.end());
        for (const auto& v : chain.visits) in_chains.insert(v.id);
        result.chains.push_back(std::move(chain));
        if (reader.failed_) break;
    }
    if (reader.failed_) result.error = *reader.failed_;
    return result;
}

}  // namespace orvane::trace
