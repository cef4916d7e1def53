/*
 * Binds the workspace, onboarding, settings and developer command names to handlers over the db
 * functions. A handler fetches its shared state, reads its arguments through the readers in
 * workspace_args or straight from the top level, calls the db function and shapes the reply. Any
 * failing step returns its error, and arguments are read before the db call, so a bad request
 * changes nothing. Workspace rows leave through row_value, which needs the token store even when
 * the db call does not.
 */
#include "desktop/ipc/workspace_commands.hpp"

#include "desktop/db/core/connection.hpp"
#include "desktop/db/workspaces/demo_data.hpp"
#include "desktop/db/workspaces/dev_commands.hpp"
#include "desktop/db/workspaces/flow_settings.hpp"
#include "desktop/db/workspaces/mcp_switch.hpp"
#include "desktop/db/workspaces/onboarding.hpp"
#include "desktop/db/workspaces/settings.hpp"
#include "desktop/db/workspaces/tour.hpp"
#include "desktop/db/workspaces/workspace_settings.hpp"
#include "desktop/db/workspaces/workspaces.hpp"
#include "desktop/ipc/arg_record.hpp"
#include "desktop/ipc/workspace_args.hpp"
#include "desktop/raycast_bridge/token.hpp"
#include "desktop/secure_tokens.hpp"

namespace workspaces {

namespace {

using secure_tokens::TokenStore;
using vs::ipc::Call;
using vs::ipc::RunsOn;
using vs::ipc::Value;

// Fixes the key to "args" and lets the reader decide the result type, so a plain function and a
// capturing lambda both work.
template <class Read>
auto read_args_record(const Call& call, Read read) {
  return vs::ipc::read_record_as(call, "args", read);
}

// Every workspace row sent to the front end has to pass through here: it blanks the secrets in the
// config and adds the marks that say whether the token store holds them.
Value row_value(const TokenStore& tokens, const db::WorkspaceRow& row) {
  return db::workspace_row_for_front_end(tokens, row);
}

}  // namespace

// State is looked up on each call and not captured, so rows can be registered before DbState and
// TokenStore are. A call made too early gets an error that names the missing state.
void register_workspace_commands(vs::ipc::CommandTable& table) {
  // ---- workspaces ----
  table.add("get_active_workspace", RunsOn::db_read, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto tokens, call.state<TokenStore>());
    VS_TRY_DECL(auto row, db::get_active_workspace(*db));
    // Having no active workspace is a normal answer, null, and not a failure.
    if (!row) return Value(nullptr);
    return row_value(*tokens, *row);
  });

  table.add("set_active_workspace", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto args, read_args_record(call, read_set_active_workspace_args));
    // An unknown id is refused by this call with "Workspace not found.", which reaches the caller
    // unchanged.
    VS_TRY(db::set_active_workspace(*db, args));
    return Value(nullptr);
  });

  table.add("get_all_workspaces", RunsOn::db_read, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto tokens, call.state<TokenStore>());
    VS_TRY_DECL(auto rows, db::get_all_workspaces(*db));
    // Starts as an explicit array so that no workspaces gives [] and not null.
    Value list = Value::array();
    for (const db::WorkspaceRow& row : rows) list.push_back(row_value(*tokens, row));
    return list;
  });

  table.add("create_workspace", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto tokens, call.state<TokenStore>());
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto input, read_args_record(call, read_create_workspace_input));
    // Takes the token store as well as the database, because the API token in the input is kept
    // there.
    VS_TRY_DECL(auto row, db::create_workspace(*db, *tokens, input));
    return row_value(*tokens, row);
  });

  // ---- onboarding ----
  table.add("initialize_workspace", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto tokens, call.state<TokenStore>());
    VS_TRY_DECL(auto db, call.state<DbState>());
    // The four texts are assigned by name, since a mix-up between strings would compile. They come
    // from top-level keys, and the first one missing in this order is the one reported.
    db::InitializeWorkspaceArgs args;
    VS_TRY_DECL(args.domain, call.args().text("domain"));
    VS_TRY_DECL(args.email, call.args().text("email"));
    VS_TRY_DECL(args.api_token, call.args().text("apiToken"));
    VS_TRY_DECL(args.jql_query, call.args().text("jqlQuery"));
    VS_TRY_DECL(auto row, db::initialize_workspace(*db, *tokens, args));
    return row_value(*tokens, row);
  });

  table.add("initialize_local_workspace", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    // Used only to build the reply; creating a local workspace stores no token through it.
    VS_TRY_DECL(auto tokens, call.state<TokenStore>());
    VS_TRY_DECL(auto row, db::initialize_local_workspace(*db));
    return row_value(*tokens, row);
  });

  table.add("initialize_linear_workspace", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto tokens, call.state<TokenStore>());
    VS_TRY_DECL(auto db, call.state<DbState>());
    // Checks only that a text was sent. A blank key passes here and is refused by the db function
    // with "Linear API key is required."
    VS_TRY_DECL(auto access_token, call.args().text("accessToken"));
    // May be null or absent; the db function receives an empty optional and settles the name.
    VS_TRY_DECL(auto workspace_name, call.args().opt_text("workspaceName"));
    VS_TRY_DECL(auto row, db::initialize_linear_workspace(*db, *tokens, access_token, workspace_name));
    return row_value(*tokens, row);
  });

  table.add("finish_local_only_onboarding", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto tokens, call.state<TokenStore>());
    // Can return a workspace that already exists: after seeding, it answers with the demo
    // workspace.
    VS_TRY_DECL(auto row, db::finish_local_only_onboarding(*db));
    return row_value(*tokens, row);
  });

  // ---- workspace settings ----
  table.add("update_settings", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto tokens, call.state<TokenStore>());
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto args, read_args_record(call, read_update_settings_args));
    VS_TRY(db::update_settings(*db, *tokens, args));
    // The changed row is not returned, so a caller that needs it has to ask again.
    return Value(nullptr);
  });

  // Both commands do the same work and differ just in the record name that their errors show.
  for (const char* name : {"save_jira_config", "dev_inject_jira_config"}) {
    const std::string_view record =
        std::string_view(name) == "save_jira_config" ? "SaveJiraConfigArgs" : "DevInjectJiraConfigArgs";
    // Captured by value because `record` ends with each pass of the loop while the handler lives
    // on in the table. The view itself stays valid, as it points at a string literal.
    table.add(name, RunsOn::db_write, [record](Call& call) -> vs::Result<Value> {
      VS_TRY_DECL(auto tokens, call.state<TokenStore>());
      VS_TRY_DECL(auto db, call.state<DbState>());
      // A wrapper, because the reader takes a second argument and read_args_record calls it with
      // the value alone.
      VS_TRY_DECL(auto args, read_args_record(call, [record](const Value& v) {
                   return read_save_jira_config_args(v, record);
                 }));
      VS_TRY(db::save_jira_config(*db, *tokens, args));
      return Value(nullptr);
    });
  }

  // ---- settings row, flow settings, tour, MCP switch ----
  table.add("get_app_settings", RunsOn::db_read, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto row, db::get_app_settings(*db));
    return db::app_settings_row_to_json(row);
  });

  table.add("get_workspace_flow_settings", RunsOn::db_read, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto args, read_args_record(call, read_get_workspace_flow_settings_args));
    // Fails for an unknown workspace and does not answer with defaults.
    VS_TRY_DECL(auto row, db::get_workspace_flow_settings(*db, args));
    return db::flow_settings_to_json(row);
  });

  table.add("update_workspace_flow_settings", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto args, read_args_record(call, read_update_workspace_flow_settings_args));
    VS_TRY(db::update_workspace_flow_settings(*db, args));
    return Value(nullptr);
  });

  table.add("get_tutorial_state", RunsOn::db_read, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto state, db::get_tutorial_state(*db));
    return db::tutorial_state_to_json(state);
  });

  table.add("set_tutorial_state", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto args, read_args_record(call, read_set_tutorial_state_args));
    VS_TRY(db::set_tutorial_state(*db, args));
    return Value(nullptr);
  });

  table.add("get_mcp_server_status", RunsOn::db_read, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    // The server's path is worked out from where this process's own executable lies, so it differs
    // between installations.
    VS_TRY_DECL(auto status, db::get_mcp_server_status(*db, db::ExecutableLocation::of_this_process()));
    return db::mcp_server_status_to_json(status);
  });

  table.add("set_mcp_server_enabled", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    // A top-level key that must be a real boolean; the text "yes" is rejected.
    VS_TRY_DECL(bool enabled, call.args().boolean("enabled"));
    VS_TRY(db::set_mcp_server_enabled(*db, enabled));
    return Value(nullptr);
  });

  // ---- demo and developer data ----
  table.add("seed_dummy_data", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    // The notes step is provided by the notes subsystem once it registers its seeder.
    auto notes = call.app().state<db::DemoNotesSeederState>();
    // Without a registered seeder an empty one is passed, so the command does not depend on the
    // notes subsystem having started.
    VS_TRY_DECL(auto result, db::seed_dummy_data(*db, notes ? notes->seed : db::DemoNotesSeeder{}));
    // Replies with the bare id text, not a row.
    return Value(result.workspace_id);
  });

  table.add("dev_nuke_database", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto tokens, call.state<TokenStore>());
    // The real entry unless a test names its own.
    auto hash = call.app().state<raycast_bridge::token::HashEntry>();
    // Copied out of the shared state, so the callback below works on a value that nothing else can
    // change meanwhile.
    const raycast_bridge::token::HashEntry entry = hash ? *hash : raycast_bridge::token::HashEntry{};
    // The hash removal is passed in as a callback, which keeps the db function free of the keyring
    // and lets it report a failed removal as its own error. The lambda borrows `entry` and must
    // not be kept beyond this call.
    VS_TRY(db::dev_nuke_database(*db, *tokens, [&] { return raycast_bridge::token::delete_token_hash(entry); }));
    return Value(nullptr);
  });

  table.add("dev_update_ticket_target", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto args, read_args_record(call, read_dev_update_ticket_target_args));
    // Gives the ticket with the old key the new one, within the named workspace.
    VS_TRY(db::dev_update_ticket_target(*db, args));
    return Value(nullptr);
  });
}

}  // namespace workspaces
