#pragma once
// The five bridge rows of the IPC command table, and the routines behind them.
#include <cstdint>
#include <optional>
#include <string>

#include "desktop/ipc/command_table.hpp"
#include "desktop/raycast_bridge/server.hpp"
#include "platform/error/error.hpp"
#include "platform/json/json.hpp"

namespace raycast_bridge::commands {

inline constexpr int64_t kLowestPort = 1024;

// {enabled, running, port, hasToken}
vs::Result<vs::json::Value> get_raycast_bridge_status(RaycastBridgeManager& manager);
vs::Result<vs::json::Value> set_raycast_bridge_enabled(RaycastBridgeManager& manager, bool enabled);
// Stores the port; a bridge running on another port is restarted on it, and when that
// port cannot be bound the old one is stored and started again.
vs::Status set_raycast_bridge_port(RaycastBridgeManager& manager, int64_t port);
// {token, port, bridgeUrl}
vs::Result<vs::json::Value> generate_raycast_bridge_token(RaycastBridgeManager& manager);
vs::Result<vs::json::Value> revoke_raycast_bridge_token(RaycastBridgeManager& manager);

void register_bridge_commands(vs::ipc::CommandTable& table);

}  // namespace raycast_bridge::commands
