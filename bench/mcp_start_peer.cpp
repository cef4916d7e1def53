// The floor of an MCP server's start: a process that reads one request line, opens the
// same database file with the same settings, reads the same switch and writes a fixed
// "initialize" answer; nothing else. Linked the ordinary way (shared C and SQLite
// libraries), it shows what process start, loading and the open cost on this machine.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--db-path") != 0) return 2;
  char line[4096];
  if (std::fgets(line, sizeof line, stdin) == nullptr) return 0;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[2], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) return 1;
  sqlite3_busy_timeout(db, 5000);
  sqlite3_exec(db, "SELECT 1 FROM sqlite_master LIMIT 0; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; "
               "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  long long enabled = 0;
  if (sqlite3_prepare_v2(db, "SELECT COALESCE(mcp_server_enabled, 0) FROM app_settings WHERE id = 1", -1, &stmt,
                         nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    enabled = sqlite3_column_int64(stmt, 0);
  }
  sqlite3_finalize(stmt);
  const char* answer =
      enabled != 0 ? "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"capabilities\":{\"tools\":{}},\"protocolVersion\":"
                     "\"2025-03-26\",\"serverInfo\":{\"name\":\"vorn-sorvel-mcp\",\"version\":\"0.12.2\"}}}\n"
                   : "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32000,\"message\":\"disabled\"}}\n";
  if (::write(STDOUT_FILENO, answer, std::strlen(answer)) < 0) return 1;
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
  }
  sqlite3_close(db);
  return 0;
}
