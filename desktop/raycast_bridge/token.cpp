/*
 * Makes random bearer tokens, keeps only their SHA-256 in the secret store as hex, and checks
 * presented tokens against it. Checks are answered from an in-memory copy per service and account
 * while it is younger than kHashCopyMaxAge, and otherwise through a fresh lookup that refills it.
 * Writes bump the copy's generation before they touch the store and replace the copy once the
 * store has succeeded. One mutex guards the copies and is released during calls to the store, so a
 * slow keyring does not block other checks.
 */
#include "desktop/raycast_bridge/token.hpp"

#include <map>
#include <mutex>

#include "platform/crypto/crypto.hpp"
#include "platform/secret/secret.hpp"
#include "platform/text/text.hpp"

namespace raycast_bridge::token {

namespace {

constexpr size_t kTokenBytes = 32;

// A held copy without a digest records that no hash is stored; held false means nothing is known
// and the store must be asked.
struct HashCopy {
  std::optional<Digest> digest;
  std::chrono::steady_clock::time_point read_at;
  bool held = false;
  // Bumped by every write; a lookup that started before a write must not put back
  // what it read, or a revoked token would pass until the copy ages out.
  uint64_t generation = 0;
};

std::mutex copies_mu;
std::map<std::pair<std::string, std::string>, HashCopy> copies;

// The caller must hold copies_mu. Names not seen before get an empty entry with generation 0.
HashCopy& copy_of(const HashEntry& entry) { return copies[{entry.service, entry.account}]; }

void put_copy(const HashEntry& entry, std::optional<Digest> digest) {
  std::lock_guard lock(copies_mu);
  HashCopy& c = copy_of(entry);
  c.digest = digest;
  c.read_at = std::chrono::steady_clock::now();
  c.held = true;
  // This second bump catches a lookup that began after the writer's first bump but may have read
  // the store before the write landed.
  ++c.generation;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

vs::Result<std::string> generate_plaintext_token() {
  VS_TRY_DECL(auto bytes, vs::crypto::random_bytes(kTokenBytes));
  std::string token = vs::crypto::base64url_encode(bytes);
  vs::crypto::cleanse(bytes.data(), bytes.size());
  return token;
}

Digest hash_token(std::string_view token) { return vs::crypto::sha256(token); }

std::string hash_to_hex(const Digest& digest) { return vs::crypto::to_hex(digest); }

vs::Status store_token_hash(std::string_view token, const HashEntry& names) {
  const Digest digest = hash_token(token);
  VS_TRY_DECL(auto entry, vs::secret::entry(names.service, names.account));
  {
    // A lookup that started before this write will not cache what it read.
    std::lock_guard lock(copies_mu);
    ++copy_of(names).generation;
  }
  VS_TRY(vs::secret::store(entry, hash_to_hex(digest)));
  put_copy(names, digest);
  return {};
}

vs::Result<std::optional<Digest>> read_stored_hash(const HashEntry& names) {
  VS_TRY_DECL(auto entry, vs::secret::entry(names.service, names.account));
  VS_TRY_DECL(auto stored, vs::secret::lookup(entry));
  // A missing item and a blank one both mean no token is set, which is not an error.
  if (!stored || vs::text::is_blank(*stored)) return std::optional<Digest>{};
  std::string_view hex = vs::text::trim(*stored);
  // Two hex digits for each of 32 bytes; the loop below relies on this length when it reads up to
  // index 63.
  if (hex.size() != 64) return vs::fail(std::string(kInvalidStoredHash));
  Digest digest{};
  for (size_t i = 0; i < digest.size(); ++i) {
    int hi = hex_value(hex[2 * i]);
    int lo = hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return vs::fail(std::string(kInvalidStoredHash));
    // For "a7" this gives 10 * 16 + 7 = 167.
    digest[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return std::optional<Digest>(digest);
}

vs::Status delete_token_hash(const HashEntry& names) {
  VS_TRY_DECL(auto entry, vs::secret::entry(names.service, names.account));
  {
    std::lock_guard lock(copies_mu);
    ++copy_of(names).generation;
  }
  VS_TRY(vs::secret::clear(entry));
  put_copy(names, std::nullopt);
  return {};
}

vs::Result<bool> verify_bearer(std::string_view presented, const HashEntry& names) {
  std::optional<Digest> stored;
  bool have = false;
  uint64_t generation = 0;
  {
    std::lock_guard lock(copies_mu);
    HashCopy& c = copy_of(names);
    generation = c.generation;
    if (c.held && std::chrono::steady_clock::now() - c.read_at < kHashCopyMaxAge) {
      stored = c.digest;
      have = true;
    }
  }
  if (!have) {
    // A failed lookup returns its error and leaves the copy as it was.
    VS_TRY_DECL(auto read, read_stored_hash(names));
    stored = read;
    std::lock_guard lock(copies_mu);
    HashCopy& c = copy_of(names);
    // If a write came in between, this call still judges by what it read, but the result is not
    // kept for later ones.
    if (c.generation == generation) {
      c.digest = stored;
      c.read_at = std::chrono::steady_clock::now();
      c.held = true;
    }
  }
  if (!stored) return false;
  const Digest given = hash_token(presented);
  // The comparison takes the same time wherever the digests differ, so timing does not tell how
  // much matched.
  return vs::crypto::constant_time_equal(given, *stored);
}

void drop_hash_copy(const HashEntry& names) {
  std::lock_guard lock(copies_mu);
  HashCopy& c = copy_of(names);
  c.held = false;
  // Without the bump, a lookup already under way could refill the copy just dropped.
  ++c.generation;
}

}  // namespace raycast_bridge::token
