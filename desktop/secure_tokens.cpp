/*
 * Keeps workspace credentials in one encrypted store file and moves older plaintext ones there
 * from the database. init_oauth_store_master_key has to fill the key cell first, from the OS
 * secret store or with a new random key; until then open_store fails. The registry's hooks turn
 * the map into a nonce plus sealed JSON on a save and reverse that on a load. Partial updates
 * read, merge and write under a per-workspace lock, while set_workspace_oauth_tokens replaces a
 * whole entry. The migration saves the store before it blanks the configuration, so an
 * interruption leaves two copies rather than none.
 */
#include "desktop/secure_tokens.hpp"

#include <fmt/format.h>

#include <initializer_list>
#include <map>
#include <utility>
#include <vector>

#include "desktop/db/core/connection.hpp"
#include "desktop/platform_secure_store.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"
#include "platform/paths/runtime_profile.hpp"
#include "platform/text/text.hpp"

namespace secure_tokens {

namespace json = vs::json;
using vs::kvstore::Bytes;
using vs::kvstore::Map;
using vs::kvstore::Value;

namespace {

constexpr const char* kKeyNotInitialized = "OAuth store master key not initialized";

bool is_blank(std::string_view s) { return vs::text::is_blank(s); }

// Plain text of the store wiped once it has been encrypted or read.
struct Wiped {
  std::string text;
  // Runs on early error returns too, so a failed seal or parse also wipes the text.
  ~Wiped() { vs::crypto::cleanse(text.data(), text.size()); }
};

// The first member of names that holds a JSON string, blank or not.
std::optional<std::string> first_string(const Value& obj, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    auto it = obj.find(name);
    if (it != obj.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

// The trimmed non-blank strings under names, in the order of the names.
void add_nonblank_strings(const Value& obj, std::initializer_list<const char*> names, std::vector<std::string>& out) {
  for (const char* name : names) {
    auto it = obj.find(name);
    if (it != obj.end() && it->is_string() && !is_blank(it->get_ref<const std::string&>())) {
      out.push_back(vs::text::trimmed(it->get_ref<const std::string&>()));
    }
  }
}

// An API credential given under several names: the first value when they all agree.
// Two different values are both left where they are: moving one would blank the other,
// or (the next start moving the other) overwrite the first in the store.
struct ApiCredential {
  // None with ambiguous false means no value was found; none with ambiguous true means the names
  // disagree.
  std::optional<std::string> value;
  bool ambiguous = false;
};
ApiCredential agreed(const std::vector<std::string>& values) {
  if (values.empty()) return {};
  for (const auto& v : values) {
    // The values arrive trimmed, so "k1" and " k1 " agree, while "k1" and "k2" give no value and
    // set ambiguous.
    if (v != values.front()) return {std::nullopt, true};
  }
  return {values.front(), false};
}

ApiCredential legacy_jira_api_token(const Value& obj) {
  std::vector<std::string> values;
  add_nonblank_strings(obj, {"api_token", "apiToken"}, values);
  return agreed(values);
}

// The Linear key: "linear"."accessToken", "linear"."access_token", then the two top-level aliases.
ApiCredential legacy_linear_key(const Value& obj) {
  std::vector<std::string> values;
  // Both levels go into one list, so a nested key that differs from a top-level alias counts as
  // ambiguous too.
  if (auto it = obj.find("linear"); it != obj.end() && it->is_object()) {
    add_nonblank_strings(*it, {"accessToken", "access_token"}, values);
  }
  add_nonblank_strings(obj, {"linear_access_token", "linearAccessToken"}, values);
  return agreed(values);
}

// A missing or non-string domain gives "", because the entry's instance_url is a plain string with
// no absent state.
std::string trimmed_domain(const Value& obj) {
  auto it = obj.find("domain");
  if (it == obj.end() || !it->is_string()) return "";
  return vs::text::trimmed(it->get_ref<const std::string&>());
}

// Empties the members of names that are blank or hold the value now stored. Another
// value was not stored (an object can carry a slot under two names with two values), so
// it stays where it is rather than being lost. Returns whether one stayed.
bool blank_stored_strings(Value& obj, std::initializer_list<const char*> names, const std::optional<std::string>& stored) {
  bool kept = false;
  for (const char* name : names) {
    auto it = obj.find(name);
    if (it == obj.end() || !it->is_string()) continue;
    const std::string& value = it->get_ref<const std::string&>();
    // With "abc" stored, " abc " is emptied and "xyz" stays and is reported. With nothing stored,
    // each non-blank string stays.
    if (is_blank(value) || (stored && vs::text::trimmed(value) == *stored)) {
      *it = "";
    } else {
      kept = true;
    }
  }
  return kept;
}

// A live workspace as listed before the migration changes anything; config_json is none for an SQL
// NULL.
struct LegacyRow {
  std::string id;
  std::optional<std::string> config_json;
};

// The deleted_at test is repeated here because the workspace may have been deleted since the rows
// were listed.
vs::Status write_config(vs::sqlite::Connection& conn, const std::string& id, const Value& obj) {
  VS_TRY(conn.execute(
      "UPDATE workspaces SET config_json = ?1, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
      "WHERE id = ?2 AND deleted_at IS NULL",
      json::dump(obj), id));
  return {};
}

}  // namespace

// ---- WorkspaceOAuthTokens ----

Value to_json(const WorkspaceOAuthTokens& t) {
  // Absent tokens are written as null rather than left out, so an entry has the same four members
  // whatever it holds.
  Value v = Value::object();
  v["access_token"] = t.access_token;
  v["refresh_token"] = t.refresh_token ? Value(*t.refresh_token) : Value(nullptr);
  v["instance_url"] = t.instance_url;
  v["api_token"] = t.api_token ? Value(*t.api_token) : Value(nullptr);
  return v;
}

vs::Result<WorkspaceOAuthTokens> workspace_tokens_from_json(const Value& value) {
  if (!value.is_object()) {
    return vs::fail(fmt::format("invalid type: {}, expected struct WorkspaceOAuthTokens", json::kind_name(value)));
  }
  // The first member that cannot be read ends the call with its error, so a damaged entry yields
  // no partial tokens.
  VS_TRY_DECL(auto access, json::text(value, "access_token"));
  VS_TRY_DECL(auto instance, json::text(value, "instance_url"));
  VS_TRY_DECL(auto refresh, json::opt_text(value, "refresh_token"));
  VS_TRY_DECL(auto api, json::opt_text(value, "api_token"));
  return WorkspaceOAuthTokens{std::move(access), std::move(refresh), std::move(instance), std::move(api)};
}

// ---- master key ----

bool MasterKeyCell::set(const MasterKey& key) {
  std::lock_guard lock(mutex_);
  // The first key wins and a later one is refused, since data may already be sealed with the
  // first. The mutex orders the writers, so a relaxed load is enough here.
  if (ready_.load(std::memory_order_relaxed)) return false;
  key_ = key;
  // The release store comes after the key bytes are written; a reader that sees the flag through
  // an acquire load then sees the whole key.
  ready_.store(true, std::memory_order_release);
  return true;
}

MasterKeyCell& OAUTH_STORE_MASTER_KEY() {
  static MasterKeyCell* cell = new MasterKeyCell();  // never destroyed: the store's hooks outlive statics
  return *cell;
}

// A null seam falls back to the process-wide cell or registry. The pointers are not owned, so a
// cell or registry passed in has to outlive this object.
TokenStore::TokenStore(std::filesystem::path data_dir, Seams seams)
    : data_dir_(std::move(data_dir)),
      key_cell_(seams.key_cell != nullptr ? seams.key_cell : &OAUTH_STORE_MASTER_KEY()),
      registry_(seams.registry != nullptr ? seams.registry : &vs::kvstore::Registry::process()),
      key_service_(std::move(seams.key_service)),
      key_account_(std::move(seams.key_account)) {}

vs::Result<TokenStore> TokenStore::at_app_data_root() {
  VS_TRY_DECL(auto root, runtime_profile::app_data_root());
  return TokenStore(root);
}

vs::Result<MasterKey> decode_master_key(std::string_view stored_text) {
  auto bytes = vs::crypto::base64url_decode(vs::text::trim(stored_text));
  if (!bytes) return vs::fail("OAuth store master key decode failed: " + bytes.error().message);
  // The length is checked before the copy, which would run past the fixed-size key if the text
  // decoded to 33 bytes.
  if (bytes->size() != vs::crypto::kAeadKeySize) {
    const size_t n = bytes->size();
    vs::crypto::cleanse(bytes->data(), bytes->size());
    return vs::fail(fmt::format("OAuth store master key wrong length: expected 32, got {}", n));
  }
  MasterKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  vs::crypto::cleanse(bytes->data(), bytes->size());
  return key;
}

// Loads or creates the key once per cell; a repeated call returns before it touches the secret
// store.
vs::Status init_oauth_store_master_key(const TokenStore& app) {
  MasterKeyCell& cell = app.key_cell();
  if (cell.is_set()) return {};
  VS_TRY_DECL(auto stored, platform_secure_store::get_password(app.key_service(), app.key_account()));
  MasterKey key{};
  if (stored) {
    auto decoded = decode_master_key(*stored);
    // The encoded key is wiped before the decode result is looked at, so the error path wipes it
    // as well.
    vs::crypto::cleanse(stored.value().data(), stored.value().size());
    // An unreadable stored key is an error and is not replaced by a new one, which could not open
    // a file sealed with the old key.
    if (!decoded) return std::unexpected(decoded.error());
    key = *decoded;
  } else {
    VS_TRY_DECL(auto random, vs::crypto::random_bytes(key.size()));
    std::copy(random.begin(), random.end(), key.begin());
    vs::crypto::cleanse(random.data(), random.size());
    Wiped encoded{vs::crypto::base64url_encode(key)};
    // The new key is stored before the cell takes it. In the other order, a failed write would let
    // this run seal a file that no later start could open.
    VS_TRY(platform_secure_store::set_password(app.key_service(), app.key_account(), encoded.text));
  }
  // False when another thread filled the cell after the check at the top. The local copy is wiped
  // in both cases.
  const bool taken = cell.set(key);
  vs::crypto::cleanse(key.data(), key.size());
  if (!taken) return vs::fail("OAuth store master key init raced");
  return {};
}

// ---- file form ----

vs::Result<Bytes> seal_store_content(const MasterKey& key, const Map& content) {
  Value obj = Value::object();
  for (const auto& [k, v] : content) obj[k] = v;
  Wiped plain{json::dump(obj)};
  // Each save draws a new nonce, because reusing one under the same key breaks the secrecy and the
  // integrity of ChaCha20-Poly1305.
  VS_TRY_DECL(auto nonce_bytes, vs::crypto::random_bytes(vs::crypto::kAeadNonceSize));
  vs::crypto::AeadNonce nonce{};
  std::copy(nonce_bytes.begin(), nonce_bytes.end(), nonce.begin());
  VS_TRY_DECL(auto sealed, vs::crypto::chacha20_poly1305_seal(key, nonce, vs::crypto::as_bytes(plain.text)));
  // The nonce goes in front of the sealed bytes, where open_store_content expects it; it need not
  // be secret.
  Bytes out(nonce.begin(), nonce.end());
  out.insert(out.end(), sealed.begin(), sealed.end());
  return out;
}

vs::Result<Map> open_store_content(const MasterKey& key, std::span<const uint8_t> bytes) {
  // Guards the nonce copy and the subspan below, which both assume that a full nonce is there.
  if (bytes.size() < vs::crypto::kAeadNonceSize) return vs::fail("OAuth store encrypted payload too small");
  vs::crypto::AeadNonce nonce{};
  std::copy(bytes.begin(), bytes.begin() + vs::crypto::kAeadNonceSize, nonce.begin());
  // Authentication covers the whole sealed part, so a wrong key and a changed byte both fail here,
  // before any text is parsed.
  auto plain_bytes = vs::crypto::chacha20_poly1305_open(key, nonce, bytes.subspan(vs::crypto::kAeadNonceSize));
  if (!plain_bytes) return vs::fail("OAuth store decryption failed: " + plain_bytes.error().message);
  Wiped plain{std::string(plain_bytes->begin(), plain_bytes->end())};
  // The plain text now exists in two buffers; this one is wiped here and the string when it leaves
  // scope.
  vs::crypto::cleanse(plain_bytes->data(), plain_bytes->size());
  // The parser's message would quote the text it stopped at: a credential, perhaps.
  auto value = json::parse(plain.text);
  if (!value) return vs::fail("OAuth store content is not valid JSON");
  if (!value->is_object()) return vs::fail("OAuth store content is not a JSON object");
  Map map;
  for (auto it = value->begin(); it != value->end(); ++it) map.emplace(it.key(), std::move(it.value()));
  return map;
}

vs::Result<Bytes> secure_serialize(const MasterKeyCell& cell, const Map& content) {
  // The cell is read at each call, so a hook made for a store holds no copy of the key itself.
  const MasterKey* key = cell.get();
  if (key == nullptr) return vs::fail(kKeyNotInitialized);
  return seal_store_content(*key, content);
}

vs::Result<Map> secure_deserialize(const MasterKeyCell& cell, std::span<const uint8_t> bytes) {
  const MasterKey* key = cell.get();
  if (key == nullptr) return vs::fail(kKeyNotInitialized);
  return open_store_content(*key, bytes);
}

// ---- store access ----

vs::Result<std::shared_ptr<vs::kvstore::Store>> open_store(const TokenStore& app) {
  // Loading without the key would take a good file for a damaged one and move it aside.
  if (!app.key_cell().is_set()) return vs::fail(kKeyNotInitialized);
  // The hooks capture the cell and not app, since the store they serve may outlive this TokenStore
  // object. The cell has to outlive the store.
  const MasterKeyCell* cell = &app.key_cell();
  vs::kvstore::Hooks hooks{
      [cell](const Map& m) { return secure_serialize(*cell, m); },
      [cell](std::span<const uint8_t> b) { return secure_deserialize(*cell, b); },
  };
  return app.registry().open(app.file_path(), std::move(hooks));
}

// No entry is a success with none, whereas a malformed entry is an error, so callers can tell "not
// signed in" from damage.
vs::Result<std::optional<WorkspaceOAuthTokens>> get_workspace_oauth_tokens(const TokenStore& app,
                                                                          std::string_view workspace_id) {
  VS_TRY_DECL(auto store, open_store(app));
  if (!store->has(workspace_id)) return std::optional<WorkspaceOAuthTokens>{};
  auto value = store->get(workspace_id);
  // The test and the read are two calls, so an entry removed between them ends up here.
  if (!value) return vs::fail("OAuth tokens missing unexpectedly");
  VS_TRY_DECL(auto tokens, workspace_tokens_from_json(*value));
  return std::optional<WorkspaceOAuthTokens>(std::move(tokens));
}

// Slots left empty in tokens are lost from the stored entry. To change a single slot, use
// update_workspace_credentials, which merges under the lock.
vs::Status set_workspace_oauth_tokens(const TokenStore& app, std::string_view workspace_id,
                                      const WorkspaceOAuthTokens& tokens) {
  VS_TRY_DECL(auto store, open_store(app));
  store->set(workspace_id, to_json(tokens));
  return store->save();
}

WorkspaceEntryLock::WorkspaceEntryLock(std::string_view workspace_id) {
  // One mutex per workspace id for the life of the process: a handful of workspaces.
  static std::mutex registry_mu;
  static std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> registry;
  {
    // This lock covers just the lookup and is released before the wait below, so a busy workspace
    // does not hold up the others.
    std::lock_guard lock(registry_mu);
    auto it = registry.find(workspace_id);
    if (it == registry.end()) it = registry.emplace(std::string(workspace_id), std::make_shared<std::mutex>()).first;
    mutex_ = it->second;
  }
  // std::mutex is not recursive: a thread that holds this lock must not construct a second one for
  // the same id.
  mutex_->lock();
}

WorkspaceEntryLock::~WorkspaceEntryLock() { mutex_->unlock(); }

vs::Status update_workspace_credentials(const TokenStore& app, std::string_view workspace_id,
                                        const CredentialUpdate& update, std::string_view instance_url_when_new) {
  // Held from the read to the save; otherwise two updates could start from the same entry and the
  // later save would drop the other's slot.
  WorkspaceEntryLock entry_lock(workspace_id);
  VS_TRY_DECL(auto current, get_workspace_oauth_tokens(app, workspace_id));
  // The instance URL argument counts only for a new entry; an existing entry keeps its own.
  WorkspaceOAuthTokens entry = current.value_or(
      WorkspaceOAuthTokens{"", std::nullopt, vs::text::trimmed(instance_url_when_new), std::nullopt});
  bool changed = false;
  auto apply = [&changed](const std::optional<std::string>& value, auto& slot) {
    // A blank value means no change, so this path cannot clear a slot. With access "a" and API
    // token "b" stored, an update of just the API token to " c " leaves "a" and "c".
    if (value && !is_blank(*value)) {
      slot = vs::text::trimmed(*value);
      changed = true;
    }
  };
  apply(update.access_token, entry.access_token);
  apply(update.refresh_token, entry.refresh_token);
  apply(update.api_token, entry.api_token);
  // With nothing to store, no empty entry is created and the file is not rewritten.
  if (!changed) return {};
  return set_workspace_oauth_tokens(app, workspace_id, entry);
}

vs::Status inject_credentials(const TokenStore& app, std::string_view workspace_id, std::string& access_token,
                              std::string& api_token) {
  const bool need_access = is_blank(access_token);
  const bool need_api = is_blank(api_token);
  // When the caller has both values the store is not opened, so this works even before the master
  // key is set.
  if (!need_access && !need_api) return {};
  VS_TRY_DECL(auto entry, get_workspace_oauth_tokens(app, workspace_id));
  if (!entry) return {};
  const WorkspaceOAuthTokens& t = *entry;
  // An entry made for an API token alone has an empty access token, which must not count as found.
  if (need_access && !is_blank(t.access_token)) access_token = t.access_token;
  if (need_api && t.api_token && !is_blank(*t.api_token)) api_token = *t.api_token;
  return {};
}

// ---- derived marks ----

vs::Result<std::string> with_token_store_marks(const TokenStore& app, std::string_view workspace_id,
                                               std::string_view config_json) {
  auto parsed = json::parse(config_json);
  // Text that is not a JSON object cannot carry the marks and goes back unchanged, without opening
  // the store.
  if (!parsed || !parsed->is_object()) return std::string(config_json);
  VS_TRY_DECL(auto store, open_store(app));
  bool api_in_store = false;
  bool access_in_store = false;
  // Read leniently: a damaged entry still tells whether a value is there.
  if (auto entry = store->get(workspace_id); entry && entry->is_object()) {
    // An absent token is stored as null, which fails the string test and gives a false mark.
    auto nonblank = [&](const char* key) {
      auto it = entry->find(key);
      return it != entry->end() && it->is_string() && !is_blank(it->get_ref<const std::string&>());
    };
    api_in_store = nonblank("api_token");
    access_in_store = nonblank("access_token");
  }
  (*parsed)[std::string(kApiTokenInStoreKey)] = api_in_store;
  (*parsed)[std::string(kAccessTokenInStoreKey)] = access_in_store;
  return json::dump(*parsed);
}

std::string without_token_store_marks(std::string_view config_json) {
  auto parsed = json::parse(config_json);
  if (!parsed || !parsed->is_object()) return std::string(config_json);
  // The sum evaluates both erasures; a short-circuiting "or" would leave the second mark in place
  // whenever the first was found.
  const bool had = parsed->erase(std::string(kApiTokenInStoreKey)) + parsed->erase(std::string(kAccessTokenInStoreKey)) > 0;
  // Unmarked text is returned as it came, without the changes in layout that a parse and dump
  // could make.
  if (!had) return std::string(config_json);
  return json::dump(*parsed);
}

// ---- legacy migration ----

vs::Status migrate_legacy_oauth_tokens_to_store(const TokenStore& app, const std::string& db_path) {
  VS_TRY_DECL(auto store_result, open_store(app));
  vs::kvstore::Store& store = *store_result;
  // The marker holds back just the OAuth part below. API tokens and Linear keys are looked for on
  // each run, so one that turns up later is still moved.
  const bool oauth_done = store.has(kLegacyMigratedMarker);

  VS_TRY_DECL(auto conn, db::open(db_path));
  // The old text of a rewritten configuration holds the credentials; have SQLite zero it.
  VS_TRY(conn.exec("PRAGMA secure_delete = ON"));

  // The rows are collected first, so the SELECT is finished before the loop updates the same table
  // on this connection.
  std::vector<LegacyRow> rows;
  {
    VS_TRY_DECL(auto stmt, conn.prepare("SELECT id, config_json FROM workspaces WHERE deleted_at IS NULL"));
    VS_TRY(stmt.each([&rows](const vs::sqlite::Statement& s) { rows.push_back({s.text(0), s.opt_text(1)}); }));
  }

  for (LegacyRow& row : rows) {
    if (!row.config_json || row.config_json->empty()) {
      vs::log::linef("[vorn-sorvel] token migration: workspace {} has no config_json; skipped", row.id);
      continue;
    }
    auto parsed = json::parse(*row.config_json);
    vs::crypto::cleanse(row.config_json->data(), row.config_json->size());
    // Only the id is logged: the parser's message could quote a credential.
    if (!parsed || !parsed->is_object()) {
      vs::log::linef("[vorn-sorvel] token migration: workspace {} config_json is not a JSON object; skipped", row.id);
      continue;
    }
    Value& config = *parsed;

    bool oauth_moved = false;
    // Set on each path that changes the store and read again when the configuration is blanked.
    std::optional<WorkspaceOAuthTokens> moved;  // the entry as stored for this workspace
    if (!oauth_done) {
      auto access = first_string(config, {"access_token", "accessToken"});
      if (access && !is_blank(*access)) {
        WorkspaceOAuthTokens entry;
        entry.access_token = vs::text::trimmed(*access);
        if (auto refresh = first_string(config, {"refresh_token", "refreshToken"}); refresh && !is_blank(*refresh)) {
          entry.refresh_token = vs::text::trimmed(*refresh);
        }
        entry.instance_url = trimmed_domain(config);
        VS_TRY_DECL(auto existing, get_workspace_oauth_tokens(app, row.id));
        // The set below replaces the whole entry, so an API token already in the store has to be
        // carried over.
        if (existing) entry.api_token = existing->api_token;
        store.set(row.id, to_json(entry));
        moved = entry;
        oauth_moved = true;
      }
    }

    const ApiCredential jira = legacy_jira_api_token(config);
    const ApiCredential linear_found = legacy_linear_key(config);
    for (const auto& [found, what] : {std::pair{&jira, "Jira API token"}, std::pair{&linear_found, "Linear key"}}) {
      if (!found->ambiguous) continue;
      vs::log::linef(
          "[vorn-sorvel] token migration: workspace {} gives its {} under two names with different values; both "
          "stay in its config_json until one is removed",
          row.id, what);
    }
    const std::optional<std::string>& jira_api_token = jira.value;
    const std::optional<std::string>& linear_key = linear_found.value;
    if (jira_api_token || linear_key) {
      // Starts from the entry the OAuth step may just have set, so its refresh token and instance
      // URL survive.
      VS_TRY_DECL(auto existing, get_workspace_oauth_tokens(app, row.id));
      WorkspaceOAuthTokens entry =
          existing.value_or(WorkspaceOAuthTokens{"", std::nullopt, trimmed_domain(config), std::nullopt});
      if (jira_api_token) entry.api_token = vs::text::trimmed(*jira_api_token);
      // The Linear key shares the access token slot and wins over an OAuth token moved above. With
      // "A" under access_token and "L" as the Linear key, the store ends with "L", and "A" stays
      // in the configuration because it no longer matches the entry.
      if (linear_key) entry.access_token = vs::text::trimmed(*linear_key);
      store.set(row.id, to_json(entry));
      moved = entry;
    }

    if (!oauth_moved && !jira_api_token && !linear_key) continue;
    // On disk in the store before the configuration loses it.
    VS_TRY(store.save());
    // Holds a value here: each of the three conditions that pass the test above comes with an
    // assignment to moved.
    const WorkspaceOAuthTokens& entry = *moved;

    bool kept = false;
    if (oauth_moved) {
      // Only names the object holds: adding the other name of a key would make the
      // configuration unreadable (one key under both names is refused).
      for (const char* name : {"access_token", "refresh_token", "accessToken", "refreshToken"}) {
        // blank_stored_strings passes over non-strings, so a null or a number under these names is
        // turned into an empty string first.
        if (auto it = config.find(name); it != config.end() && !it->is_string()) *it = "";
      }
      // The compound assignment runs the call whatever kept already is, so an earlier leftover
      // does not stop later names from being blanked.
      kept |= blank_stored_strings(config, {"access_token", "accessToken"}, entry.access_token);
      kept |= blank_stored_strings(config, {"refresh_token", "refreshToken"}, entry.refresh_token);
    }
    if (jira_api_token) kept |= blank_stored_strings(config, {"api_token", "apiToken"}, entry.api_token);
    if (linear_key) {
      kept |= blank_stored_strings(config, {"linear_access_token", "linearAccessToken"}, entry.access_token);
      // An existing object keeps its other members and gains the flag, and a missing or null
      // "linear" becomes a new object. Any other kind of value is left alone.
      auto linear = config.find("linear");
      if (linear != config.end() && linear->is_object()) {
        kept |= blank_stored_strings(*linear, {"accessToken", "access_token"}, entry.access_token);
        (*linear)["oauthViaStore"] = true;
      } else if (linear == config.end() || linear->is_null()) {
        config["linear"] = Value{{"oauthViaStore", true}};
      }
    }
    if (kept) {
      vs::log::linef(
          "[vorn-sorvel] token migration: workspace {} gives one credential twice with different values; the one "
          "not moved to the token store stays in its config_json",
          row.id);
    }
    // Rows are written one at a time. If this fails, the store already holds the values, and the
    // next run stores the same ones again before it retries the blanking.
    VS_TRY(write_config(conn, row.id, config));
  }

  if (!oauth_done) {
    // Set after the last row, so a run that stopped early repeats the OAuth part. It is also set
    // when there was nothing to move.
    store.set(kLegacyMigratedMarker, true);
    VS_TRY(store.save());
  }
  return {};
}

}  // namespace secure_tokens
