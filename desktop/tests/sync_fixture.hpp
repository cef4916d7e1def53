#pragma once
// A sync loop over a temp database whose events are recorded as compact JSON texts.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/providers/issue_provider.hpp"
#include "desktop/secure_tokens.hpp"
#include "desktop/sync.hpp"
#include "platform/ids/cuid2.hpp"
#include "testing/temp_db.hpp"

namespace sync_test {

class EventLog {
 public:
  // The loop names the workspace of each turn's events and ends a turn without an error
  // with an "idle" naming it; only the loop's own tests see those, the providers' tests
  // see the events as the providers sent them.
  sync_engine::EventSink sink(bool keep_workspace = false) {
    return [this, keep_workspace](const std::string& event, const vs::json::Value& payload) {
      std::lock_guard lock(mu_);
      if (event != sync_engine::kSyncStatusEvent) {
        events_.push_back(event);
      } else if (!keep_workspace && payload.is_object() && payload.contains("workspaceId")) {
        if (payload.value("status", "") == "idle" && !payload.contains("message")) return;  // a turn's end
        vs::json::Value bare = payload;
        bare.erase("workspaceId");
        events_.push_back(vs::json::dump(bare));
      } else {
        events_.push_back(vs::json::dump(payload));
      }
      cv_.notify_all();
    };
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mu_);
    auto out = std::move(events_);
    events_.clear();
    return out;
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Waits until `n` events equal to `text` were recorded (or the time runs out).
  bool wait_for_count(const std::string& text, std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return count_locked(text) >= n; });
  }
  std::size_t count(const std::string& text) {
    std::lock_guard lock(mu_);
    return count_locked(text);
  }

 private:
  std::size_t count_locked(const std::string& text) const {
    std::size_t n = 0;
    for (const auto& e : events_) n += e == text;
    return n;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

inline const std::string kIdle = R"({"status":"idle"})";
inline const std::string kOfflineIdle = R"({"status":"idle","message":"Offline — VornS-only changes"})";
inline std::string syncing(const std::string& name) {
  return R"({"status":"syncing","message":"Syncing )" + name + R"(..."})";
}
inline std::string error(const std::string& text) {
  return vs::json::dump(vs::json::Value{{"status", "error"}, {"message", text}});
}

// Inserts a workspace; created_at orders the pass.
inline std::string add_workspace(const vs::testing::TempDb& db, const std::string& name, const std::string& provider,
                                 const std::string& created_at, bool deleted = false) {
  std::string id = vs::ids::cuid2();
  auto conn = db.open();
  auto r = conn.execute(
      "INSERT INTO workspaces (id, name, slug, provider_type, created_at, deleted_at) VALUES (?1, ?2, ?1, ?3, ?4, ?5)",
      id, name, provider, created_at, deleted ? std::optional<std::string>("x") : std::nullopt);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return id;
}

using Rows = std::vector<std::string>;

// A query's rows as "a|b" lines, "NULL" for a null column.
inline Rows rows_of(vs::sqlite::Connection& conn, const std::string& sql) {
  Rows out;
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << sql;
  if (!stmt) return out;
  while (true) {
    auto row = stmt->step();
    if (!row || !*row) break;
    std::string line;
    for (int c = 0; c < stmt->column_count(); ++c) {
      if (c) line += "|";
      line += stmt->is_null(c) ? "NULL" : stmt->text(c);
    }
    out.push_back(line);
  }
  return out;
}

// Whole passes of the sync loop over a temp database and a token store of its own, the
// events recorded. The test adds its providers to `table_`, then calls start_loop.
template <class Base = ::testing::Test>
class LoopFixture : public Base {
 protected:
  LoopFixture() {
    key_cell_.set(secure_tokens::MasterKey{5, 5, 5});
    store_ = std::make_shared<secure_tokens::TokenStore>(
        db_.dir(), secure_tokens::TokenStore::Seams{&key_cell_, &registry_, "unused", "unused"});
    services_ = {db_.state(), log_.sink(), [store = store_] { return store; }};
  }
  // The loop goes before the providers the test holds.
  void TearDown() override { loop_.reset(); }

  void start_loop(const vs::http::ClientOptions& http) {
    loop_ = std::make_unique<sync_engine::SyncLoop>(services_, online_, wake_,
                                                    sync_engine::SyncLoopOptions{std::chrono::hours(1), &table_, 2, http});
  }

  template <class... A>
  void exec(const std::string& sql, const A&... args) {
    auto conn = db_.open();
    auto r = conn.execute(sql, args...);
    ASSERT_TRUE(r.has_value()) << sql << ": " << (r ? "" : r.error().message);
  }
  Rows rows(const std::string& sql) {
    auto conn = db_.open();
    return rows_of(conn, sql);
  }
  // The error events recorded since the last call.
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (auto& e : log_.take())
      if (e.find("\"error\"") != std::string::npos) out.push_back(e);
    return out;
  }

  vs::testing::TempDb db_;
  EventLog log_;
  secure_tokens::MasterKeyCell key_cell_;
  vs::kvstore::Registry registry_;
  std::shared_ptr<secure_tokens::TokenStore> store_;
  providers::ProviderTable table_;
  sync_engine::SyncServices services_;
  std::shared_ptr<NetworkOnlineState> online_ = std::make_shared<NetworkOnlineState>();
  std::shared_ptr<SyncWakeState> wake_ = std::make_shared<SyncWakeState>();
  std::unique_ptr<sync_engine::SyncLoop> loop_;
};

}  // namespace sync_test
