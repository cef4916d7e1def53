/*
 * Exercises the hash, cipher, base64url, comparison and random functions through their public
 * interface. Fixed vectors pin the exact output bytes, round trips cover a range of input lengths,
 * and refusal tests change a good input in one way at a time. The cipher tests that need the RFC
 * vector build their own copy of it, so no test depends on another or on the order they run in.
 */
#include "platform/crypto/crypto.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vs::crypto {
namespace {

// Expects lower-case digits. Two digits make one byte, "d3" giving 13 * 16 + 3 = 211, and an odd
// digit at the end is ignored.
Bytes from_hex(std::string_view hex) {
  Bytes out;
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  }
  return out;
}

// The text must not decode to more than N bytes, since the copy is bounded by the input and not by
// the array. A shorter text leaves zeros at the end.
template <size_t N>
std::array<uint8_t, N> array_from_hex(std::string_view hex) {
  std::array<uint8_t, N> out{};
  Bytes b = from_hex(hex);
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

// Interoperability with other implementations: the published vectors.
TEST(Sha256, MatchesPublishedVectors) {
  EXPECT_EQ(to_hex(sha256(std::string_view(""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(to_hex(sha256(std::string_view("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// RFC 8439 section 2.8.2.
struct Rfc8439 {
  AeadKey key = array_from_hex<32>(
      "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  AeadNonce nonce = array_from_hex<12>("070000004041424344454647");
  Bytes aad = from_hex("50515253c0c1c2c3c4c5c6c7");
  std::string plain =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.";
  // 130 bytes: 114 of ciphertext, as long as the plain text, and then the 16-byte tag, which is
  // the last literal.
  Bytes sealed = from_hex(
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69"
      "da92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad67594"
      "5585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116"
      "1ae10b594f09e26a7e902ecbd0600691");
};

TEST(ChaCha20Poly1305, SealsAndOpensTheRfcVector) {
  Rfc8439 v;
  auto sealed = chacha20_poly1305_seal(v.key, v.nonce, as_bytes(v.plain), v.aad);
  ASSERT_TRUE(sealed) << sealed.error().message;
  EXPECT_EQ(*sealed, v.sealed);
  // Opens the published bytes rather than the output of the seal above, so a mistake shared by
  // both functions cannot cancel itself out.
  auto opened = chacha20_poly1305_open(v.key, v.nonce, v.sealed, v.aad);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(std::string(opened->begin(), opened->end()), v.plain);
}

// Each case departs from the valid RFC vector in its data, key, nonce or associated data, and has
// to fail for that reason.
TEST(ChaCha20Poly1305, EveryKindOfDamageFails) {
  Rfc8439 v;
  struct Case {
    const char* name;
    Bytes data;
    AeadKey key;
    AeadNonce nonce;
    Bytes aad;
  };
  Bytes flipped_text = v.sealed;
  flipped_text[5] ^= 0x01;
  Bytes flipped_tag = v.sealed;
  // The last byte belongs to the tag, while index 5 above lies in the ciphertext, so both parts
  // are covered.
  flipped_tag.back() ^= 0x80;
  // With one byte gone or one added, the last 16 bytes are no longer the real tag.
  Bytes truncated(v.sealed.begin(), v.sealed.end() - 1);
  Bytes appended = v.sealed;
  appended.push_back(0);
  AeadKey wrong_key = v.key;
  wrong_key[0] ^= 1;
  AeadNonce wrong_nonce = v.nonce;
  wrong_nonce[11] ^= 1;
  const Case cases[] = {
      {"flipped ciphertext", flipped_text, v.key, v.nonce, v.aad},
      {"flipped tag", flipped_tag, v.key, v.nonce, v.aad},
      {"truncated", truncated, v.key, v.nonce, v.aad},
      {"appended", appended, v.key, v.nonce, v.aad},
      {"shorter than a tag", Bytes(15, 0), v.key, v.nonce, v.aad},
      {"empty", Bytes{}, v.key, v.nonce, v.aad},
      {"wrong key", v.sealed, wrong_key, v.nonce, v.aad},
      {"wrong nonce", v.sealed, v.key, wrong_nonce, v.aad},
      {"missing associated data", v.sealed, v.key, v.nonce, Bytes{}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(chacha20_poly1305_open(c.key, c.nonce, c.data, c.aad)) << c.name;
  }
}

// The ciphertext is as long as the plain text, so sealing nothing leaves 0 + 16 bytes, and opening
// them must succeed with an empty result rather than an error.
TEST(ChaCha20Poly1305, EmptyPlainTextIsJustATag) {
  AeadKey key{};
  AeadNonce nonce{};
  auto sealed = chacha20_poly1305_seal(key, nonce, {});
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), kAeadTagSize);
  auto opened = chacha20_poly1305_open(key, nonce, *sealed);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
}

TEST(Base64Url, RoundTripsEveryLength) {
  auto random = random_bytes(64);
  ASSERT_TRUE(random);
  // The bound is inclusive, so lengths 0 to 64 are tried, which covers all three remainders modulo
  // 3 and with them each shape of the last group.
  for (size_t n = 0; n <= random->size(); ++n) {
    Bytes data(random->begin(), random->begin() + static_cast<std::ptrdiff_t>(n));
    std::string text = base64url_encode(data);
    EXPECT_EQ(text.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    // This is 4n/3 rounded up: 1 byte gives 2 symbols, 2 give 3, 3 give 4 and 64 give 86.
    EXPECT_EQ(text.size(), (n * 4 + 2) / 3);
    auto back = base64url_decode(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, data);
  }
  // The bits split into 62, 63 and 60 (the last four bits padded with two zeros), which are '-',
  // '_' and '8'. This reaches the two symbols that differ from standard base64.
  EXPECT_EQ(base64url_encode(as_bytes("\xfb\xff")), "-_8");
  EXPECT_EQ(base64url_encode(Bytes(32, 0)).size(), 43u);
}

TEST(Base64Url, StrictDecodingRefusesEveryOtherForm) {
  // A lone leftover symbol carries 6 bits, too few for a byte, hence the impossible lengths. In
  // "QR" the second symbol is 17, binary 010001; its low four bits fall outside the byte and must
  // be zero, as they are in 'Q', 16.
  const char* refused[] = {
      "QQ==",   // padding
      "QQ=",    // padding
      "Q",      // impossible length
      "QUJDR",  // impossible length
      "QR",     // trailing bits set ("QQ" is the canonical text of "A")
      "QUJ",    // trailing bits set ("QUI" is canonical for "AB")
      "+/8",    // standard alphabet
      "QU I",   // white space inside
      "QUI\n",  // trailing newline (callers trim)
  };
  for (const char* text : refused) EXPECT_FALSE(base64url_decode(text)) << text;
  // The message is checked too, so that padded text is reported as such and not merely refused.
  auto padded = base64url_decode("QQ==");
  ASSERT_FALSE(padded);
  EXPECT_NE(padded.error().message.find("padding"), std::string::npos);
  EXPECT_EQ(*base64url_decode("QQ"), (Bytes{'A'}));
  EXPECT_EQ(*base64url_decode("QUI"), (Bytes{'A', 'B'}));
  EXPECT_TRUE(base64url_decode("")->empty());
}

// The cases cover a difference in the last character, a string that is a prefix of the other, and
// empty input on one side or both.
TEST(ConstantTimeEqual, ComparesContentAndLength) {
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_TRUE(constant_time_equal("token", "token"));
  EXPECT_FALSE(constant_time_equal("token", "tokeN"));
  EXPECT_FALSE(constant_time_equal("token", "token "));
  EXPECT_FALSE(constant_time_equal("", "x"));
}

TEST(RandomBytes, DrawsFreshBytes) {
  auto a = random_bytes(32);
  auto b = random_bytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  // Two independent 32-byte draws match with probability 2^-256, so a match means the source
  // repeats itself.
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(random_bytes(0)->empty());
}

}  // namespace
}  // namespace vs::crypto
