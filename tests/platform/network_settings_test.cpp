// Proxy settings in real hives and the hosts file on a volume: found from
// the tables, turned off or removed exactly, and put back byte for byte;
// what a trap puts in the hosts file's place is never read or written.

#include "detectors/HostsFile.h"
#include "detectors/NetworkRules.h"
#include "detectors/ProxySettings.h"
#include "platform/PurgeHarness.h"
#include "platform/offline/Hive.h"
#include "support/NetworkCases.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

using namespace orvane;
using namespace orvane::testing;
namespace fs = std::filesystem;

namespace {

// HKLM\Software\... lives in the SOFTWARE hive below "Software".
std::pair<fs::path, std::string> hive_and_key(const fs::path& volume, RegRoot root, const std::string& key) {
    if (root == RegRoot::CurrentUser) return {volume / "Users/kim/NTUSER.DAT", key};
    return {volume / "Windows/System32/config/SOFTWARE", key.substr(std::string("Software\\").size())};
}

struct Volume {
    TempDir tmp;
    fs::path root = tmp.path() / "vol";
    fs::path hosts = root / "Windows/System32/drivers/etc/hosts";
    std::shared_ptr<ProgramFolderPlatform> platform;
    std::unique_ptr<AdwareScanner> scanner;

    Volume() {
        fs::create_directories(root / "Users/kim");
        fs::create_directories(root / "Windows/System32/config");
        fs::create_directories(hosts.parent_path());
        fs::create_directories(tmp.path() / "prog");
        hive::create_empty(root / "Users/kim/NTUSER.DAT");
        hive::create_empty(root / "Windows/System32/config/SOFTWARE");
    }
    void plant(const RegSetting& s) {
        const auto [file, key] = hive_and_key(root, s.root, s.key);
        hive::set_values(file, key, {{s.name, s.value->type, s.value->bytes}});
    }
    AdwareScanner& open() {
        platform = std::make_shared<ProgramFolderPlatform>(volume_config(root), tmp.path() / "prog");
        scanner = std::make_unique<AdwareScanner>([](const std::string&) {}, platform);
        return *scanner;
    }
};

}  // namespace

TEST(ConnectionRecord, ReadsTheLayoutAndWritesItBackUnchanged) {
    const std::string full = record_bytes(0x46, 9, 0x5, "p:1", "<local>", "http://x/p.pac", kRest);
    const auto r = detect::ConnectionRecord::parse(full);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->version, 0x46u);
    EXPECT_EQ(r->counter, 9u);
    EXPECT_EQ(r->flags, 0x5u);
    EXPECT_EQ(r->proxy, "p:1");
    EXPECT_EQ(r->bypass, "<local>");
    EXPECT_EQ(r->auto_config, std::optional<std::string>("http://x/p.pac"));
    EXPECT_EQ(r->rest, kRest);
    EXPECT_EQ(r->bytes(), full);

    const std::string old = record_bytes(0x28, 0, 0x3, "h:8", "", std::nullopt, "");
    const auto w = detect::ConnectionRecord::parse(old);
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->auto_config);
    EXPECT_EQ(w->bytes(), old);

    // Lengths that run past the end, and records too short to hold one.
    std::string overlong = full;
    overlong[12] = '\x7F';
    EXPECT_FALSE(detect::ConnectionRecord::parse(overlong));
    std::string huge = full;
    huge[15] = '\xFF';
    EXPECT_FALSE(detect::ConnectionRecord::parse(huge));
    EXPECT_FALSE(detect::ConnectionRecord::parse(full.substr(0, 15)));
    EXPECT_FALSE(detect::ConnectionRecord::parse(full.substr(0, 18)));
}

TEST(NetworkRules, HostsAddressesAndLoopback) {
    EXPECT_EQ(detect::host_of("http://127.0.0.1:8877/proxy.pac"), "127.0.0.1");
    EXPECT_EQ(detect::host_of("http=Popup-Proxy.example:3128;https=other:1"), "popup-proxy.example");
    EXPECT_EQ(detect::host_of("[::1]:8080"), "::1");
    EXPECT_EQ(detect::host_of("user@www.google.com.:443"), "www.google.com");
    for (const char* h : {"127.0.0.1", "127.9.8.7", "localhost", "a.localhost", "::1", "0.0.0.0", "::"})
        EXPECT_TRUE(detect::is_loopback_host(h)) << h;
    for (const char* h :
         {"128.0.0.1", "127.0.0", "127.0.0.1.evil.example", "localhost.evil.example", "10.0.0.1", "1270.0.0.1", ""})
        EXPECT_FALSE(detect::is_loopback_host(h)) << h;
    const auto rules = detect::NetworkRules::from(default_signatures());
    EXPECT_TRUE(rules.is_well_known("update.googleapis.com"));
    EXPECT_TRUE(rules.is_well_known("search.naver.com"));
    EXPECT_FALSE(rules.is_well_known("google.com-results.example"));
    EXPECT_FALSE(rules.is_well_known("notgoogle.com"));
    EXPECT_TRUE(rules.is_ad_host("popunder-ads.example"));
    EXPECT_FALSE(rules.is_ad_host("search.naver.com"));  // well-known, not an ad host
    EXPECT_FALSE(rules.is_ad_host("proxy.corp.example"));
}

TEST(ProxySettings, TableOnRealHivesIsFoundTurnedOffAndPutBack) {
    for (const auto& c : proxy_cases()) {
        Volume v;
        for (const auto& s : c.planted) v.plant(s);
        AdwareScanner& scanner = v.open();
        check_proxy_case(scanner, *v.platform, c);
    }
}

// The whole hosts table: exactly its findings, the purge removes exactly
// those lines and keeps every other byte (the byte-order mark, both line
// endings, comments, a last line without an ending), a second purge finds
// them gone, and the restore gives the file back as it was.
TEST(HostsFile, RedirectionsAreRemovedLineByLineAndPutBack) {
    Volume v;
    write_file(v.hosts, hosts_case_bytes(false));
    AdwareScanner& scanner = v.open();
    ThreatList found = scanner.scan_network_settings();
    std::vector<std::string> lines, expected;
    for (const auto& t : found) {
        EXPECT_EQ(t.category, category::kHostsEntry);
        EXPECT_EQ(t.location, "C:\\Windows\\System32\\drivers\\etc\\hosts");
        lines.push_back(t.raw_data.value("line", ""));
    }
    for (const auto& l : hosts_case())
        if (l.finding) expected.push_back(detect::trim(l.bytes));
    EXPECT_EQ(lines, expected);

    const PurgeOutcome outcome = scanner.purge(found);
    for (const auto& r : outcome.items) EXPECT_EQ(r.status, purge_status::kRemoved) << r.line << r.reason;
    EXPECT_EQ(read_file(v.hosts), hosts_case_bytes(true));
    EXPECT_TRUE(leftovers(v.hosts.parent_path()).empty());
    for (const auto& r : scanner.purge(found).items) EXPECT_EQ(r.status, purge_status::kAlreadyGone) << r.line;

    // Restored one at a time, out of order: each line finds its place.
    const auto points = scanner.list_restore_points();
    ASSERT_FALSE(points.empty());
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        const auto back = scanner.restore_items(outcome.restore_point_path, {it->item_id});
        EXPECT_EQ(back.restored, 1) << (back.lines.empty() ? "" : back.lines.back());
    }
    EXPECT_EQ(read_file(v.hosts), hosts_case_bytes(false));
}

TEST(HostsFile, ALineTheUserWroteAgainIsNotDoubledOnRestore) {
    Volume v;
    const std::string original = "127.0.0.1 localhost\n203.0.113.7 www.bing.com\n";
    write_file(v.hosts, original);
    AdwareScanner& scanner = v.open();
    const ThreatList found = scanner.scan_network_settings();
    ASSERT_EQ(found.size(), 1u);
    const PurgeOutcome outcome = scanner.purge(found);
    ASSERT_EQ(read_file(v.hosts), "127.0.0.1 localhost\n");
    write_file(v.hosts, "203.0.113.7 www.bing.com\n127.0.0.1 localhost\n");
    EXPECT_EQ(scanner.restore_items(outcome.restore_point_path).restored, 1);
    EXPECT_EQ(read_file(v.hosts), "203.0.113.7 www.bing.com\n127.0.0.1 localhost\n");
}

// A restore point the user edited cannot make the restore write lines into
// another file.
TEST(HostsFile, ARestorePointNamingAnotherFileIsRefused) {
    Volume v;
    write_file(v.hosts, "203.0.113.7 www.bing.com\n");
    fs::create_directories(v.root / "Users/kim/Documents");
    const fs::path other = v.root / "Users/kim/Documents/notes.txt";
    write_file(other, "mine\n");
    AdwareScanner& scanner = v.open();
    const PurgeOutcome outcome = scanner.purge(scanner.scan_network_settings());
    ASSERT_FALSE(outcome.restore_point_path.empty());
    const auto point = scanner.own_native(outcome.restore_point_path);
    Json doc = Json::parse(read_file(point));
    doc["items"][0]["file_path"] = "C:\\Users\\kim\\Documents\\notes.txt";
    write_file(point, doc.dump());
    const auto back = scanner.restore_items(outcome.restore_point_path);
    EXPECT_EQ(back.restored, 0);
    EXPECT_EQ(read_file(other), "mine\n");
}

// A hosts file that is a link out of the volume, a named pipe or a file far
// larger than any real one: the scan neither reads, waits on nor reports
// it, and what lies outside the volume is never changed.
TEST(HostsFile, TrapsInItsPlaceAreNeitherReadNorWritten) {
    {
        Volume v;
        const fs::path outside = v.tmp.path() / "outside-hosts";
        write_file(outside, "203.0.113.7 www.google.com\n");
        fs::create_symlink(outside, v.hosts);
        AdwareScanner& scanner = v.open();
        EXPECT_TRUE(scanner.scan_network_settings().empty());
        // A finding that names the same file (as an earlier scan could have
        // reported it) is refused too.
        const ThreatItem planted("hosts_1", category::kHostsEntry, "hosts",
                                 "C:\\Windows\\System32\\drivers\\etc\\hosts", "", risk::kHigh, "",
                                 Json{{"file_path", "C:\\Windows\\System32\\drivers\\etc\\hosts"},
                                      {"line_index", 0},
                                      {"line_hex", "3230332e302e3131332e37207777772e676f6f676c652e636f6d"},
                                      {"ending_hex", "0a"}});
        const PurgeOutcome outcome = scanner.purge({planted});
        ASSERT_EQ(outcome.items.size(), 1u);
        EXPECT_EQ(outcome.items[0].status, purge_status::kFailed);
        EXPECT_EQ(read_file(outside), "203.0.113.7 www.google.com\n");
        EXPECT_TRUE(fs::is_symlink(v.hosts));
    }
    {
        Volume v;
        ASSERT_EQ(mkfifo(v.hosts.c_str(), 0600), 0);
        EXPECT_TRUE(v.open().scan_network_settings().empty());
    }
    {
        Volume v;
        {
            std::ofstream out(v.hosts, std::ios::binary);
            out << "203.0.113.7 www.google.com\n";
        }
        fs::resize_file(v.hosts, 40ull << 20);  // sparse: costs no disk
        EXPECT_TRUE(v.open().scan_network_settings().empty());
    }
}

// The step runs after the drive search and keeps its findings whatever
// drives are picked: the settings belong to the system, not to a drive.
TEST(NetworkStep, RunsAfterTheOtherStepsAndIgnoresTheDriveFilter) {
    Volume v;
    write_file(v.hosts, "203.0.113.7 www.google.com\n");
    AdwareScanner& scanner = v.open();
    std::vector<std::string> labels;
    const ThreatList all = scanner.scan_all(DriveList{"Z:\\"}, [&](int, const std::string& l) { labels.push_back(l); });
    ASSERT_EQ(labels.size(), 12u);  // eleven steps and the end
    EXPECT_EQ(labels[9], "프록시/hosts 파일 네트워크 설정 변조 검사 중...");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].category, category::kHostsEntry);
}
