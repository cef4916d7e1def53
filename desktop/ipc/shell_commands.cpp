#include "desktop/ipc/shell_commands.hpp"

#include "desktop/sync_state.hpp"

namespace vs::ipc {

void register_shell_commands(CommandTable& table) {
  // The only way out the front end uses: answers null at once, then the exit path runs
  // on the main loop (the final exit event, then exit code 0).
  table.add("exit_application", RunsOn::main_thread, [](Call& call) -> Result<Value> {
    call.app().exit(0);
    return Value(nullptr);
  });

  // Stores the flag the sync loop reads at the start of its next pass; does not wake it.
  table.add("set_network_online", RunsOn::main_thread, [](Call& call) -> Result<Value> {
    VS_TRY_DECL(auto state, call.state<NetworkOnlineState>());
    VS_TRY_DECL(bool online, call.args().boolean("online"));
    state->online.store(online, std::memory_order_seq_cst);
    return Value(nullptr);
  });

  // One permit: requests while a pass runs cause exactly one further pass.
  table.add("request_sync_now", RunsOn::main_thread, [](Call& call) -> Result<Value> {
    VS_TRY_DECL(auto state, call.state<SyncWakeState>());
    state->wake.notify_one();
    return Value(nullptr);
  });
}

}  // namespace vs::ipc
