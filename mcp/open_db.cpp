#include "mcp/open_db.hpp"

#include "ledger/db_faults.hpp"

namespace mcp {

namespace {

vs::Status pragma(vs::sqlite::Connection& conn, const char* sql, const char* what) {
  auto status = conn.exec(sql);
  if (!status) return vs::fail(vs::Error{std::string(what) + status.error().message, status.error().sqlite_code});
  return {};
}

vs::Result<vs::sqlite::Connection> open_configured(const std::string& path) {
  using namespace vs::sqlite;
  auto conn = Connection::open(path, kOpenReadWrite | kOpenUri | kOpenNoMutex);
  if (!conn) {
    auto e = db_faults::explain_open(path, conn.error());
    return vs::fail(vs::Error{"Failed to open DB: " + e.message, e.sqlite_code});
  }
  if (auto s = conn->set_busy_timeout(5000); !s) {
    return vs::fail(vs::Error{"Failed to set busy_timeout: " + s.error().message, s.error().sqlite_code});
  }
  // SQLite opens lazily: a folder or a file that is no database only fails at the
  // first read (which waits out a lock like any other), which belongs to opening, not to the settings below.
  if (auto probe = conn->exec("SELECT 1 FROM sqlite_master LIMIT 0"); !probe) {
    auto e = db_faults::explain_open(path, naming_path(probe.error(), path));
    return vs::fail(vs::Error{"Failed to open DB: " + e.message, e.sqlite_code});
  }
  VS_TRY(pragma(*conn, "PRAGMA journal_mode = WAL", "Failed to set WAL mode: "));
  VS_TRY(pragma(*conn, "PRAGMA synchronous = NORMAL", "Failed to set synchronous: "));
  VS_TRY(pragma(*conn, "PRAGMA foreign_keys = ON", "Failed to enable FKs: "));
  return conn;
}

}  // namespace

vs::Result<vs::sqlite::Connection> open_db(const std::string& path) {
  // A tool's write that meets a full disk says so, as the desktop program does.
  db_faults::install_sqlite_explainer();
  const db_faults::LeftBehind before(path);
  auto conn = open_configured(path);
  // Nothing was written; what the failed open began beside the file goes again.
  if (!conn && db_faults::is_explained(conn.error())) before.remove_made();
  return conn;
}

bool is_mcp_enabled(vs::sqlite::Connection& conn) {
  // Read at every request (the window may turn it off meanwhile); only the statement is kept.
  auto stmt = conn.kept("SELECT COALESCE(mcp_server_enabled, 0) FROM app_settings WHERE id = 1");
  if (!stmt) return false;
  vs::sqlite::Statement& s = **stmt;
  auto row = s.step();
  const bool on = row && *row && s.column_kind(0) == vs::sqlite::Kind::Integer && s.int64(0) != 0;
  s.reset();
  return on;
}

}  // namespace mcp
