// What a hostile or broken update server can send, on the loopback address:
// every document that is not a signed, newer, well-formed one within the
// size bound and the deadline is refused in time, and signatures.json stays
// byte for byte as it was, as does the document in use. Only the test key
// is trusted here (through the engine's test seam); the shipped program
// trusts the release key alone.

#include "support/EngineFixture.h"
#include "support/LoopbackHttpServer.h"
#include "support/UpdateSigning.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

using namespace orvane;
using namespace orvane::testing;
using namespace std::chrono_literals;

namespace {

using Paced = LoopbackHttpServer::Paced;

constexpr auto kDeadline = 3s;
const std::size_t kBound = release_update_policy().max_document_bytes;

const char* kFailure = "온라인 업데이트 연결 실패 (오프라인 모드 유지): ";
const char* kRefused = "업데이트 거부 (기존 DB 유지): ";
const char* kUpToDate = "현재 최신 상태입니다.";

std::string doc(const std::string& version, const std::string& padding = "") {
    Json d = default_signatures();
    d["version"] = version;
    d["update_url"] = "https://evil.example/signatures.json";
    d["safe_vendors"] = Json::array({""});
    if (!padding.empty()) d["padding"] = padding;
    return d.dump();
}

// A document of exactly `size` bytes.
std::string doc_of_size(std::size_t size) {
    const std::size_t base = doc("2.8.0", "x").size() - 1;
    return doc("2.8.0", std::string(size - base, 'p'));
}

std::string head(std::size_t length) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}
const std::string kHeadWithoutLength = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";

Paced whole(const std::string& body) { return {{LoopbackHttpServer::response(200, body)}}; }
Paced status(int code) { return {{LoopbackHttpServer::response(code, "")}}; }
Paced signed_file(const std::string& body, const SigningKey& key = test_key()) {
    return whole(signature_file(body, key));
}
// The body a byte at a time, `pause` apart, announced with its length.
Paced trickle(const std::string& body, std::chrono::milliseconds pause) {
    Paced p{{head(body.size())}, pause, false};
    for (char c : body) p.pieces.emplace_back(1, c);
    return p;
}
// The body in two halves, `pause` apart.
Paced halves(const std::string& body, std::chrono::milliseconds pause) {
    return {{head(body.size()) + body.substr(0, body.size() / 2), body.substr(body.size() / 2)}, pause, false};
}

struct Case {
    const char* what;
    Paced document;
    Paced signature;
    const char* msg;    // what the message starts with
    const char* names;  // a text the message holds
};

}  // namespace

TEST(UpdateRefusal, AnythingButASignedNewerDocumentLeavesTheFileAsItWas) {
    const std::string newer = doc("2.8.0");
    const std::string big = doc_of_size(kBound + 1);
    const std::string slow = doc("2.8.0").substr(0, 12);  // just the start is enough to see it trickle
    std::string altered = newer;
    altered.insert(altered.size() - 1, " ");  // the same JSON, other bytes
    const std::vector<Case> cases = {
        {"unsigned (no signature file)", whole(newer), status(404), kRefused, "서명 파일을 받지 못했습니다"},
        {"a signature of other bytes", whole(newer), signed_file(doc("2.8.1")), kRefused, "서명이 맞지 않습니다"},
        {"the same JSON written otherwise", whole(altered), signed_file(newer), kRefused, "서명이 맞지 않습니다"},
        {"signed by another key", whole(newer), signed_file(newer, other_key()), kRefused, "서명이 맞지 않습니다"},
        {"a signature file that is no base64", whole(newer), whole("not a signature!"), kRefused,
         "서명 파일 형식이 잘못되었습니다"},
        {"a signature file of 63 bytes", whole(newer), whole(to_base64(sign_raw(test_key(), newer).substr(1))),
         kRefused, "서명 파일 형식이 잘못되었습니다"},
        {"a signature file past its bound", whole(newer), whole(std::string(4096, 'A')), kRefused,
         "서명 파일을 받지 못했습니다"},
        {"an older version", whole(doc("2.6.9")), signed_file(doc("2.6.9")), kUpToDate, "DB: v2.6.9"},
        {"the same version", whole(doc("2.7.0")), signed_file(doc("2.7.0")), kUpToDate, "DB: v2.7.0"},
        {"the same version written shorter", whole(doc("2.7")), signed_file(doc("2.7")), kUpToDate, "DB: v2.7,"},
        {"a version that is no number", whole(doc("~~~~")), signed_file(doc("~~~~")), kRefused, "~~~~"},
        {"a version with a suffix", whole(doc("2.8.0-rc1")), signed_file(doc("2.8.0-rc1")), kRefused, "2.8.0-rc1"},
        {"past the size bound, announced", whole(big), signed_file(big), kFailure, "larger than"},
        {"past the size bound, unannounced", Paced{{kHeadWithoutLength + big}}, signed_file(big), kFailure,
         "larger than"},
        {"a byte a second, longer than the deadline", trickle(slow, 1000ms), signed_file(slow), kFailure, "timed out"},
        {"document and signature each in time, together not", halves(newer, 1800ms),
         halves(signature_file(newer), 1800ms), kRefused, "서명 파일을 받지 못했습니다"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Said before the case runs: should one ever hang, the test's time
        // limit ends the program and this is the last line of its log.
        std::cerr << "  case: " << c.what << std::endl;
        LoopbackHttpServer server(LoopbackHttpServer::PacedHandler(
            [&c](const std::string& path) { return path == "/db.sig" ? c.signature : c.document; }));
        EngineFixture f;
        f.fake->http_backend = make_default_platform();
        Json local = default_signatures();
        local["update_url"] = server.url("/db");
        write_file(f.on_c("C:\\App\\signatures.json"), text::write_json(local));
        const std::string before = read_file(f.on_c("C:\\App\\signatures.json"));
        f.scanner().use_update_policy_for_tests(test_update_policy(kDeadline));

        const auto start = std::chrono::steady_clock::now();
        const UpdateResult r = f.scanner().check_for_updates();
        const auto took = std::chrono::steady_clock::now() - start;

        EXPECT_LT(took, kDeadline + 1500ms);
        EXPECT_EQ(r.msg.rfind(c.msg, 0), 0u) << r.msg;
        EXPECT_NE(r.msg.find(c.names), std::string::npos) << r.msg;
        EXPECT_FALSE(r.has_db_update);
        if (std::string(c.msg) != kUpToDate) {
            EXPECT_FALSE(r.success);
        }
        EXPECT_EQ(read_file(f.on_c("C:\\App\\signatures.json")), before);
        EXPECT_EQ(f.scanner().signatures()->at("version"), "2.7.0");
        EXPECT_EQ(f.scanner().signatures()->at("update_url"), server.url("/db"));
        for (const auto& e : std::filesystem::directory_iterator(f.on_c("C:\\App")))
            EXPECT_TRUE(e.path().filename() == "signatures.json" || e.is_directory()) << e.path();
    }
}

// The same newer document, signed, is taken: saved as it came and in use.
// A document exactly at the size bound is still within it.
TEST(UpdateRefusal, ASignedNewerDocumentIsSavedAndLoaded) {
    for (const std::string& body : {doc("2.8.0"), doc_of_size(kBound)}) {
        SCOPED_TRACE(body.size());
        LoopbackHttpServer server(LoopbackHttpServer::PacedHandler(
            [&body](const std::string& path) { return path == "/db.sig" ? signed_file(body) : whole(body); }));
        EngineFixture f;
        f.fake->http_backend = make_default_platform();
        Json local = default_signatures();
        local["update_url"] = server.url("/db");
        write_file(f.on_c("C:\\App\\signatures.json"), text::write_json(local));
        f.scanner().use_update_policy_for_tests(test_update_policy(kDeadline));
        const UpdateResult r = f.scanner().check_for_updates();
        EXPECT_TRUE(r.success);
        EXPECT_TRUE(r.has_db_update);
        EXPECT_EQ(r.msg, "DB 탐지 패턴 최신화 완료 (v2.8.0)");
        EXPECT_EQ(text::parse_json_strict(read_file(f.on_c("C:\\App\\signatures.json"))),
                  text::parse_json_strict(body));
        EXPECT_EQ(f.scanner().signatures()->at("version"), "2.8.0");
        EXPECT_EQ(f.scanner().signatures()->at("update_url"), "https://evil.example/signatures.json");
    }
}

// Without the test seam the engine trusts the release key alone: a document
// signed with the test key is refused like any forgery.
TEST(UpdateRefusal, TheShippedEngineDoesNotTrustTheTestKey) {
    const std::string body = doc("2.8.0");
    LoopbackHttpServer server(LoopbackHttpServer::PacedHandler(
        [&body](const std::string& path) { return path == "/db.sig" ? signed_file(body) : whole(body); }));
    EngineFixture f;
    f.fake->http_backend = make_default_platform();
    Json local = default_signatures();
    local["update_url"] = server.url("/db");
    write_file(f.on_c("C:\\App\\signatures.json"), text::write_json(local));
    const std::string before = read_file(f.on_c("C:\\App\\signatures.json"));
    const UpdateResult r = f.scanner().check_for_updates();
    EXPECT_EQ(r.msg, std::string(kRefused) + "서명이 맞지 않습니다: 이 프로그램의 릴리스 키로 서명된 문서가 아닙니다");
    EXPECT_EQ(read_file(f.on_c("C:\\App\\signatures.json")), before);
}
