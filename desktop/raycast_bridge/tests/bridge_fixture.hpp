/*
 * Gives a test its own database with one open connection, and short helpers to fill and query it.
 * A failing statement throws, so a broken setup ends the test there and not at a later, misleading
 * check.
 */
#pragma once
// A schema'd database with a few workspaces and tickets for the bridge's tests.
#include <string>

#include "platform/sqlite/sqlite.hpp"
#include "testing/temp_db.hpp"

namespace raycast_bridge::testing {

struct BridgeDb {
  // Declared before conn, which is opened from it; in reverse order, the connection closes before
  // the database goes.
  vs::testing::TempDb db;
  vs::sqlite::Connection conn = db.open();

  void exec(const std::string& sql) {
    auto r = conn.exec(sql);
    if (!r) throw std::runtime_error(r.error().message + " in " + sql);
  }
  // The arguments are pasted into the SQL, so a quote in them breaks the statement. config_sql
  // goes in unquoted: a text value has to bring its own quotes.
  void workspace(const std::string& id, const std::string& name, const std::string& provider = "local",
                 const std::string& config_sql = "NULL") {
    exec("INSERT INTO workspaces (id, name, slug, provider_type, config_json) VALUES ('" + id + "', '" + name +
         "', '" + id + "', '" + provider + "', " + config_sql + ")");
  }
  // extra: more "column = value" pairs as an UPDATE after the insert, e.g. "status = 'done'".
  void ticket(const std::string& id, const std::string& workspace_id, const std::string& title,
              const std::string& extra = "") {
    exec("INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title) VALUES ('" + id +
         "', '" + workspace_id + "', 'local', 'KEY-" + id + "', 'ext-" + id + "', '" + title + "')");
    if (!extra.empty()) exec("UPDATE tickets SET " + extra + " WHERE id = '" + id + "'");
  }
  std::string text(const std::string& sql) {
    auto v = conn.query_text(sql);
    if (!v) throw std::runtime_error(v.error().message);
    return v->value_or("<null>");
  }
  int64_t count(const std::string& sql) {
    auto v = conn.query_int64(sql);
    if (!v) throw std::runtime_error(v.error().message);
    // -1 stands for no value, which no COUNT can return.
    return v->value_or(-1);
  }
};

}  // namespace raycast_bridge::testing
