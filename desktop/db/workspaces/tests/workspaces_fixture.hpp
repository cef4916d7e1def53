/*
 * Gives workspace tests a new database and token stores that work in the same folder. The
 * constructor fills one key cell with random bytes; the accessors build a store per call from that
 * cell, or from a second cell that stays empty so that failing writes can be provoked. Tests act
 * through the state and the stores, then check the outcome with direct SQL or by reading tokens
 * back.
 */
#pragma once
// A real database in a temp folder and a token store beside it whose key lives in memory.
#include <gtest/gtest.h>

#include <memory>

#include "desktop/secure_tokens.hpp"
#include "platform/crypto/crypto.hpp"
#include "testing/temp_db.hpp"

namespace db::testing {

class WorkspaceDbTest : public ::testing::Test {
 protected:
  WorkspaceDbTest() {
    auto bytes = vs::crypto::random_bytes(32).value();
    secure_tokens::MasterKey key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    cell_->set(key);
  }

  DbState state() const { return db_.state(); }
  secure_tokens::TokenStore tokens() const {
    return secure_tokens::TokenStore(db_.dir(), {cell_.get(), registry_.get(), "unused", "unused"});
  }
  // A store whose key was never loaded: every write fails.
  secure_tokens::TokenStore broken_tokens() const {
    return secure_tokens::TokenStore(db_.dir(), {empty_cell_.get(), registry_.get(), "unused", "unused"});
  }
  std::optional<secure_tokens::WorkspaceOAuthTokens> stored(std::string_view id) const {
    return secure_tokens::get_workspace_oauth_tokens(tokens(), id).value();
  }

  // Throws on a failed query, while an empty result becomes "<NULL>", so a test can compare NULL
  // as plain text.
  std::string text(std::string_view sql) const {
    auto conn = db_.open();
    auto v = conn.query_text(sql);
    if (!v) throw std::runtime_error(v.error().message);
    return v->value_or("<NULL>");
  }
  // An empty result becomes -1, a value COUNT(*) cannot return.
  int64_t count(std::string_view sql) const {
    auto conn = db_.open();
    auto v = conn.query_int64(sql);
    if (!v) throw std::runtime_error(v.error().message);
    return v->value_or(-1);
  }
  void exec(std::string_view sql) const { db_.exec(sql); }

  vs::testing::TempDb db_;
  std::unique_ptr<secure_tokens::MasterKeyCell> cell_ = std::make_unique<secure_tokens::MasterKeyCell>();
  std::unique_ptr<secure_tokens::MasterKeyCell> empty_cell_ = std::make_unique<secure_tokens::MasterKeyCell>();
  std::unique_ptr<vs::kvstore::Registry> registry_ = std::make_unique<vs::kvstore::Registry>();
};

}  // namespace db::testing
