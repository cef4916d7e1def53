#pragma once
// First-run set-up: each command leaves the user with one usable, active workspace.
#include <optional>
#include <string>
#include <string_view>

#include "desktop/db/core/connection.hpp"
#include "desktop/db/workspaces/workspaces.hpp"
#include "desktop/secure_tokens.hpp"

namespace db {

struct InitializeWorkspaceArgs {
  std::string domain;
  std::string email;
  std::string api_token;
  std::string jql_query;
};

// Jira from a site, an e-mail and an API token. Takes over the oldest live workspace when it
// is a Jira workspace or has no configuration yet; otherwise (a Linear, GitHub or local
// workspace would lose its configuration) creates "My Workspace". The token goes to the
// token store; the stored configuration keeps api_token empty.
vs::Result<WorkspaceRow> initialize_workspace(const DbState& db, const secure_tokens::TokenStore& tokens,
                                              const InitializeWorkspaceArgs& args);

// A new local-only workspace "Local" (slug local, local-1, …; prefix LOC).
vs::Result<WorkspaceRow> initialize_local_workspace(const DbState& db);

// A new Linear workspace from an API key, which goes to the token store.
vs::Result<WorkspaceRow> initialize_linear_workspace(const DbState& db, const secure_tokens::TokenStore& tokens,
                                                     std::string_view access_token,
                                                     const std::optional<std::string>& workspace_name);

// Converts the active (else the oldest) live workspace to local-only, or creates "Local"
// when there is none.
vs::Result<WorkspaceRow> finish_local_only_onboarding(const DbState& db);

// Makes the live workspace local-only (config "{}", prefix VORN when blank) and its live
// tickets local. A missing workspace changes nothing and is no error.
vs::Status promote_workspace_to_local(vs::sqlite::Connection& conn, std::string_view workspace_id);

}  // namespace db
