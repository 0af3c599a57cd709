// The browsers' History in the reverse trace: chains read from databases
// the test writes through SQLite, hostile databases that must end the step
// with a line and never hang, and the trace turning a chain's start into
// evidence for the scan's findings.

#include "support/EngineFixture.h"
#include "support/HistoryDb.h"
#include "trace/HistoryChains.h"
#include "trace/HistoryCopy.h"
#include "trace/HistoryEvidence.h"
#include "trace/Transitions.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <fstream>

using namespace orvane;
using namespace orvane::testing;
using namespace orvane::trace;

namespace {

constexpr std::uint32_t kLink = 0, kTyped = 1, kAutoToplevel = 6;
const std::int64_t kT0 = chromium_time(1797400000);  // 2026-12-15, whatever the zone

std::vector<std::string> urls_of(const HistoryChain& chain) {
    std::vector<std::string> urls;
    for (const auto& v : chain.visits) urls.push_back(v.url);
    return urls;
}

// Reads a database through the same copy the trace makes.
HistoryRead read_copy(const std::filesystem::path& db, const std::string& address, const HistoryBounds& bounds = {}) {
    HistoryCopyResult copied = copy_history_file(db);
    if (!copied.copy) {
        HistoryRead failed;
        failed.error = "copy: " + copied.error;
        return failed;
    }
    return read_history_chains(copied.copy->database(), address, bounds);
}

}  // namespace

TEST(HistoryTransitions, CoreTypesAndQualifiers) {
    struct Case {
        std::uint32_t transition;
        const char* en;
        const char* ko;
    };
    const Case cases[] = {
        {0, "link", "링크"},
        {1, "typed", "주소 입력"},
        {6 | kTransitionFromApi, "auto toplevel/API", "자동 최상위 창/API"},
        {0 | kTransitionChainStart, "link", "링크"},
        {0 | kTransitionServerRedirect | kTransitionChainEnd, "link/server redirect", "링크/서버 리디렉션"},
        {0 | kTransitionClientRedirect, "link/client redirect", "링크/클라이언트 리디렉션"},
        {1 | kTransitionFromAddressBar | kTransitionHomePage, "typed/home page/address bar",
         "주소 입력/홈 페이지/주소창"},
        {10, "keyword generated", "검색 키워드 생성"},
        {0xEE, "type 238", "유형 238"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transition);
        EXPECT_EQ(transition_label(c.transition, Lang::English), c.en);
        EXPECT_EQ(transition_label(c.transition, Lang::Korean), c.ko);
    }
    EXPECT_TRUE(is_redirect(kTransitionServerRedirect));
    EXPECT_TRUE(is_redirect(kTransitionClientRedirect | 6));
    EXPECT_FALSE(is_redirect(kTransitionChainEnd | kTransitionFromApi));
}

TEST(HistoryTransitions, ChromiumTimes) {
    // 2026-12-16 14:02:11 UTC is Unix 1797429731.
    EXPECT_EQ(format_chromium_time(chromium_time(1797429731), true), "2026-12-16 14:02:11");
    // Counted without the C library's clock, which on Windows takes no time
    // before 1970 or after 3000.
    EXPECT_EQ(format_chromium_time(0, true), "1601-01-01 00:00:00");
    EXPECT_EQ(format_chromium_time(chromium_time(-1), true), "1969-12-31 23:59:59");
    EXPECT_EQ(format_chromium_time(chromium_time(1709251199), true), "2024-02-29 23:59:59");
    EXPECT_EQ(format_chromium_time(chromium_time(4102444800), true), "2100-01-01 00:00:00");
    EXPECT_EQ(format_chromium_time(chromium_time(253402300799), true), "9999-12-31 23:59:59");
    EXPECT_EQ(format_chromium_time(-1), "?");
    EXPECT_EQ(format_chromium_time(INT64_MAX), "?");
}

TEST(HistoryChains, AddressHosts) {
    EXPECT_EQ(address_host("https://Pop.Example:8443/x?y#z"), "pop.example:8443");
    EXPECT_EQ(address_host("http://user:pw@h.example"), "h.example");
    EXPECT_EQ(address_host("h.example/x"), "");
    EXPECT_EQ(extension_id_in("chrome-extension://abcdefghijklmnopabcdefghijklmnop/bg.html"),
              "abcdefghijklmnopabcdefghijklmnop");
    EXPECT_EQ(extension_id_in("chrome-extension://abcdefghijklmnopabcdefghijklmnoz/"), "");
    EXPECT_EQ(extension_id_in("chrome-extension://abcdefghijklmnopabcdefghijklmnopq/"), "");
    EXPECT_EQ(extension_id_in("https://abcdefghijklmnopabcdefghijklmnop/"), "");
}

TEST(HistoryChains, ServerAndClientRedirectsBackToWhereTheyBegan) {
    TempDir tmp;
    const auto file = tmp.path() / "History";
    {
        HistoryDb db(file);
        const auto news =
            db.visit("https://news.example/today", kT0, kTyped | kTransitionChainStart | kTransitionChainEnd);
        // A click on an ad link: a server redirect through a tracker, then
        // a client redirect (meta refresh) to the landing page.
        const auto click =
            db.visit("http://click.adnet.example/c?id=7", kT0 + 1000000, kLink | kTransitionChainStart, news);
        const auto track = db.visit("https://track.adnet.example/r", kT0 + 1100000,
                                    kLink | kTransitionServerRedirect | kTransitionChainEnd, click);
        db.visit("https://pop.adnet.example/landing", kT0 + 2000000,
                 kLink | kTransitionClientRedirect | kTransitionChainStart | kTransitionChainEnd, track);
        // Unrelated browsing.
        db.visit("https://other.example/", kT0 + 5000000, kTyped);
    }
    const HistoryRead read = read_copy(file, "https://pop.adnet.example/landing");
    ASSERT_FALSE(read.error) << *read.error;
    ASSERT_EQ(read.chains.size(), 1u);
    const HistoryChain& chain = read.chains[0];
    EXPECT_EQ(chain.end, ChainEnd::Start);
    EXPECT_EQ(urls_of(chain),
              (std::vector<std::string>{"https://news.example/today", "http://click.adnet.example/c?id=7",
                                        "https://track.adnet.example/r", "https://pop.adnet.example/landing"}));
    EXPECT_EQ(chain.visits[2].transition & kTransitionServerRedirect, kTransitionServerRedirect);
    EXPECT_EQ(chain.visits[3].transition & kTransitionClientRedirect, kTransitionClientRedirect);
    EXPECT_EQ(chain.visits[1].visit_time, kT0 + 1000000);
    const std::string en = describe_chain(chain, Lang::English);
    EXPECT_NE(en.find("[typed] https://news.example/today → "), std::string::npos) << en;
    EXPECT_NE(en.find("[link/server redirect] https://track.adnet.example/r → "), std::string::npos) << en;
    EXPECT_NE(en.find("[link/client redirect] https://pop.adnet.example/landing"), std::string::npos) << en;
    const std::string ko = describe_chain(chain, Lang::Korean);
    EXPECT_NE(ko.find("[링크/서버 리디렉션]"), std::string::npos) << ko;

    // The host alone finds the landing visit too (and, as one chain, the tracker's host does not repeat it).
    const HistoryRead by_host = read_copy(file, "https://pop.adnet.example/elsewhere");
    ASSERT_EQ(by_host.chains.size(), 1u);
    EXPECT_EQ(urls_of(by_host.chains[0]), urls_of(chain));
    const HistoryRead tracker = read_copy(file, "https://track.adnet.example/");
    ASSERT_EQ(tracker.chains.size(), 1u);
    EXPECT_EQ(tracker.chains[0].visits.back().url, "https://track.adnet.example/r");
    EXPECT_TRUE(read_copy(file, "https://unvisited.example/").chains.empty());
}

TEST(HistoryChains, EveryWayAChainEnds) {
    struct Case {
        const char* name;
        bool opener_column;
        // Builds the database; returns the address to trace.
        std::function<std::string(HistoryDb&)> build;
        ChainEnd end;
        std::size_t visits;
        bool first_opened = false;
    };
    const Case cases[] = {
        {"loop in from_visit", true,
         [](HistoryDb& db) {
             // Visit 1 came from 3, 2 from 1, 3 from 2.
             db.visit("https://a.example/", kT0, kLink, 3);
             db.visit("https://b.example/", kT0 + 1, kLink, 1);
             db.visit("https://pop.example/", kT0 + 2, kLink, 2);
             return std::string("https://pop.example/");
         },
         ChainEnd::Loop, 3},
        {"visit from itself", true,
         [](HistoryDb& db) {
             db.visit("https://pop.example/", kT0, kLink, 1);
             return std::string("https://pop.example/");
         },
         ChainEnd::Loop, 1},
        {"longer than the bound", true,
         [](HistoryDb& db) {
             std::int64_t from = 0;
             for (int i = 0; i < 200; ++i)
                 from = db.visit("https://hop" + std::to_string(i) + ".example/", kT0 + i,
                                 kLink | kTransitionServerRedirect, from);
             db.visit("https://pop.example/x", kT0 + 500, kLink, from);
             return std::string("https://pop.example/x");
         },
         ChainEnd::TooLong, 64},
        {"the visit before is gone", true,
         [](HistoryDb& db) {
             db.visit("https://pop.example/", kT0, kLink, 9999);
             return std::string("https://pop.example/");
         },
         ChainEnd::Missing, 1},
        {"opened by another tab", true,
         [](HistoryDb& db) {
             const auto page = db.visit("https://video.example/watch", kT0, kTyped);
             db.visit("https://pop.example/", kT0 + 10, kAutoToplevel, 0, page);
             return std::string("https://pop.example/");
         },
         ChainEnd::Start, 2, true},
        {"no opener column (older version)", false,
         [](HistoryDb& db) {
             db.visit("https://pop.example/", kT0 + 10, kAutoToplevel);
             return std::string("https://pop.example/");
         },
         ChainEnd::Start, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const auto file = tmp.path() / "History";
        std::string address;
        {
            HistoryDb db(file, c.opener_column);
            address = c.build(db);
        }
        const HistoryRead read = read_copy(file, address);
        ASSERT_FALSE(read.error) << *read.error;
        ASSERT_EQ(read.chains.size(), 1u);
        const HistoryChain& chain = read.chains[0];
        EXPECT_EQ(chain.end, c.end);
        EXPECT_EQ(chain.visits.size(), c.visits);
        EXPECT_EQ(chain.visits.back().url, address);
        EXPECT_EQ(chain.visits.front().opened, c.first_opened);
        if (c.end == ChainEnd::TooLong) {
            // The nearest 64 visits: the last hops, in order.
            EXPECT_EQ(chain.visits[chain.visits.size() - 2].url, "https://hop199.example/");
            EXPECT_EQ(chain.visits.front().url, "https://hop137.example/");
            EXPECT_NE(describe_chain(chain, Lang::English).find("too long"), std::string::npos);
        }
    }
}

TEST(HistoryChains, HostileFilesEndWithALine) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    };
    const auto valid = [](const std::filesystem::path& file) {
        HistoryDb db(file);
        db.exec("BEGIN");
        for (int i = 0; i < 3000; ++i)
            db.visit("https://pop.example/" + std::to_string(i) + std::string(200, 'x'), kT0 + i, kLink, i);
        db.exec("COMMIT");
    };
    const Case cases[] = {
        {"not SQLite", [](const std::filesystem::path& file) { write_file(file, std::string(100000, 'Z')); }},
        {"truncated",
         [&](const std::filesystem::path& file) {
             valid(file);
             std::filesystem::resize_file(file, std::filesystem::file_size(file) / 3);
         }},
        {"no visits table",
         [](const std::filesystem::path& file) {
             HistoryDb db(file);
             db.exec("DROP TABLE visits");
         }},
        {"visits is a recursive view",
         [](const std::filesystem::path& file) {
             HistoryDb db(file);
             db.exec("DROP TABLE visits");
             db.exec(
                 "CREATE VIEW visits(id, url, visit_time, from_visit, transition) AS "
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i, 1, 0, i + 1, 0 FROM n");
             db.url("https://pop.example/");
         }},
        {"a huge address",
         [](const std::filesystem::path& file) {
             HistoryDb db(file);
             db.visit("https://pop.example/" + std::string(3 << 20, 'a'), kT0, kLink);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const auto file = tmp.path() / "History";
        c.make(file);
        const auto started = std::chrono::steady_clock::now();
        const HistoryRead read = read_copy(file, "https://pop.example/");
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));  // watchdog, not a speed test
        ASSERT_TRUE(read.error.has_value());
        EXPECT_FALSE(read.error->empty());
        EXPECT_TRUE(read.chains.empty());
    }
}

// A rollback journal ends with the name of a "super-journal", which rolling
// the journal back opens and then deletes. Copied from the volume, it can
// name any file of this machine, or a FIFO that never opens: the read
// leaves both alone and ends.
TEST(HistoryChains, AJournalNamingAnotherFileNeverReachesIt) {
    const auto journal_naming = [](const std::string& target) {
        std::string j = "NOTMAGIC" + std::string(504, '\0');  // no valid header: nothing to play back
        const auto be32 = [&j](std::uint32_t v) {
            for (int shift = 24; shift >= 0; shift -= 8) j += static_cast<char>((v >> shift) & 0xFF);
        };
        std::uint32_t sum = 0;
        for (const char c : target) sum += static_cast<std::uint32_t>(static_cast<signed char>(c));
        be32(0);
        j += target;
        be32(static_cast<std::uint32_t>(target.size()));
        be32(sum);
        j += std::string("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
        return j;
    };
    TempDir tmp;
    const auto canary = tmp.path() / "outside" / "victim.txt";
    std::filesystem::create_directories(canary.parent_path());
    write_file(canary, "the host's own file");
    std::vector<std::filesystem::path> targets = {canary};
#ifndef _WIN32
    const auto fifo = tmp.path() / "outside" / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    targets.push_back(fifo);
#endif
    for (const auto& target : targets) {
        SCOPED_TRACE(target.string());
        const auto folder = tmp.path() / ("profile-" + target.filename().string());
        std::filesystem::create_directories(folder);
        const auto file = folder / "History";
        {
            HistoryDb db(file);
            db.visit("https://pop.example/landing", kT0, kTyped | kTransitionChainStart);
        }
        write_file(folder / "History-journal", journal_naming(target.string()));
        const auto started = std::chrono::steady_clock::now();
        const HistoryRead read = read_copy(file, "https://pop.example/landing");
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));  // watchdog, not a speed test
        for (const auto& t : targets) EXPECT_TRUE(std::filesystem::exists(t)) << t;
        EXPECT_EQ(read_file(canary), "the host's own file");
        EXPECT_TRUE(std::filesystem::exists(file));
        // What the browser had committed is read.
        ASSERT_FALSE(read.error) << *read.error;
        ASSERT_EQ(read.chains.size(), 1u);
    }
}

TEST(HistoryChains, AMillionVisitsEndInSeconds) {
    TempDir tmp;
    const auto file = tmp.path() / "History";
    {
        HistoryDb db(file);
        db.exec("BEGIN");
        // Every visit came from the one before it (a chain of a million), all
        // on the pasted address's host, half of them to the address itself.
        std::int64_t from = 0;
        for (int i = 0; i < 1000000; ++i)
            from = db.visit(i % 2 ? "https://pop.example/landing" : "https://pop.example/next", kT0 + i,
                            kLink | kTransitionClientRedirect, from);
        db.exec("COMMIT");
    }
    const auto started = std::chrono::steady_clock::now();
    const HistoryRead read = read_copy(file, "https://pop.example/landing");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));  // watchdog, not a speed test
    ASSERT_FALSE(read.chains.empty());
    // The newest visit of the address first, cut at the bound; the visits
    // shown in it start no chain of their own.
    EXPECT_EQ(read.chains[0].end, ChainEnd::TooLong);
    EXPECT_EQ(read.chains[0].visits.size(), 64u);
    EXPECT_EQ(read.chains[0].visits.back().visit_time, kT0 + 999999);
    EXPECT_EQ(read.chains.size(), 1u);

    // A tight budget stops the read with its reason instead.
    HistoryBounds tight;
    tight.max_rows = 10;
    const HistoryRead stopped = read_copy(file, "https://pop.example/landing", tight);
    ASSERT_TRUE(stopped.error.has_value());
    EXPECT_NE(stopped.error->find("10"), std::string::npos) << *stopped.error;
    HistoryBounds hurried;
    hurried.budget = std::chrono::milliseconds(0);
    const HistoryRead late = read_copy(file, "https://pop.example/landing", hurried);
    ASSERT_TRUE(late.error.has_value());
    EXPECT_EQ(*late.error, "시간 한도 초과");
    HistoryBounds few_steps;
    few_steps.max_steps = 5000;
    const HistoryRead short_of_steps = read_copy(file, "https://pop.example/landing", few_steps);
    ASSERT_TRUE(short_of_steps.error.has_value());
    EXPECT_EQ(*short_of_steps.error, "작업량 한도 초과");
}

TEST(HistoryCopy, CopiesWithTheLogAndNeverWritesTheSource) {
    TempDir tmp;
    const auto file = tmp.path() / "History";
    // A browser that is running: its last visits are still in the
    // write-ahead log, which it has not folded into the file.
    HistoryDb db(file);
    db.exec("PRAGMA journal_mode=WAL");
    db.exec("PRAGMA wal_autocheckpoint=0");
    const auto from = db.visit("https://start.example/", kT0, kTyped);
    db.visit("https://pop.example/", kT0 + 1, kLink | kTransitionServerRedirect, from);
    ASSERT_TRUE(std::filesystem::exists(tmp.path() / "History-wal"));
    const auto read_all = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string main_before = read_all(file), wal_before = read_all(tmp.path() / "History-wal");
    const auto time_before = std::filesystem::last_write_time(file);

    std::filesystem::path copied_folder;
    {
        HistoryCopyResult copied = copy_history_file(file);
        ASSERT_TRUE(copied.copy) << copied.error;
        copied_folder = copied.copy->database().parent_path();
        EXPECT_NE(copied_folder, tmp.path());
        const HistoryRead read = read_history_chains(copied.copy->database(), "https://pop.example/");
        ASSERT_FALSE(read.error) << *read.error;
        ASSERT_EQ(read.chains.size(), 1u);
        EXPECT_EQ(urls_of(read.chains[0]),
                  (std::vector<std::string>{"https://start.example/", "https://pop.example/"}));
    }
    EXPECT_FALSE(std::filesystem::exists(copied_folder));  // the private copy goes with its object
    EXPECT_EQ(read_all(file), main_before);
    EXPECT_EQ(read_all(tmp.path() / "History-wal"), wal_before);
    EXPECT_EQ(std::filesystem::last_write_time(file), time_before);

    // A file above the bound is refused, not read.
    const HistoryCopyResult small = copy_history_file(file, 1024);
    EXPECT_FALSE(small.copy);
    EXPECT_NE(small.error.find("larger"), std::string::npos) << small.error;
    // No History: no copy and nothing to say.
    const HistoryCopyResult none = copy_history_file(tmp.path() / "absent");
    EXPECT_FALSE(none.copy);
    EXPECT_TRUE(none.error.empty());
}

namespace {

const std::string kLocal = "C:\\Users\\kim\\AppData\\Local";
const std::string kChrome = kLocal + "\\Google\\Chrome\\User Data\\Default";
const std::string kExtId = "abcdefghijklmnopabcdefghijklmnop";

const ThreatItem* item_with_id(const ThreatList& list, const std::string& id) {
    for (const auto& t : list)
        if (t.item_id == id) return &t;
    return nullptr;
}

}  // namespace

TEST(HistoryTrace, ChainStartsBecomeEvidenceForTheFindings) {
    EngineFixture f;
    f.use_user_env();
    std::filesystem::create_directories(f.on_c(kChrome));
    // What the scan finds on its own: a site allowed to notify, an
    // extension with an ad script, and a Run value that opens a page.
    Json exceptions = Json::object();
    exceptions["https://push.adnet.example:443,*"] = Json{{"setting", 1}};
    exceptions["https://unrelated.example:443,*"] = Json{{"setting", 1}};
    write_file(f.on_c(kChrome + "\\Preferences"),
               Json{{"profile", {{"content_settings", {{"exceptions", {{"notifications", exceptions}}}}}}}}.dump());
    write_file(f.on_c(kChrome + "\\Extensions\\" + kExtId + "\\1.0_0\\background.js"),
               "chrome.tabs.create({url: 'about:blank'});");
    write_file(f.on_c(kChrome + "\\Extensions\\" + kExtId + "\\1.0_0\\manifest.json"), R"({"name": "Deals"})");
    f.fake->registry["HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"] = {
        {"Updater", kRegSz, "cmd.exe /c start https://start.adnet.example/go"},
        {"Other", kRegSz, "cmd.exe /c start https://elsewhere.example/"}};

    {
        HistoryDb db(f.on_c(kChrome + "\\History"));
        // Opened by the Run value at log-on: a command line gives an automatic top-level visit.
        const auto go = db.visit("https://start.adnet.example/go", kT0, kAutoToplevel | kTransitionChainStart);
        db.visit("https://pop.adnet.example/landing", kT0 + 1000,
                 kAutoToplevel | kTransitionServerRedirect | kTransitionChainEnd, go);
        // A click on the site's notification, then a client redirect.
        const auto push = db.visit("https://push.adnet.example/click?n=1", kT0 + 60000000, kAutoToplevel);
        db.visit("https://pop.adnet.example/landing", kT0 + 61000000, kLink | kTransitionClientRedirect, push);
        // A tab the extension opened.
        const auto bg = db.visit("chrome-extension://" + kExtId + "/background.html", kT0 + 120000000, kAutoToplevel);
        db.visit("https://pop.adnet.example/offer", kT0 + 121000000, kLink | kTransitionFromApi, 0, bg);
        // A link the user followed from a page the other Run value opens:
        // a chain that begins with a link accuses no command.
        db.visit("https://elsewhere.example/", kT0 - 1000000, kLink);
        db.visit("https://pop.adnet.example/older", kT0 - 900000, kLink | kTransitionServerRedirect, 7);
    }

    const TraceReport report = f.scanner().trace_url("https://pop.adnet.example/landing");
    EXPECT_TRUE(report.history_notes.empty());
    ASSERT_EQ(report.chains.size(), 4u);
    // The address's own visits, newest first, then the host's.
    const auto& by_push = report.chains[0];
    const auto& by_run = report.chains[1];
    const auto& by_ext = report.chains[2];
    EXPECT_EQ(by_push.visits.front().url, "https://push.adnet.example/click?n=1");
    EXPECT_EQ(by_run.visits.front().url, "https://start.adnet.example/go");
    EXPECT_EQ(by_ext.visits.front().url, "chrome-extension://" + kExtId + "/background.html");
    EXPECT_TRUE(by_ext.visits.front().opened);
    const auto& by_link = report.chains[3];
    EXPECT_EQ(by_link.visits.front().url, "https://elsewhere.example/");
    EXPECT_TRUE(by_link.evidence.empty());
    for (const auto& chain : report.chains) {
        EXPECT_EQ(chain.browser, "Google Chrome");
        EXPECT_EQ(chain.profile_name, "Default");
        EXPECT_EQ(chain.evidence.size(), &chain == &by_link ? 0u : 1u);
    }

    ASSERT_EQ(by_push.evidence.size(), 1u);
    const ThreatItem* notify = item_with_id(report.findings, by_push.evidence[0]);
    ASSERT_NE(notify, nullptr);
    EXPECT_EQ(notify->category, category::kBrowserNotification);
    EXPECT_EQ(notify->raw_data["domain"], "https://push.adnet.example:443,*");
    EXPECT_NE(notify->reason.find("push.adnet.example"), std::string::npos) << notify->reason;

    ASSERT_EQ(by_run.evidence.size(), 1u);
    const ThreatItem* run = item_with_id(report.findings, by_run.evidence[0]);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->category, category::kRegistryStartup);
    EXPECT_EQ(run->raw_data["value_name"], "Updater");

    ASSERT_EQ(by_ext.evidence.size(), 1u);
    const ThreatItem* ext = item_with_id(report.findings, by_ext.evidence[0]);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->category, category::kBrowserExtension);
    EXPECT_EQ(ext->raw_data["ext_id"], kExtId);

    // Nothing the chains do not point at: neither the other permission nor the other Run value.
    for (const auto& t : report.findings) {
        EXPECT_EQ(t.raw_data.value("domain", ""),
                  t.category == category::kBrowserNotification ? "https://push.adnet.example:443,*" : "");
        EXPECT_NE(t.raw_data.value("value_name", ""), "Other");
    }
    // Each chain is in the log, oldest visit first.
    bool logged = false;
    for (const auto& line : f.logs())
        if (line.find("방문 경로: ") != std::string::npos &&
            line.find("https://start.adnet.example/go → ") != std::string::npos)
            logged = true;
    EXPECT_TRUE(logged);
    // The plain trace returns the same findings.
    EXPECT_EQ(f.scanner().trace_and_diagnose_url("https://pop.adnet.example/landing").size(), report.findings.size());
}

// A tab an extension opens with chrome.tabs.create is recorded as Chromium
// 156 records an address from its command line: typed, the start of a
// chain, from no page and by no opener. The extension whose source names
// where the chain began is then among its evidence; one that names only
// the pasted address, and a Run value that names neither, are not.
TEST(HistoryTrace, ATabAnExtensionOpenedPointsAtTheExtensionNamingWhereItBegan) {
    EngineFixture f;
    f.use_user_env();
    std::filesystem::create_directories(f.on_c(kChrome));
    const std::string opener = "bcdefghijklmnopabcdefghijklmnopa", bystander = "cdefghijklmnopabcdefghijklmnopab";
    write_file(
        f.on_c(kChrome + "\\Extensions\\" + opener + "\\1.0_0\\bg.js"),
        "chrome.runtime.onInstalled.addListener(() => chrome.tabs.create({url: 'https://offer.adnet.example/deal'}));");
    write_file(f.on_c(kChrome + "\\Extensions\\" + bystander + "\\2.0_0\\bg.js"),
               "fetch('https://pop.adnet.example/pixel');");
    f.fake->registry["HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"] = {
        {"Updater", kRegSz, "cmd.exe /c start https://elsewhere.example/"}};
    {
        HistoryDb db(f.on_c(kChrome + "\\History"));
        const auto deal = db.visit("https://offer.adnet.example/deal", kT0, kTyped | kTransitionChainStart);
        db.visit("https://pop.adnet.example/landing", kT0 + 1000, kLink | kTransitionServerRedirect, deal);
    }
    const TraceReport report = f.scanner().trace_url("https://pop.adnet.example/landing");
    ASSERT_EQ(report.chains.size(), 1u);
    const auto& chain = report.chains[0];
    EXPECT_EQ(chain.end, ChainEnd::Start);
    // Both extensions are findings of the trace, each once: the bystander
    // by the pasted address, the opener by where the chain began.
    std::vector<std::string> extensions;
    for (const auto& t : report.findings)
        if (t.category == category::kBrowserExtension) extensions.push_back(t.location + ": " + t.reason);
    std::sort(extensions.begin(), extensions.end());
    ASSERT_EQ(extensions.size(), 2u) << ::testing::PrintToString(extensions);
    EXPECT_NE(extensions[0].find(opener), std::string::npos) << extensions[0];
    EXPECT_NE(extensions[0].find("offer.adnet.example"), std::string::npos) << extensions[0];
    // Only the one naming the start is the chain's evidence, and not the Run value.
    ASSERT_EQ(chain.evidence.size(), 1u) << ::testing::PrintToString(chain.evidence);
    const ThreatItem* ext = item_with_id(report.findings, chain.evidence[0]);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->category, category::kBrowserExtension);
    EXPECT_NE(ext->raw_data.value("file", "").find(opener), std::string::npos) << ext->raw_data.dump();
}

TEST(HistoryTrace, AnUnreadableHistoryEndsItsStepWithALine) {
    EngineFixture f;
    f.use_user_env();
    std::filesystem::create_directories(f.on_c(kChrome));
    write_file(f.on_c(kChrome + "\\History"), "SQLite format 3" + std::string(5000, '\x01'));
    const TraceReport report = f.scanner().trace_url("https://pop.adnet.example/landing");
    EXPECT_TRUE(report.chains.empty());
    ASSERT_EQ(report.history_notes.size(), 1u);
    EXPECT_EQ(report.history_notes[0].rfind("⚠️ [Google Chrome - Default] 방문 기록 읽기 중단: ", 0), 0u)
        << report.history_notes[0];
    EXPECT_EQ(f.logs().back(), "=== 🔗 URL 역추적 진단 완료: 총 0개 원인 요인 색출 성공 ===");
}

// Many profiles, each History slow to the limit of its own: the step as a
// whole still ends in its time, and says which profiles it left unread.
TEST(HistoryTrace, ManySlowProfilesShareOneTimeBound) {
    EngineFixture f;
    f.use_user_env();
    const std::string user_data = kLocal + "\\Google\\Chrome\\User Data";
    // Without keys or indexes every step of a chain reads the whole table.
    const auto slow = f.on_c(user_data + "\\Default\\History");
    std::filesystem::create_directories(slow.parent_path());
    {
        HistoryDb db(slow);
        db.exec("DROP TABLE visits");
        db.exec("DROP TABLE urls");
        db.exec("CREATE TABLE urls(id INTEGER, url LONGVARCHAR)");
        db.exec(
            "CREATE TABLE visits(id INTEGER, url INTEGER, visit_time INTEGER, from_visit INTEGER, transition INTEGER)");
        db.exec("BEGIN");
        db.exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400000) "
            "INSERT INTO urls SELECT i, 'https://pop.adnet.example/landing' FROM n");
        db.exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400000) "
            "INSERT INTO visits SELECT i, i, i, i - 1, 0 FROM n");
        db.exec("COMMIT");
    }
    for (const char* other : {"Profile 1", "Profile 2"}) {
        const auto copy = f.on_c(user_data + "\\" + other + "\\History");
        std::filesystem::create_directories(copy.parent_path());
        std::filesystem::copy_file(slow, copy);
    }
    std::vector<std::string> notes;
    const auto started = std::chrono::steady_clock::now();
    read_profile_histories(f.scanner(), "https://pop.adnet.example/landing", notes, HistoryBounds{},
                           std::chrono::milliseconds(1500));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));  // watchdog, not a speed test
    ASSERT_FALSE(notes.empty());
    EXPECT_NE(notes.back().find("남은 프로필은 읽지 않음"), std::string::npos) << ::testing::PrintToString(notes);
    // The first profile was read until the step's time ran out, and said so.
    EXPECT_NE(notes.front().find("[Google Chrome - Default] 방문 기록 읽기 중단: 시간 한도 초과"), std::string::npos)
        << ::testing::PrintToString(notes);
}
