// Against a real Secret Service: run inside a private session bus with an unlocked
// gnome-keyring (scripts/test does this).
#include "platform/secret/secret.hpp"

#include <gtest/gtest.h>

#include <random>

namespace vs::secret {
namespace {

// Names of our own per test, so that parallel tests in one keyring never meet.
std::string unique(std::string_view what) {
  // Two random draws end the name, so tests running at once in one keyring get different services.
  std::random_device rd;
  return std::string("vs-secret-test-") + std::string(what) + "-" + std::to_string(rd()) + std::to_string(rd());
}

// Each test gets a fresh service name. The destructor clears the pair even when an ASSERT stops
// the test early.
class SecretTest : public ::testing::Test {
 protected:
  ~SecretTest() override { (void)clear(e_); }
  Entry e_{unique("svc"), "account"};
};

TEST_F(SecretTest, StoresExactlyTheTextAndReplacesIt) {
  EXPECT_EQ(lookup(e_).value(), std::nullopt);
  // Nothing is cleared between rounds, so from the second value on each store is a replacement.
  // The last, "", must come back as a present empty text, not as no entry.
  for (std::string value : {"  spaced value\t", "second \xe2\x9c\x93", " ", ""}) {
    ASSERT_TRUE(store(e_, value)) << value;
    EXPECT_EQ(lookup(e_).value(), std::optional<std::string>(value));
  }
}

TEST_F(SecretTest, NamesAreExactAndCaseSensitive) {
  ASSERT_TRUE(store(e_, "one"));
  Entry upper{e_.service, "Account"};
  Entry spaced{e_.service, "account "};
  Entry other_service{e_.service + "x", "account"};
  for (const Entry& e : {upper, spaced, other_service}) {
    EXPECT_EQ(lookup(e).value(), std::nullopt) << e.service << "/" << e.account;
  }
  ASSERT_TRUE(store(upper, "two"));
  EXPECT_EQ(lookup(e_).value(), std::optional<std::string>("one"));
  // The fixture clears only e_, so this second entry has to be removed here.
  EXPECT_TRUE(clear(upper));
}

TEST_F(SecretTest, ClearRemovesAndAMissingEntryIsNoError) {
  EXPECT_TRUE(clear(e_));
  ASSERT_TRUE(store(e_, "v"));
  EXPECT_TRUE(clear(e_));
  EXPECT_EQ(lookup(e_).value(), std::nullopt);
  EXPECT_TRUE(clear(e_));
}

TEST_F(SecretTest, TextTheStoreCannotHoldIsRefused) {
  // The explicit length 5 keeps the NUL and the x; a plain literal would end at "svc".
  auto bad_name = entry(std::string("svc\0x", 5), "a");
  ASSERT_FALSE(bad_name);
  EXPECT_TRUE(bad_name.error().message.starts_with(kPlatformFailure));
  EXPECT_FALSE(entry("svc", "\xff"));
  EXPECT_FALSE(store(e_, std::string("a\0b", 3)));
  // 0xC3 opens a two-byte UTF-8 sequence, and no second byte follows.
  EXPECT_FALSE(store(e_, "\xc3"));
  EXPECT_EQ(lookup(e_).value(), std::nullopt) << "nothing half-stored";
}

}  // namespace
}  // namespace vs::secret
