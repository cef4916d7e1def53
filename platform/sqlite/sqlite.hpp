#pragma once
// RAII over SQLite connections and statements with typed bind/column. Errors keep
// SQLite's message and extended result code.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/error/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace vs::sqlite {

// Open flags, same values as SQLite's.
inline constexpr int kOpenReadOnly = 0x00000001;
inline constexpr int kOpenReadWrite = 0x00000002;
inline constexpr int kOpenCreate = 0x00000004;
inline constexpr int kOpenUri = 0x00000040;
inline constexpr int kOpenNoMutex = 0x00008000;

// Column kinds, same values as SQLite's fundamental datatypes.
enum class Kind { Integer = 1, Float = 2, Text = 3, Blob = 4, Null = 5 };

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are 1-based, as in SQLite.
  Status bind(int index, std::nullptr_t);
  Status bind(int index, std::nullopt_t) { return bind(index, nullptr); }
  Status bind(int index, int64_t value);
  Status bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Status bind(int index, bool value) { return bind(index, static_cast<int64_t>(value ? 1 : 0)); }
  Status bind(int index, double value);
  Status bind(int index, std::string_view value);
  Status bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Status bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  template <class T>
  Status bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, nullptr);
    return bind(index, *value);
  }

  // Binds every argument in order, starting at parameter 1.
  template <class... A>
  Status bind_all(const A&... args) {
    int index = 0;
    Status status;
    ((status ? (status = bind(++index, args), 0) : 0), ...);
    return status;
  }

  // One step: true when a row is available, false when the statement is done.
  Result<bool> step();
  // Steps until done, ignoring rows.
  Status run();
  void reset();
  int bind_parameter_count() const;

  int column_count() const;
  std::string column_name(int col) const;
  Kind column_kind(int col) const;
  bool is_null(int col) const;
  int64_t int64(int col) const;
  double real(int col) const;
  std::string text(int col) const;  // NULL reads as ""
  // The column's text without a copy (NULL reads as ""). It points into the statement and
  // is valid until the next step, reset or other read of the same column.
  std::string_view text_view(int col) const;
  std::optional<std::string> opt_text(int col) const;
  std::optional<int64_t> opt_int64(int col) const;

  // Steps through all rows, calling fn(const Statement&) for each. fn may return
  // void or Status; an error stops the walk.
  template <class F>
  Status each(F&& fn) {
    for (;;) {
      VS_TRY_DECL(auto row, step());
      if (!row) return {};
      if constexpr (std::is_void_v<std::invoke_result_t<F&, const Statement&>>) {
        fn(static_cast<const Statement&>(*this));
      } else {
        Status s = fn(static_cast<const Statement&>(*this));
        if (!s) return s;
      }
    }
  }

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Error error() const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// SQLite's "unable to open database file" names no file; this adds the path to such an
// error (any other error comes back unchanged).
Error naming_path(Error e, std::string_view path);

// Rewords the errors that the state of the machine explains better than SQLite can (a
// full disk gives "disk I/O error"). A program installs one before it opens anything; it
// is given the database file and an error whose code is FULL, IOERR or CANTOPEN, and
// returns the text to show instead, or none. The code is kept either way.
using FaultExplainer = std::optional<std::string> (*)(std::string_view db_file, const Error& error);
void set_fault_explainer(FaultExplainer explainer);

class ConnectionPool;
class Connection;

// What a connection taken from a ConnectionPool carries about its pool.
struct PoolLease {
  std::weak_ptr<ConnectionPool> home;
  dev_t dev = 0;
  ino_t ino = 0;
  bool file_known = false;
  // Something of this owner would reach the next one: closed instead of kept.
  bool tainted = false;
};

// Hands the connection back to its pool; false when the pool is gone or refuses it.
bool return_to_pool(Connection& conn);

class Connection {
 public:
  // Opens with the given flags; the returned connection owns the handle.
  static Result<Connection> open(const std::string& path, int flags);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs one or more statements without parameters, stopping at the first failure.
  Status exec(std::string_view sql);
  // Prepares exactly one statement; trailing text other than white space and ';' is refused.
  Result<Statement> prepare(std::string_view sql);

  // Prepares, binds and runs one statement; returns the number of changed rows.
  template <class... A>
  Result<int> execute(std::string_view sql, const A&... args) {
    VS_TRY_DECL(auto stmt, prepare(sql));
    VS_TRY(stmt.bind_all(args...));
    VS_TRY(stmt.run());
    return changes();
  }

  // Prepares, binds and steps once: the statement positioned on its first row, or none
  // when there is no row.
  template <class... A>
  Result<std::optional<Statement>> query_row(std::string_view sql, const A&... args) {
    VS_TRY_DECL(auto stmt, prepare(sql));
    VS_TRY(stmt.bind_all(args...));
    VS_TRY_DECL(auto row, stmt.step());
    if (!row) return std::optional<Statement>{};
    return std::optional<Statement>(std::move(stmt));
  }

  // First column of the first row as an integer; no value when there is no row or it is NULL.
  template <class... A>
  Result<std::optional<int64_t>> query_int64(std::string_view sql, const A&... args) {
    VS_TRY_DECL(auto stmt, prepare(sql));
    VS_TRY(stmt.bind_all(args...));
    VS_TRY_DECL(auto row, stmt.step());
    if (!row) return std::optional<int64_t>{};
    return stmt.opt_int64(0);
  }

  // First column of the first row as text; no value when there is no row or it is NULL.
  template <class... A>
  Result<std::optional<std::string>> query_text(std::string_view sql, const A&... args) {
    VS_TRY_DECL(auto stmt, prepare(sql));
    VS_TRY(stmt.bind_all(args...));
    VS_TRY_DECL(auto row, stmt.step());
    if (!row) return std::optional<std::string>{};
    return stmt.opt_text(0);
  }

  // A statement prepared on first use and kept with this connection, so that a
  // connection handed from call to call compiles it once. It comes back reset with its
  // parameters cleared; reset it when done (a statement left on a row keeps its read
  // open). Valid until the connection closes.
  Result<Statement*> kept(std::string_view sql);

  // On a connection from a pool, the change makes it close when given back rather than
  // reach the next owner with it.
  Status set_busy_timeout(int milliseconds);
  int64_t last_insert_rowid() const;
  int changes() const;
  bool in_transaction() const;  // false in autocommit mode
  Error last_error() const;
  sqlite3* handle() const { return db_; }
  // Unique to this connection in the process (a handle's address may be reused after a
  // close): what a value kept between calls remembers it was read on.
  uint64_t serial() const { return serial_; }

 private:
  friend class ConnectionPool;
  friend bool return_to_pool(Connection& conn);
  explicit Connection(sqlite3* db) : db_(db), serial_(next_serial()) {}
  static uint64_t next_serial();
  void close();
  sqlite3* db_ = nullptr;
  uint64_t serial_ = 0;
  std::unique_ptr<std::map<std::string, Statement, std::less<>>> kept_;
  std::unique_ptr<PoolLease> lease_;  // set while the connection belongs to a pool
};

// A transaction that rolls back unless committed.
class Transaction {
 public:
  static Result<Transaction> deferred(Connection& conn);
  // BEGIN IMMEDIATE takes the write lock up front; a deferred transaction that later
  // upgrades to a writer fails at once with "busy" in WAL mode.
  static Result<Transaction> immediate(Connection& conn);

  Transaction(Transaction&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  Status commit();
  void rollback();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

}  // namespace vs::sqlite
