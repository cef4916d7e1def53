#pragma once
// One wrapper over OpenSSL libcrypto for every primitive the programs use.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.hpp"

namespace vs::crypto {

using Bytes = std::vector<uint8_t>;

inline std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::array<uint8_t, 64> sha3_512(std::string_view data);
std::array<uint8_t, 32> sha256(std::span<const uint8_t> data);
inline std::array<uint8_t, 32> sha256(std::string_view data) { return sha256(as_bytes(data)); }

// Lower-case hexadecimal, two digits per byte.
std::string to_hex(std::span<const uint8_t> data);

// Bytes from the operating system's cryptographic random source.
Result<Bytes> random_bytes(size_t count);

// ChaCha20-Poly1305 as RFC 8439 gives it: 32-byte key, 12-byte nonce, 16-byte tag.
inline constexpr size_t kAeadKeySize = 32;
inline constexpr size_t kAeadNonceSize = 12;
inline constexpr size_t kAeadTagSize = 16;
using AeadKey = std::array<uint8_t, kAeadKeySize>;
using AeadNonce = std::array<uint8_t, kAeadNonceSize>;

// Returns the ciphertext (as long as the plain text) followed by the tag.
Result<Bytes> chacha20_poly1305_seal(const AeadKey& key, const AeadNonce& nonce,
                                     std::span<const uint8_t> plaintext,
                                     std::span<const uint8_t> associated_data = {});
// Takes ciphertext followed by tag; any damage, a wrong key or wrong associated data fails
// and no plain text is returned.
Result<Bytes> chacha20_poly1305_open(const AeadKey& key, const AeadNonce& nonce,
                                     std::span<const uint8_t> ciphertext_and_tag,
                                     std::span<const uint8_t> associated_data = {});

// Base64 in the URL-safe alphabet (A-Z a-z 0-9 - _), without '=' padding.
std::string base64url_encode(std::span<const uint8_t> data);
// Strict: refuses padding, any other symbol, an impossible length and non-zero trailing bits,
// so that every byte string has exactly one accepted text.
Result<Bytes> base64url_decode(std::string_view text);

// Base64 in the standard alphabet (A-Z a-z 0-9 + /) with '=' padding, strictly: the length
// must be a multiple of four, padding only at the end, no white space, zero trailing bits.
std::string base64_encode(std::span<const uint8_t> data);
Result<Bytes> base64_decode(std::string_view text);

// Compares in time that depends only on the lengths (which are not treated as secret).
bool constant_time_equal(std::span<const uint8_t> a, std::span<const uint8_t> b);
inline bool constant_time_equal(std::string_view a, std::string_view b) {
  return constant_time_equal(as_bytes(a), as_bytes(b));
}

// Overwrites memory that held a secret, in a way the compiler does not drop.
void cleanse(void* data, size_t size);

}  // namespace vs::crypto
