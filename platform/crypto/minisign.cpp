/*
 * Turns the text of minisign public keys and signatures into fixed-size arrays and checks Ed25519
 * signatures through OpenSSL. Both parsers split the text into lines, decode the base64 lines
 * strictly and check length and algorithm letters before they copy fields by fixed offsets.
 * minisign_verify parses the signature text itself, compares key ids, then checks the signature
 * over the data and after it the global one. Its caller gets the trusted comment only once both
 * have passed. No state is kept between calls.
 */
#include "platform/crypto/minisign.hpp"

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace vs::crypto {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The space at the end matters: the length of this prefix is cut off to get the comment, and a
// leftover space would break the global signature.
constexpr std::string_view kTrusted = "trusted comment: ";

// The views point into `text`, which must outlive them. A final line break adds no line: "a\n"
// gives one line, "a\n\n" gives "a" and an empty one.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Needed to end the loop: npos + 1 wraps to 0, so nothing would be removed from `text`.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// False means either a mismatch or a failed OpenSSL setup; callers cannot tell them apart.
bool ed25519_verify(const std::array<uint8_t, 32>& key, std::span<const uint8_t> signature,
                    std::span<const uint8_t> message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // The digest argument stays null because Ed25519 does its own hashing. For the same reason the
  // message goes in whole, in one call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // EVP_DigestVerify can also return a negative value on error, so only 1 counts as success.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

Result<std::array<uint8_t, 64>> blake2b_512(std::span<const uint8_t> data) {
  std::array<uint8_t, 64> out{};
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  unsigned int len = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 || len != out.size())
    return fail("signature check: BLAKE2b-512 is not available");
  return out;
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  auto lines = split_lines(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // A comment line on its own is kept, and then fails as base64 because of its colon and space.
  if (lines.size() == 2 && lines[0].starts_with(kUntrusted)) lines.erase(lines.begin());
  if (lines.size() != 1) return fail("update key: not a minisign public key");
  auto raw = base64_decode(lines[0]);
  // 42 bytes are 2 algorithm letters, 8 of key id and 32 of key. The size is tested before any
  // byte is read.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return fail("update key: not an Ed25519 minisign public key");
  MinisignPublicKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  auto lines = split_lines(text);
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail("update signature: not a minisign signature file");
  MinisignSignature sig;
  auto raw = base64_decode(lines[1]);
  // 74 bytes are 2 algorithm letters, 8 of key id and 64 of signature.
  if (!raw || raw->size() != 74) return fail("update signature: the signature line is malformed");
  if ((*raw)[0] != 'E' || ((*raw)[1] != 'D' && (*raw)[1] != 'd'))
    return fail("update signature: unknown signature algorithm");
  sig.prehashed = (*raw)[1] == 'D';
  std::copy(raw->begin() + 2, raw->begin() + 10, sig.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), sig.signature.begin());
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return fail("update signature: the global signature is malformed");
  std::copy(global->begin(), global->end(), sig.global_signature.begin());
  return sig;
}

Result<std::string> minisign_verify(const MinisignPublicKey& key, std::string_view signature_file,
                                    std::span<const uint8_t> data) {
  VS_TRY_DECL(auto sig, parse_minisign_signature(signature_file));
  // The id only names a key; whether that key made the signature is settled by the checks below.
  if (sig.key_id != key.key_id) return fail("update signature: made with another key");
  bool ok = false;
  if (sig.prehashed) {
    VS_TRY_DECL(auto hash, blake2b_512(data));
    ok = ed25519_verify(key.key, sig.signature, hash);
  } else {
    ok = ed25519_verify(key.key, sig.signature, data);
  }
  if (!ok) return fail("update signature: the file does not match its signature");
  // The signed message is the 64 raw signature bytes plus the comment without its prefix or line
  // end: a 25-character comment gives 89 bytes.
  std::vector<uint8_t> global_message(sig.signature.begin(), sig.signature.end());
  global_message.insert(global_message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (!ed25519_verify(key.key, sig.global_signature, global_message))
    return fail("update signature: the trusted comment does not match its signature");
  return sig.trusted_comment;
}

}  // namespace vs::crypto
