/*
 * Saves a workspace's configuration either by merging it over the stored one or by replacing it
 * with one built from defaults. Both ways first take the secrets out of a copy of the
 * configuration, hand them to the token store, and write the row last. A refusal by the token
 * store therefore leaves the row as it was. Both work on live workspaces only.
 */
#include "desktop/db/workspaces/workspace_settings.hpp"

#include <algorithm>
#include <vector>

#include "desktop/db/workspaces/workspaces.hpp"

namespace db {

namespace json = vs::json;
using vs::sqlite::Kind;

// The base is taken by value because it is edited and then emptied. With no second names involved,
// base {"b":1,"a":2} and update {"b":3} give {"a":2,"b":3}.
json::Value merge_config_objects(json::Value base, const json::Value& update) {
  if (!base.is_object()) base = json::Value::object();
  // Derived marks are for the front end only and are never stored.
  base.erase(std::string(secure_tokens::kApiTokenInStoreKey));
  base.erase(std::string(secure_tokens::kAccessTokenInStoreKey));
  for (auto it = update.begin(); it != update.end(); ++it) {
    // The stored object may hold the same setting under its other name; left in place, the old
    // value would sit beside the new one.
    if (auto other = config_other_name(it.key())) base.erase(std::string(*other));
    base[it.key()] = it.value();
  }
  std::vector<std::string> keys;
  for (auto it = base.begin(); it != base.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  // Inserting in sorted order gives sorted output even if the JSON object keeps insertion order.
  json::Value sorted = json::Value::object();
  for (const std::string& k : keys) sorted[k] = std::move(base[k]);
  return sorted;
}

vs::Status update_settings(const DbState& db, const secure_tokens::TokenStore& tokens, const UpdateSettingsArgs& args) {
  VS_TRY_DECL(auto conn, open(db.path));

  // A copy, because args is const and take_config_secrets changes what it is given.
  JiraConfigJson config = args.config;
  std::optional<std::string> stored;
  {
    // The block ends the SELECT statement before the token store is called and the UPDATE runs.
    VS_TRY_DECL(auto stmt,
                conn.prepare("SELECT config_json FROM workspaces WHERE id = ?1 AND deleted_at IS NULL LIMIT 1"));
    VS_TRY(stmt.bind(1, args.workspace_id));
    VS_TRY_DECL(auto has, stmt.step());
    if (!has) return vs::fail(std::string(kNoRowsMessage));
    if (stmt.column_kind(0) != Kind::Null) stored = stmt.text(0);
  }

  // This must come before jira_config_to_json below, or the secrets would be written into the
  // stored text.
  const ConfigSecrets secrets = take_config_secrets(config);
  VS_TRY(store_config_secrets(tokens, args.workspace_id, secrets, config.domain));

  // A stored text that is not a JSON object gives an empty base: its content is replaced.
  json::Value base = json::Value::object();
  if (stored) {
    if (auto parsed = json::parse(*stored); parsed && parsed->is_object()) base = std::move(*parsed);
  }
  const std::string merged = json::dump(merge_config_objects(std::move(base), jira_config_to_json(config)));

  // The live check is repeated here, so a workspace deleted since the SELECT is not changed.
  VS_TRY(conn.execute(
      "UPDATE workspaces SET name = ?1, config_json = ?2, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
      "WHERE id = ?3 AND deleted_at IS NULL",
      args.name, merged, args.workspace_id));
  return {};
}

vs::Status save_jira_config(const DbState& db, const secure_tokens::TokenStore& tokens, const SaveJiraConfigArgs& args) {
  // Starting from the defaults and not from the stored text means that no earlier setting survives
  // this call.
  JiraConfigJson config = JiraConfigJson::defaults();
  config.domain = args.domain;
  config.email = args.email;
  config.api_token = args.api_token;
  const ConfigSecrets secrets = take_config_secrets(config);
  const std::string config_text = write_jira_config(config);

  VS_TRY_DECL(auto conn, open(db.path));
  // A token stored for an id that has no live row would be an orphan in the store.
  VS_TRY_DECL(auto exists, live_workspace_exists(conn, args.workspace_id));
  if (!exists) return vs::fail(std::string(kWorkspaceNotFound));
  VS_TRY(store_config_secrets(tokens, args.workspace_id, secrets, config.domain));

  VS_TRY(conn.execute(
      "UPDATE workspaces SET config_json = ?1, provider_type = 'jira', updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', "
      "'now') WHERE id = ?2 AND deleted_at IS NULL",
      config_text, args.workspace_id));
  return {};
}

vs::Status dev_inject_jira_config(const DbState& db, const secure_tokens::TokenStore& tokens,
                                  const SaveJiraConfigArgs& args) {
  return save_jira_config(db, tokens, args);
}

}  // namespace db
