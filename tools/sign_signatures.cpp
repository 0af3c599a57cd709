// Signs a signature document for the online update.
//
//   sign_signatures KEY.pem signatures.json [OUT.sig]
//       writes OUT.sig (default: the document's name with ".sig" appended):
//       the ECDSA P-256 / SHA-256 signature of the document's exact bytes,
//       r || s in base64, as the update expects it beside the document.
//   sign_signatures --public-key KEY.pem
//       prints the raw public key (uncompressed point) as the bytes to build
//       into the program, for a new release key.
//
// KEY.pem is a P-256 private key in PEM (as `openssl ecparam -name
// prime256v1 -genkey -noout` writes it). The release key's private half
// never belongs in the repository. Upload the document and its .sig
// together, unchanged: a single byte changed after signing (a line ending
// converted, a BOM added) makes every program refuse the document.

#include "AdwareScanner.h"
#include "crypto/Signature.h"
#include "text/Files.h"
#include "text/Json.h"
#include "text/ReadFile.h"
#include "text/Version.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

[[noreturn]] void fail(const std::string& why) {
    std::cerr << "sign_signatures: " << why << "\n";
    std::exit(1);
}

Key read_key(const char* path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path, "r"), std::fclose);
    if (!f) fail(std::string("cannot open ") + path);
    Key key(PEM_read_PrivateKey(f.get(), nullptr, nullptr, nullptr));
    if (!key) fail(std::string(path) + " holds no private key in PEM");
    char group[64] = {};
    std::size_t group_size = 0;
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC ||
        EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &group_size) != 1 ||
        std::string(group) != "prime256v1")
        fail(std::string(path) + " is no P-256 (prime256v1) key");
    return key;
}

std::string public_point(EVP_PKEY* key) {
    unsigned char point[128] = {};
    std::size_t size = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &size) != 1 ||
        size != orvane::crypto::kP256PublicKeyBytes)
        fail("cannot read the public key");
    return std::string(reinterpret_cast<char*>(point), size);
}

std::string sign(EVP_PKEY* key, const std::string& message) {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char der[80];
    std::size_t der_size = sizeof der;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), der, &der_size, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1)
        fail("signing failed");
    const unsigned char* p = der;
    std::unique_ptr<ECDSA_SIG, void (*)(ECDSA_SIG*)> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_size)),
                                                         ECDSA_SIG_free);
    if (!sig) fail("signing gave no ECDSA signature");
    std::string raw(orvane::crypto::kP256SignatureBytes, '\0');
    auto* out = reinterpret_cast<unsigned char*>(raw.data());
    if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out, 32) != 32 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out + 32, 32) != 32)
        fail("signature numbers out of range");
    return raw;
}

std::string base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// A document the update would refuse is not worth signing.
void check_document(const std::string& bytes, const std::string& path) {
    orvane::Json doc;
    try {
        doc = orvane::text::parse_json_strict(bytes);
    } catch (const std::exception& e) {
        fail(path + " is no valid JSON: " + e.what());
    }
    if (!doc.is_object()) fail(path + " is no JSON object");
    if (bytes.size() > orvane::release_update_policy().max_document_bytes)
        fail(path + " is larger than the update accepts");
    for (const char* key : {"version", "app_version"}) {
        auto it = doc.find(key);
        if (it == doc.end()) continue;
        if (!it->is_string() || !orvane::text::parse_version(it->get<std::string>()))
            fail(path + ": '" + key + "' is no dotted version number such as 2.10.0");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--public-key") {
        const Key key = read_key(argv[2]);
        const std::string point = public_point(key.get());
        for (std::size_t i = 0; i < point.size(); ++i) {
            const bool last = i + 1 == point.size();
            std::printf("0x%02x%s", static_cast<unsigned char>(point[i]),
                        last                ? "\n"
                        : (i + 1) % 17 == 0 ? ",\n"
                                            : ", ");
        }
        return 0;
    }
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: sign_signatures KEY.pem signatures.json [OUT.sig]\n"
                     "       sign_signatures --public-key KEY.pem\n";
        return 2;
    }
    const Key key = read_key(argv[1]);
    const std::string doc_path = argv[2];
    const std::string sig_path = argc == 4 ? argv[3] : doc_path + ".sig";
    const auto read = orvane::text::read_regular_file(doc_path);
    if (!read.bytes) fail(doc_path + ": " + read.error);
    check_document(*read.bytes, doc_path);

    const std::string signature = sign(key.get(), *read.bytes);
    const std::string point = public_point(key.get());
    // The signature as the program will check it.
    if (!orvane::crypto::verify_p256_sha256(point, *read.bytes, signature))
        fail("the new signature does not verify; nothing written");
    orvane::text::replace_file_contents(sig_path, base64(signature) + "\n");
    std::cout << "wrote " << sig_path << "\n";
    if (point != orvane::release_update_policy().public_key)
        std::cout << "note: this is not the release key built into the program; its programs will refuse the "
                     "document\n";
    return 0;
}
