#pragma once
// Every workspace's provider credentials, kept in one encrypted file, "oauth-tokens.bin", in
// the application data directory. The 32-byte key lives only in the OS secret store and,
// while the process runs, in one set-once cell. Credentials never live in the database: the
// workspace configuration keeps its token fields blank and every reader asks this store.
//
// Needs no window: a TokenStore names the data directory (and, for tests, the process-wide
// pieces), so workspace commands and the sync thread use it without GTK.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/crypto/crypto.hpp"
#include "platform/error/error.hpp"
#include "platform/kvstore/kvstore.hpp"

namespace secure_tokens {

inline constexpr std::string_view kTokenStoreFileName = "oauth-tokens.bin";
inline constexpr std::string_view kMasterKeyService = "vorn-sorvel-oauth-tokens";
inline constexpr std::string_view kMasterKeyAccount = "oauth-store-master-key";
inline constexpr std::string_view kLegacyMigratedMarker = "__legacy_oauth_migrated_v1";

// Derived marks added to config_json for the front end; never stored.
inline constexpr std::string_view kApiTokenInStoreKey = "api_token_in_store";
inline constexpr std::string_view kAccessTokenInStoreKey = "access_token_in_store";

// One workspace's credentials, stored under its workspace id.
struct WorkspaceOAuthTokens {
  std::string access_token;                  // OAuth access token or Linear API key; may be empty
  std::optional<std::string> refresh_token;  // OAuth refresh token
  std::string instance_url;                  // Jira site domain or provider host; may be empty
  std::optional<std::string> api_token;      // Jira API token (HTTP Basic with the e-mail)

  bool operator==(const WorkspaceOAuthTokens&) const = default;
};

// Absent optionals are written as null.
vs::kvstore::Value to_json(const WorkspaceOAuthTokens& tokens);
// "access_token" and "instance_url" must be strings ("missing field `instance_url`");
// "refresh_token" and "api_token" may be missing or null; other keys are ignored.
vs::Result<WorkspaceOAuthTokens> workspace_tokens_from_json(const vs::kvstore::Value& value);

using MasterKey = vs::crypto::AeadKey;

// Set at most once, never cleared; read without a lock once set.
class MasterKeyCell {
 public:
  const MasterKey* get() const { return ready_.load(std::memory_order_acquire) ? &key_ : nullptr; }
  bool is_set() const { return get() != nullptr; }
  // false when the cell already holds a key (the new one is not taken).
  bool set(const MasterKey& key);

 private:
  std::mutex mutex_;
  std::atomic<bool> ready_{false};
  MasterKey key_{};
};

// The process-wide key of the token store.
MasterKeyCell& OAUTH_STORE_MASTER_KEY();

// Where the token store lives, and the process-wide pieces it uses. Cheap to copy; every
// copy talks to the same store.
class TokenStore {
 public:
  struct Seams {
    MasterKeyCell* key_cell = nullptr;          // null: OAUTH_STORE_MASTER_KEY()
    vs::kvstore::Registry* registry = nullptr;  // null: the process registry
    std::string key_service = std::string(kMasterKeyService);
    std::string key_account = std::string(kMasterKeyAccount);
  };

  explicit TokenStore(std::filesystem::path data_dir) : TokenStore(std::move(data_dir), Seams{}) {}
  TokenStore(std::filesystem::path data_dir, Seams seams);

  // The store of the application data directory (runtime_profile::app_data_root()).
  static vs::Result<TokenStore> at_app_data_root();

  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::filesystem::path file_path() const { return data_dir_ / kTokenStoreFileName; }
  MasterKeyCell& key_cell() const { return *key_cell_; }
  vs::kvstore::Registry& registry() const { return *registry_; }
  const std::string& key_service() const { return key_service_; }
  const std::string& key_account() const { return key_account_; }

 private:
  std::filesystem::path data_dir_;
  MasterKeyCell* key_cell_;
  vs::kvstore::Registry* registry_;
  std::string key_service_;
  std::string key_account_;
};

// Start-up step 3: loads the master key from the secret store, or makes and stores one when
// the entry is missing or blank. A stored key is never replaced: a damaged one stops start-up
// ("OAuth store master key decode failed: ...", "OAuth store master key wrong length: expected
// 32, got N"). A failure of the secret store is returned as its text; nothing is written then.
vs::Status init_oauth_store_master_key(const TokenStore& app);

// Start-up step 4: moves credentials that older versions kept in workspace configurations
// into the store and blanks them there. OAuth tokens once per installation (the store member
// "__legacy_oauth_migrated_v1"), Jira API tokens and Linear keys whenever one is found.
vs::Status migrate_legacy_oauth_tokens_to_store(const TokenStore& app, const std::string& db_path);

// The shared store; the first open in the process loads the file. Refuses to open before the
// master key is set, so that a readable file is never taken for a damaged one.
vs::Result<std::shared_ptr<vs::kvstore::Store>> open_store(const TokenStore& app);

vs::Result<std::optional<WorkspaceOAuthTokens>> get_workspace_oauth_tokens(
    const TokenStore& app, std::string_view workspace_id);
// Replaces the workspace's entry whole and saves the file at once.
vs::Status set_workspace_oauth_tokens(const TokenStore& app, std::string_view workspace_id,
                                      const WorkspaceOAuthTokens& tokens);

// Holds one workspace's entry for a read-change-write: every writer that reads the entry
// and writes it back takes this lock around both steps (process-wide, keyed by workspace
// id), so that two writers never overwrite each other's change. Not re-entrant: code that
// holds it calls get_/set_workspace_oauth_tokens, never update_workspace_credentials.
class WorkspaceEntryLock {
 public:
  explicit WorkspaceEntryLock(std::string_view workspace_id);
  ~WorkspaceEntryLock();
  WorkspaceEntryLock(const WorkspaceEntryLock&) = delete;
  WorkspaceEntryLock& operator=(const WorkspaceEntryLock&) = delete;

 private:
  std::shared_ptr<std::mutex> mutex_;
};

// For writers of API credentials: reads the entry, changes only the given slots and writes
// it back. With no entry it starts from an empty access token, no refresh token, the given
// instance address and no API token. Blank values leave the stored slot unchanged. Takes
// the workspace's entry lock.
struct CredentialUpdate {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> api_token;
};
vs::Status update_workspace_credentials(const TokenStore& app, std::string_view workspace_id,
                                        const CredentialUpdate& update,
                                        std::string_view instance_url_when_new);

// Fills blank credential fields of a configuration just read from config_json with the
// workspace's stored values. Non-blank fields are kept; when both are non-blank the store
// is not opened. Refresh token and instance address are not injected.
vs::Status inject_credentials(const TokenStore& app, std::string_view workspace_id,
                              std::string& access_token, std::string& api_token);
template <class Config>
vs::Status inject_access_token_into_config(const TokenStore& app, std::string_view workspace_id,
                                           Config& config) {
  return inject_credentials(app, workspace_id, config.access_token, config.api_token);
}

// For a WorkspaceRow sent to the front end: config_json with "api_token_in_store" and
// "access_token_in_store" set from the workspace's entry (true when the slot holds a non-blank
// value), replacing whatever those keys held. Text that is not a JSON object comes back as it
// was. Fails only when the store cannot be opened.
vs::Result<std::string> with_token_store_marks(const TokenStore& app, std::string_view workspace_id,
                                               std::string_view config_json);
// Removes the two derived keys (a writer calls it on configuration text from the front end).
std::string without_token_store_marks(std::string_view config_json);

// The file's form: a fresh 12-byte nonce, then ChaCha20-Poly1305 of the compact JSON of the
// map under the key, without associated data.
vs::Result<vs::kvstore::Bytes> seal_store_content(const MasterKey& key, const vs::kvstore::Map& content);
vs::Result<vs::kvstore::Map> open_store_content(const MasterKey& key, std::span<const uint8_t> bytes);
// The store's hooks: the same with the key of the cell, failing with "OAuth store master key
// not initialized" while it is empty.
vs::Result<vs::kvstore::Bytes> secure_serialize(const MasterKeyCell& cell, const vs::kvstore::Map& content);
vs::Result<vs::kvstore::Map> secure_deserialize(const MasterKeyCell& cell, std::span<const uint8_t> bytes);

// Decodes a stored master key text (trimmed first) and checks its length.
vs::Result<MasterKey> decode_master_key(std::string_view stored_text);

}  // namespace secure_tokens
