// The workspace rows through the real command table: argument reading, shared state, and
// the JSON the front end receives.
#include "desktop/ipc/workspace_commands.hpp"

#include <gtest/gtest.h>

#include <set>

#include "desktop/db/workspaces/tests/workspaces_fixture.hpp"
#include "desktop/ipc/tests/ipc_fixture.hpp"

namespace {

using vs::ipc::Value;

// value() throws on malformed text, so a typo in a test's own JSON fails that test at once instead
// of looking like a bad reply.
Value parse(std::string_view text) { return vs::json::parse(text).value(); }

// Runs the real handlers on the fixture's database and token store. DbState and TokenStore are the
// two states registered here, so dev_nuke_database called through this fixture would fall back to
// a default HashEntry instead of one that belongs to the test.
class WorkspaceCommandsTest : public db::testing::WorkspaceDbTest {
 protected:
  WorkspaceCommandsTest() {
    workspaces::register_workspace_commands(ipc_.table);
    ipc_.handle.manage(std::make_shared<DbState>(state()));
    ipc_.handle.manage(std::make_shared<secure_tokens::TokenStore>(tokens()));
  }
  // The reply as JSON: {"ok":..., "value"/"error": ...}.
  Value call(std::string name, Value args = Value::object()) { return parse(ipc_.call(std::move(name), std::move(args))); }

  vs::ipc::testing::IpcFixture ipc_;
};

// Checks placement by name, then the size of the table, so a wrongly placed row and an unlisted
// row both fail.
TEST_F(WorkspaceCommandsTest, EveryRowWaitsOffTheMainThread) {
  const char* names[] = {"get_active_workspace", "set_active_workspace", "get_all_workspaces", "create_workspace",
                         "initialize_workspace", "initialize_local_workspace", "initialize_linear_workspace",
                         "finish_local_only_onboarding", "update_settings", "save_jira_config", "dev_inject_jira_config",
                         "get_app_settings", "get_workspace_flow_settings", "update_workspace_flow_settings",
                         "get_tutorial_state", "set_tutorial_state", "get_mcp_server_status", "set_mcp_server_enabled",
                         "seed_dummy_data", "dev_nuke_database", "dev_update_ticket_target"};
  // A name left out of this set is expected to be db_write, so a new read command has to be added
  // both here and to `names`.
  const std::set<std::string> reads{"get_active_workspace", "get_all_workspaces",  "get_app_settings",
                                    "get_workspace_flow_settings", "get_tutorial_state", "get_mcp_server_status"};
  for (const char* name : names) {
    EXPECT_EQ(ipc_.table.placement(name), reads.contains(name) ? vs::ipc::RunsOn::db_read : vs::ipc::RunsOn::db_write)
        << name;
  }
  // The loop sees listed names only. Comparing the totals, 21 on each side, catches a row that was
  // registered but not listed.
  EXPECT_EQ(ipc_.table.names().size(), std::size(names));
  EXPECT_TRUE(ipc_.table.problems().empty());
}

TEST_F(WorkspaceCommandsTest, CreateAndListCarryMarksButNoSecret) {
  // The token goes in under the camelCase key and the mark is sent as false, so the checks below
  // show that the reply's mark is worked out from the store and not echoed from the input.
  Value created = call("create_workspace", parse(R"({"args":{"name":" Acme ","providerType":null,
      "config":{"domain":"acme.atlassian.net","email":"e","apiToken":"tok-secret","api_token_in_store":false}}})"));
  ASSERT_EQ(created["ok"], true) << created.dump();
  // The spaces around " Acme " are trimmed before the name is saved.
  EXPECT_EQ(created["value"]["name"], "Acme");
  Value listed = call("get_all_workspaces");
  ASSERT_EQ(listed["value"].size(), 1u);
  // config_json is a string holding JSON, so it needs a second parse after the reply's own.
  const Value config = parse(listed["value"][0]["config_json"].get<std::string>());
  EXPECT_EQ(config["api_token"], "");
  // True although the caller sent false: the token did reach the store, and api_token itself comes
  // back blank.
  EXPECT_EQ(config["api_token_in_store"], true);
  // No access token was supplied, so its mark stays false.
  EXPECT_EQ(config["access_token_in_store"], false);
  // Searching the whole dump catches the token in whatever field it might turn up.
  EXPECT_EQ(listed.dump().find("tok-secret"), std::string::npos);
  // The marks belong to the reply. The saved row must not hold them, or they could disagree with
  // the token store later.
  EXPECT_EQ(text("SELECT config_json FROM workspaces").find("in_store"), std::string::npos);
  // Creating the first workspace also makes it active, with no set_active_workspace call.
  EXPECT_EQ(call("get_active_workspace")["value"]["id"], created["value"]["id"]);
}

// Each case fails while its arguments are being read, before the command body runs.
TEST_F(WorkspaceCommandsTest, ArgumentErrorsNameTheCommandAndTheKeyOrRecord) {
  struct Case {
    std::string name;
    std::string_view args;
    std::string_view error;
  };
  // Readers stop at the first bad field, so the expected text depends on read order: with just
  // workspaceId present, the flow settings reader gets as far as doneConflictMode. accessToken and
  // access_token are two spellings of one field, so sending both is a duplicate even when both are
  // empty.
  const Case cases[] = {
      {"update_settings", R"({"args":{"workspaceId":"w","name":"n"}})",
       "invalid args for command update_settings: missing field `config`"},
      {"update_settings", R"({"args":"x"})",
       "invalid args for command update_settings: invalid type: expected struct UpdateSettingsArgs, found a string"},
      {"create_workspace", R"({"args":{"name":"n","config":{"domain":"d","email":"e","api_token":"","accessToken":"","access_token":""}}})",
       "invalid args for command create_workspace: duplicate field `access_token`"},
      {"update_workspace_flow_settings", R"({"args":{"workspaceId":"w"}})",
       "invalid args for command update_workspace_flow_settings: missing field `doneConflictMode`"},
      {"dev_inject_jira_config", R"({"args":[]})",
       "invalid args for command dev_inject_jira_config: invalid type: expected struct DevInjectJiraConfigArgs, found an array"},
      {"set_tutorial_state", R"({"args":{"state":{"version":-1,"status":"x"}}})",
       "invalid args for command set_tutorial_state: field `version`: number out of range for an unsigned integer"},
      {"set_active_workspace", R"({})", "invalid args for command set_active_workspace: missing field `args`"},
  };
  for (const Case& c : cases) {
    Value reply = call(c.name, parse(c.args));
    EXPECT_EQ(reply["ok"], false) << c.name;
    EXPECT_EQ(reply["error"], c.error) << c.name;
  }
  // Only the prefix is compared here; the wording after it is left open.
  Value bad_flag = call("set_mcp_server_enabled", parse(R"({"enabled":"yes"})"));
  EXPECT_TRUE(bad_flag["error"].get<std::string>().starts_with("invalid args for command set_mcp_server_enabled: "));
  // This command takes its fields at the top level, not under `args`. Domain and email pass, then
  // apiToken is the first one missing.
  Value no_token = call("initialize_workspace", parse(R"({"domain":"d","email":"e","jqlQuery":"q"})"));
  EXPECT_EQ(no_token["error"], "invalid args for command initialize_workspace: missing field `apiToken`");
  // None of the rejected calls may have left a workspace behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces"), 0);
}

// Here the arguments are well formed and the store function refuses them, so the message carries
// no "invalid args" prefix.
TEST_F(WorkspaceCommandsTest, BodyErrorsAreTheRejectionVerbatim) {
  EXPECT_EQ(call("set_active_workspace", parse(R"({"args":{"workspaceId":"nope"}})"))["error"], "Workspace not found.");
  // Two spaces are valid text for the argument reader; the command body is what treats them as no
  // key.
  EXPECT_EQ(call("initialize_linear_workspace", parse(R"({"accessToken":"  ","workspaceName":null})"))["error"],
            "Linear API key is required.");
  EXPECT_EQ(call("get_workspace_flow_settings", parse(R"({"args":{"workspaceId":"nope"}})"))["error"],
            "Workspace not found.");
}

// The steps share one database and depend on their order: defaults are read first, then each write
// is read back.
TEST_F(WorkspaceCommandsTest, SettingsTourSwitchAndDemoAnswerTheirShapes) {
  // These are the values of an untouched database, so this must run before the MCP switch is
  // turned on below.
  EXPECT_EQ(call("get_app_settings")["value"],
            parse(R"({"active_workspace_id":null,"brimel_default_note_scope":"global","mcp_server_enabled":false,)"
                  R"("brimel_storage_mode":"embedded","brimel_vault_path":null})"));
  EXPECT_EQ(call("get_tutorial_state")["value"], parse(R"({"version":1,"status":"not_started"})"));
  EXPECT_EQ(call("set_tutorial_state", parse(R"({"args":{"state":{"version":1,"status":"skipped"}}})"))["ok"], true);
  EXPECT_EQ(call("get_tutorial_state")["value"]["status"], "skipped");
  EXPECT_EQ(call("set_mcp_server_enabled", parse(R"({"enabled":true})"))["ok"], true);
  Value status = call("get_mcp_server_status")["value"];
  EXPECT_EQ(status["enabled"], true);
  // The folder depends on where the running test executable lies, so just the file name is fixed.
  EXPECT_TRUE(status["binaryPath"].get<std::string>().ends_with("/vorn-sorvel-mcp"));

  Value seeded = call("seed_dummy_data");
  EXPECT_EQ(seeded["value"], "seed-demo-workspace");
  // Finishing onboarding after seeding returns the seeded workspace and does not create another.
  EXPECT_EQ(call("finish_local_only_onboarding")["value"]["id"], "seed-demo-workspace");
  // Gives the seeded ticket VORN-101 the key X-1; the count below proves that exactly one ticket
  // took it.
  EXPECT_EQ(call("dev_update_ticket_target",
                 parse(R"({"args":{"workspaceId":"seed-demo-workspace","oldJiraKey":"VORN-101","newJiraKey":"X-1"}})"))["ok"],
            true);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tickets WHERE external_key = 'X-1'"), 1);
  // dev_nuke_database also clears the OS secret store: workspace_reset_keyring_test.cpp.
}

// Uses no database fixture. Registration succeeds without any state, because a handler looks its
// state up when it is called, and the error then names the command and the missing type.
TEST(WorkspaceCommandsState, MissingStateIsNamed) {
  vs::ipc::testing::IpcFixture f;
  workspaces::register_workspace_commands(f.table);
  EXPECT_EQ(f.call("get_app_settings"),
            R"({"ok":false,"error":"command get_app_settings needs state DbState, which is not registered"})");
}

}  // namespace
