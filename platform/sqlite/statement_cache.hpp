#pragma once
// Prepared statements kept for reuse on one connection, keyed by their SQL text: a hot
// path prepares each statement once instead of at every call. Every statement handed out
// has been reset, so a kept one never holds a read open across a commit or a rollback
// once its user has reset it too. Clear (or destroy) the cache before the connection its
// statements belong to.
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/error/error.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace vs::sqlite {

class StatementCache {
 public:
  StatementCache() = default;
  StatementCache(StatementCache&&) noexcept = default;
  StatementCache& operator=(StatementCache&&) noexcept = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The statement for `sql` on `conn`, prepared at its first use, reset at every use. The
  // pointer stays valid until clear() or the cache's end, also when the cache is moved.
  Result<Statement*> get(Connection& conn, std::string_view sql);
  // Finalizes every kept statement.
  void clear() { kept_.clear(); }
  size_t size() const { return kept_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Statement, Hash, std::equal_to<>> kept_;
};

}  // namespace vs::sqlite
