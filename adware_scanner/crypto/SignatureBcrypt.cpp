// The Windows verifier, through CNG: the raw key is imported as a P-256
// public key blob (X and Y after the blob header), the message hashed with
// SHA-256, and the raw r || s signature is what BCryptVerifySignature takes.

#include "crypto/Signature.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, whose types it uses.
#include <bcrypt.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace orvane::crypto {
namespace {

struct Algorithm {
    BCRYPT_ALG_HANDLE handle = nullptr;
    explicit Algorithm(const wchar_t* name) {
        if (BCryptOpenAlgorithmProvider(&handle, name, nullptr, 0) != 0) handle = nullptr;
    }
    ~Algorithm() {
        if (handle) BCryptCloseAlgorithmProvider(handle, 0);
    }
    Algorithm(const Algorithm&) = delete;
    Algorithm& operator=(const Algorithm&) = delete;
};

struct Key {
    BCRYPT_KEY_HANDLE handle = nullptr;
    Key() = default;
    ~Key() {
        if (handle) BCryptDestroyKey(handle);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
};

struct Hash {
    BCRYPT_HASH_HANDLE handle = nullptr;
    Hash() = default;
    ~Hash() {
        if (handle) BCryptDestroyHash(handle);
    }
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;
};

bool sha256(std::string_view message, unsigned char (&digest)[32]) {
    Algorithm alg(BCRYPT_SHA256_ALGORITHM);
    if (!alg.handle) return false;
    Hash hash;
    if (BCryptCreateHash(alg.handle, &hash.handle, nullptr, 0, nullptr, 0, 0) != 0) return false;
    // Fed in pieces: BCryptHashData takes a 32-bit length.
    std::size_t done = 0;
    while (done < message.size()) {
        const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(message.size() - done, 1u << 30));
        auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(message.data() + done));
        if (BCryptHashData(hash.handle, data, piece, 0) != 0) return false;
        done += piece;
    }
    return BCryptFinishHash(hash.handle, digest, sizeof digest, 0) == 0;
}

}  // namespace

bool verify_p256_sha256(std::string_view public_key, std::string_view message, std::string_view signature) {
    if (public_key.size() != kP256PublicKeyBytes || signature.size() != kP256SignatureBytes) return false;
    if (static_cast<unsigned char>(public_key[0]) != 0x04) return false;

    std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
    BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, public_key.data() + 1, 64);

    Algorithm ecdsa(BCRYPT_ECDSA_P256_ALGORITHM);
    if (!ecdsa.handle) return false;
    Key key;
    if (BCryptImportKeyPair(ecdsa.handle, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key.handle, blob.data(),
                            static_cast<ULONG>(blob.size()), 0) != 0)
        return false;
    unsigned char digest[32];
    if (!sha256(message, digest)) return false;
    std::string sig(signature);
    return BCryptVerifySignature(key.handle, nullptr, digest, sizeof digest, reinterpret_cast<PUCHAR>(sig.data()),
                                 static_cast<ULONG>(sig.size()), 0) == 0;
}

}  // namespace orvane::crypto
