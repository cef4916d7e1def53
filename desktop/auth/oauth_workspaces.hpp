#pragma once
// Workspaces made from OAuth logins: a Jira login binds or creates a Jira workspace on the
// first Jira site its token reaches; Linear and GitHub logins create or refresh workspaces
// of those providers. Tokens go only to the workspace's entry of the encrypted token
// store (under its entry lock); config_json keeps its token slots empty.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/auth/jira_site.hpp"
#include "desktop/db/core/connection.hpp"
#include "desktop/db/workspaces/workspaces.hpp"
#include "desktop/secure_tokens.hpp"
#include "platform/error/error.hpp"

namespace auth {

// Host names kept as instance_url of Linear and GitHub entries.
inline constexpr std::string_view kLinearInstanceUrl = "linear.app";
inline constexpr std::string_view kGithubInstanceUrl = "github.com";

// What the Jira commands need beyond the database and the store.
struct JiraOAuthContext {
  std::function<vs::Result<jira_site::JiraSite>(std::string_view access_token)> lookup_site;
  std::string client_id;  // the build's Atlassian OAuth client id, written to config_json

  // The build's gateway, client options and client id.
  static JiraOAuthContext from_build();
};

struct JiraOAuthTokensArgs {
  std::string access_token;
  std::optional<std::string> refresh_token;
};

vs::Result<db::WorkspaceRow> initialize_workspace_oauth(const DbState& db, const secure_tokens::TokenStore& tokens,
                                                        const JiraOAuthContext& jira, const JiraOAuthTokensArgs& args);
vs::Result<db::WorkspaceRow> create_workspace_oauth_connection(const DbState& db,
                                                               const secure_tokens::TokenStore& tokens,
                                                               const JiraOAuthContext& jira,
                                                               const JiraOAuthTokensArgs& args);
vs::Result<db::WorkspaceRow> refresh_workspace_oauth_connection(const DbState& db,
                                                                const secure_tokens::TokenStore& tokens,
                                                                const JiraOAuthContext& jira,
                                                                const std::string& workspace_id,
                                                                const JiraOAuthTokensArgs& args);

struct ProviderWorkspaceArgs {
  std::string access_token{};
  std::optional<std::string> refresh_token{};
  std::optional<std::string> workspace_name{};
  std::string owner{};  // GitHub only
  std::string repo{};   // GitHub only
};

vs::Result<db::WorkspaceRow> create_linear_workspace_from_oauth_tokens(const DbState& db,
                                                                       const secure_tokens::TokenStore& tokens,
                                                                       const ProviderWorkspaceArgs& args);
vs::Result<db::WorkspaceRow> create_github_workspace_from_oauth_tokens(const DbState& db,
                                                                       const secure_tokens::TokenStore& tokens,
                                                                       const ProviderWorkspaceArgs& args);
vs::Result<db::WorkspaceRow> refresh_workspace_linear_oauth_connection(const DbState& db,
                                                                       const secure_tokens::TokenStore& tokens,
                                                                       const std::string& workspace_id,
                                                                       const ProviderWorkspaceArgs& args);
vs::Result<db::WorkspaceRow> refresh_workspace_github_oauth_connection(const DbState& db,
                                                                       const secure_tokens::TokenStore& tokens,
                                                                       const std::string& workspace_id,
                                                                       const ProviderWorkspaceArgs& args);

}  // namespace auth
