#pragma once
// The database file and the one way every caller opens a connection to it.
#include <string>

#include "platform/error/error.hpp"
#include "platform/sqlite/sqlite.hpp"

// Shared state: the full path of the database file. Holds no connection.
struct DbState {
  std::string path;

  // Resolves the application data directory, creates it with its parents and
  // returns the state for "<dir>/vorn-sorvel.db". The file itself is created by the
  // first db::open.
  static vs::Result<DbState> create();
};

namespace db {

inline constexpr const char* kDatabaseFileName = "vorn-sorvel.db";
inline constexpr int kBusyTimeoutMs = 5000;
inline constexpr const char* kBusyMessage = "SQLite is busy. Please retry in a moment.";

// Read-write (created when missing), URI names accepted, no per-connection mutex;
// busy timeout 5 s, WAL, synchronous NORMAL, foreign keys on. A failing setting
// closes the connection and returns its error.
vs::Result<vs::sqlite::Connection> open(const std::string& path);

// Display text of a failed write: lock and busy errors become kBusyMessage, any
// other message passes unchanged.
std::string map_write_error(const vs::Error& error);

}  // namespace db
