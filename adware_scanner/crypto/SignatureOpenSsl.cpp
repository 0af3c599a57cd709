// The Linux verifier, through OpenSSL. The raw key is wrapped in the fixed
// SubjectPublicKeyInfo header of a P-256 key so that OpenSSL parses it (and
// checks that the point lies on the curve); the raw signature becomes the
// DER form OpenSSL verifies.

#include "crypto/Signature.h"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace orvane::crypto {
namespace {

// SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING (66 bytes) }
constexpr unsigned char kSpkiHeader[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
                                         0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct SigFree {
    void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};
struct MdFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BytesFree {
    void operator()(unsigned char* p) const { OPENSSL_free(p); }
};

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

bool verify_p256_sha256(std::string_view public_key, std::string_view message, std::string_view signature) {
    if (public_key.size() != kP256PublicKeyBytes || signature.size() != kP256SignatureBytes) return false;
    if (static_cast<unsigned char>(public_key[0]) != 0x04) return false;

    std::string spki(reinterpret_cast<const char*>(kSpkiHeader), sizeof kSpkiHeader);
    spki.append(public_key);
    const unsigned char* p = bytes(spki);
    std::unique_ptr<EVP_PKEY, KeyFree> key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC) return false;

    std::unique_ptr<ECDSA_SIG, SigFree> sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(bytes(signature), 32, nullptr);
    BIGNUM* s = BN_bin2bn(bytes(signature) + 32, 32, nullptr);
    if (!sig || !r || !s || !ECDSA_SIG_set0(sig.get(), r, s)) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    unsigned char* der_raw = nullptr;
    const int der_size = i2d_ECDSA_SIG(sig.get(), &der_raw);
    std::unique_ptr<unsigned char, BytesFree> der(der_raw);
    if (der_size <= 0) return false;

    std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), der.get(), static_cast<std::size_t>(der_size), bytes(message), message.size()) ==
           1;
}

}  // namespace orvane::crypto
