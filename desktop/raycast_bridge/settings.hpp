#pragma once
// The bridge's two settings in the single settings row, and the state every request gets.
#include <cstdint>
#include <optional>
#include <string>

#include "desktop/raycast_bridge/token.hpp"
#include "platform/error/error.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace raycast_bridge {

inline constexpr uint16_t kDefaultPort = 17847;

// Handed to every request, a copy each.
struct BridgeAppState {
  std::string db_path;
  std::string app_version;
  token::HashEntry hash_entry;  // the real entry unless a test names its own
};

namespace settings {

// The reads fail when the settings row is missing; the writes succeed without changing
// anything then.
vs::Result<bool> read_bridge_enabled_conn(vs::sqlite::Connection& conn);
vs::Status set_bridge_enabled_conn(vs::sqlite::Connection& conn, bool enabled);
// A stored value outside 1..65535 counts as no port.
vs::Result<std::optional<uint16_t>> read_bridge_port_conn(vs::sqlite::Connection& conn);
vs::Status set_bridge_port_conn(vs::sqlite::Connection& conn, uint16_t port);
vs::Status clear_bridge_port_conn(vs::sqlite::Connection& conn);

}  // namespace settings
}  // namespace raycast_bridge
