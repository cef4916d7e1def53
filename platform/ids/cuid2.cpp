/*
 * Each id hashes several independent sources, so a repeat in one of them, such as two calls in the
 * same millisecond, does not repeat the id. The counter and the fingerprint are process-wide
 * statics set up on first use; the counter is atomic, so threads can call cuid2() without a lock.
 * The check at the end looks at shape alone and cannot tell whether an id was made here.
 */
#include "platform/ids/cuid2.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <string_view>

#include "platform/crypto/crypto.hpp"

namespace vs::ids {

namespace {

constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

uint64_t random_u64() {
  if (auto bytes = crypto::random_bytes(8); bytes) {
    uint64_t v = 0;
    std::memcpy(&v, bytes->data(), 8);
    return v;
  }
  // Fallback when the system source fails: still unique enough with the counter and time.
  static thread_local std::mt19937_64 gen(std::random_device{}());
  return gen();
}

std::string to_base36(uint64_t v) {
  std::string s;
  // Runs at least once, so 0 becomes "0". For example, 71 gives 'z' (35), then '1' in front of it:
  // "1z".
  do {
    s.insert(s.begin(), kDigits[v % 36]);
    v /= 36;
  } while (v != 0);
  return s;
}

// The digest as one big-endian number written in base 36. Works on 32-bit limbs and
// divides by 36^5 per pass, five digits at a time.
std::string digest_base36(const std::array<uint8_t, 64>& digest) {
  std::array<uint32_t, 16> limbs{};
  for (size_t i = 0; i < 16; ++i) {
    limbs[i] = (uint32_t{digest[4 * i]} << 24) | (uint32_t{digest[4 * i + 1]} << 16) |
               (uint32_t{digest[4 * i + 2]} << 8) | uint32_t{digest[4 * i + 3]};
  }
  // 36^5 is 60466176, below 2^32. The remainder is always smaller than that, so (rem << 32) | limb
  // fits 64 bits and each quotient fits back into a limb.
  constexpr uint64_t kChunk = 36ull * 36 * 36 * 36 * 36;
  std::string reversed;
  size_t first = 0;  // index of the first non-zero limb
  while (first < limbs.size()) {
    uint64_t rem = 0;
    for (size_t i = first; i < limbs.size(); ++i) {
      uint64_t cur = (rem << 32) | limbs[i];
      limbs[i] = static_cast<uint32_t>(cur / kChunk);
      rem = cur % kChunk;
    }
    while (first < limbs.size() && limbs[first] == 0) ++first;
    for (int d = 0; d < 5; ++d) {
      reversed.push_back(kDigits[rem % 36]);
      rem /= 36;
      // Only the final chunk may stop early. In earlier chunks zeros are real inner digits and
      // must all be written.
      if (first == limbs.size() && rem == 0) break;
    }
  }
  while (reversed.size() > 1 && reversed.back() == '0') reversed.pop_back();
  return std::string(reversed.rbegin(), reversed.rend());
}

std::string entropy(size_t length) {
  std::string s;
  auto bytes = crypto::random_bytes(length);
  for (size_t i = 0; i < length; ++i) {
    uint64_t r = bytes ? (*bytes)[i] : random_u64();
    s.push_back(kDigits[r % 36]);
  }
  return s;
}

// Computed once, on the first call, and the same for the rest of the process.
const std::string& fingerprint() {
  static const std::string fp = [] {
    std::string source = std::to_string(getpid()) + entropy(32);
    return digest_base36(crypto::sha3_512(source)).substr(0, 32);
  }();
  return fp;
}

std::atomic<uint64_t>& counter() {
  static std::atomic<uint64_t> c{random_u64() % 476782367};
  return c;
}

}  // namespace

std::string cuid2() { return cuid2(kCuid2Length); }

std::string cuid2(size_t length) {
  // Out-of-range lengths are clamped, not refused: 0 gives 2 characters and 100 gives 32.
  if (length < 2) length = 2;
  if (length > 32) length = 32;
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  std::string input = to_base36(static_cast<uint64_t>(now)) + entropy(length) +
                      to_base36(counter().fetch_add(1)) + fingerprint();
  std::string hashed = digest_base36(crypto::sha3_512(input));
  // Index 10 is 'a', so this picks a letter from a to z and an id never starts with a digit.
  char first = kDigits[10 + random_u64() % 26];
  // The digest's first digit is skewed (its range is not a power of 36); drop it.
  return first + hashed.substr(1, length - 1);
}

bool looks_like_cuid2(std::string_view id) {
  if (id.size() < 2 || id.size() > 32) return false;
  if (id[0] < 'a' || id[0] > 'z') return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace vs::ids
