/*
 * Reads and writes the bridge's on/off flag and its port in the app_settings row with id 1, on a
 * connection the caller passes in. Both reads pass through one integer check, so a missing row or
 * a wrongly typed value comes back as an error, not as a default. The writes don't look at how
 * many rows they changed.
 */
#include "desktop/raycast_bridge/settings.hpp"

namespace raycast_bridge::settings {

namespace {

// The row itself must exist; a value of another type is the database's type error.
vs::Result<vs::sqlite::Statement> settings_row(vs::sqlite::Connection& conn, std::string_view sql) {
  VS_TRY_DECL(auto row, conn.query_row(sql));
  if (!row) return vs::fail("Query returned no rows");
  return std::move(*row);
}

// The port read allows NULL, which there means no port. The flag read doesn't need to, since its
// COALESCE has already turned NULL into 0.
vs::Status require_integer(const vs::sqlite::Statement& row, bool null_allowed) {
  auto kind = row.column_kind(0);
  if (kind == vs::sqlite::Kind::Integer || (null_allowed && kind == vs::sqlite::Kind::Null)) return {};
  // Picked by the enum's number, so the order has to follow Kind's.
  const char* names[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
  return vs::fail(std::string("Invalid column type ") + names[static_cast<int>(kind)] + " at index: 0, name: " +
                  row.column_name(0));
}

}  // namespace

// Read on every bridge request, so kept with the connection rather than compiled each time.
vs::Result<bool> read_bridge_enabled_conn(vs::sqlite::Connection& conn) {
  VS_TRY_DECL(auto* stmt, conn.kept("SELECT COALESCE(raycast_bridge_enabled, 0) FROM app_settings WHERE id = 1"));
  // The kept statement is used again by the next read, so it is reset on every way out, the
  // failing ones included.
  struct ResetOnExit {
    vs::sqlite::Statement* stmt;
    ~ResetOnExit() { stmt->reset(); }
  } reset{stmt};
  VS_TRY_DECL(bool row, stmt->step());
  if (!row) return vs::fail("Query returned no rows");
  VS_TRY(require_integer(*stmt, false));
  return stmt->int64(0) != 0;
}

vs::Status set_bridge_enabled_conn(vs::sqlite::Connection& conn, bool enabled) {
  VS_TRY(conn.execute("UPDATE app_settings SET raycast_bridge_enabled = ?1 WHERE id = 1", enabled));
  return {};
}

vs::Result<std::optional<uint16_t>> read_bridge_port_conn(vs::sqlite::Connection& conn) {
  VS_TRY_DECL(auto row, settings_row(conn, "SELECT raycast_bridge_port FROM app_settings WHERE id = 1"));
  VS_TRY(require_integer(row, true));
  if (row.is_null(0)) return std::optional<uint16_t>{};
  int64_t v = row.int64(0);
  // Checked before the cast to 16 bits, which would turn 65537 into port 1.
  if (v < 1 || v > 65535) return std::optional<uint16_t>{};
  return std::optional<uint16_t>(static_cast<uint16_t>(v));
}

vs::Status set_bridge_port_conn(vs::sqlite::Connection& conn, uint16_t port) {
  VS_TRY(conn.execute("UPDATE app_settings SET raycast_bridge_port = ?1 WHERE id = 1", static_cast<int64_t>(port)));
  return {};
}

vs::Status clear_bridge_port_conn(vs::sqlite::Connection& conn) {
  VS_TRY(conn.execute("UPDATE app_settings SET raycast_bridge_port = NULL WHERE id = 1"));
  return {};
}

}  // namespace raycast_bridge::settings
