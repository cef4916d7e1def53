#pragma once
// Checking files signed with minisign: its public-key file, its signature file, and the
// two signatures a signature file holds (over the file, and over that signature together
// with the trusted comment).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/crypto/crypto.hpp"
#include "platform/error/error.hpp"

namespace vs::crypto {

struct MinisignPublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};  // Ed25519
};

// Takes the whole public-key file (an "untrusted comment:" line, then the key line) or the
// key line alone.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature is over the BLAKE2b-512 hash of the file
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

// The four lines minisign writes: untrusted comment, signature, trusted comment, global
// signature. A missing last line break is accepted, so is "\r\n".
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Succeeds only when the key ids match, the signature covers `data`, and the global
// signature covers the signature bytes followed by the trusted comment. Returns the
// trusted comment.
Result<std::string> minisign_verify(const MinisignPublicKey& key, std::string_view signature_file,
                                    std::span<const uint8_t> data);

}  // namespace vs::crypto
