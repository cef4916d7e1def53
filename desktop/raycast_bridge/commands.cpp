/*
 * Carries out the bridge commands by combining the settings in the database, the token hash in the
 * secret store and the port the manager has bound, where 0 means not running. The routines take
 * the manager's command lock before they touch this state, so the steps of one command do not
 * interleave with those of another. The table rows at the end fetch the manager, decode the
 * arguments and call these routines.
 */
#include "desktop/raycast_bridge/commands.hpp"

#include "platform/log/log.hpp"

namespace raycast_bridge::commands {

using vs::json::Value;

namespace {

// A missing port is sent as JSON null, so the key is present in either case.
Value port_value(std::optional<uint16_t> port) { return port ? Value(*port) : Value(nullptr); }

Value bridge_url(std::optional<uint16_t> port) {
  return port ? Value("http://127.0.0.1:" + std::to_string(*port)) : Value(nullptr);
}

// The port may be one that is only stored, so a bridgeUrl in the reply does not show that the
// bridge is running.
Value token_reply(const std::string& token, std::optional<uint16_t> port) {
  Value v = Value::object();
  v["token"] = token;
  v["port"] = port_value(port);
  v["bridgeUrl"] = bridge_url(port);
  return v;
}

vs::Result<std::optional<uint16_t>> stored_port(const RaycastBridgeManager& manager) {
  VS_TRY_DECL(auto conn, db::open(manager.db_path()));
  return settings::read_bridge_port_conn(conn);
}

}  // namespace

namespace {

// The caller must hold the command lock; the settings, the bound port and the hash then belong to
// the same moment between two commands.
vs::Result<Value> status_locked(RaycastBridgeManager& manager) {
  VS_TRY_DECL(auto conn, db::open(manager.db_path()));
  VS_TRY_DECL(bool enabled, settings::read_bridge_enabled_conn(conn));
  VS_TRY_DECL(auto stored, settings::read_bridge_port_conn(conn));
  const uint16_t bound = manager.bound_port();
  VS_TRY_DECL(auto hash, token::read_stored_hash(manager.hash_entry()));
  Value v = Value::object();
  v["enabled"] = enabled;
  v["running"] = bound != 0;
  // A running bridge reports the port it is bound to; a stopped one reports the stored port, or
  // null when none is stored.
  v["port"] = bound != 0 ? Value(bound) : port_value(stored);
  v["hasToken"] = hash.has_value();
  return v;
}

}  // namespace

vs::Result<Value> get_raycast_bridge_status(RaycastBridgeManager& manager) {
  auto lock = manager.command_lock();
  return status_locked(manager);
}

vs::Result<Value> set_raycast_bridge_enabled(RaycastBridgeManager& manager, bool enabled) {
  auto lock = manager.command_lock();
  if (enabled) {
    VS_TRY(manager.start());
  } else {
    // The bridge goes down before the hash is deleted, so it is off even when the deletion fails.
    // Without the hash the old token is gone too, and a later switch-on needs a new one.
    manager.disable();
    VS_TRY(token::delete_token_hash(manager.hash_entry()));
  }
  return status_locked(manager);
}

vs::Status set_raycast_bridge_port(RaycastBridgeManager& manager, int64_t port) {
  if (port < kLowestPort) return vs::fail("Port must be >= 1024");
  // The running port is read under the same lock as a switch-off takes: a port saved
  // beside one never brings the bridge back.
  auto lock = manager.command_lock();
  // The cast relies on the caller having refused values above 65535, as the command row does;
  // 65536 would turn into 0.
  const auto wanted = static_cast<uint16_t>(port);
  {
    // start() is given no port, so the new one must be in the settings before the restart. The
    // block also closes this connection first.
    VS_TRY_DECL(auto conn, db::open(manager.db_path()));
    VS_TRY(settings::set_bridge_port_conn(conn, wanted));
  }
  const uint16_t running_on = manager.bound_port();
  // A stopped bridge takes up the stored port at its next start, and one already on the wanted
  // port needs no restart.
  if (running_on == 0 || running_on == wanted) return {};
  // With the bridge on 5000 and 6000 wanted, a failed start here puts 5000 back in the settings
  // and starts again. The command still ends in an error, because the wanted port was not taken.
  if (manager.start()) return {};
  // The new port could not be bound: back to the one that served, so the launcher keeps
  // its connection.
  {
    VS_TRY_DECL(auto conn, db::open(manager.db_path()));
    VS_TRY(settings::set_bridge_port_conn(conn, running_on));
  }
  (void)manager.start();
  return vs::fail(std::string(kFailedToStart));
}

vs::Result<Value> generate_raycast_bridge_token(RaycastBridgeManager& manager) {
  auto lock = manager.command_lock();
  VS_TRY_DECL(std::string token, token::generate_plaintext_token());
  // What is stored is the hash, so the reply of this command is the one place where the plain
  // token is handed out. A failure up to here is an ordinary error.
  VS_TRY(token::store_token_hash(token, manager.hash_entry()));
  // From here the new hash is stored and the old token no longer passes: the token is
  // handed out whatever fails next, or the launcher would be locked out for nothing.
  auto fallback = [&](const vs::Error& e) -> vs::Result<Value> {
    // The failure is logged and the reply is a success with the stored port, or with null when
    // that cannot be read either.
    vs::log::linef("raycast bridge: the token was stored, but {}", e.message);
    auto stored = stored_port(manager);
    return token_reply(token, stored ? *stored : std::nullopt);
  };
  auto conn = db::open(manager.db_path());
  if (!conn) return fallback(conn.error());
  auto enabled = settings::read_bridge_enabled_conn(*conn);
  if (!enabled) return fallback(enabled.error());
  const uint16_t bound = manager.bound_port();
  // A bound bridge is answered at once with its port, without a restart; an enabled one that is
  // not bound is started first. When it is neither, the token goes out with the stored port and
  // nothing is started.
  if (*enabled || bound != 0) {
    if (bound != 0) return token_reply(token, bound);
    if (auto set = settings::set_bridge_enabled_conn(*conn, true); !set) return fallback(set.error());
    auto started = manager.start();
    if (!started) return fallback(started.error());
    return token_reply(token, *started);
  }
  auto stored = settings::read_bridge_port_conn(*conn);
  if (!stored) return fallback(stored.error());
  return token_reply(token, *stored);
}

vs::Result<Value> revoke_raycast_bridge_token(RaycastBridgeManager& manager) {
  auto lock = manager.command_lock();
  // The hash is deleted first: if that fails, the command ends with the bridge as it was.
  VS_TRY(token::delete_token_hash(manager.hash_entry()));
  manager.disable();
  return status_locked(manager);
}

void register_bridge_commands(vs::ipc::CommandTable& table) {
  using vs::ipc::Call;
  using vs::ipc::RunsOn;

  // Each row reads the database state first, as its shared state; the manager holds the
  // same one.
  table.add("get_raycast_bridge_status", RunsOn::async, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto manager, call.state<RaycastBridgeManager>());
    // The state itself is not used; the lookup is made so that its failure ends the command before
    // the bridge is touched.
    VS_TRY(call.state<DbState>());
    return get_raycast_bridge_status(*manager);
  });
  table.add("set_raycast_bridge_enabled", RunsOn::async, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto manager, call.state<RaycastBridgeManager>());
    VS_TRY(call.state<DbState>());
    VS_TRY_DECL(bool enabled, call.args().boolean("enabled"));
    return set_raycast_bridge_enabled(*manager, enabled);
  });
  table.add("set_raycast_bridge_port", RunsOn::async, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto manager, call.state<RaycastBridgeManager>());
    VS_TRY(call.state<DbState>());
    VS_TRY_DECL(int64_t port, call.args().integer("port"));
    // The range is checked while the value is still 64 bits wide. Ports 0 to 1023 pass here and
    // are refused by set_raycast_bridge_port with its own message.
    if (port < 0 || port > 65535) {
      return vs::fail("invalid args for command set_raycast_bridge_port: field `port`: invalid value: integer `" +
                      std::to_string(port) + "`, expected u16");
    }
    VS_TRY(set_raycast_bridge_port(*manager, port));
    return Value(nullptr);
  });
  table.add("generate_raycast_bridge_token", RunsOn::async, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto manager, call.state<RaycastBridgeManager>());
    VS_TRY(call.state<DbState>());
    return generate_raycast_bridge_token(*manager);
  });
  table.add("revoke_raycast_bridge_token", RunsOn::async, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto manager, call.state<RaycastBridgeManager>());
    VS_TRY(call.state<DbState>());
    return revoke_raycast_bridge_token(*manager);
  });
}

}  // namespace raycast_bridge::commands
