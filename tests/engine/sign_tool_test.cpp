// The signing tool, run as the maintainers run it, with the TEST KEY's PEM
// file: the .sig it writes is what the update accepts (so the PEM file and
// the raw test key the other tests use are one key), its --public-key output
// is that key, and a document the update would refuse is not signed.

#include "crypto/Signature.h"
#include "support/TempDir.h"
#include "support/UpdateSigning.h"
#include "text/Base64.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

using namespace orvane;
using namespace orvane::testing;

namespace {

struct ToolRun {
    int status;
    std::string output;
};

ToolRun run(const std::string& arguments) {
    const std::string command = std::string("'") + ORVANE_SIGN_TOOL + "' " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {-1, "cannot start " + command};
    std::string out;
    char buf[512];
    while (const std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    return {::pclose(pipe), out};
}

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const std::filesystem::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

}  // namespace

TEST(SignTool, WritesASignatureTheUpdateAccepts) {
    TempDir tmp;
    const auto doc = tmp.path() / "signatures.json";
    const std::string bytes = "{\r\n  \"version\": \"2.10.0\",\r\n  \"sponsor_title_ko\": \"📢 [새 사이트]\"\r\n}";
    put(doc, bytes);
    const ToolRun signed_run = run(std::string("'") + ORVANE_TEST_KEY_PEM + "' '" + doc.string() + "'");
    ASSERT_EQ(signed_run.status, 0) << signed_run.output;
    // Not the release key: the tool says so.
    EXPECT_NE(signed_run.output.find("not the release key"), std::string::npos) << signed_run.output;
    const auto signature = text::base64_decode(slurp(tmp.path() / "signatures.json.sig"));
    ASSERT_TRUE(signature.has_value());
    EXPECT_TRUE(crypto::verify_p256_sha256(test_key().public_point, bytes, *signature));
    EXPECT_FALSE(crypto::verify_p256_sha256(test_key().public_point, bytes + "\n", *signature));
    EXPECT_FALSE(crypto::verify_p256_sha256(release_update_policy().public_key, bytes, *signature));

    const ToolRun key_run = run(std::string("--public-key '") + ORVANE_TEST_KEY_PEM + "'");
    ASSERT_EQ(key_run.status, 0) << key_run.output;
    std::string expected;
    for (unsigned char c : test_key().public_point) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x", c);
        expected += hex;
    }
    std::string printed;
    for (char c : key_run.output)
        if (c != ',' && c != ' ' && c != '\n') printed.push_back(c);
    EXPECT_EQ(printed, expected);
}

TEST(SignTool, RefusesWhatTheUpdateWouldRefuse) {
    TempDir tmp;
    const auto doc = tmp.path() / "d.json";
    const auto key = tmp.path() / "k.pem";
    put(key, "not a key");
    struct Case {
        const char* what;
        std::string document;
        std::filesystem::path key;
        const char* says;
    };
    const Case cases[] = {
        {"a version that is no number", R"({"version": "~~~~"})", ORVANE_TEST_KEY_PEM, "no dotted version"},
        {"an app version that is no text", R"({"version": "2.8.0", "app_version": 3})", ORVANE_TEST_KEY_PEM,
         "no dotted version"},
        {"no JSON", "<html>", ORVANE_TEST_KEY_PEM, "no valid JSON"},
        {"a JSON array", "[1]", ORVANE_TEST_KEY_PEM, "no JSON object"},
        {"a file that holds no key", R"({"version": "2.8.0"})", key, "no private key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put(doc, c.document);
        std::filesystem::remove(tmp.path() / "d.json.sig");
        const ToolRun r = run("'" + c.key.string() + "' '" + doc.string() + "'");
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        EXPECT_FALSE(std::filesystem::exists(tmp.path() / "d.json.sig"));
    }
}
