// The bridge token and its hash against a real Secret Service (gnome-keyring on a private
// session bus, as scripts/test sets it up).
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>

#include "desktop/raycast_bridge/token.hpp"
#include "platform/crypto/crypto.hpp"
#include "platform/secret/secret.hpp"

namespace {

using namespace raycast_bridge::token;

// Two random numbers in the account name give each test its own keyring item and its own entry in
// the module's process-wide map of copies, so neither an earlier run nor another test can supply a
// hash.
struct TokenKeyring : ::testing::Test {
  HashEntry entry;
  TokenKeyring() {
    std::random_device rd;
    entry.service = "vorn-sorvel-test-bridge";
    entry.account = "token-hash-" + std::to_string(rd()) + std::to_string(rd());
  }
  ~TokenKeyring() override { (void)delete_token_hash(entry); }
  // Reaches the keyring item directly, past the module and its in-memory copy.
  vs::secret::Entry raw() const { return vs::secret::entry(entry.service, entry.account).value(); }
};

// 32 random bytes are 256 bits; at 6 bits a character that takes 43 characters of base64url
// without padding.
TEST_F(TokenKeyring, TokensAre43UrlSafeCharactersAndOnlyTheirHashIsStored) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto token = generate_plaintext_token().value();
    EXPECT_EQ(token.size(), 43u);
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 20u);
  const std::string token = *seen.begin();
  ASSERT_TRUE(store_token_hash(token, entry));
  auto stored = vs::secret::lookup(raw()).value();
  ASSERT_TRUE(stored);
  // The hash of the text, not of the decoded bytes.
  EXPECT_EQ(*stored, vs::crypto::to_hex(vs::crypto::sha256(token)));
  EXPECT_EQ(stored->find(token), std::string::npos);
  EXPECT_EQ(hash_to_hex(read_stored_hash(entry).value().value()), *stored);
}

TEST_F(TokenKeyring, StoredFormsThatReadAndThatAreRefused) {
  const std::string token = "abc";
  const std::string hex = hash_to_hex(hash_token(token));
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string stored;
    int outcome;  // 1 a digest, 0 none, -1 refused
  };
  // The refused forms split the two checks: 63 and 65 characters fail on length, while the last
  // has the right 64 characters but ends in a non-hex digit.
  for (const Case& c : {Case{hex, 1}, Case{upper, 1}, Case{"  " + hex + "\n", 1}, Case{"   ", 0},
                        Case{hex.substr(1), -1}, Case{hex + "0", -1}, Case{hex.substr(1) + "g", -1}}) {
    ASSERT_TRUE(vs::secret::store(raw(), c.stored));
    auto read = read_stored_hash(entry);
    if (c.outcome < 0) {
      ASSERT_FALSE(read) << c.stored;
      EXPECT_EQ(read.error().message, "invalid stored bridge token hash");
      // The raw store above leaves the module's copy alone, so without this verify_bearer could
      // answer from an earlier case.
      drop_hash_copy(entry);
      auto verified = verify_bearer(token, entry);
      // Either an error or a plain no will do here, as long as the token is not accepted.
      EXPECT_FALSE(verified && *verified) << c.stored;
      continue;
    }
    ASSERT_TRUE(read) << c.stored;
    EXPECT_EQ(read->has_value(), c.outcome == 1) << c.stored;
    drop_hash_copy(entry);
    EXPECT_EQ(verify_bearer(token, entry).value(), c.outcome == 1) << c.stored;
  }
  ASSERT_TRUE(delete_token_hash(entry));
  EXPECT_FALSE(read_stored_hash(entry).value().has_value());
  EXPECT_TRUE(delete_token_hash(entry));  // nothing stored is fine
}

TEST_F(TokenKeyring, WritesThroughThisModuleActAtOnceOutsideChangesWithinTheCopyAge) {
  ASSERT_TRUE(store_token_hash("first", entry));
  EXPECT_TRUE(verify_bearer("first", entry).value());
  EXPECT_FALSE(verify_bearer("firsT", entry).value());
  ASSERT_TRUE(store_token_hash("second", entry));
  EXPECT_FALSE(verify_bearer("first", entry).value());
  EXPECT_TRUE(verify_bearer("second", entry).value());
  ASSERT_TRUE(delete_token_hash(entry));
  // The delete leaves a copy that records the absence, so the old token fails at once.
  EXPECT_FALSE(verify_bearer("second", entry).value());

  ASSERT_TRUE(store_token_hash("third", entry));
  EXPECT_TRUE(verify_bearer("third", entry).value());
  ASSERT_TRUE(vs::secret::clear(raw()));  // behind the module's back
  // The copy's age counts from the store of "third", and answers given from the copy do not renew
  // it, so polling cannot keep it alive. The extra second allows for slow lookups.
  auto deadline = std::chrono::steady_clock::now() + kHashCopyMaxAge + std::chrono::seconds(1);
  while (verify_bearer("third", entry).value() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(verify_bearer("third", entry).value());
}

}  // namespace
