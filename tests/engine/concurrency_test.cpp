// One engine used from several threads at once, as the desktop program
// does: two scans, a trace and an update check, the update replacing the
// signature document while the scans read it. Run under ThreadSanitizer
// (the `tsan` preset) these also prove the absence of data races.

#include "support/EngineFixture.h"
#include "support/LoopbackHttpServer.h"
#include "support/UpdateSigning.h"
#include "text/Json.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

using namespace orvane;
using namespace orvane::testing;

namespace {

const std::string kLocal = "C:\\Users\\kim\\AppData\\Local";
const char* kUrl = "https://pop.shared.example/landing?sdid=zz99yy";

// A newer document that changes what is shown, not what is detected, so
// every scan must report the same whichever document it read; signed with
// the test key.
std::optional<std::string> serve_newer(const std::string& path) {
    Json d = default_signatures();
    d["version"] = "2.8.0";
    d["sponsor_title_ko"] = "📢 [새 사이트]";
    const std::string body = d.dump();
    if (path.ends_with(".sig")) return LoopbackHttpServer::response(200, signature_file(body));
    return LoopbackHttpServer::response(200, body);
}

struct BusyEngine : EngineFixture {
    explicit BusyEngine(const LoopbackHttpServer& server) {
        fake->http_backend = make_default_platform();
        update_policy = test_update_policy();
        Json local = default_signatures();
        local["update_url"] = server.url("/signatures.json");
        write_file(on_c("C:\\App\\signatures.json"), text::write_json(local));
        use_user_env();
        fake->registry["HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"] = {
            {"Pop", kRegSz, "C:\\Users\\kim\\AppData\\Local\\Temp\\pop.exe https://pop.shared.example"},
            {"Clean", kRegSz, "C:\\Program Files\\Tool\\tool.exe"},
        };
        for (int i = 0; i < 40; ++i)
            write_file(on_c(kLocal + "\\Temp\\s" + std::to_string(i) + ".vbs"),
                       i % 10 == 0 ? "CreateObject(\"WScript.Shell\").Run \"https://pop.shared.example/x\"" : "x");
        write_file(on_c(kLocal + "\\Google\\Chrome\\User Data\\Default\\Extensions\\abc\\1.0\\bg.js"),
                   "chrome.tabs.create({url: 'https://pop.shared.example/landing?sdid=zz99yy'})");
    }
};

std::vector<std::string> names_of(const ThreatList& list) {
    std::vector<std::string> out;
    for (const auto& t : list) out.push_back(t.item_id + " " + t.name + " " + t.location);
    return out;
}

}  // namespace

TEST(Concurrency, ScansTraceAndUpdateShareOneEngine) {
    LoopbackHttpServer server(serve_newer);
    for (int round = 0; round < 3; ++round) {
        BusyEngine f(server);
        auto& scanner = f.scanner();
        const auto scan_alone = names_of(scanner.scan_all(DriveList{}));
        const auto trace_alone = names_of(scanner.trace_and_diagnose_url(kUrl));
        ASSERT_FALSE(scan_alone.empty());
        ASSERT_FALSE(trace_alone.empty());

        std::latch start(4);
        ThreatList scan1, scan2, traced;
        UpdateResult update;
        std::thread a([&] {
            start.arrive_and_wait();
            scan1 = scanner.scan_all(DriveList{});
        });
        std::thread b([&] {
            start.arrive_and_wait();
            scan2 = scanner.scan_all(DriveList{});
        });
        std::thread c([&] {
            start.arrive_and_wait();
            traced = scanner.trace_and_diagnose_url(kUrl);
        });
        std::thread d([&] {
            start.arrive_and_wait();
            update = scanner.check_for_updates();
        });
        for (auto* t : {&a, &b, &c, &d}) t->join();

        EXPECT_EQ(names_of(scan1), scan_alone);
        EXPECT_EQ(names_of(scan2), scan_alone);
        EXPECT_EQ(names_of(traced), trace_alone);
        EXPECT_TRUE(update.success) << update.msg;
        EXPECT_TRUE(update.has_db_update);
        EXPECT_EQ(scanner.signatures()->at("version"), "2.8.0");
        // The saved document is whole and is the one now in use.
        const Json saved = text::parse_json_strict(read_file(f.on_c("C:\\App\\signatures.json")));
        EXPECT_EQ(saved.at("version"), "2.8.0");
        EXPECT_EQ(saved.at("sponsor_title_ko"), "📢 [새 사이트]");
    }
}
