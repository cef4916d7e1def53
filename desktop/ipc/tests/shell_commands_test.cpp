/*
 * Drives the shell commands through the command table and checks both the JSON reply and the
 * effect on shared state. The network flag and the sync wake permit are held by the fixture and
 * also handed to the handle, so a test can read what a command changed. Exit goes through a host
 * hook that records the code. Tests that need the state must call register_state() before their
 * first command.
 */
#include "desktop/ipc/shell_commands.hpp"

#include <gtest/gtest.h>

#include "desktop/ipc/tests/ipc_fixture.hpp"
#include "desktop/sync_state.hpp"

using vs::ipc::Value;
using vs::ipc::testing::IpcFixture;

namespace {

// Registering the state is a separate step so that the last test can leave it out and see the
// calls rejected.
struct ShellFixture : IpcFixture {
  std::shared_ptr<NetworkOnlineState> online = std::make_shared<NetworkOnlineState>();
  std::shared_ptr<SyncWakeState> wake = std::make_shared<SyncWakeState>();
  std::vector<int> exits;
  ShellFixture() {
    vs::ipc::register_shell_commands(table);
    // The hook captures this, so the fixture must stay where it was built while core can still
    // call it.
    core->set_hooks(vs::app::HostHooks{.deliver = {}, .exit = [this](int code) { exits.push_back(code); }, .show_window = {}});
  }
  void register_state() {
    handle.manage(online);
    handle.manage(wake);
  }
};

}  // namespace

TEST(ShellCommands, SetNetworkOnlineStoresTheFlagOnlyWhenGiven) {
  ShellFixture f;
  f.register_state();
  EXPECT_TRUE(f.online->online.load()) << "starts online";
  EXPECT_EQ(f.call("set_network_online", {{"online", false}}), R"({"ok":true,"value":null})");
  EXPECT_FALSE(f.online->online.load());
  EXPECT_EQ(f.call("set_network_online", {{"online", false}}), R"({"ok":true,"value":null})") << "same value: still null";
  EXPECT_FALSE(f.online->online.load());

  // Missing, null, string and number are all refused: 1 does not pass for true.
  for (Value bad : {Value::object(), Value{{"online", nullptr}}, Value{{"online", "true"}}, Value{{"online", 1}}}) {
    std::string reply = f.call("set_network_online", bad);
    EXPECT_TRUE(reply.starts_with(R"({"ok":false,"error":"invalid args for command set_network_online: )")) << reply;
  }
  EXPECT_FALSE(f.online->online.load()) << "a rejected call leaves the flag";
  EXPECT_FALSE(f.wake->wake.try_take()) << "the flag never wakes the sync loop";
  EXPECT_EQ(f.call("set_network_online", {{"online", true}}), R"({"ok":true,"value":null})");
  EXPECT_TRUE(f.online->online.load());
}

TEST(ShellCommands, RequestSyncNowStoresOnePermit) {
  ShellFixture f;
  f.register_state();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f.call("request_sync_now"), R"({"ok":true,"value":null})");
  EXPECT_TRUE(f.wake->wake.try_take());
  EXPECT_FALSE(f.wake->wake.try_take()) << "three requests before a wait count once";
}

TEST(ShellCommands, ExitApplicationAnswersNullThenAsksForExitCodeZero) {
  ShellFixture f;
  EXPECT_EQ(f.call("exit_application", {{"ignored", 1}}), R"({"ok":true,"value":null})");
  EXPECT_TRUE(f.exits.empty()) << "the exit runs later, on the main loop";
  // Runs the queued main-loop work by hand, which makes the delay between reply and exit visible.
  f.main->run_all();
  EXPECT_EQ(f.exits, std::vector<int>{0});
}

TEST(ShellCommands, WithoutRegisteredStateTheCallsAreRejected) {
  ShellFixture f;
  EXPECT_EQ(f.call("set_network_online", {{"online", true}}),
            R"({"ok":false,"error":"command set_network_online needs state NetworkOnlineState, which is not registered"})");
  EXPECT_EQ(f.call("request_sync_now"),
            R"({"ok":false,"error":"command request_sync_now needs state SyncWakeState, which is not registered"})");
}
