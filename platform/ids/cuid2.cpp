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
  do {
    s.insert(s.begin(), kDigits[v % 36]);
    v /= 36;
  } while (v != 0);
  return s;
}

// The digest as one big-endian number written in base 36.
std::string digest_base36(const std::array<uint8_t, 64>& digest) {
  std::array<uint8_t, 64> n = digest;
  std::string out;
  bool nonzero = true;
  while (nonzero) {
    nonzero = false;
    unsigned rem = 0;
    for (auto& byte : n) {
      unsigned cur = (rem << 8) | byte;
      byte = static_cast<uint8_t>(cur / 36);
      rem = cur % 36;
      if (byte != 0) nonzero = true;
    }
    out.push_back(kDigits[rem]);
  }
  return std::string(out.rbegin(), out.rend());
}

std::string entropy(size_t length) {
  std::string s;
  while (s.size() < length) s += to_base36(random_u64() % 36);
  return s;
}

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
  if (length < 2) length = 2;
  if (length > 32) length = 32;
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  std::string input = to_base36(static_cast<uint64_t>(now)) + entropy(length) +
                      to_base36(counter().fetch_add(1)) + fingerprint();
  std::string hashed = digest_base36(crypto::sha3_512(input));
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
