#pragma once
// The database file and the one way every caller opens a connection to it.
#include <cstddef>
#include <optional>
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

// A connection of its own, never one of the pool's, with open()'s settings.
vs::Result<vs::sqlite::Connection> open_unpooled(const std::string& path);

// The page cache of the connections that read the long ticket lists: a list read in its
// order reads the table at random places, and a 50,000-ticket list's pages fit in it.
// Every other connection keeps SQLite's default (about 2 MB). Pooled, at most
// kListReadersKept such connections stay idle, so idle connections hold at most that
// many big caches.
inline constexpr int kListCacheKiB = 32 * 1024;
inline constexpr std::size_t kListReadersKept = 1;

// A connection with open()'s settings and the list cache, for the long ticket lists;
// while pooling, from the list readers' own pool.
vs::Result<vs::sqlite::Connection> open_list_reader(const std::string& path);

// From here on open() hands connections to this file from call to call instead of
// opening one each time (vs::sqlite::ConnectionPool: at most 4 idle; one given back
// inside a transaction, with a changed setting or after the file was replaced is closed),
// and open_list_reader() its own (at most kListReadersKept idle). The program's callers
// (commands, sync steps, bridge operations) share them.
void pool_connections(const std::string& path);
// Closes the idle connections and opens one per call again: the exit path, so that the
// last close folds the log back.
void stop_pooling();

// The connection a program holds open for its whole run, used for nothing else. The
// last connection to close a file checkpoints its log and syncs, about 5 ms; while this
// one is open, the per-call connections never are the last, and the log is folded back
// by SQLite's own size threshold instead.
class KeptConnection {
 public:
  // Opened with open()'s settings.
  static vs::Result<KeptConnection> open(const std::string& path);

  KeptConnection(KeptConnection&&) noexcept = default;
  KeptConnection& operator=(KeptConnection&& other) noexcept;
  ~KeptConnection() { close(); }

  // Folds back what the log holds without waiting for anyone, then closes; the close
  // itself checkpoints fully when no other connection to the file is open. A program
  // that ends with _Exit calls this first.
  void close();
  bool is_open() const { return conn_.has_value(); }

 private:
  explicit KeptConnection(vs::sqlite::Connection conn) : conn_(std::move(conn)) {}
  std::optional<vs::sqlite::Connection> conn_;
};

// Display text of a failed write: lock and busy errors become kBusyMessage, any
// other message passes unchanged.
std::string map_write_error(const vs::Error& error);

}  // namespace db
