/*
 * Creates or converts a row in the workspaces table, records its id as the active workspace and
 * returns the row read back from the database. The entry points open a connection from the path in
 * DbState and stop at the first step that fails, so the order of steps matters. Credentials go to
 * the token store under the workspace id before the row gets the configuration that relies on
 * them. finish_local_only_onboarding joins the local paths: with no live workspace it calls
 * initialize_local_workspace, otherwise it picks one and runs promote_workspace_to_local on it.
 */
#include "desktop/db/workspaces/onboarding.hpp"

#include "desktop/db/workspaces/provider_type.hpp"
#include "platform/ids/cuid2.hpp"
#include "platform/text/text.hpp"

namespace db {

using vs::sqlite::Connection;

namespace {

// Reusing a workspace of another kind would throw away its provider configuration.
bool reusable_for_jira(const WorkspaceRow& row) {
  // An unknown provider text makes from_str fail, which leaves kind false: such a row is reusable
  // only while its config_json is NULL.
  auto kind = ProviderType::from_str(row.provider_type);
  return !row.config_json || (kind && *kind == ProviderType::Jira);
}

}  // namespace

vs::Result<WorkspaceRow> initialize_workspace(const DbState& db, const secure_tokens::TokenStore& tokens,
                                              const InitializeWorkspaceArgs& args) {
  VS_TRY_DECL(auto conn, open(db.path));
  VS_TRY_DECL(auto oldest, read_oldest_live_workspace(conn));

  std::string target;
  if (oldest && reusable_for_jira(*oldest)) {
    target = oldest->id;
  } else {
    // The slug "default" when free (always so on an empty database), else default-1, …
    VS_TRY_DECL(auto slug, unique_workspace_slug(conn, "default"));
    // The new row starts with a NULL config_json; the update further down fills it, so a new and a
    // reused workspace share one path.
    target = vs::ids::cuid2();
    VS_TRY(conn.execute(
        "INSERT INTO workspaces (id, name, slug, provider_type, config_json, created_at, updated_at, deleted_at) "
        "VALUES (?1, 'My Workspace', ?2, 'jira', NULL, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
        "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), NULL)",
        target, slug));
  }

  JiraConfigJson config = JiraConfigJson::defaults();
  config.domain = args.domain;
  config.email = args.email;
  config.jql_query = args.jql_query;
  const std::string config_text = write_jira_config(config);

  // An empty token skips the store, so whatever is already stored under a reused workspace id
  // stays as it was.
  if (!args.api_token.empty()) {
    ConfigSecrets secrets;
    secrets.api_token = args.api_token;
    VS_TRY(store_config_secrets(tokens, target, secrets, args.domain));
  }

  VS_TRY(conn.execute(
      "UPDATE workspaces SET config_json = ?1, provider_type = 'jira', updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', "
      "'now') WHERE id = ?2",
      config_text, target));
  // Read before the pointer moves: if the row cannot be read back, the previously active workspace
  // stays active.
  VS_TRY_DECL(auto row, read_back_workspace(conn, target));
  VS_TRY(persist_active_workspace_id(conn, target));
  return row;
}

vs::Result<WorkspaceRow> initialize_local_workspace(const DbState& db) {
  VS_TRY_DECL(auto conn, open(db.path));
  const std::string id = vs::ids::cuid2();
  const std::string name = "Local";
  // "Local" is a single word, so its first three letters give the prefix LOC.
  const std::string key_prefix = compute_local_key_prefix(name);
  VS_TRY_DECL(auto slug, unique_workspace_slug(conn, name));
  VS_TRY(conn.execute(
      "INSERT INTO workspaces (id, name, slug, provider_type, key_prefix, config_json, created_at, updated_at, "
      "deleted_at) VALUES (?1, ?2, ?3, 'local', ?4, '{}', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
      "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), NULL)",
      id, name, slug, key_prefix));
  VS_TRY(persist_active_workspace_id(conn, id));
  return read_back_workspace(conn, id);
}

vs::Result<WorkspaceRow> initialize_linear_workspace(const DbState& db, const secure_tokens::TokenStore& tokens,
                                                     std::string_view access_token,
                                                     const std::optional<std::string>& workspace_name) {
  VS_TRY_DECL(auto conn, open(db.path));
  const std::string key = vs::text::trimmed(access_token);
  // Checked after trimming, so a key of white space alone is refused before anything is written.
  if (key.empty()) return vs::fail("Linear API key is required.");
  const std::string id = vs::ids::cuid2();
  std::string name = workspace_name ? vs::text::trimmed(*workspace_name) : std::string();
  // Covers both an absent name and one that trims to nothing.
  if (name.empty()) name = "Linear";

  JiraConfigJson config = JiraConfigJson::defaults();
  config.linear = LinearNestedConfig{"", true};
  const std::string config_text = write_jira_config(config);

  VS_TRY_DECL(auto slug, unique_workspace_slug(conn, name));

  ConfigSecrets secrets;
  secrets.linear_access_token = key;
  // Stored before the insert, so a failing token store leaves no Linear workspace row without its
  // key.
  VS_TRY(store_config_secrets(tokens, id, secrets, ""));

  VS_TRY(conn.execute(
      "INSERT INTO workspaces (id, name, slug, provider_type, config_json, created_at, updated_at, deleted_at) "
      "VALUES (?1, ?2, ?3, 'linear', ?4, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
      "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), NULL)",
      id, name, slug, config_text));
  VS_TRY(persist_active_workspace_id(conn, id));
  return read_back_workspace(conn, id);
}

vs::Result<WorkspaceRow> finish_local_only_onboarding(const DbState& db) {
  VS_TRY_DECL(auto conn, open(db.path));
  // A count that cannot be read is an error: taking it as zero would add a stray "Local"
  // workspace whenever the database is merely busy.
  VS_TRY_DECL(auto count, conn.query_int64("SELECT COUNT(*) FROM workspaces WHERE deleted_at IS NULL"));
  if (count.value_or(0) == 0) return initialize_local_workspace(db);

  std::optional<std::string> target;
  // A pointer that cannot be read counts as no pointer: this step only states a preference, and
  // the oldest live workspace can stand in for it.
  auto pointer = read_active_workspace_pointer(conn);
  if (pointer && *pointer) {
    std::string trimmed = vs::text::trimmed(**pointer);
    if (!trimmed.empty()) {
      auto live = live_workspace_exists(conn, trimmed);
      // An id whose workspace has been deleted is passed over, and so is one whose check fails.
      if (live && *live) target = std::move(trimmed);
    }
  }
  if (!target) {
    VS_TRY_DECL(auto oldest, conn.query_text("SELECT id FROM workspaces WHERE deleted_at IS NULL ORDER BY created_at ASC LIMIT 1"));
    // Another connection can delete the last live workspace after the count was taken, so an empty
    // result is still possible here.
    if (!oldest) return vs::fail(std::string(kNoRowsMessage));
    target = std::move(*oldest);
  }
  VS_TRY(promote_workspace_to_local(conn, *target));
  VS_TRY(persist_active_workspace_id(conn, *target));
  return read_back_workspace(conn, *target);
}

vs::Status promote_workspace_to_local(Connection& conn, std::string_view workspace_id) {
  // A prefix that is already set is kept, so the workspace's numbering goes on under the same key;
  // only NULL or blanks become VORN.
  VS_TRY(conn.execute(
      "UPDATE workspaces SET provider_type = 'local', config_json = '{}', key_prefix = CASE WHEN key_prefix IS NULL "
      "OR trim(key_prefix) = '' THEN 'VORN' ELSE key_prefix END, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
      "WHERE id = ?1 AND deleted_at IS NULL",
      workspace_id));
  // Tickets carry their own provider_type, so changing the workspace row alone would leave them
  // marked with the former provider.
  VS_TRY(conn.execute(
      "UPDATE tickets SET provider_type = 'local', updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
      "WHERE workspace_id = ?1 AND deleted_at IS NULL",
      workspace_id));
  return {};
}

}  // namespace db
