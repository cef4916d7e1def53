// With no session bus there is no secret store: the start-up key step fails with the
// store's own text and writes nothing.
#include <gtest/gtest.h>

#include <cstdlib>

#include "desktop/platform_secure_store.hpp"
#include "desktop/secure_tokens.hpp"
#include "platform/crypto/crypto.hpp"

namespace secure_tokens {
namespace {

namespace fs = std::filesystem;

// Before anything reaches libsecret, which keeps its connection for the process.
const bool kNoBus = [] {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vs-no-bus", 1);
  // The value matters less than the side effect: the variable is set during static initialization,
  // before main runs a test. Each test asserts the constant, which ties it to that step.
  return true;
}();

// Two openings are accepted because the failure may be reported in either form. What follows the
// colon is left open, so failing checks print the whole message.
bool starts_with_store_error(const std::string& text) {
  return text.starts_with("Couldn't access platform secure storage: ") ||
         text.starts_with("Platform secure storage failure: ");
}

TEST(NoSecretStore, StartUpKeyStepFailsAndWritesNothing) {
  ASSERT_TRUE(kNoBus);
  // Eight random bytes become 16 hex digits, so a leftover folder of another run cannot spoil the
  // emptiness check at the end.
  const fs::path dir = fs::temp_directory_path() / ("vs-no-keyring-" + vs::crypto::to_hex(*vs::crypto::random_bytes(8)));
  fs::create_directories(dir);
  TokenStore app(dir);
  auto status = init_oauth_store_master_key(app);
  ASSERT_FALSE(status);
  EXPECT_TRUE(starts_with_store_error(status.error().message)) << status.error().message;
  EXPECT_FALSE(OAUTH_STORE_MASTER_KEY().is_set());
  // The database path names a file that does not exist. The key check has to come first, since
  // opening SQLite there could create the file.
  EXPECT_EQ(migrate_legacy_oauth_tokens_to_store(app, (dir / "vorn-sorvel.db").string()).error().message,
            "OAuth store master key not initialized");
  EXPECT_TRUE(fs::is_empty(dir)) << "no token file, no database";
  fs::remove_all(dir);
}

TEST(NoSecretStore, EveryOperationReportsTheClientError) {
  ASSERT_TRUE(kNoBus);
  auto get = platform_secure_store::get_password("vs-test", "a");
  ASSERT_FALSE(get);
  EXPECT_TRUE(starts_with_store_error(get.error().message)) << get.error().message;
  auto set = platform_secure_store::set_password("vs-test", "a", "v");
  ASSERT_FALSE(set);
  EXPECT_TRUE(starts_with_store_error(set.error().message)) << set.error().message;
  auto del = platform_secure_store::delete_password("vs-test", "a");
  ASSERT_FALSE(del);
  EXPECT_TRUE(starts_with_store_error(del.error().message)) << del.error().message;
}

}  // namespace
}  // namespace secure_tokens
