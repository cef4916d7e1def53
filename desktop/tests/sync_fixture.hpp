#pragma once
// A sync loop over a temp database whose events are recorded as compact JSON texts.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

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

}  // namespace sync_test
