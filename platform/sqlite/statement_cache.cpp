/*
 * Keeps one prepared statement per SQL text; conn is used only on a miss, so a cache must serve a
 * single connection.
 */
#include "platform/sqlite/statement_cache.hpp"

#include <utility>

namespace vs::sqlite {

Result<Statement*> StatementCache::get(Connection& conn, std::string_view sql) {
  auto found = kept_.find(sql);
  if (found == kept_.end()) {
    VS_TRY_DECL(auto stmt, conn.prepare(sql));
    found = kept_.emplace(std::string(sql), std::move(stmt)).first;
  }
  found->second.reset();
  return &found->second;
}

}  // namespace vs::sqlite
