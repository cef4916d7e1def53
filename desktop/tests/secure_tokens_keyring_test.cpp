// The start-up steps against a real Secret Service (gnome-keyring on a private session bus,
// as scripts/test sets it up). Each test keeps its master key under an account of its own.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <fstream>
#include <iterator>
#include <random>

#include "desktop/platform_secure_store.hpp"
#include "desktop/secure_tokens.hpp"
#include "platform/secret/secret.hpp"
#include "testing/temp_db.hpp"

namespace secure_tokens {
namespace {

namespace fs = std::filesystem;

// The keyring outlives a single test, so two random draws keep entries of different tests and runs
// apart.
std::string unique_account() {
  std::random_device rd;
  return "test-master-key-" + std::to_string(rd()) + std::to_string(rd());
}

// Plays the program's start-up against one keyring entry. The database folder and the account stay
// the same for the whole test, while restart() replaces what a process would hold in memory. The
// destructor ignores the result of the deletion, since cleaning up must not decide a test.
class KeyringTest : public ::testing::Test {
 protected:
  KeyringTest() { restart(); }
  ~KeyringTest() override { (void)platform_secure_store::delete_password(kService, account_); }

  // A fresh program start: empty key cell, nothing loaded.
  void restart() {
    cell_ = std::make_unique<MasterKeyCell>();
    registry_ = std::make_unique<vs::kvstore::Registry>();
  }
  // Built anew for each use because it carries raw pointers to the present cell and registry. One
  // kept across restart() would point at destroyed objects.
  TokenStore app() const { return TokenStore(db_.dir(), {cell_.get(), registry_.get(), kService, account_}); }
  // Reads through the lower secret layer, since get_password reports a blank entry as absent and
  // would hide what is really stored.
  std::optional<std::string> stored_key() const {
    return vs::secret::lookup(*vs::secret::entry(kService, account_)).value();
  }
  // A failed ASSERT in here leaves this helper but not the test that called it.
  void store_key_text(const std::string& text) {
    ASSERT_TRUE(platform_secure_store::set_password(kService, account_, text));
  }

  static constexpr const char* kService = "vorn-sorvel-oauth-tokens";
  std::string account_ = unique_account();
  vs::testing::TempDb db_;
  std::unique_ptr<MasterKeyCell> cell_;
  std::unique_ptr<vs::kvstore::Registry> registry_;
};

TEST_F(KeyringTest, FirstStartMakesAKeyAndLaterStartsLoadIt) {
  ASSERT_EQ(stored_key(), std::nullopt);
  ASSERT_TRUE(init_oauth_store_master_key(app()));
  auto text = stored_key();
  ASSERT_TRUE(text);
  // 32 key bytes are 256 bits; at 6 bits a character that takes 43 characters, with no "=" padding
  // added.
  EXPECT_EQ(text->size(), 43u);
  EXPECT_EQ(text->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  ASSERT_TRUE(cell_->is_set());
  // A copy, because restart() destroys the cell that holds the key.
  const MasterKey first = *cell_->get();
  EXPECT_EQ(decode_master_key(*text).value(), first);
  EXPECT_FALSE(fs::exists(app().file_path())) << "no file before the first save";

  ASSERT_TRUE(init_oauth_store_master_key(app())) << "a set cell returns at once";
  restart();
  ASSERT_TRUE(init_oauth_store_master_key(app()));
  EXPECT_EQ(*cell_->get(), first);
  EXPECT_EQ(stored_key(), text);
}

// White space around the stored text is forgiven, but any other damage is an error. Replacing a
// damaged key would make the token file encrypted under it unreadable, so the entry must stay as
// found.
TEST_F(KeyringTest, StoredKeyTextIsTrimmedButNeverRepaired) {
  auto key = vs::crypto::random_bytes(32).value();
  const std::string good = vs::crypto::base64url_encode(key);
  store_key_text(good + "\n");
  ASSERT_TRUE(init_oauth_store_master_key(app()));
  EXPECT_TRUE(std::equal(key.begin(), key.end(), cell_->get()->begin()));

  struct Case {
    std::string stored;
    std::string error_start;
  };
  // A padding sign counts as damage. The last text decodes without error and is itself 32
  // characters long, as 24 bytes give 24 * 8 / 6 = 32, so it shows that the length check looks at
  // decoded bytes and not at characters.
  const Case cases[] = {
      {good + "=", "OAuth store master key decode failed: "},
      {"not*base64", "OAuth store master key decode failed: "},
      {vs::crypto::base64url_encode(vs::crypto::Bytes(24, 1)), "OAuth store master key wrong length: expected 32, got 24"},
  };
  for (const Case& c : cases) {
    // A set cell makes the start-up step return at once, so without a fresh one the stored text of
    // this case would not be read.
    restart();
    store_key_text(c.stored);
    auto status = init_oauth_store_master_key(app());
    ASSERT_FALSE(status) << c.stored;
    EXPECT_TRUE(status.error().message.starts_with(c.error_start)) << status.error().message;
    EXPECT_FALSE(cell_->is_set());
    EXPECT_EQ(stored_key(), c.stored) << "a damaged key is not replaced";
  }
}

// A blank entry counts as no key at all, unlike a damaged one, so start-up may write a new key
// over it.
TEST_F(KeyringTest, BlankEntryGetsANewKey) {
  store_key_text(" \t ");
  EXPECT_EQ(platform_secure_store::get_password(kService, account_).value(), std::nullopt);
  EXPECT_EQ(stored_key(), std::optional<std::string>(" \t ")) << "reading leaves a blank entry as it is";
  ASSERT_TRUE(init_oauth_store_master_key(app()));
  EXPECT_EQ(stored_key()->size(), 43u);
}

TEST_F(KeyringTest, PlatformSecureStoreKeepsValuesAsStored) {
  EXPECT_EQ(platform_secure_store::get_password(kService, account_).value(), std::nullopt);
  // Deleting an entry that does not exist is a success.
  EXPECT_TRUE(platform_secure_store::delete_password(kService, account_));
  ASSERT_TRUE(platform_secure_store::set_password(kService, account_, "  hash  "));
  EXPECT_EQ(platform_secure_store::get_password(kService, account_).value(), std::optional<std::string>("  hash  "));
  ASSERT_TRUE(platform_secure_store::set_password(kService, account_, "second"));
  EXPECT_EQ(platform_secure_store::get_password(kService, account_).value(), std::optional<std::string>("second"));
  ASSERT_TRUE(platform_secure_store::delete_password(kService, account_));
  EXPECT_EQ(platform_secure_store::get_password(kService, account_).value(), std::nullopt);
  EXPECT_TRUE(platform_secure_store::keyring_entry("a", "b"));
}

// Every item of every collection: its label and attributes.
std::vector<std::string> all_item_metadata() {
  std::vector<std::string> out;
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  if (service == nullptr) return out;
  GList* collections = secret_service_get_collections(service);
  for (GList* c = collections; c != nullptr; c = c->next) {
    auto* collection = SECRET_COLLECTION(c->data);
    // The service was asked to load its collections but not their items, so these have to be
    // fetched before the list is read.
    secret_collection_load_items_sync(collection, nullptr, nullptr);
    GList* items = secret_collection_get_items(collection);
    for (GList* i = items; i != nullptr; i = i->next) {
      auto* item = SECRET_ITEM(i->data);
      // The label is a fresh copy to be freed, and the attribute table comes with a reference to
      // be dropped.
      gchar* label = secret_item_get_label(item);
      out.emplace_back(label != nullptr ? label : "");
      g_free(label);
      GHashTable* attrs = secret_item_get_attributes(item);
      GHashTableIter it;
      gpointer k, v;
      g_hash_table_iter_init(&it, attrs);
      while (g_hash_table_iter_next(&it, &k, &v)) {
        out.push_back(std::string(static_cast<const char*>(k)) + "=" + static_cast<const char*>(v));
      }
      g_hash_table_unref(attrs);
    }
    // The list and a reference to each element belong to the caller, so both are released
    // together.
    g_list_free_full(items, g_object_unref);
  }
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);
  return out;
}

// A file that cannot be opened reads as empty text.
std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(KeyringTest, StartUpMovesTokensIntoTheStoreAndNowhereElse) {
  const std::string canary = "CANARY-kr-" + unique_account();
  {
    auto conn = db_.open();
    ASSERT_TRUE(conn.execute(
        "INSERT INTO workspaces (id, name, slug, provider_type, config_json) VALUES ('ws1', 'w', 'w', 'jira', ?1)",
        R"({"domain":"d","email":"e","access_token":")" + canary + R"(","api_token":")" + canary + R"(-api"})"));
  }
  ::testing::internal::CaptureStderr();
  // The key has to come first: the migration opens the encrypted store and fails while the cell is
  // empty.
  ASSERT_TRUE(init_oauth_store_master_key(app()));
  ASSERT_TRUE(migrate_legacy_oauth_tokens_to_store(app(), db_.path()));
  std::string log = ::testing::internal::GetCapturedStderr();

  // The next start reads the same key from the secret store and the tokens from the file.
  restart();
  ASSERT_TRUE(init_oauth_store_master_key(app()));
  EXPECT_EQ(get_workspace_oauth_tokens(app(), "ws1").value(),
            (WorkspaceOAuthTokens{canary, std::nullopt, "d", canary + "-api"}));

  EXPECT_EQ(log.find(canary), std::string::npos) << log;
  {
    auto conn = db_.open();
    // Copies the write-ahead log into the main database file and empties the log, so that the raw
    // read of the main file below sees the present state of the row.
    ASSERT_TRUE(conn.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    EXPECT_EQ(conn.query_text("SELECT config_json FROM workspaces WHERE id = 'ws1'").value()->find(canary),
              std::string::npos);
  }
  EXPECT_EQ(file_text(db_.path()).find(canary), std::string::npos);
  EXPECT_EQ(file_text(app().file_path()).find(canary), std::string::npos);
  bool found_our_key = false;
  for (const std::string& text : all_item_metadata()) {
    EXPECT_EQ(text.find(canary), std::string::npos) << text;
    // Finding our own account among the attributes proves that the scan reached the right keyring;
    // an empty scan would pass the canary check without having looked at anything.
    found_our_key = found_our_key || text == "account=" + account_;
  }
  EXPECT_TRUE(found_our_key) << "the scan saw the master key's item";
  EXPECT_NE(stored_key()->find_first_not_of(canary), std::string::npos);
}

TEST_F(KeyringTest, LostKeyringEntryKeepsTheOldFileAside) {
  ASSERT_TRUE(init_oauth_store_master_key(app()));
  ASSERT_TRUE(set_workspace_oauth_tokens(app(), "ws1", {"at", "rt", "d", std::nullopt}));
  // Taken before the key is lost, to compare later with the file that was set aside.
  const std::string old_file = file_text(app().file_path());

  // The next start finds no entry and makes a different key, with which the existing token file
  // cannot be decrypted. Start-up then goes on with an empty store and keeps the old file under
  // another name.
  ASSERT_TRUE(platform_secure_store::delete_password(kService, account_));
  restart();
  ASSERT_TRUE(init_oauth_store_master_key(app())) << "a new key is made";
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(migrate_legacy_oauth_tokens_to_store(app(), db_.path())) << "start-up goes on";
  ::testing::internal::GetCapturedStderr();
  // Opened without a restart() in between, so the outcome is still the one from loading the
  // unreadable file.
  auto store = open_store(app()).value();
  EXPECT_EQ(store->load_outcome(), vs::kvstore::LoadOutcome::MovedAside);
  EXPECT_EQ(file_text(store->moved_aside_to()), old_file);
  EXPECT_EQ(get_workspace_oauth_tokens(app(), "ws1").value(), std::nullopt);
}

}  // namespace
}  // namespace secure_tokens
