#pragma once
// The launcher bridge's bearer token: only its SHA-256 hash is kept, as one installation-wide
// entry of the OS secret store.
//
// A token check reads the hash through a copy held in memory: a keyring lookup costs more
// than the rest of a request. Every write or delete of the entry made by this program goes
// through this module and updates the copy at once, so a new or revoked token acts from the
// next request; a change made outside the program is seen once the copy is older than
// kHashCopyMaxAge.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error/error.hpp"

namespace raycast_bridge::token {

inline constexpr std::string_view kHashService = "vorn-sorvel-raycast-bridge";
inline constexpr std::string_view kHashAccount = "token-hash";
inline constexpr std::string_view kInvalidStoredHash = "invalid stored bridge token hash";
inline constexpr std::chrono::milliseconds kHashCopyMaxAge{5000};

using Digest = std::array<uint8_t, 32>;

// Where the hash lives. Tests name an entry of their own so they never touch the real one.
struct HashEntry {
  std::string service = std::string(kHashService);
  std::string account = std::string(kHashAccount);
};

// 32 random bytes as unpadded URL-safe base64: 43 characters.
vs::Result<std::string> generate_plaintext_token();
// SHA-256 of the token's text (its characters, not the decoded bytes).
Digest hash_token(std::string_view token);
std::string hash_to_hex(const Digest& digest);

// Stores the hex digest of the token, replacing any earlier one.
vs::Status store_token_hash(std::string_view token, const HashEntry& entry = {});
// Reads the store itself (never the copy): none when nothing, or only white space, is
// stored; kInvalidStoredHash when the trimmed text is not 64 hex digits.
vs::Result<std::optional<Digest>> read_stored_hash(const HashEntry& entry = {});
// Removes the stored hash; no stored hash is success. A secret-store failure is its text.
vs::Status delete_token_hash(const HashEntry& entry = {});

// True when the token's hash equals the stored one (compared in constant time); false
// when none is stored. Uses the in-memory copy.
vs::Result<bool> verify_bearer(std::string_view presented, const HashEntry& entry = {});
// Forgets the in-memory copy, so the next check reads the store.
void drop_hash_copy(const HashEntry& entry = {});

}  // namespace raycast_bridge::token
