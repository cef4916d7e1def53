/*
 * Wraps OpenSSL's digests, random source and ChaCha20-Poly1305, and adds hex, base64 and
 * comparison helpers. Sealed data is one buffer, the ciphertext followed by its tag; opening
 * splits it at the same place and needs the same key, nonce and associated data. The standard
 * base64 functions only translate symbols and padding and leave the bit work to the base64url
 * pair. Operations that can refuse their input return a Result with a message, while digests and
 * encoders return plain values. No state is kept between calls.
 */
#include "platform/crypto/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include <climits>
#include <memory>

namespace vs::crypto {

namespace {
// Lets unique_ptr release the context on whichever path leaves the function.
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// N must match the output size of md: EVP_DigestFinal_ex writes the full digest into out and is
// not told how much room there is.
template <size_t N>
std::array<uint8_t, N> digest(const EVP_MD* md, std::span<const uint8_t> data) {
  std::array<uint8_t, N> out{};
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  unsigned int len = 0;
  // These calls fail only on allocation failure; a zero digest then is no worse than aborting.
  if (ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1 &&
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) == 1) {
    EVP_DigestFinal_ex(ctx.get(), out.data(), &len);
  }
  return out;
}

// OpenSSL takes int lengths; anything larger is refused rather than truncated.
bool fits_int(size_t n) { return n <= static_cast<size_t>(INT_MAX); }

// A symbol's position here is its 6-bit value. symbol_value is the inverse, so a change to one
// needs the same change in the other.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}
}  // namespace

std::array<uint8_t, 64> sha3_512(std::string_view data) {
  return digest<64>(EVP_sha3_512(), as_bytes(data));
}

std::array<uint8_t, 32> sha256(std::span<const uint8_t> data) {
  return digest<32>(EVP_sha256(), data);
}

std::string to_hex(std::span<const uint8_t> data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (uint8_t b : data) {
    // The high half goes first, so 0x3a becomes "3a".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

Result<Bytes> random_bytes(size_t count) {
  Bytes out(count);
  // The size is checked before the cast to int, and a count of 0 gives an empty result without
  // asking the random source.
  if (count > 0 && (!fits_int(count) || RAND_bytes(out.data(), static_cast<int>(count)) != 1)) {
    return fail("the system random source failed");
  }
  return out;
}

// The nonce comes from the caller and is not checked for reuse here. It must not repeat under one
// key, since two messages would then be encrypted with the same keystream.
Result<Bytes> chacha20_poly1305_seal(const AeadKey& key, const AeadNonce& nonce,
                                     std::span<const uint8_t> plaintext,
                                     std::span<const uint8_t> associated_data) {
  if (!fits_int(plaintext.size()) || !fits_int(associated_data.size())) {
    return fail("ChaCha20-Poly1305: input too large");
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return fail("ChaCha20-Poly1305: out of memory");
  int len = 0;
  // The cipher is chosen first without a key, because the nonce length has to be set before the
  // second init call reads the nonce.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonce.size()),
                          nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
    return fail("ChaCha20-Poly1305: cipher setup failed");
  }
  // A null output pointer makes OpenSSL authenticate these bytes without encrypting them. They
  // have to go in before the plaintext.
  if (!associated_data.empty() &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, associated_data.data(),
                        static_cast<int>(associated_data.size())) != 1) {
    return fail("ChaCha20-Poly1305: encryption failed");
  }
  // Leaves room for the tag right behind the ciphertext, which is as long as the plaintext.
  Bytes out(plaintext.size() + kAeadTagSize);
  int written = 0;
  if (!plaintext.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(),
                          static_cast<int>(plaintext.size())) != 1) {
      return fail("ChaCha20-Poly1305: encryption failed");
    }
    written = len;
  }
  // Adds no ciphertext for a stream cipher but completes the tag, so the tag can be read only
  // after this call.
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &len) != 1) {
    return fail("ChaCha20-Poly1305: encryption failed");
  }
  written += len;
  // The length check also guarantees that the tag lands directly after the text, where
  // chacha20_poly1305_open looks for it.
  if (static_cast<size_t>(written) != plaintext.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kAeadTagSize),
                          out.data() + written) != 1) {
    return fail("ChaCha20-Poly1305: encryption failed");
  }
  return out;
}

Result<Bytes> chacha20_poly1305_open(const AeadKey& key, const AeadNonce& nonce,
                                     std::span<const uint8_t> ciphertext_and_tag,
                                     std::span<const uint8_t> associated_data) {
  // Keeps the subtraction for text_size from wrapping below zero. Input of exactly the tag's size
  // is a sealed empty message and is still authenticated.
  if (ciphertext_and_tag.size() < kAeadTagSize) {
    return fail("ChaCha20-Poly1305: ciphertext shorter than its tag");
  }
  if (!fits_int(ciphertext_and_tag.size()) || !fits_int(associated_data.size())) {
    return fail("ChaCha20-Poly1305: input too large");
  }
  const size_t text_size = ciphertext_and_tag.size() - kAeadTagSize;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return fail("ChaCha20-Poly1305: out of memory");
  int len = 0;
  // The tag is a const input; OpenSSL's ctrl takes a non-const pointer, so it gets a copy.
  std::array<uint8_t, kAeadTagSize> tag{};
  std::copy(ciphertext_and_tag.begin() + static_cast<std::ptrdiff_t>(text_size),
            ciphertext_and_tag.end(), tag.begin());
  // Same setup order as in sealing, with the expected tag handed over as well, because the final
  // call compares against it.
  if (EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonce.size()),
                          nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tag.size()),
                          tag.data()) != 1) {
    return fail("ChaCha20-Poly1305: cipher setup failed");
  }
  if (!associated_data.empty() &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, associated_data.data(),
                        static_cast<int>(associated_data.size())) != 1) {
    return fail("ChaCha20-Poly1305: decryption failed");
  }
  Bytes out(text_size);
  int written = 0;
  if (text_size > 0) {
    if (EVP_DecryptUpdate(ctx.get(), out.data(), &len, ciphertext_and_tag.data(),
                          static_cast<int>(text_size)) != 1) {
      // Freeing the buffer would not overwrite it, so partly decrypted text is wiped before the
      // error is returned.
      cleanse(out.data(), out.size());
      return fail("ChaCha20-Poly1305: decryption failed");
    }
    written = len;
  }
  // Final checks the tag; until it passes, the decrypted bytes are not to be trusted or kept.
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &len) != 1) {
    cleanse(out.data(), out.size());
    return fail("ChaCha20-Poly1305: authentication failed");
  }
  return out;
}

// Writes no '=' padding; base64_encode adds it afterwards.
std::string base64url_encode(std::span<const uint8_t> data) {
  std::string out;
  // The exact unpadded length: 1 byte gives 2 symbols, 2 give 3, and 3 give 4.
  out.reserve((data.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Three bytes form 24 bits, cut into four 6-bit values from the top: "Man" is 0x4d616e, giving
    // 19, 22, 5, 46 and so "TWFu".
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const size_t rest = data.size() - i;
  // The missing low bits are filled with zeros, which the decoder insists on: the single byte 0x4d
  // gives 19 and 16, "TQ".
  if (rest == 1) {
    uint32_t v = uint32_t{data[i]} << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
  } else if (rest == 2) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
  }
  return out;
}

Result<Bytes> base64url_decode(std::string_view text) {
  // A group of 4 symbols gives 3 bytes; a final group of 2 or 3 symbols gives 1 or 2.
  if (text.size() % 4 == 1) return fail("Invalid input length.");
  Bytes out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const int v = symbol_value(c);
    if (v < 0) {
      if (c == '=') return fail(fmt::format("Invalid padding at offset {}.", i));
      return fail(fmt::format("Invalid symbol {}, offset {}.", static_cast<int>(c), i));
    }
    // Bits already written out stay in acc and eventually shift off the top. That is harmless, as
    // at most 12 bits are pending and the arithmetic is unsigned.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((acc >> bits) & 0xff));
    }
  }
  // Leftover bits of the last symbol must be zero, else two texts would decode alike.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    // With two symbols, 4 bits are left over: "TQ" ends in 0000 and decodes to 0x4d, while "TR"
    // ends in 0001 and is refused.
    return fail(fmt::format("Invalid last symbol {}, offset {}.",
                            static_cast<int>(static_cast<unsigned char>(text.back())),
                            text.size() - 1));
  }
  return out;
}

std::string base64_encode(std::span<const uint8_t> data) {
  std::string out = base64url_encode(data);
  for (char& c : out) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (out.size() % 4 != 0) out.push_back('=');
  return out;
}

Result<Bytes> base64_decode(std::string_view text) {
  // Padding is mandatory here, unlike in base64url_decode. Empty text passes and decodes to no
  // bytes.
  if (text.size() % 4 != 0) return fail("Invalid input length.");
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  // At most two '=' are removed. A further one stays in the body and is refused by
  // base64url_decode: "A===" leaves "A=", an error at offset 1.
  std::string body(text.substr(0, text.size() - pad));
  for (size_t i = 0; i < body.size(); ++i) {
    char& c = body[i];
    // The URL-safe symbols are not part of this alphabet; letting them through would give
    // one byte string two accepted texts.
    if (c == '-' || c == '_') return fail(fmt::format("Invalid symbol {}, offset {}.", int(c), i));
    // Each symbol is replaced in place, so offsets in the decoder's messages also fit the original
    // text.
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return base64url_decode(body);
}

// Unequal lengths return at once, so the length is not hidden; for equal lengths the time does not
// depend on where the bytes differ.
bool constant_time_equal(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// OPENSSL_cleanse is used because an optimiser may drop a plain memset on memory that is not read
// again.
void cleanse(void* data, size_t size) {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

}  // namespace vs::crypto
