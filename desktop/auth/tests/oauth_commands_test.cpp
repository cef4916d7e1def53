// The ten OAuth rows through the real command table: placement, argument reading and the
// row the front end receives.
#include "desktop/ipc/oauth_commands.hpp"

#include <gtest/gtest.h>

#include "desktop/auth/oauth.hpp"
#include "desktop/db/workspaces/tests/workspaces_fixture.hpp"
#include "desktop/ipc/tests/ipc_fixture.hpp"

namespace {

using vs::ipc::Value;

// Takes the parsed value without checking for an error, so it suits text that is expected to be
// valid JSON.
Value parse(std::string_view text) { return vs::json::parse(text).value(); }

// Registers the OAuth rows in the fixture's command table and gives the handle the database, token
// store and login state they work on. Calls then pass through the same argument reading as those
// from the front end.
class OAuthCommandsTest : public db::testing::WorkspaceDbTest {
 protected:
  OAuthCommandsTest() {
    auth::register_oauth_commands(ipc_.table);
    ipc_.handle.manage(std::make_shared<DbState>(state()));
    ipc_.handle.manage(std::make_shared<secure_tokens::TokenStore>(tokens()));
    // The handle shares this object with the test, which can therefore inspect the login state
    // after a call.
    ipc_.handle.manage(oauth_);
  }
  // The reply arrives as JSON text with "ok" and either "value" or "error"; parsing it lets tests
  // index those keys.
  Value call(std::string name, Value args = Value::object()) { return parse(ipc_.call(std::move(name), std::move(args))); }

  std::shared_ptr<auth::OAuthState> oauth_ = std::make_shared<auth::OAuthState>();
  vs::ipc::testing::IpcFixture ipc_;
};

TEST_F(OAuthCommandsTest, RowsAndWhereTheyRun) {
  for (const char* name : {"start_oauth_flow", "start_linear_oauth_flow", "start_github_oauth_flow"}) {
    EXPECT_EQ(ipc_.table.placement(name), vs::ipc::RunsOn::main_thread) << name;
  }
  for (const char* name : {"initialize_workspace_oauth", "create_workspace_oauth_connection",
                           "refresh_workspace_oauth_connection", "create_linear_workspace_from_oauth_tokens",
                           "refresh_workspace_linear_oauth_connection", "create_github_workspace_from_oauth_tokens",
                           "refresh_workspace_github_oauth_connection"}) {
    EXPECT_EQ(ipc_.table.placement(name), vs::ipc::RunsOn::async) << name;
  }
  // The three start rows and seven workspace rows above make ten, so a newly registered row fails
  // here until it is listed.
  EXPECT_EQ(ipc_.table.names().size(), 10u);
  EXPECT_TRUE(ipc_.table.problems().empty());
}

TEST_F(OAuthCommandsTest, StartRowsReadClientIdAndReportTheirErrors) {
  auto missing = call("start_oauth_flow");
  EXPECT_EQ(missing["ok"], false);
  // A missing argument is reported under its front-end name "clientId". The blank one below passes
  // argument reading and is refused by the start function, whose text says "client_id".
  EXPECT_NE(missing["error"].get<std::string>().find("clientId"), std::string::npos) << missing.dump();
  auto blank = call("start_linear_oauth_flow", {{"clientId", "  "}});
  EXPECT_EQ(blank["error"], "client_id is required");
  // This build has no GitHub exchange address: refused, nothing recorded.
  auto github = call("start_github_oauth_flow", {{"clientId", "c"}});
  EXPECT_EQ(github["ok"], false);
  EXPECT_FALSE(oauth_->pending_flow_id.get());
}

TEST_F(OAuthCommandsTest, WorkspaceRowsReadNamedArguments) {
  // The owner is given but repo is not, so the error has to name the missing argument.
  auto missing = call("create_github_workspace_from_oauth_tokens", {{"accessToken", "t"}, {"owner", "acme"}});
  EXPECT_EQ(missing["ok"], false);
  EXPECT_NE(missing["error"].get<std::string>().find("repo"), std::string::npos) << missing.dump();
  EXPECT_EQ(call("initialize_workspace_oauth", {{"accessToken", " "}})["error"], "accessToken is required");
  // There is no workspaceId here, so the call fails although its access token has content.
  EXPECT_EQ(call("refresh_workspace_oauth_connection", {{"accessToken", "t"}})["ok"], false);

  // An explicit null refreshToken is accepted and means none; the refresh call below leaves the
  // key out altogether.
  auto created = call("create_linear_workspace_from_oauth_tokens",
                      {{"accessToken", "lin-1"}, {"refreshToken", nullptr}, {"workspaceName", "Team"}});
  ASSERT_EQ(created["ok"], true) << created.dump();
  const Value& row = created["value"];
  EXPECT_EQ(row["name"], "Team");
  EXPECT_EQ(row["provider_type"], "linear");
  // config_json is a string inside the row, so it needs a second parse.
  auto config = parse(row["config_json"].get<std::string>());
  EXPECT_EQ(config["access_token_in_store"], true);
  // Searches the whole serialized row, so the token may not reach the front end through any field.
  EXPECT_EQ(row.dump().find("lin-1"), std::string::npos);

  auto refreshed = call("refresh_workspace_linear_oauth_connection",
                        {{"workspaceId", row["id"]}, {"accessToken", "lin-2"}});
  ASSERT_EQ(refreshed["ok"], true) << refreshed.dump();
  // The row does not show the token, so the new value is checked in the token store itself.
  EXPECT_EQ(stored(row["id"].get<std::string>())->access_token, "lin-2");
}

}  // namespace
