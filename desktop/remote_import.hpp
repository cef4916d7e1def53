#pragma once
// One remote issue into the local ticket store on demand: fetched from the workspace's
// tracker and written with the same upsert its pull uses, then read back as the row the
// front end shows.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/auth/oauth.hpp"
#include "desktop/db/core/connection.hpp"
#include "desktop/db/tickets/ticket_rows.hpp"
#include "desktop/db/workspaces/workspaces.hpp"
#include "desktop/sync_context.hpp"
#include "platform/error/error.hpp"
#include "platform/http/client.hpp"

namespace secure_tokens {
class TokenStore;
}

namespace remote_import {

struct ImportOptions {
  vs::http::ClientOptions http;
  std::string jira_gateway_origin;         // empty: the build's
  std::string github_api_origin;           // empty: the build's
  std::string linear_graphql_url;          // empty: the build's
  std::optional<auth::OAuthEndpoints> oauth;  // none: the build's token exchange
  static ImportOptions from_build();
};

struct ImportContext {
  const DbState& db;
  std::shared_ptr<secure_tokens::TokenStore> tokens;  // may be null
  sync_engine::EventSink sink;                         // the command's events (401/429 handling)
  const ImportOptions& options;
};

// Each tracker's import (in its folder): the issue's id as its tickets keep it, or the
// error text of the command.
vs::Result<std::string> jira_import_issue_on_demand(const ImportContext& ctx, const db::WorkspaceRow& workspace,
                                                    std::string_view lookup, vs::http::Client& client);
vs::Result<std::string> github_import_issue_on_demand(const ImportContext& ctx, const db::WorkspaceRow& workspace,
                                                      std::string_view lookup, vs::http::Client& client);
vs::Result<std::string> linear_import_issue_on_demand(const ImportContext& ctx, const db::WorkspaceRow& workspace,
                                                      std::string_view lookup, vs::http::Client& client);

vs::Result<tickets::TicketRow> fetch_remote_issue_into_workspace(const ImportContext& ctx,
                                                                 std::string_view workspace_id,
                                                                 std::string_view lookup);

}  // namespace remote_import
