// The complete data reset through its command row, against a real Secret Service
// (gnome-keyring on a private session bus, as scripts/test sets it up).
#include <gtest/gtest.h>

#include <random>

#include "desktop/db/tests/workspaces_fixture.hpp"
#include "desktop/ipc/tests/ipc_fixture.hpp"
#include "desktop/ipc/workspace_commands.hpp"
#include "desktop/raycast_bridge/token.hpp"
#include "platform/secret/secret.hpp"

namespace {

using vs::ipc::Value;

// Gives the reset command a HashEntry of its own, so the test removes a throwaway keyring item and
// not the default one. The state holds a copy of hash_, so the account has to be set before
// manage() is called.
class ResetKeyringTest : public db::testing::WorkspaceDbTest {
 protected:
  ResetKeyringTest() {
    std::random_device rd;
    // A random account keeps runs that share a keyring from touching each other's item.
    hash_.account = "test-token-hash-" + std::to_string(rd()) + std::to_string(rd());
    workspaces::register_workspace_commands(ipc_.table);
    ipc_.handle.manage(std::make_shared<DbState>(state()));
    ipc_.handle.manage(std::make_shared<secure_tokens::TokenStore>(tokens()));
    ipc_.handle.manage(std::make_shared<raycast_bridge::token::HashEntry>(hash_));
  }
  // Removes the item even when an assertion ended the test early. The result is dropped because a
  // destructor has no way to report it.
  ~ResetKeyringTest() override { (void)raycast_bridge::token::delete_token_hash(hash_); }

  Value call(std::string name, Value args = Value::object()) {
    return vs::json::parse(ipc_.call(std::move(name), std::move(args))).value();
  }
  // Built from the same service and account the handler received, so both sides address one item.
  vs::secret::Entry hash_entry() const { return vs::secret::entry(hash_.service, hash_.account).value(); }

  raycast_bridge::token::HashEntry hash_;
  vs::ipc::testing::IpcFixture ipc_;
};

// Fills every place the reset touches and some it must leave alone, resets, then checks both
// groups.
TEST_F(ResetKeyringTest, ResetClearsWorkspacesSignInsAndBridgeHashAndCanRunAgain) {
  ASSERT_EQ(call("seed_dummy_data")["ok"], true);
  Value created = call("create_workspace", vs::json::parse(R"({"args":{"name":"Acme","providerType":"jira",
      "config":{"domain":"acme.atlassian.net","email":"e@x","apiToken":"api-secret"}}})").value());
  ASSERT_EQ(created["ok"], true) << created.dump();
  const std::string jira_id = created["value"]["id"].get<std::string>();
  // The demo workspace gets a sign-in of its own, so the reset has to clear more than one
  // workspace's tokens.
  ASSERT_TRUE(secure_tokens::set_workspace_oauth_tokens(tokens(), "seed-demo-workspace",
                                                        {"lin-key", std::nullopt, "", std::nullopt}));
  // Proves the token was stored to begin with; otherwise the check for its absence after the reset
  // would pass for nothing.
  ASSERT_TRUE(stored(jira_id));
  auto store = secure_tokens::open_store(tokens()).value();
  // This marker shares the store with the tokens but must outlive them.
  store->set(secure_tokens::kLegacyMigratedMarker, vs::kvstore::Value(true));
  ASSERT_TRUE(store->save());
  ASSERT_TRUE(vs::secret::store(hash_entry(), "0123456789abcdef"));
  exec("INSERT INTO brimel_entries (id, title, content) VALUES ('n', 'Note', 'body')");
  ASSERT_TRUE(call("set_mcp_server_enabled", vs::json::parse(R"({"enabled":true})").value())["ok"]);

  Value reset = call("dev_nuke_database");
  ASSERT_EQ(reset["ok"], true) << reset.dump();
  // Success is a plain null, as with the other commands that have nothing to return.
  EXPECT_EQ(reset["value"], nullptr);
  EXPECT_EQ(call("get_all_workspaces")["value"].size(), 0u);
  EXPECT_EQ(call("get_active_workspace")["value"], nullptr);
  EXPECT_EQ(stored(jira_id), std::nullopt);
  EXPECT_EQ(stored("seed-demo-workspace"), std::nullopt);
  // The store is opened afresh, so this reads what was saved and not the earlier object.
  EXPECT_TRUE(secure_tokens::open_store(tokens()).value()->has(secure_tokens::kLegacyMigratedMarker));
  EXPECT_EQ(vs::secret::lookup(hash_entry()).value(), std::nullopt);
  // The entry inserted above is not workspace data and stays.
  EXPECT_EQ(count("SELECT COUNT(*) FROM brimel_entries WHERE id = 'n'"), 1);
  // One manager_views row is present after the reset; the table is not left empty.
  EXPECT_EQ(count("SELECT COUNT(*) FROM manager_views"), 1);
  // The MCP switch keeps the value set before the reset.
  EXPECT_EQ(call("get_mcp_server_status")["value"]["enabled"], true);

  // A second reset finds nothing to remove and still succeeds.
  EXPECT_EQ(call("dev_nuke_database")["ok"], true);
}

}  // namespace
