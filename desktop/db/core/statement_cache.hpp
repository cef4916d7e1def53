#pragma once
// Prepared statements kept on one connection while it writes many rows alike (a page
// of a sync). Preparing a write on tickets compiles the search-index triggers with it,
// which cost more than running it. Every use resets its statement, so a kept one never
// holds a read open across a commit or a rollback. Destroy the cache before the
// connection it was made for.
#include <string>
#include <string_view>
#include <unordered_map>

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

  vs::Result<vs::sqlite::Statement*> get(std::string_view sql) {
    auto found = kept_.find(std::string(sql));
    if (found != kept_.end()) return &found->second;
    VS_TRY_DECL(auto stmt, conn_.prepare(sql));
    return &kept_.emplace(std::string(sql), std::move(stmt)).first->second;
  }

  vs::sqlite::Connection& conn_;
  std::unordered_map<std::string, vs::sqlite::Statement> kept_;
};

}  // namespace db
