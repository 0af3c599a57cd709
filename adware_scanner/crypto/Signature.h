#pragma once
// Checking a signature of the signature document: ECDSA over the NIST
// P-256 curve with SHA-256, through the operating system's own library
// (OpenSSL on Linux, CNG on Windows), never code of our own.

#include <string>
#include <string_view>

namespace orvane::crypto {

// Sizes of the raw forms used throughout: a public key is the uncompressed
// point 0x04 || X || Y, a signature is r || s, each number big-endian in 32
// bytes.
inline constexpr std::size_t kP256PublicKeyBytes = 65;
inline constexpr std::size_t kP256SignatureBytes = 64;

// True only when `signature` is a valid signature of exactly `message` by
// `public_key`. A key or signature of the wrong size, a point off the curve,
// or any failure of the library gives false.
bool verify_p256_sha256(std::string_view public_key, std::string_view message, std::string_view signature);

}  // namespace orvane::crypto
