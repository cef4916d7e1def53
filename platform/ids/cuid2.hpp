#pragma once
// Collision-resistant identifiers (CUID2): a random lower-case letter followed by a
// base-36 SHA3-512 digest of time, entropy, a process counter and a fingerprint.
#include <string>

namespace vs::ids {

inline constexpr size_t kCuid2Length = 24;

std::string cuid2();
// Any length from 2 to 32.
std::string cuid2(size_t length);

bool looks_like_cuid2(std::string_view id);

}  // namespace vs::ids
