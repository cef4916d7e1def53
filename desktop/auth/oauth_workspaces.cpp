/*
 * Turns the tokens of a finished login into a workspace row plus an entry in the token store, the
 * two linked by the workspace id. The Jira functions trim the access token, ask lookup_site which
 * site it reaches, then write that site's domain and cloud id into config_json. Linear and GitHub
 * need no lookup and share one create and one refresh routine, selected by a Twin value. Database
 * and store are written in separate steps, so the order of writes inside each function matters.
 * Success always ends with the row read back from the database.
 */
#include "desktop/auth/oauth_workspaces.hpp"

#include "desktop/db/workspaces/jira_config.hpp"
#include "desktop/db/workspaces/provider_type.hpp"
#include "desktop/endpoints.hpp"
#include "platform/ids/cuid2.hpp"
#include "platform/text/text.hpp"

#ifndef VS_ATLASSIAN_OAUTH_CLIENT_ID
#error "VS_ATLASSIAN_OAUTH_CLIENT_ID comes from desktop/oauth.cmake"
#endif

namespace auth {

using db::JiraConfigJson;
using db::WorkspaceRow;
using secure_tokens::TokenStore;
using secure_tokens::WorkspaceOAuthTokens;
using secure_tokens::WorkspaceEntryLock;
using vs::sqlite::Connection;

namespace {

// An SQL expression spliced into the statement text. Bound as a parameter it would be stored as
// these literal characters instead of being evaluated. SQLite gives 'now' one value within a
// statement step, so created_at and updated_at of a new row are equal.
constexpr const char* kNow = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";

// A Jira refresh token is kept as received when it has content.
std::optional<std::string> jira_refresh_token(const std::optional<std::string>& given) {
  // A blank token counts as absent, so "  " is stored as none, while " r1 " passes through with
  // its spaces.
  if (!given || vs::text::is_blank(*given)) return std::nullopt;
  return *given;
}

// Linear and GitHub keep it trimmed.
std::optional<std::string> trimmed_refresh_token(const std::optional<std::string>& given) {
  if (!given || vs::text::is_blank(*given)) return std::nullopt;
  // Here " r1 " becomes "r1", unlike in jira_refresh_token.
  return vs::text::trimmed(*given);
}

// Starts from the defaults, so nothing of a reused workspace's earlier configuration carries over.
// refresh_workspace_oauth_connection edits the stored configuration instead and does not use this.
JiraConfigJson jira_site_config(const jira_site::JiraSite& site, const std::string& client_id) {
  JiraConfigJson config = JiraConfigJson::defaults();
  config.domain = site.domain;
  config.jira_cloud_id = site.cloud_id;
  config.client_id = client_id;
  config.email = "";
  config.api_token = "";
  return config;
}

// Stored text that is empty or only white space reads as the default configuration.
vs::Result<JiraConfigJson> parse_stored_config(const std::string& text) {
  // Without this case a blank config_json would go to the JSON parser. Text with content that does
  // not parse is still an error for the caller.
  if (vs::text::is_blank(text)) return JiraConfigJson::defaults();
  return db::parse_jira_config(text);
}

// Holds the entry lock for one store write and releases it on return, before the caller goes on to
// SQL. A caller that must read the old entry first needs its own lock around both steps, as in
// refresh_workspace_oauth_connection.
vs::Status write_entry(const TokenStore& tokens, const std::string& id, const WorkspaceOAuthTokens& entry) {
  WorkspaceEntryLock lock(id);
  return secure_tokens::set_workspace_oauth_tokens(tokens, id, entry);
}

// Reuses the oldest live workspace only when binding it to Jira loses no other provider's
// configuration.
bool reusable_for_jira(const WorkspaceRow& row) {
  auto kind = db::ProviderType::from_str(row.provider_type);
  // A row without configuration has nothing to lose, so it is reusable whatever its provider_type.
  // With configuration it must be a Jira row: a 'linear' row with NULL config_json is reused, one
  // with a configuration is not. An unrecognized provider_type leaves kind empty and counts as not
  // Jira.
  return !row.config_json || (kind && *kind == db::ProviderType::Jira);
}

}  // namespace

// lookup_site is a replaceable function, so callers can pass a context that reaches another
// gateway. This one binds the lookup that takes the token alone.
JiraOAuthContext JiraOAuthContext::from_build() {
  JiraOAuthContext context;
  context.lookup_site = [](std::string_view token) { return jira_site::oauth_first_accessible_jira_site(token); };
  context.client_id = vs::text::trimmed(VS_ATLASSIAN_OAUTH_CLIENT_ID);
  return context;
}

// Binds the login to the oldest live workspace if that is reusable, otherwise to a new row, and
// makes the result active. The token check and the site lookup come before the database is opened,
// so a blank token or a failed lookup changes neither database nor store.
vs::Result<WorkspaceRow> initialize_workspace_oauth(const DbState& db, const TokenStore& tokens,
                                                    const JiraOAuthContext& jira, const JiraOAuthTokensArgs& args) {
  const std::string access = vs::text::trimmed(args.access_token);
  if (access.empty()) return vs::fail("accessToken is required");
  const auto refresh = jira_refresh_token(args.refresh_token);
  VS_TRY_DECL(auto site, jira.lookup_site(access));

  VS_TRY_DECL(auto conn, db::open(db.path));
  VS_TRY_DECL(auto oldest, db::read_oldest_live_workspace(conn));
  std::string id;
  if (oldest && reusable_for_jira(*oldest)) {
    // A reused workspace keeps its id, name and slug; the UPDATE below replaces its configuration,
    // provider type and updated_at.
    id = (oldest)->id;
  } else {
    // "default" may be held by a live workspace of another kind.
    VS_TRY_DECL(auto slug, db::unique_workspace_slug(conn, "default"));
    id = vs::ids::cuid2();
    // config_json starts as NULL because the UPDATE below fills it for new and reused rows alike.
    // If a step in between fails, the row left behind still passes reusable_for_jira.
    VS_TRY(conn.execute(
        std::string("INSERT INTO workspaces (id, name, slug, provider_type, config_json, created_at, updated_at, "
                    "deleted_at) VALUES (?1, 'My Workspace', ?2, 'jira', NULL, ") +
            kNow + ", " + kNow + ", NULL)",
        id, slug));
  }

  // The tokens are stored before the configuration is written. When the store fails, the function
  // returns here and a reused row still has its old config_json and provider_type.
  VS_TRY(write_entry(tokens, id, WorkspaceOAuthTokens{access, refresh, site.domain, std::nullopt}));
  const std::string config_text = db::write_jira_config(jira_site_config(site, jira.client_id));
  // provider_type is set again because a reused row with NULL configuration may have carried
  // another kind.
  VS_TRY(conn.execute(std::string("UPDATE workspaces SET config_json = ?1, provider_type = 'jira', updated_at = ") +
                          kNow + " WHERE id = ?2",
                      config_text, id));
  VS_TRY(db::persist_active_workspace_id(conn, id));
  return db::read_back_workspace(conn, id);
}

// Always adds a workspace, even when a Jira one exists, and leaves the active workspace as it was.
// As in initialize_workspace_oauth, the lookup precedes all writes.
vs::Result<WorkspaceRow> create_workspace_oauth_connection(const DbState& db, const TokenStore& tokens,
                                                           const JiraOAuthContext& jira,
                                                           const JiraOAuthTokensArgs& args) {
  const std::string access = vs::text::trimmed(args.access_token);
  if (access.empty()) return vs::fail("accessToken is required");
  const auto refresh = jira_refresh_token(args.refresh_token);
  VS_TRY_DECL(auto site, jira.lookup_site(access));

  VS_TRY_DECL(auto conn, db::open(db.path));
  const std::string id = vs::ids::cuid2();
  const std::string config_text = db::write_jira_config(jira_site_config(site, jira.client_id));
  // The configuration is complete before the insert, so no UPDATE follows. The slug is built from
  // the fresh id, which makes it distinct without asking unique_workspace_slug, although these
  // rows all start with the same name.
  VS_TRY(conn.execute(
      std::string("INSERT INTO workspaces (id, name, slug, provider_type, config_json, created_at, updated_at, "
                  "deleted_at) VALUES (?1, 'New Jira Connection', ?2, 'jira', ?3, ") +
          kNow + ", " + kNow + ", NULL)",
      id, "oauth-" + id, config_text));
  VS_TRY(write_entry(tokens, id, WorkspaceOAuthTokens{access, refresh, site.domain, std::nullopt}));
  return db::read_back_workspace(conn, id);
}

// Gives an existing Jira workspace new tokens and points it at the site they reach. The row's
// existence, its kind and its stored configuration are checked before the network lookup, so an
// unsuitable workspace fails without a request.
vs::Result<WorkspaceRow> refresh_workspace_oauth_connection(const DbState& db, const TokenStore& tokens,
                                                            const JiraOAuthContext& jira,
                                                            const std::string& workspace_id,
                                                            const JiraOAuthTokensArgs& args) {
  const std::string access = vs::text::trimmed(args.access_token);
  if (access.empty()) return vs::fail("accessToken is required");
  const auto refresh = jira_refresh_token(args.refresh_token);

  VS_TRY_DECL(auto conn, db::open(db.path));
  auto stored = db::read_live_workspace_config(conn, workspace_id);
  if (!stored) return vs::fail("Workspace not found or deleted.");
  // Turning a Linear, GitHub or local workspace into a Jira one would stop its tickets
  // from syncing with their own tracker.
  auto kind_text = db::workspace_provider_type(conn, workspace_id);
  if (!kind_text) return vs::fail("Workspace not found or deleted.");
  auto kind = db::ProviderType::from_str(*kind_text);
  // An unrecognized kind is refused too, and kind must be tested before it is dereferenced.
  if (!kind || *kind != db::ProviderType::Jira) return vs::fail("Workspace is not a Jira workspace.");
  VS_TRY_DECL(auto config, parse_stored_config(*stored));

  VS_TRY_DECL(auto site, jira.lookup_site(access));
  // Overwrites what depends on the login. Other settings in the stored configuration, such as
  // email, survive the refresh.
  config.domain = site.domain;
  config.jira_cloud_id = site.cloud_id;
  config.client_id = jira.client_id;

  {
    // The lock spans the read and the write, so no other holder of this entry's lock can change it
    // between them. The enclosing block releases it before the SQL below.
    WorkspaceEntryLock lock(workspace_id);
    VS_TRY_DECL(auto previous, secure_tokens::get_workspace_oauth_tokens(tokens, workspace_id));
    // An API token kept in the entry is carried into the new one; building the entry from the
    // login alone would drop it.
    std::optional<std::string> api_token = previous ? (previous)->api_token : std::nullopt;
    VS_TRY(secure_tokens::set_workspace_oauth_tokens(tokens, workspace_id,
                                                     WorkspaceOAuthTokens{access, refresh, site.domain, api_token}));
  }

  // The stored configuration may have text in these slots. They are emptied before writing so that
  // config_json holds no token.
  config.access_token = "";
  config.refresh_token = "";
  const std::string config_text = db::write_jira_config(config);
  // The lookup takes time, and the workspace may be deleted meanwhile. The deleted_at condition
  // then matches no row, so a deleted workspace is not modified.
  VS_TRY(conn.execute(std::string("UPDATE workspaces SET config_json = ?1, provider_type = 'jira', updated_at = ") +
                          kNow + " WHERE id = ?2 AND deleted_at IS NULL",
                      config_text, workspace_id));
  return db::read_back_workspace(conn, workspace_id);
}

namespace {

// Selects the provider in the two shared routines below, which reduce it to the flag "linear".
enum class Twin { Linear, Github };

// Adds a Linear or GitHub workspace and makes it active. All input checks come before the insert,
// so a refused call leaves no row.
vs::Result<WorkspaceRow> create_provider_workspace(const DbState& db, const TokenStore& tokens, Twin twin,
                                                   const ProviderWorkspaceArgs& args) {
  const bool linear = twin == Twin::Linear;
  VS_TRY_DECL(auto conn, db::open(db.path));
  const std::string access = vs::text::trimmed(args.access_token);
  if (access.empty()) return vs::fail(linear ? "Linear access token is required." : "GitHub access token is required.");
  const std::string owner = vs::text::trimmed(args.owner);
  const std::string repo = vs::text::trimmed(args.repo);
  // Linear calls skip this check, and their owner and repo go unused.
  if (!linear && (owner.empty() || repo.empty())) return vs::fail("GitHub owner and repository name are required.");
  const std::string id = vs::ids::cuid2();
  std::string name = args.workspace_name ? vs::text::trimmed(*args.workspace_name) : std::string();
  // A blank name counts as none given: for GitHub with owner "acme" and repo "app", "  " becomes
  // "GitHub acme/app".
  if (name.empty()) name = linear ? std::string("Linear") : "GitHub " + owner + "/" + repo;

  // The token is not put into this configuration; the store entry written below holds it.
  JiraConfigJson config = JiraConfigJson::defaults();
  if (linear) {
    config.linear = db::LinearNestedConfig{"", true};
  } else {
    config.github = db::GithubNestedConfig{true, owner, repo};
  }
  const std::string config_text = db::write_jira_config(config);

  // The slug comes from the final name, so the fallback above must be settled first.
  VS_TRY_DECL(auto slug, db::unique_workspace_slug(conn, name));
  VS_TRY(conn.execute(
      std::string("INSERT INTO workspaces (id, name, slug, provider_type, config_json, created_at, updated_at, "
                  "deleted_at) VALUES (?1, ?2, ?3, ?4, ?5, ") +
          kNow + ", " + kNow + ", NULL)",
      id, name, slug, std::string(linear ? "linear" : "github"), config_text));
  // The entry's instance is the provider's fixed host name, where the Jira functions store the
  // domain they looked up.
  VS_TRY(write_entry(tokens, id,
                     WorkspaceOAuthTokens{access, trimmed_refresh_token(args.refresh_token),
                                          std::string(linear ? kLinearInstanceUrl : kGithubInstanceUrl),
                                          std::nullopt}));
  VS_TRY(db::persist_active_workspace_id(conn, id));
  return db::read_back_workspace(conn, id);
}

// Replaces the tokens of an existing Linear or GitHub workspace. The name, owner and repo in args
// are not read here, and the active workspace stays as it is.
vs::Result<WorkspaceRow> refresh_provider_workspace(const DbState& db, const TokenStore& tokens, Twin twin,
                                                    const std::string& workspace_id,
                                                    const ProviderWorkspaceArgs& args) {
  const bool linear = twin == Twin::Linear;
  const std::string access = vs::text::trimmed(args.access_token);
  if (access.empty()) return vs::fail("accessToken is required");
  VS_TRY_DECL(auto conn, db::open(db.path));
  auto kind = db::workspace_provider_type(conn, workspace_id);
  if (!kind) return vs::fail(std::string(db::kWorkspaceNotFound));
  // Must precede the store write, or a login for one provider would overwrite the tokens of
  // another provider's workspace.
  if (*kind != (linear ? "linear" : "github")) {
    return vs::fail(linear ? "Workspace is not a Linear workspace." : "Workspace is not a GitHub workspace.");
  }
  VS_TRY(write_entry(tokens, workspace_id,
                     WorkspaceOAuthTokens{access, trimmed_refresh_token(args.refresh_token),
                                          std::string(linear ? kLinearInstanceUrl : kGithubInstanceUrl),
                                          std::nullopt}));
  auto stored = db::read_live_workspace_config(conn, workspace_id);
  if (!stored) return vs::fail(std::string(db::kWorkspaceNotFound));
  VS_TRY_DECL(auto config, parse_stored_config(*stored));
  if (linear) {
    // The Linear section is replaced whole, whatever it held.
    config.linear = db::LinearNestedConfig{"", true};
  } else {
    if (!config.github) config.github = db::GithubNestedConfig{};
    // Sets just the flag, so a workspace stored for "acme/app" keeps that owner and repo. An
    // absent section is created first because this line dereferences it.
    config.github->oauth_via_store = true;
  }
  const std::string config_text = db::write_jira_config(config);
  // provider_type is left out because the check above has already established it.
  VS_TRY(conn.execute(std::string("UPDATE workspaces SET config_json = ?1, updated_at = ") + kNow +
                          " WHERE id = ?2 AND deleted_at IS NULL",
                      config_text, workspace_id));
  return db::read_back_workspace(conn, workspace_id);
}

}  // namespace

vs::Result<WorkspaceRow> create_linear_workspace_from_oauth_tokens(const DbState& db, const TokenStore& tokens,
                                                                   const ProviderWorkspaceArgs& args) {
  return create_provider_workspace(db, tokens, Twin::Linear, args);
}
vs::Result<WorkspaceRow> create_github_workspace_from_oauth_tokens(const DbState& db, const TokenStore& tokens,
                                                                   const ProviderWorkspaceArgs& args) {
  return create_provider_workspace(db, tokens, Twin::Github, args);
}
vs::Result<WorkspaceRow> refresh_workspace_linear_oauth_connection(const DbState& db, const TokenStore& tokens,
                                                                   const std::string& workspace_id,
                                                                   const ProviderWorkspaceArgs& args) {
  return refresh_provider_workspace(db, tokens, Twin::Linear, workspace_id, args);
}
vs::Result<WorkspaceRow> refresh_workspace_github_oauth_connection(const DbState& db, const TokenStore& tokens,
                                                                   const std::string& workspace_id,
                                                                   const ProviderWorkspaceArgs& args) {
  return refresh_provider_workspace(db, tokens, Twin::Github, workspace_id, args);
}

}  // namespace auth
