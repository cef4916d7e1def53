#pragma once
// Prepared statements kept on one connection while it writes many rows alike (a page
// of a sync), bound to that connection. Preparing a write on tickets compiles the
// search-index triggers with it, which cost more than running it. The statements are the
// connection's own kept ones, so every page of a pass, each with a cache of its own,
// compiles them once. Every use resets its statement, so a kept one never holds a read
// open across a commit or a rollback. Destroy the cache before the connection it was
// made for.
#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace db {

class StatementCache {
 public:
  explicit StatementCache(vs::sqlite::Connection& conn) : conn_(conn) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  vs::sqlite::Connection& connection() { return conn_; }

  // Binds and runs one statement; the number of changed rows.
  template <class... A>
  vs::Result<int> execute(std::string_view sql, const A&... args) {
    VS_TRY_DECL(auto* stmt, get(sql));
    Reset done{*stmt};
    VS_TRY(stmt->bind_all(args...));
    VS_TRY(stmt->run());
    return conn_.changes();
  }

  // Runs one statement whose parameters bind(Statement&) binds (a Status); the number
  // of changed rows.
  template <class F>
  vs::Result<int> execute_bound(std::string_view sql, F&& bind) {
    VS_TRY_DECL(auto* stmt, get(sql));
    Reset done{*stmt};
    VS_TRY(bind(*stmt));
    VS_TRY(stmt->run());
    return conn_.changes();
  }

  // The first row, if any, read by fn(const Statement&) while the statement is on it.
  // True when there was a row.
  template <class F, class... A>
  vs::Result<bool> read_row(std::string_view sql, F&& fn, const A&... args) {
    VS_TRY_DECL(auto* stmt, get(sql));
    Reset done{*stmt};
    VS_TRY(stmt->bind_all(args...));
    VS_TRY_DECL(auto row, stmt->step());
    if (!row) return false;
    fn(static_cast<const vs::sqlite::Statement&>(*stmt));
    return true;
  }

 private:
  struct Reset {
    vs::sqlite::Statement& stmt;
    ~Reset() { stmt.reset(); }
  };

  vs::Result<vs::sqlite::Statement*> get(std::string_view sql) { return conn_.kept(sql); }

  vs::sqlite::Connection& conn_;
};

// Many rows in one INSERT: a write on tickets ends by flushing the search indexes'
// pending terms into a new index segment, so one row per statement meant a segment per
// ticket, each merged again later. The rows a statement may hold: SQLite's parameter
// limit allows fewer when it is set low.
inline std::size_t rows_per_insert(vs::sqlite::Connection& conn, int columns) {
  const int limit = sqlite3_limit(conn.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
  return static_cast<std::size_t>(std::clamp(limit / columns, 1, 500));
}

// "VALUES (?, …), …" for `rows` rows of `columns` parameters each. Anonymous parameters:
// SQLite looks numbered ones up in a list, which grows with the statement.
inline std::string values_rows(std::size_t rows, int columns) {
  std::string row = "(?";
  for (int c = 1; c < columns; ++c) row += ", ?";
  row += ")";
  std::string out = "VALUES ";
  out.reserve(out.size() + rows * (row.size() + 2));
  for (std::size_t r = 0; r < rows; ++r) {
    if (r) out += ", ";
    out += row;
  }
  return out;
}

// Inserts `rows` in as few statements as the parameter limit allows: each statement is
// `head` (ending in "… FROM (") with the VALUES list and ")" after it, and
// bind_row(stmt, first, row) binds one row's `columns` values from parameter `first`.
template <class Row, class F>
vs::Status insert_rows(StatementCache& cache, std::string_view head, int columns, const std::vector<Row>& rows,
                       F&& bind_row) {
  const std::size_t chunk = rows_per_insert(cache.connection(), columns);
  for (std::size_t at = 0; at < rows.size(); at += chunk) {
    const std::size_t n = std::min(chunk, rows.size() - at);
    VS_TRY(cache.execute_bound(std::string(head) + values_rows(n, columns) + ")",
                               [&](vs::sqlite::Statement& stmt) -> vs::Status {
                                 for (std::size_t r = 0; r < n; ++r) {
                                   VS_TRY(bind_row(stmt, static_cast<int>(r) * columns + 1, rows[at + r]));
                                 }
                                 return {};
                               }));
  }
  return {};
}

// Runs write() (a Status) under savepoint `name`; false, with nothing of it left, when it
// fails or the savepoint cannot be taken, so the caller can write piece by piece instead.
template <class F>
bool write_at_once(vs::sqlite::Connection& conn, const std::string& name, F&& write) {
  if (!conn.exec("SAVEPOINT " + name)) return false;
  const bool ok = static_cast<bool>(write());
  if (!ok) (void)conn.exec("ROLLBACK TO " + name);
  (void)conn.exec("RELEASE " + name);
  return ok;
}

// Binds the arguments in order to parameters first, first + 1, …
template <class... A>
vs::Status bind_from(vs::sqlite::Statement& stmt, int first, const A&... args) {
  vs::Status status;
  int index = first;
  ((status ? (status = stmt.bind(index++, args), 0) : 0), ...);
  return status;
}

}  // namespace db
