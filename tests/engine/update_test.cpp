// The online update against a real HTTP server on the loopback address,
// with documents signed by the test key (which these tests alone trust).

#include "support/EngineFixture.h"
#include "support/LoopbackHttpServer.h"
#include "support/UpdateSigning.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace orvane;
using namespace orvane::testing;

namespace {

const char* kFailure = "온라인 업데이트 연결 실패 (오프라인 모드 유지): ";
const char* kRefused = "업데이트 거부 (기존 DB 유지): ";

struct UpdateFixture : EngineFixture {
    explicit UpdateFixture(const LoopbackHttpServer& server, const std::string& path,
                           const std::string& local_version = "2.7.0") {
        fake->http_backend = make_default_platform();
        Json local = default_signatures();
        local["version"] = local_version;
        local["update_url"] = server.url(path);
        write_file(on_c("C:\\App\\signatures.json"), text::write_json(local));
        update_policy = test_update_policy(std::chrono::seconds(3));
    }
};

Json remote(const char* version, const char* app_version) {
    Json d = Json::object();
    if (version) d["version"] = version;
    if (app_version) d["app_version"] = app_version;
    d["sponsor_title_ko"] = "📢 [새 사이트]";
    d["app_download_url"] = "https://example.org/releases/9";
    return d;
}

std::optional<std::string> document(const std::string& path) {
    using S = LoopbackHttpServer;
    if (path == "/db") return S::response(200, remote("2.8.0", "2.7.0").dump());
    if (path == "/both") return S::response(200, remote("2.8.0", "2.8.0").dump());
    if (path == "/app") return S::response(200, remote("2.7.0", "2.8.0").dump());
    if (path == "/equal") return S::response(200, remote("2.7.0", "2.7.0").dump());
    if (path == "/ten") return S::response(200, remote("2.10.0", "2.7.0").dump());
    if (path == "/none") return S::response(200, remote(nullptr, nullptr).dump());
    if (path == "/number") return S::response(200, R"({"version": 3, "app_download_url": "https://example.org/n"})");
    if (path == "/app-object")
        return S::response(200, R"({"version": "2.8.0", "app_version": {"major": 3}, "app_download_url": "u"})");
    if (path == "/null-app") return S::response(200, R"({"version": "2.7.0", "app_version": null})");
    if (path == "/204") return S::response(204, "");
    if (path == "/404") return S::response(404, "missing");
    if (path == "/500") return S::response(500, "boom");
    if (path == "/text") return S::response(200, "<html>not json</html>");
    if (path == "/array") return S::response(200, "[1, 2]");
    if (path == "/moved") return S::response(302, "", "Location: /db\r\n");
    if (path == "/hang") return std::nullopt;
    return S::response(404, "");
}

// Every document with its signature file beside it; a redirected address
// is signed like the document it leads to.
std::optional<std::string> route(const std::string& path) {
    if (!path.ends_with(".sig")) return document(path);
    std::string signed_path = path.substr(0, path.size() - 4);
    if (signed_path == "/moved") signed_path = "/db";
    const auto answer = document(signed_path);
    if (!answer) return std::nullopt;
    const std::string body = answer->substr(answer->find("\r\n\r\n") + 4);
    return LoopbackHttpServer::response(200, signature_file(body));
}

}  // namespace

TEST(Update, ResultsByServerAnswer) {
    LoopbackHttpServer server(route);
    struct Case {
        const char* path;
        bool success, db, app;
        std::string msg;  // prefix for failures
        bool failure;
    };
    const Case cases[] = {
        {"/db", true, true, false, "DB 탐지 패턴 최신화 완료 (v2.8.0)", false},
        {"/both", true, true, true, "DB 패턴(v2.8.0) 및 신규 백신(v2.8.0) 업데이트 존재!", false},
        {"/app", true, false, true, "새로운 Orvane(v2.8.0) 업데이트 출시!", false},
        {"/equal", true, false, false, "현재 최신 상태입니다. (DB: v2.7.0, App: v2.7.0)", false},
        {"/none", true, false, false, "현재 최신 상태입니다. (DB: v2.6.0, App: v2.6.0)", false},
        {"/moved", true, true, false, "DB 탐지 패턴 최신화 완료 (v2.8.0)", false},
        {"/204", false, false, false, "", false},
        {"/404", false, false, false, std::string(kFailure) + "HTTP Error 404", true},
        {"/500", false, false, false, std::string(kFailure) + "HTTP Error 500", true},
        {"/text", false, false, false, kFailure, true},
        {"/array", false, false, false, kFailure, true},
        {"/number", false, false, false, kRefused, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        UpdateFixture f(server, c.path);
        const std::string before = read_file(f.on_c("C:\\App\\signatures.json"));
        const UpdateResult r = f.scanner().check_for_updates();
        EXPECT_EQ(r.success, c.success);
        EXPECT_EQ(r.has_db_update, c.db);
        EXPECT_EQ(r.has_app_update, c.app);
        if (c.failure && c.msg == kRefused) {
            EXPECT_EQ(r.msg.rfind(c.msg, 0), 0u) << r.msg;
            EXPECT_EQ(f.logs().back(), "⛔ [업데이트] 문서 거부: " + r.msg.substr(std::string(kRefused).size()));
        } else if (c.failure) {
            EXPECT_EQ(r.msg.rfind(c.msg, 0), 0u) << r.msg;
            EXPECT_EQ(f.logs().back(), "⚠️ 업데이트 연결 오프라인 fallback: " +
                                           r.msg.substr(std::string(kFailure).size()));
        } else {
            EXPECT_EQ(r.msg, c.msg);
        }
        const std::string after = read_file(f.on_c("C:\\App\\signatures.json"));
        if (c.db) {
            EXPECT_EQ(after, text::write_json(text::parse_json_strict(after)));  // the file layout
            EXPECT_EQ(text::parse_json_strict(after),
                      text::parse_json_strict(remote("2.8.0", c.app ? "2.8.0" : "2.7.0").dump()));
            EXPECT_NE(after.find("📢 [새 사이트]"), std::string::npos);  // Korean as itself
            EXPECT_EQ((*f.scanner().signatures())["version"], "2.8.0");
            EXPECT_EQ((*f.scanner().signatures())["safe_vendors"], default_signatures()["safe_vendors"]);
            EXPECT_EQ(r.app_download_url, "https://example.org/releases/9");
            EXPECT_EQ(f.logs().back(),
                      "🟢 [업데이트] DB 패턴이 v2.8.0(으)로 성공적으로 최신화되었습니다.");
        } else {
            EXPECT_EQ(after, before);
        }
    }
}

// A version must be a text of dotted decimal numbers: anything else (a
// number, an object, null, "~~~~" that would outrank every release as text)
// refuses the whole signed document before anything is saved, and the
// record keeps the local versions.
TEST(Update, VersionsThatAreNoNumbersRefuseTheWholeDocument) {
    LoopbackHttpServer server(route);
    struct Case {
        const char* path;
        const char* named;  // the key and value the message names
    };
    const Case cases[] = {
        {"/number", "'version' 값이 버전 텍스트가 아닙니다: 3"},
        {"/app-object", R"('app_version' 값이 버전 텍스트가 아닙니다: {"major":3})"},
        {"/null-app", "'app_version' 값이 버전 텍스트가 아닙니다: null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        UpdateFixture f(server, c.path);
        Json local = text::parse_json_strict(read_file(f.on_c("C:\\App\\signatures.json")));
        local["app_download_url"] = "https://example.org/releases/1";
        write_file(f.on_c("C:\\App\\signatures.json"), text::write_json(local));
        const std::string before = read_file(f.on_c("C:\\App\\signatures.json"));
        const UpdateResult r = f.scanner().check_for_updates();
        EXPECT_FALSE(r.success);
        EXPECT_FALSE(r.has_db_update);
        EXPECT_FALSE(r.has_app_update);
        EXPECT_EQ(r.remote_db_ver, "2.7.0");
        EXPECT_EQ(r.remote_app_ver, "2.7.0");
        EXPECT_EQ(r.app_download_url, "https://example.org/releases/1");
        EXPECT_EQ(r.msg, std::string(kRefused) + c.named);
        EXPECT_EQ(f.logs().back(), std::string("⛔ [업데이트] 문서 거부: ") + c.named);
        EXPECT_EQ(read_file(f.on_c("C:\\App\\signatures.json")), before);
        EXPECT_EQ((*f.scanner().signatures())["version"], "2.7.0");
    }
}

// Versions compare as numbers: 2.10.0 follows 2.9.0. (Compared as texts it
// would not, and a forged "~~~~" would outrank every release.)
TEST(Update, VersionsCompareAsNumbers) {
    LoopbackHttpServer server(route);
    UpdateFixture f(server, "/ten", "2.9.0");
    const UpdateResult r = f.scanner().check_for_updates();
    EXPECT_TRUE(r.success);
    EXPECT_TRUE(r.has_db_update);
    EXPECT_EQ(r.local_db_ver, "2.9.0");
    EXPECT_EQ(r.remote_db_ver, "2.10.0");
    EXPECT_EQ((*f.scanner().signatures())["version"], "2.10.0");
}

// A local version that is no number, as a forged document of an earlier
// release may have left it, does not pin itself: a signed release replaces it.
TEST(Update, ALocalVersionThatIsNoNumberIsReplaced) {
    LoopbackHttpServer server(route);
    UpdateFixture f(server, "/db", "~~~~");
    const UpdateResult r = f.scanner().check_for_updates();
    EXPECT_TRUE(r.has_db_update) << r.msg;
    EXPECT_EQ((*f.scanner().signatures())["version"], "2.8.0");
}

TEST(Update, SendsTheUserAgentAndSavesBesideTheExecutable) {
    LoopbackHttpServer server(route);
    UpdateFixture f(server, "/db");
    f.fake->res_dir = "C:\\App\\resources";
    std::filesystem::create_directories(f.on_c("C:\\App\\resources"));
    std::filesystem::rename(f.on_c("C:\\App\\signatures.json"), f.on_c("C:\\App\\resources\\signatures.json"));
    auto& s = f.scanner();
    EXPECT_EQ(s.signatures_path(), "C:\\App\\resources\\signatures.json");
    s.check_for_updates();
    EXPECT_EQ(s.signatures_path(), "C:\\App\\signatures.json");
    EXPECT_TRUE(std::filesystem::exists(f.on_c("C:\\App\\signatures.json")));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].rfind("GET /db HTTP/1.1\r\n", 0), 0u) << requests[0];
    EXPECT_EQ(requests[1].rfind("GET /db.sig HTTP/1.1\r\n", 0), 0u) << requests[1];
    for (const auto& request : requests)
        EXPECT_NE(request.find("User-Agent: Mozilla/5.0 (Orvane)\r\n"), std::string::npos) << request;
}

TEST(Update, NoAddressMeansNoRequest) {
    EngineFixture f;
    Json local = default_signatures();
    local["update_url"] = "";
    write_file(f.on_c("C:\\App\\signatures.json"), local.dump());
    const UpdateResult r = f.scanner().check_for_updates();
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.msg, "업데이트 URL 정보가 없습니다.");
    for (const auto& c : f.fake->calls()) EXPECT_NE(c.op, "http_get");
    EXPECT_TRUE(f.logs().empty());
}

TEST(Update, RefusedAndSilentServersEndInTheOfflineMessage) {
    {
        EngineFixture f;
        f.fake->http_backend = make_default_platform();
        Json local = default_signatures();
        local["update_url"] = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::closed_port()) + "/x";
        write_file(f.on_c("C:\\App\\signatures.json"), local.dump());
        EXPECT_EQ(f.scanner().check_for_updates().msg.rfind(kFailure, 0), 0u);
    }
    LoopbackHttpServer server(route);
    UpdateFixture f(server, "/hang");
    const auto start = std::chrono::steady_clock::now();
    const UpdateResult r = f.scanner().check_for_updates();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.msg.rfind(kFailure, 0), 0u) << r.msg;
    EXPECT_LT(waited, std::chrono::seconds(6));  // the deadline of these tests is 3 s
}

TEST(Update, ConcurrentChecksLeaveOneWholeFile) {
    LoopbackHttpServer server(route);
    UpdateFixture f(server, "/db");
    auto& s = f.scanner();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&s] { s.check_for_updates(); });
    for (auto& t : threads) t.join();
    const std::string saved = read_file(f.on_c("C:\\App\\signatures.json"));
    EXPECT_EQ(text::parse_json_strict(saved), text::parse_json_strict(remote("2.8.0", "2.7.0").dump()));
    for (const auto& e : std::filesystem::directory_iterator(f.on_c("C:\\App")))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}
