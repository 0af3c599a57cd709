#pragma once
// Signing for the update tests, with the TEST KEY of
// tests/support/update-test-key.pem (the same key as raw numbers below) or
// any other P-256 key given as its private scalar and public point. The
// shipped program never trusts the test key; tests hand it to the engine
// through use_update_policy_for_tests().
//
// Linux signs through OpenSSL, Windows through CNG, as each verifies.

#include "AdwareScanner.h"

#include <stdexcept>
#include <string>
#include <string_view>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, whose types it uses.
#include <bcrypt.h>

#include <cstring>
#include <vector>
#else
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#endif

namespace orvane::testing {

inline std::string from_hex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

inline std::string to_base64(std::string_view bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? alphabet[v & 63] : '=');
    }
    return out;
}

struct SigningKey {
    std::string private_scalar;  // 32 bytes
    std::string public_point;    // 65 bytes, 0x04 || X || Y
};

// The TEST KEY.
inline SigningKey test_key() {
    return {from_hex("dc355f39cf2c25d86eceeb890d903e51032838dda364f181cb33bf455d994f88"),
            from_hex("04be729b97457081d9b6eaeb4c48eaf058c509d5e848604e201011c2c3e1a42adf"
                     "32b83cb067a45bdaf9200557b3acbf617e16a0dcf3ec771971ed26330a1cba81")};
}

// Another key, trusted by nobody: the one of RFC 6979, appendix A.2.5.
inline SigningKey other_key() {
    return {from_hex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721"),
            from_hex("0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
                     "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299")};
}

// The update policy of the tests: the test key, the release bounds unless
// given.
inline UpdatePolicy test_update_policy(std::chrono::milliseconds deadline = std::chrono::seconds(20),
                                       std::size_t max_bytes = release_update_policy().max_document_bytes) {
    UpdatePolicy p;
    p.public_key = test_key().public_point;
    p.deadline = deadline;
    p.max_document_bytes = max_bytes;
    return p;
}

// The raw r || s signature of `message` by `key`.
inline std::string sign_raw(const SigningKey& key, std::string_view message) {
#ifdef _WIN32
    BCRYPT_ALG_HANDLE sha = nullptr, ecdsa = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    BCRYPT_KEY_HANDLE handle = nullptr;
    unsigned char digest[32];
    std::string sig(64, '\0');
    ULONG written = 0;
    bool ok = BCryptOpenAlgorithmProvider(&sha, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0 &&
              BCryptCreateHash(sha, &hash, nullptr, 0, nullptr, 0, 0) == 0 &&
              BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(message.data())),
                             static_cast<ULONG>(message.size()), 0) == 0 &&
              BCryptFinishHash(hash, digest, sizeof digest, 0) == 0;
    std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 96);
    const BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PRIVATE_P256_MAGIC, 32};
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, key.public_point.data() + 1, 64);
    std::memcpy(blob.data() + sizeof header + 64, key.private_scalar.data(), 32);
    ok = ok && BCryptOpenAlgorithmProvider(&ecdsa, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) == 0 &&
         BCryptImportKeyPair(ecdsa, nullptr, BCRYPT_ECCPRIVATE_BLOB, &handle, blob.data(),
                             static_cast<ULONG>(blob.size()), 0) == 0 &&
         BCryptSignHash(handle, nullptr, digest, sizeof digest, reinterpret_cast<PUCHAR>(sig.data()), 64, &written,
                        0) == 0 &&
         written == 64;
    if (handle) BCryptDestroyKey(handle);
    if (hash) BCryptDestroyHash(hash);
    if (ecdsa) BCryptCloseAlgorithmProvider(ecdsa, 0);
    if (sha) BCryptCloseAlgorithmProvider(sha, 0);
    if (!ok) throw std::runtime_error("cannot sign with CNG");
    return sig;
#else
    // RFC 5915 ECPrivateKey of a P-256 key: version 1, the scalar, the curve, the point.
    const std::string der = from_hex("30770201010420") + key.private_scalar +
                            from_hex("a00a06082a8648ce3d030107a144034200") + key.public_point;
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    EVP_PKEY* pkey = d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, static_cast<long>(der.size()));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char out[80];
    std::size_t out_size = sizeof out;
    const bool ok = pkey && ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, pkey) == 1 &&
                    EVP_DigestSign(ctx, out, &out_size, reinterpret_cast<const unsigned char*>(message.data()),
                                   message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    if (!ok) throw std::runtime_error("cannot sign with OpenSSL");
    const unsigned char* q = out;
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &q, static_cast<long>(out_size));
    if (!sig) throw std::runtime_error("OpenSSL gave no ECDSA signature");
    std::string raw(64, '\0');
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), reinterpret_cast<unsigned char*>(raw.data()), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
    ECDSA_SIG_free(sig);
    return raw;
#endif
}

// The content of a .sig file for `message`: the signature in base64 and a line break.
inline std::string signature_file(std::string_view message, const SigningKey& key = test_key()) {
    return to_base64(sign_raw(key, message)) + "\n";
}

}  // namespace orvane::testing
