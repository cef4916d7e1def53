#pragma once
// The launcher bridge's bearer token: only its SHA-256 hash is kept, as one installation-wide
// entry of the OS secret store.
#include <string>
#include <string_view>

#include "platform/error/error.hpp"

namespace raycast_bridge::token {

inline constexpr std::string_view kHashService = "vorn-sorvel-raycast-bridge";
inline constexpr std::string_view kHashAccount = "token-hash";

// Where the hash lives. Tests name an entry of their own so they never touch the real one.
struct HashEntry {
  std::string service = std::string(kHashService);
  std::string account = std::string(kHashAccount);
};

// Removes the stored hash; no stored hash is success. A secret-store failure is its text.
vs::Status delete_token_hash(const HashEntry& entry = {});

}  // namespace raycast_bridge::token
