/*
 * Connects the front end's login and workspace commands to the OAuth code. A start command
 * launches a provider's flow and answers with a flow id; the workspace commands later take the
 * tokens as arguments, create or refresh a workspace with them and answer with its row. Those rows
 * pass through workspace_row_for_front_end together with the token store instead of being
 * converted directly. Arguments are read from the top level of the payload, and the first failing
 * step ends the handler.
 */
#include "desktop/ipc/oauth_commands.hpp"

#include "desktop/auth/oauth.hpp"
#include "desktop/auth/oauth_workspaces.hpp"
#include "desktop/db/core/connection.hpp"
#include "desktop/db/workspaces/workspaces.hpp"
#include "desktop/secure_tokens.hpp"

namespace auth {

namespace {

using secure_tokens::TokenStore;
using vs::ipc::Call;
using vs::ipc::RunsOn;
using vs::ipc::Value;

using StartFlow = vs::Result<std::string> (*)(OAuthState&, std::string_view, const UrlOpener&,
                                               const OAuthEndpoints&);

// Registers one login start. The providers differ only in the function pointer, which the handler
// copies, so the three share one way of reading state and arguments.
void add_start(vs::ipc::CommandTable& table, const char* name, StartFlow start) {
  table.add(name, RunsOn::main_thread, [start](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto state, call.state<OAuthState>());
    VS_TRY_DECL(auto client_id, call.args().text("clientId"));
    // The opener and endpoints are obtained anew for each call. The result is the id of the
    // started flow; no token is returned from here.
    VS_TRY_DECL(auto flow_id, start(*state, client_id, url_opener(), OAuthEndpoints::from_build()));
    return Value(flow_id);
  });
}

// accessToken before refreshToken: a call missing both is refused for the first.
template <class Args>
vs::Status read_token_pair(const Call& call, Args& args) {
  // Works for any struct with these two members, which is how the Jira and provider argument types
  // share it. The values are written straight into the caller's struct, so after a failure that
  // struct may be half filled and should be dropped.
  VS_TRY_DECL(args.access_token, call.args().text("accessToken"));
  VS_TRY_DECL(args.refresh_token, call.args().opt_text("refreshToken"));
  return {};
}

// Covers the Jira commands, which need just the token pair. The Linear and GitHub ones fill a
// ProviderWorkspaceArgs, which has further fields to read.
vs::Result<JiraOAuthTokensArgs> jira_token_args(const Call& call) {
  JiraOAuthTokensArgs args;
  VS_TRY(read_token_pair(call, args));
  return args;
}

}  // namespace

void register_oauth_commands(vs::ipc::CommandTable& table) {
  // The start functions must match the StartFlow signature exactly, since they are passed as plain
  // function pointers.
  add_start(table, "start_oauth_flow", &start_oauth_flow);
  add_start(table, "start_linear_oauth_flow", &start_linear_oauth_flow);
  add_start(table, "start_github_oauth_flow", &start_github_oauth_flow);

  table.add("initialize_workspace_oauth", RunsOn::async, [](Call& call) -> vs::Result<Value> {
    // Database and token store are both fetched before the arguments, so a failure to get either
    // one is reported first.
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto tokens, call.state<TokenStore>());
    VS_TRY_DECL(auto args, jira_token_args(call));
    VS_TRY_DECL(auto row, initialize_workspace_oauth(*db, *tokens, JiraOAuthContext::from_build(), args));
    return db::workspace_row_for_front_end(*tokens, row);
  });

  table.add("create_workspace_oauth_connection", RunsOn::async, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto tokens, call.state<TokenStore>());
    VS_TRY_DECL(auto args, jira_token_args(call));
    // Takes the same inputs as initialize_workspace_oauth and differs in the function called, so a
    // change to how one reads its arguments probably belongs in both.
    VS_TRY_DECL(auto row, create_workspace_oauth_connection(*db, *tokens, JiraOAuthContext::from_build(), args));
    return db::workspace_row_for_front_end(*tokens, row);
  });

  table.add("refresh_workspace_oauth_connection", RunsOn::async, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto tokens, call.state<TokenStore>());
    // Read ahead of the tokens, so a call lacking both the workspace id and the access token is
    // refused for the id. The two other refresh commands keep this order.
    VS_TRY_DECL(auto workspace_id, call.args().text("workspaceId"));
    VS_TRY_DECL(auto args, jira_token_args(call));
    VS_TRY_DECL(auto row,
               refresh_workspace_oauth_connection(*db, *tokens, JiraOAuthContext::from_build(), workspace_id, args));
    return db::workspace_row_for_front_end(*tokens, row);
  });

  table.add("create_linear_workspace_from_oauth_tokens", RunsOn::async, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto tokens, call.state<TokenStore>());
    ProviderWorkspaceArgs args;
    VS_TRY(read_token_pair(call, args));
    // Optional, and read after the tokens, so token errors come first.
    VS_TRY_DECL(args.workspace_name, call.args().opt_text("workspaceName"));
    VS_TRY_DECL(auto row, create_linear_workspace_from_oauth_tokens(*db, *tokens, args));
    return db::workspace_row_for_front_end(*tokens, row);
  });

  table.add("refresh_workspace_linear_oauth_connection", RunsOn::async, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto tokens, call.state<TokenStore>());
    VS_TRY_DECL(auto workspace_id, call.args().text("workspaceId"));
    // Just the token pair is filled in; the name, owner and repo members keep their defaults, as
    // the workspace is named by its id.
    ProviderWorkspaceArgs args;
    VS_TRY(read_token_pair(call, args));
    VS_TRY_DECL(auto row, refresh_workspace_linear_oauth_connection(*db, *tokens, workspace_id, args));
    return db::workspace_row_for_front_end(*tokens, row);
  });

  table.add("create_github_workspace_from_oauth_tokens", RunsOn::async, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto tokens, call.state<TokenStore>());
    ProviderWorkspaceArgs args;
    VS_TRY(read_token_pair(call, args));
    VS_TRY_DECL(args.workspace_name, call.args().opt_text("workspaceName"));
    // Owner and repo are required for GitHub, unlike the workspace name. With both left out, the
    // error is about owner.
    VS_TRY_DECL(args.owner, call.args().text("owner"));
    VS_TRY_DECL(args.repo, call.args().text("repo"));
    VS_TRY_DECL(auto row, create_github_workspace_from_oauth_tokens(*db, *tokens, args));
    return db::workspace_row_for_front_end(*tokens, row);
  });

  table.add("refresh_workspace_github_oauth_connection", RunsOn::async, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto tokens, call.state<TokenStore>());
    VS_TRY_DECL(auto workspace_id, call.args().text("workspaceId"));
    ProviderWorkspaceArgs args;
    VS_TRY(read_token_pair(call, args));
    // Owner and repo are not read for a refresh; the workspace id is what identifies the target.
    VS_TRY_DECL(auto row, refresh_workspace_github_oauth_connection(*db, *tokens, workspace_id, args));
    return db::workspace_row_for_front_end(*tokens, row);
  });
}

}  // namespace auth
