// The pieces the update's trust rests on, checked against published answers:
// the signature check of the build's own library (OpenSSL on Linux, CNG on
// Windows) with the deterministic ECDSA signatures of RFC 6979 (appendix
// A.2.5, P-256 with SHA-256) and altered forms of them; base64 as signature
// files carry it; versions compared as numbers.

#include "crypto/Signature.h"
#include "support/UpdateSigning.h"
#include "text/Base64.h"
#include "text/Version.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::testing;

namespace {

const std::string kRfcKey = from_hex(
    "0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
    "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299");
// r || s for "sample" and "test" as the RFC gives them.
const std::string kSample = from_hex(
    "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
    "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8");
const std::string kTest = from_hex(
    "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367"
    "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083");
// The same "sample" signature with s replaced by n - s: equally valid ECDSA.
const std::string kSampleOtherS = from_hex(
    "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
    "0834e36ad29a83bf2bc9385e491d6099c8fdf9d1ed67aa7ea5f51f93782857a9");
const std::string kOrder = from_hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");

std::string flip(std::string s, std::size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x01);
    return s;
}

}  // namespace

TEST(SignatureCheck, Rfc6979VectorsAndAlteredForms) {
    struct Case {
        const char* what;
        std::string key, message, signature;
        bool valid;
    };
    const std::string off_curve = flip(kRfcKey, 64);  // Y + 1
    const std::string compressed_tag = std::string(1, '\x02') + kRfcKey.substr(1);
    const Case cases[] = {
        {"RFC 6979 'sample'", kRfcKey, "sample", kSample, true},
        {"RFC 6979 'test'", kRfcKey, "test", kTest, true},
        {"'sample' with s as n - s", kRfcKey, "sample", kSampleOtherS, true},
        {"another message", kRfcKey, "samplf", kSample, false},
        {"the signature of another message", kRfcKey, "sample", kTest, false},
        {"a message one byte longer", kRfcKey, "sample\n", kSample, false},
        {"r altered", kRfcKey, "sample", flip(kSample, 31), false},
        {"s altered", kRfcKey, "sample", flip(kSample, 63), false},
        {"r and s swapped", kRfcKey, "sample", kSample.substr(32) + kSample.substr(0, 32), false},
        {"r = s = 0", kRfcKey, "sample", std::string(64, '\0'), false},
        {"r = n", kRfcKey, "sample", kOrder + kSample.substr(32), false},
        {"a signature one byte short", kRfcKey, "sample", kSample.substr(0, 63), false},
        {"a signature one byte long", kRfcKey, "sample", kSample + '\0', false},
        {"no signature", kRfcKey, "sample", "", false},
        {"another key", test_key().public_point, "sample", kSample, false},
        {"a key off the curve", off_curve, "sample", kSample, false},
        {"a key without the uncompressed tag", compressed_tag, "sample", kSample, false},
        {"a key one byte short", kRfcKey.substr(0, 64), "sample", kSample, false},
        {"no key", "", "sample", kSample, false},
    };
    for (const auto& c : cases) EXPECT_EQ(crypto::verify_p256_sha256(c.key, c.message, c.signature), c.valid) << c.what;
}

// The tests' signer and the verifier agree, the test key's two halves
// belong together, and a signature covers every byte of a document.
TEST(SignatureCheck, SignedDocumentsVerifyOnlyUnchangedAndWithTheirKey) {
    const std::string document = R"({"version": "2.8.0", "sponsor_title_ko": "📢 [새 사이트]"})";
    const std::string signature = sign_raw(test_key(), document);
    ASSERT_EQ(signature.size(), crypto::kP256SignatureBytes);
    EXPECT_TRUE(crypto::verify_p256_sha256(test_key().public_point, document, signature));
    EXPECT_FALSE(crypto::verify_p256_sha256(other_key().public_point, document, signature));
    EXPECT_FALSE(crypto::verify_p256_sha256(release_update_policy().public_key, document, signature));
    for (std::size_t at : {std::size_t{0}, document.size() / 2, document.size() - 1})
        EXPECT_FALSE(crypto::verify_p256_sha256(test_key().public_point, flip(document, at), signature)) << at;
    // The other key signs as well, and only its own key accepts it.
    const std::string other = sign_raw(other_key(), document);
    EXPECT_TRUE(crypto::verify_p256_sha256(other_key().public_point, document, other));
    EXPECT_FALSE(crypto::verify_p256_sha256(test_key().public_point, document, other));
    // The release key is a valid point: a signature check against it runs (and fails) rather than erring on the key.
    EXPECT_EQ(release_update_policy().public_key.size(), crypto::kP256PublicKeyBytes);
}

TEST(SignatureCheck, Base64AsSignatureFilesCarryIt) {
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        // RFC 4648, section 10.
        {"", std::string()},
        {"Zg==", std::string("f")},
        {"Zm8=", std::string("fo")},
        {"Zm9v", std::string("foo")},
        {"Zm9vYg==", std::string("foob")},
        {"Zm9vYmE=", std::string("fooba")},
        {"Zm9vYmFy", std::string("foobar")},
        {"Zm9v\r\nYmFy\n", std::string("foobar")},
        {"+/8=", std::string("\xfb\xff", 2)},
        {"Zm9", std::nullopt},
        {"Zm9vY", std::nullopt},
        {"Z===", std::nullopt},
        {"Zg==Zm9v", std::nullopt},
        {"Zm=v", std::nullopt},
        {"Zm9-", std::nullopt},
        {"Zm9_", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(text::base64_decode(c.text), c.bytes) << c.text;
    const std::string raw = sign_raw(test_key(), "x");
    EXPECT_EQ(text::base64_decode(to_base64(raw)), raw);
}

TEST(SignatureCheck, VersionsAreDottedNumbersComparedNumerically) {
    struct Parse {
        const char* text;
        std::optional<text::Version> parts;
    };
    const Parse parses[] = {
        {"2.7.0", text::Version{2, 7, 0}},
        {"2.10.0", text::Version{2, 10, 0}},
        {"3", text::Version{3}},
        {"007.1", text::Version{7, 1}},
        {"999999999.0", text::Version{999999999, 0}},
        {"~~~~", std::nullopt},
        {"", std::nullopt},
        {"2.", std::nullopt},
        {".2", std::nullopt},
        {"2..0", std::nullopt},
        {"2.8.0 ", std::nullopt},
        {" 2.8.0", std::nullopt},
        {"v2.8.0", std::nullopt},
        {"2.8.0-beta", std::nullopt},
        {"-1.0", std::nullopt},
        {"+1.0", std::nullopt},
        {"1000000000.0", std::nullopt},  // ten digits
        {"２.８", std::nullopt},         // full-width digits
    };
    for (const auto& p : parses) EXPECT_EQ(text::parse_version(p.text), p.parts) << p.text;

    struct Order {
        text::Version a, b;
        int sign;
    };
    const Order orders[] = {
        {{2, 10, 0}, {2, 9, 0}, 1},   {{2, 9, 0}, {2, 10, 0}, -1}, {{2, 7, 0}, {2, 7, 0}, 0}, {{2, 7}, {2, 7, 0}, 0},
        {{2, 7, 0, 1}, {2, 7, 0}, 1}, {{3}, {2, 99, 99}, 1},       {{0, 0, 1}, {0}, 1},
    };
    for (const auto& o : orders) {
        const int got = text::compare_versions(o.a, o.b);
        EXPECT_EQ((got > 0) - (got < 0), o.sign);
    }
}
